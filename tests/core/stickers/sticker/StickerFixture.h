#pragma once
// One fake sticker host for the whole program (user 42's fixed session),
// pointed at by the service map's sticker and chat URLs; user 42's data
// folder and databases in a temporary home; a fake front end per test. The
// categories a test stores (a folder of pictures under the data folder's
// sticker folder, a database row) are deleted when it ends, so the next test,
// or the same one run again, starts without them.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ServiceMap.h"
#include "support/EngineState.h"
#include "support/StateTestHome.h"
#include "fakeservice/Endpoints.h"
#include "mvdatabase/DbUtils.h"
#include "fakeservice/StickerEndpoints.h"
#include "support/FakeFrontEnd.h"
#include "support/ServiceHarness.h"
#include "support/ZipArchive.h"

namespace stickertest {

struct Host {
    fakeservice::FakeService* service = nullptr;
    std::shared_ptr<fakeservice::StickerShelf> shelf;
};

inline Host& host() {
    static Host h = [] {
        Host made;
        EXPECT_EQ(statetest::openUserDatabases(), 0);
        MivuMisc::instance()->setMyId(statetest::kUserId);
        testsupport::services();
        made.service = new fakeservice::FakeService(testsupport::sessionHostOptions(statetest::kUserId)); // kept
        fakeservice::Account self;
        self.id = statetest::kUserId;
        self.name = "Me";
        made.service->world().addAccount(self);
        fakeservice::Account partner;
        partner.id = 43;
        partner.name = "Partner";
        made.service->world().addAccount(partner);
        made.shelf = fakeservice::addStickerEndpoints(*made.service);
        fakeservice::addSendEndpoints(*made.service);
        auto* urls = MivuCore::Request::ServiceMapManager::getInstance();
        urls->setChatStickerUrl(QString::fromStdString(made.service->baseUrl()));
        urls->setChatTextUrl(QString::fromStdString(made.service->baseUrl()));
        return made;
    }();
    // Core's keys and the transport's retries again after each save of the
    // engine state, which the guard puts back once the test or the suite has ended.
    static int applied = -1;
    if (mivutest::firstUseSinceSave(&applied)) {
        testsupport::services(); // the transport's test settings
        Core::instance()->setSession(QString::fromLatin1(testsupport::kSession));
        Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
        MvProtocolConfig::instance()->setMaxRetries(1);
    }
    return h;
}

inline QString dataDir() { return MivuMisc::instance()->getDataDir(); }
inline QString categoryDir(int id) { return dataDir() + QStringLiteral("/sticker/%1").arg(id); }

// The category folders under the data folder's sticker folder.
inline QStringList categoryFolders() {
    return QDir(dataDir() + QStringLiteral("/sticker")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// Files below `folder`, relative to it, sorted.
inline QStringList filesIn(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

// An opened detail envelope naming a type.
inline std::string detailOfType(int type) {
    return "{\"error_code\":0,\"error_message\":\"\",\"data\":{\"type\":" + std::to_string(type) + "}}";
}

class StickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        host();
        Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
        service().clearRequests();
        fe.drain();
        fe.clear();
        foldersBefore_ = categoryFolders();
    }
    // Each category the test stored goes as the catalogue drops a hidden one
    // (its row and its most-used stickers), with its folder of pictures; the
    // model's records are put back by the engine-state guard.
    void TearDown() override {
        for (const QString& name : categoryFolders()) {
            if (foldersBefore_.contains(name))
                continue;
            bool isId = false;
            const int id = name.toInt(&isId);
            if (isId) {
                EXPECT_TRUE(mivu::DbUtils::instance()->DeleteFullStickerCat(id)) << id;
            }
            EXPECT_TRUE(QDir(dataDir() + QStringLiteral("/sticker/") + name).removeRecursively()) << name.toStdString();
        }
    }
    fakeservice::FakeService& service() { return *host().service; }
    fakeservice::StickerShelf& shelf() { return *host().shelf; }
    std::string url(const std::string& path) { return service().baseUrl() + path; }

    // Codes of the drained events among `codes`, in order.
    QList<int> codes(std::initializer_list<int> wanted) {
        fe.drain();
        QList<int> out;
        for (const auto& e : fe.events())
            if (std::find(wanted.begin(), wanted.end(), e.command) != wanted.end())
                out << e.command;
        return out;
    }
    // Requests to `path` recorded since the test began.
    int requestsTo(const std::string& path) {
        int n = 0;
        for (const auto& r : service().requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

    mivutest::FakeFrontEnd fe;

private:
    QStringList foldersBefore_;
};

} // namespace stickertest
