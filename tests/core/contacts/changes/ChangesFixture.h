#pragma once
// User 1001 signed in with real databases in a temporary home, friends 1002
// to 1004 (filled the product's way: the friend list through the fake), the
// stranger 1005 and group 5001 of 1001, 1002 and 1003; one plain-HTTP fake
// host serves the group, file, friend and profile services with the change
// endpoints, whose desk each test sets as it needs.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "Logger/Logger.h"
#include "MivuUtils/AESUtils.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "core/state/Core.h"
#include "core/contacts/HTTPGetListFriend.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MvProtocol.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/WorkerQueues.h"
#include "fakeservice/ChangeEndpoints.h"
#include "fakeservice/Endpoints.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDatabaseThread.h"
#include "support/FakeFrontEnd.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"

namespace changestest {

constexpr qint64 kMe = 1001;
constexpr qint64 kFriend = 1002;
constexpr qint64 kStranger = 1005;
constexpr qint64 kGroup = 5001;

struct Host {
    fakeservice::FakeService* service = nullptr;
    std::shared_ptr<fakeservice::ChangeDesk> desk;
};

inline Host& host() {
    static Host h = [] {
        Host out;
        out.service = new fakeservice::FakeService(testsupport::sessionHostOptions(kMe)); // kept until exit
        fakeservice::World& w = out.service->world();
        w.addAccount({kMe, "An Nguyen", "84901000001", "", {kFriend, 1003, 1004}, {kGroup}});
        w.addAccount({kFriend, "Binh Tran", "84901000002", "", {kMe, 1003}, {kGroup}});
        w.addAccount({1003, "Chi Le", "84901000003", "", {kMe, kFriend}, {kGroup}});
        w.addAccount({1004, "Dung Pham", "84901000004", "", {kMe}, {}});
        w.addAccount({kStranger, "Em Vo", "84901000005", "", {}, {}});
        w.addGroup({kGroup, "Team", {kMe, kFriend, 1003}, kMe});
        w.addFriends(kMe, {kFriend, 1003, 1004});
        out.desk = std::make_shared<fakeservice::ChangeDesk>();
        fakeservice::addFriendEndpoints(*out.service);
        fakeservice::addGroupEndpoints(*out.service);
        fakeservice::addChangeEndpoints(*out.service, out.desk);
        return out;
    }();
    return h;
}

// Waits (bounded) until `queue` ran every task pushed before.
bool flush(mivu::mt::MsgThread* queue);

// Holds a running queue (the engine's queues start with Core): what is
// pushed behind it stays queued until release(), so a test can take it.
struct Hold : mivu::mt::Message {
    // Null when the queue did not reach the hold within 10 s.
    static Hold* on(mivu::mt::MsgThread* queue);
    void Handle() override;
    void release() { released.set_value(); }
    std::promise<void> started;
    std::promise<void> released;
};

class ChangesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static mivutest::TempHome* home = new mivutest::TempHome; // kept: tasks may log at exit
        (void)home;
        testsupport::services();
        ASSERT_EQ(openDatabases(), 0);
        Core::instance()->setSession(QString::fromLatin1(testsupport::kSession));
        Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
        MivuMisc::instance()->setMyId(kMe);
        MivuModel::instance()->readALanguageFile(1033);
        MivuSetting::instance()->setLanguage(1033);
        MvProtocolConfig::instance()->setMaxRetries(1);
        const QString base = QString::fromStdString(host().service->baseUrl());
        auto* urls = MivuCore::Request::ServiceMapManager::getInstance();
        urls->setChatGroupUrl(base);
        urls->setFileUrl(base);
        urls->setFriendUrl(base);
        urls->setProfileUrl(base);
        MivuDatabaseThread::instance()->doStart();
        MivuMainQueue::instance()->doStart();
        // The user's own identity and profile, as the sign-in records them.
        MivuModel::instance()->setMyInfo(kMe, QStringLiteral("84901000001"), QStringLiteral("An Nguyen"));
        Mivu::Controls::ProfileControl::instance()->addMyProfile(kMe, QString(), QStringLiteral("An Nguyen"),
                                                                 QStringLiteral("http://127.0.0.1:1/me.jpg"), QString(),
                                                                 QString(), QString(), QString(), 0);
        // The friends enter the model, the directory and the contact rows as
        // they do after a sign-in; the friendships are those the host began
        // with (a test ends one, and the host is kept for the process).
        host().service->world().addFriends(kMe, {kFriend, 1003, 1004});
        HTTPGetListFriend friends;
        friends.Handle();
        ASSERT_TRUE(flush(MivuMainQueue::instance()));
        ASSERT_TRUE(Mivu::Controls::ProfileControl::instance()->isFriend(kFriend));
    }
    void SetUp() override {
        {
            std::lock_guard<std::mutex> l(desk().lock);
            desk().refusing.clear();
            desk().oneToOneAs181 = false;
            desk().linkedFriends.clear();
            desk().followAnswers.clear();
        }
        host().service->clearRequests();
        front_.drain();
        front_.clear();
        Mivu::Log::Logger_p::getInstance()->clearRecentLines();
    }
    void TearDown() override {
        ASSERT_TRUE(flush(MivuMainQueue::instance()));
        ASSERT_TRUE(flush(MivuDatabaseThread::instance()));
        front_.drain();
        front_.clear();
    }

    // Opens (again, after a close) the user's five databases in the home folder.
    static int openDatabases() {
        mivu::DbUtils* db = mivu::DbUtils::instance();
        const QString folder = MivuMisc::instance()->getDataDir(kMe);
        QStringList paths;
        for (const char* name : {"c.db", "s.db", "m.db", "ci.db", "g.db"})
            paths << folder + QLatin1Char('/') + QLatin1String(name);
        db->SetDbPath(paths);
        const QString local = MivuMisc::instance()->getLocalEncryptKey();
        db->setKey(Mivu::Utility::AESUtils::encryptLocal(local, QStringLiteral("changes-test-db-key")),
                   local);
        return db->Init(false, kMe);
    }
    static fakeservice::FakeService& service() { return *host().service; }
    static fakeservice::ChangeDesk& desk() { return *host().desk; }
    static std::vector<fakeservice::RecordedRequest> requestsTo(const std::string& path) {
        std::vector<fakeservice::RecordedRequest> out;
        for (const auto& r : service().requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }
    static int errorLines() {
        const auto lines = Mivu::Log::Logger_p::getInstance()->recentLines();
        return int(std::count_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.find("[Error-") != std::string::npos; }));
    }
    // The events drained so far with one of `commands`.
    QList<mivutest::RecordedEvent> eventsOf(const QList<int>& commands) {
        front_.drain();
        QList<mivutest::RecordedEvent> out;
        for (const auto& e : front_.events())
            if (commands.contains(e.command))
                out << e;
        return out;
    }
    QList<int> codesOf(const QList<int>& commands) {
        QList<int> out;
        for (const auto& e : eventsOf(commands))
            out << e.command;
        return out;
    }
    static void script(const std::string& path, int status, int errorCode = 0, bool inner = false) {
        fakeservice::Script s;
        s.status = status;
        s.errorCode = errorCode;
        s.innerError = inner;
        service().script(path, s);
    }

    mivutest::FakeFrontEnd front_;
};

} // namespace changestest
