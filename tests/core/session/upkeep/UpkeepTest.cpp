// Session upkeep: the cursor rows written through the database thread, the
// presence requests of screen lock notices (one per change, none before the
// messenger runs), and the sign-out's error code read at any depth of the
// answer, 0 when the service cannot be reached.
#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>
#include <chrono>
#include <future>

#include "MivuUtils/AESUtils.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/SessionSetting.h"
#include "core/state/WorkerQueues.h"
#include "core/session/SessionUpkeep.h"
#include "fakeservice/SessionUpkeepEndpoints.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDatabaseThread.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"

namespace {

// Runs after everything queued before it; the test waits for it (bounded).
class Sentinel : public mivu::mt::Message {
public:
    explicit Sentinel(std::promise<void>* done) : done_(done) {}
    void Handle() override { done_->set_value(); }

private:
    std::promise<void>* done_;
};

template <class Queue>
bool drained(Queue* queue) {
    std::promise<void> done;
    std::future<void> f = done.get_future();
    queue->PushMessage(new Sentinel(&done));
    return f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

class Upkeep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new mivutest::TempHome;
        testsupport::Services& s = testsupport::services();
        fakeservice::addSessionUpkeepEndpoints(*s.https, {});
        Core::instance()->setSession(QString::fromLatin1(testsupport::kSession));
        MivuCore::Request::ServiceMapManager::getInstance()->setProfileUrl(testsupport::httpsBase());
        // Started once per process, as the sign-in starts them: a queue that
        // stopped never starts again, so they run on until the program ends
        // (a second run of the suite in the same process finds them running).
        HTTPQueueSend::instance()->doStart();
        MivuDatabaseThread::instance()->doStart();
    }
    static void TearDownTestSuite() {
        ASSERT_TRUE(drained(HTTPQueueSend::instance()));
        ASSERT_TRUE(drained(MivuDatabaseThread::instance()));
        mivu::DbUtils::instance()->Destroy();
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override { testsupport::services().https->clearRequests(); }
    static QStringList paths() {
        QStringList out;
        for (const fakeservice::RecordedRequest& r : testsupport::services().https->requests())
            out << QString::fromStdString(r.path);
        return out;
    }
    static mivutest::TempHome* home_;
};
mivutest::TempHome* Upkeep::home_ = nullptr;

TEST_F(Upkeep, CursorRowsAreWrittenAndMarksRaised) {
    const QString folder = MivuMisc::instance()->getDataDir(77);
    QStringList dbs;
    for (const char* name : {"mivu_contact.db", "mivu_settings.db", "mivu_messages.db", "mivu_chatinfo.db", "mivu_group.db"})
        dbs << folder + "/" + name;
    mivu::DbUtils* db = mivu::DbUtils::instance();
    db->SetDbPath(dbs);
    const QString local = MivuMisc::instance()->getLocalEncryptKey();
    db->setKey(Mivu::Utility::AESUtils::encryptLocal(local, "upkeep-key"), local);
    ASSERT_EQ(db->Init(true, 77), 0);
    // A database as the set-up creates it: the rows are made by the write.
    Core::instance()->setLastActionInsert(0);
    Core::instance()->setLastActionOtherInsert(0);
    MivuUpdateActionId(500, 34).Handle();
    EXPECT_EQ(Core::instance()->getLastActionInsert(), 500);
    EXPECT_EQ(Core::instance()->getLastActionOtherInsert(), 34);
    ASSERT_TRUE(drained(MivuDatabaseThread::instance()));
    auto row = [db](const char* title) {
        int type = 0;
        QString value;
        return db->GetSetting(QString::fromLatin1(title), type, value) ? value : QStringLiteral("missing");
    };
    EXPECT_EQ(row("actionId"), "500");
    EXPECT_EQ(row("actionIdOther"), "34");

    // A lower pair is not written; a reset from the service is, as given.
    MivuUpdateActionId(400, 30).Handle();
    MivuUpdateActionId(7, 3, true).Handle();
    ASSERT_TRUE(drained(MivuDatabaseThread::instance()));
    EXPECT_EQ(row("actionId"), "7");
    EXPECT_EQ(row("actionIdOther"), "3");
    EXPECT_EQ(Core::instance()->getLastActionInsert(), 7);
}

TEST_F(Upkeep, ScreenLockNoticesSendOneRequestPerChange) {
    const QString ping = "/api/social/profile/ping", deactive = "/api/social/profile/deactive";
    struct Row {
        const char* name;
        bool started;
        QList<int> notices; // lock flags in order
        QStringList requests;
        bool activeAfter;
    } rows[] = {
        {"lock twice, unlock twice", true, {1, 1, 0, 0}, {deactive, ping}, true},
        {"unlock while active", true, {0}, {}, true},
        {"lock before the messenger runs", false, {1}, {}, false},
        {"unlock before the messenger runs", false, {0}, {}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        testsupport::services().https->clearRequests();
        Mivu::Setting::getInstance()->started.store(r.started);
        for (int flag : r.notices)
            MivuInactiveDevice(flag).Handle();
        ASSERT_TRUE(drained(HTTPQueueSend::instance()));
        EXPECT_EQ(paths(), r.requests);
        EXPECT_EQ(MivuMisc::instance()->isActiveDevice(), r.activeAfter);
    }
    Mivu::Setting::getInstance()->started.store(false);
}

TEST_F(Upkeep, PingsReachTheService) {
    MivuMsgPing(true).Handle();
    MivuMsgPing(false).Handle();
    EXPECT_EQ(paths(), (QStringList{"/api/social/profile/ping", "/api/social/profile/deactive"}));
}

TEST_F(Upkeep, SignOutErrorCodeAtAnyDepth) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Row {
        const char* name;
        fakeservice::UpkeepAnswers answer;
        int status; // a scripted HTTP status, 0: none
        int code;
    } rows[] = {
        {"accepted", {"\"\"", 0}, 0, 0},
        {"inside data", {"{\"error_code\":18032}", 0}, 0, 18032},
        {"refused at the top", {"{}", 600}, 0, 600},
        {"deep in an array, as text", {"[{\"x\":{\"error_code\":\"77\"}}]", 0}, 0, 77},
        // No answer whose code can be read: the service may not have ended the session.
        {"server error", {"{}", 0}, 500, ServiceResult::kNoAnswer},
        {"nested too deep: refused, no code", {"{\"error_code\":5,\"x\":" + deep + "}", 0}, 0,
         ServiceResult::kNoAnswer},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fakeservice::FakeService& s = *testsupport::services().https;
        fakeservice::addSessionUpkeepEndpoints(s, r.answer);
        if (r.status)
            s.script("/api/login/logOut", fakeservice::Script{r.status});
        s.clearRequests();
        HTTPLogout task;
        task.Handle();
        EXPECT_EQ(task.getErrorCode(), r.code);
        ASSERT_EQ(s.requests().size(), 1u); // one attempt, no retries
        const std::string target = s.requests()[0].target;
        EXPECT_NE(target.find("client_version=60"), std::string::npos) << target;
        s.clearScript("/api/login/logOut");
    }
}

TEST_F(Upkeep, SignOutWithTheServiceUnreachableSaysNoAnswer) {
    Mivu::Config::setOverride("service/api_base", "http://127.0.0.1:9");
    HTTPLogout task;
    task.Handle();
    EXPECT_EQ(task.getErrorCode(), ServiceResult::kNoAnswer);
    Mivu::Config::setOverride("service/api_base", testsupport::httpsBase());
}

} // namespace
