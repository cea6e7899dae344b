#pragma once
// The signed-in user 42 for the group tests: real databases in a temporary
// home, the request key, the English texts, and one plain-HTTP fake host whose
// world holds the user's groups with the group service and media store
// endpoints. Each test seeds groups of its own ids.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Logger/Logger.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceMap.h"
#include "fakeservice/Endpoints.h"
#include "support/FakeFrontEnd.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/UserDatabases.h"

namespace grouptest {

constexpr qint64 kMe = 42;

inline fakeservice::FakeService& groupHost() {
    static fakeservice::FakeService* host = [] {
        auto* h = new fakeservice::FakeService(testsupport::sessionHostOptions(kMe)); // kept until exit
        fakeservice::Account me;
        me.id = kMe;
        me.name = "Me";
        h->world().addAccount(me);
        fakeservice::addGroupEndpoints(*h);
        return h;
    }();
    return *host;
}

// Members id, id + 1, ... (count of them).
inline std::vector<long long> ids(long long first, int count) {
    std::vector<long long> out;
    for (int i = 0; i < count; ++i)
        out.push_back(first + i);
    return out;
}

// The temporary home of the test program (the databases are under "db").
inline QString& homeFolder() {
    static QString folder;
    return folder;
}

class GroupsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static mivutest::TempHome* home = new mivutest::TempHome; // kept: tasks may log at exit
        testsupport::services();
        homeFolder() = home->path();
        ASSERT_TRUE(testsupport::openUserDatabases(home->path(), kMe));
        Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
        MivuMisc::instance()->setMyId(kMe);
        MivuModel::instance()->readALanguageFile(1033);
        MivuSetting::instance()->setLanguage(1033);
        // One retry: the failing cases below would otherwise wait out ten.
        MvProtocolConfig::instance()->setMaxRetries(1);
    }
    void SetUp() override {
        pointAt(QString::fromStdString(groupHost().baseUrl()));
        groupHost().clearRequests();
        front_.drain();
        front_.clear();
        Mivu::Log::Logger_p::getInstance()->clearRecentLines();
    }
    void TearDown() override {
        for (const char* p : {"/api/group/getlg/v2", "/api/group/getgi/v2", "/api/group/blockedmems/list",
                              "/api/mediastore/list", "/api/mediastore/remove"})
            groupHost().clearScript(p);
        front_.drain();
        front_.clear();
    }

    static void pointAt(const QString& base) {
        auto* urls = MivuCore::Request::ServiceMapManager::getInstance();
        urls->setChatGroupUrl(base);
        urls->setMediaStoreUrl(base);
    }
    static void seed(const fakeservice::Group& g) { groupHost().world().addGroup(g); }

    static std::vector<fakeservice::RecordedRequest> requestsTo(fakeservice::FakeService& host, const std::string& path) {
        std::vector<fakeservice::RecordedRequest> out;
        for (const auto& r : host.requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }
    // Failure lines of requests to `path` (another test's tasks may still be
    // ending theirs).
    static int errorLines(const QString& path) {
        const auto lines = Mivu::Log::Logger_p::getInstance()->recentLines();
        const std::string of = "] [" + std::to_string(ApiCommandTable::indexForPath(path)) + "] ";
        return int(std::count_if(lines.begin(), lines.end(), [&of](const std::string& l) {
            return l.find("[Error-") != std::string::npos && l.find(of) != std::string::npos;
        }));
    }
    QList<mivutest::RecordedEvent> events() {
        front_.drain();
        return front_.events();
    }
    QList<int> codes() {
        QList<int> out;
        for (const auto& e : events())
            out << e.command;
        return out;
    }
    // Events about one conversation or group (other tests' tasks may still
    // be showing theirs).
    QList<mivutest::RecordedEvent> eventsFor(qint64 id) {
        QList<mivutest::RecordedEvent> out;
        for (const auto& e : events())
            if (e.id == id)
                out << e;
        return out;
    }
    // Events with one of `commands`.
    QList<mivutest::RecordedEvent> eventsOf(const QList<int>& commands) {
        QList<mivutest::RecordedEvent> out;
        for (const auto& e : events())
            if (commands.contains(e.command))
                out << e;
        return out;
    }
    // Codes of the events about one conversation or group.
    QList<int> codesFor(qint64 id) {
        QList<int> out;
        for (const auto& e : events())
            if (e.id == id)
                out << e.command;
        return out;
    }

    mivutest::FakeFrontEnd front_;
};

} // namespace grouptest
