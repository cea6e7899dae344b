// The control long poll against the fake service's control stream: the two
// answer forms, "content" at any depth, the cursor in the thread, Core and the
// settings row, cursor resets, the 2 s start delay, the pauses after failures
// with the back-off, server rotation, the empty server list and stop.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <functional>
#include <QStringList>
#include <QTcpServer>
#include <QThread>
#include <memory>
#include <mutex>
#include <ostream>
#include <sys/resource.h>

#include "Logger/Logger.h"
#include "cachemodel/MivuEvent.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/Core.h"
#include "core/engine/MivuMain.h"
#include "core/receive/ControlServices.h"
#include "core/receive/HTTPMsgControl.h"
#include "core/session/ControlLongPoll.h"
#include "core/session/HTTPLongPollingControlThread.h"
#include "support/StateTestHome.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/FakeService.h"
#include "mvdatabase/DbUtils.h"
#include "core/state/WorkerQueues.h"
#include "support/RecordingTaskFactory.h"
#include "support/SanitizerBuild.h"
#include "support/Wait.h"
#include "support/FailureLines.h"
#include "core/protocol/ServiceCall.h"

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) { *os << '[' << list.join('|').toStdString() << ']'; }

namespace {

constexpr char kSession[] = "ctl.session-1";
constexpr char kKey[] = "control-key";
constexpr long long kAccount = 7;
const char kPlainPath[] = "/lp/control-plain/";

// How far peak memory may grow while a 60 MB answer is refused. The sanitizer
// builds keep freed blocks aside (AddressSanitizer's quarantine) or map shadow
// memory beside what is touched, so the same refusal peaks at 65-95 MB there;
// an answer held whole, several times over, peaks far above either bound.
constexpr long kRefusedAnswerPeakKb = (mivutest::kSanitizerBuild ? 150L : 40L) * 1024;

QString settingCursor() {
    int type = 0;
    QString value;
    if (!mivu::DbUtils::instance()->GetSetting(QStringLiteral("actionIdControl"), type, value))
        return QStringLiteral("none");
    return value;
}

bool logged(const std::string& text) {
    for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// The sign-outs shown since the view queue was last read.
int kickOuts() {
    QList<MivuEvent*> all;
    MivuViewEvent::instance()->GetAllEvent(&all);
    int n = 0;
    for (MivuEvent* e : all) {
        n += e->getCommand() == ViewEvent::KickedOut;
        delete e;
    }
    return n;
}

// What a running loop did: the actions it queued and the pauses it took.
struct Recorder {
    std::mutex lock;
    QStringList actions;
    QList<int> pauses;

};

class ControlPoll : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        Core::instance()->setSession(QString::fromLatin1(kSession));
        Core::instance()->setEncryptKey(QString::fromLatin1(kKey));
        Core::instance()->setTimeoutLpCtl(10);
    }
    // A service of its own for each test: the account's control stream and
    // cursor resets start empty, whatever ran before.
    void SetUp() override {
        fakeservice::FakeService::Options o;
        o.sessionKey = kSession;
        o.cipherKey = kKey;
        o.sessionAccount = kAccount;
        o.signingConstant = "x";
        o.signatureRequired = false;
        service_ = new fakeservice::FakeService(o);
        fakeservice::addPollEndpoints(*service_);
        fakeservice::addPlainControlPollEndpoint(*service_, kPlainPath);
        service_->world().setPollHoldMs(300);
        Mivu::Log::Logger_p::getInstance()->clearRecentLines();
    }
    void TearDown() override {
        if (thread_) {
            thread_->stop();
            EXPECT_TRUE(thread_->wait(10000));
            settleStoppedPoll();
        }
        thread_.reset();
        delete service_;
        service_ = nullptr;
    }
    // A stop ends the held poll at once; the fake service does not notice
    // the closed connection and holds the request to its end, where it
    // could take what the next case publishes for the session.
    static void settleStoppedPoll() { QThread::msleep(service_->world().pollHoldMs() + 100); }
    QString server(const char* path = "/lp/control") const {
        return QString::fromStdString(service_->baseUrl()) + QLatin1String(path);
    }
    // A loop whose pauses are recorded and shortened to 20 ms, servers taken from `servers` in turn.
    // `ownSink` false leaves the actions to the poll's default, the session context.
    HTTPLongPollingControlThread* start(const QStringList& servers, qint64 cursor = 0, bool ownSink = true) {
        thread_.reset(new HTTPLongPollingControlThread);
        thread_->setLastActionId(cursor);
        auto list = std::make_shared<QStringList>(servers);
        auto next = std::make_shared<int>(0);
        thread_->setServerSource([this, list, next] {
            std::lock_guard<std::mutex> hold(serversLock_);
            const QStringList current = extraServers_.isEmpty() ? *list : extraServers_;
            return current.isEmpty() ? QString() : current.at((*next)++ % current.size());
        });
        thread_->setPauseObserver([this](int ms) {
            {
                std::lock_guard<std::mutex> l(rec_.lock);
                rec_.pauses << ms;
            }
            return 20;
        });
        if (ownSink)
            thread_->setActionSink([this](const control_action_st& a) {
                std::lock_guard<std::mutex> l(rec_.lock);
                rec_.actions << a.actType + "/" + a.act + "/" + a.data;
            });
        thread_->start();
        return thread_.get();
    }
    // Copies of their own, not shared with the loop's list: a shared copy's
    // drop is not ordered before the loop's next append, which checks the
    // share count without a lock.
    QStringList actions() {
        std::lock_guard<std::mutex> l(rec_.lock);
        return QStringList(rec_.actions.cbegin(), rec_.actions.cend());
    }
    int actionCount() {
        std::lock_guard<std::mutex> l(rec_.lock);
        return rec_.actions.size();
    }
    QList<int> pauses() {
        std::lock_guard<std::mutex> l(rec_.lock);
        return QList<int>(rec_.pauses.cbegin(), rec_.pauses.cend());
    }
    std::vector<fakeservice::RecordedRequest> polls(const std::string& path = "/lp/control/") {
        std::vector<fakeservice::RecordedRequest> out;
        for (const auto& r : service_->requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }

    static fakeservice::FakeService* service_;
    std::unique_ptr<HTTPLongPollingControlThread> thread_;
    Recorder rec_;
    std::mutex serversLock_;
    QStringList extraServers_;
};
fakeservice::FakeService* ControlPoll::service_ = nullptr;

TEST_F(ControlPoll, EncryptedAnswersQueueActionsInOrderAndMoveTheCursorEverywhere) {
    auto& world = service_->world();
    world.publishControl(kAccount, "fr", "add", "11");
    const long long last = world.publishControl(kAccount, "typing", "typing", "\"uid\":\"5\"");
    HTTPLongPollingControlThread* t = start({server()}, 0);
    ASSERT_TRUE(mivutest::waitUntil([&] { return actionCount() >= 2; }, 10000));
    EXPECT_EQ(actions(), QStringList({"fr/add/11", "typing/typing/\"uid\":\"5\""}));
    EXPECT_EQ(t->lastActionId(), last);
    EXPECT_EQ(Core::instance()->getLastActionIdControl(), last);
    EXPECT_EQ(settingCursor(), QString::number(last));
    // The first poll waited the start delay and sent the cursor it was given,
    // the session as it is, no cookie.
    EXPECT_EQ(pauses().value(0), HTTPLongPollingControlThread::kStartDelayMs);
    const auto sent = polls();
    ASSERT_FALSE(sent.empty());
    const std::string& target = sent.front().target;
    EXPECT_NE(target.find(std::string("&mvpw_sek=") + kSession + "&params=0"), std::string::npos) << target;
    EXPECT_EQ(target.rfind("/lp/control/?mvpw_type=", 0), 0u) << target;
    EXPECT_TRUE(sent.front().header("Cookie").empty());
    // Later polls carry the new cursor.
    ASSERT_TRUE(mivutest::waitUntil([&] { return polls().size() >= 2; }, 10000));
    EXPECT_NE(polls().back().target.find("&params=" + std::to_string(last)), std::string::npos);
}

// As the engine runs it: each action becomes one HTTPMsgControl of the control
// actions' context, queued on HTTPQueueReceive in answer order.
TEST_F(ControlPoll, ActionsGoToTheReceiveQueueByDefault) {
    testsupport::RecordingTaskFactory tasks;
    const ControlServices saved = controlServices();
    ControlServices recording = saved;
    recording.tasks = &tasks;
    setControlServices(recording);
    auto& world = service_->world();
    world.publishControl(kAccount, "fr", "add", "12");
    world.publishControl(kAccount, "typing", "typing", "\"uid\":\"6\"");
    start({server()}, 0, false);
    EXPECT_TRUE(mivutest::waitUntil([&] { return tasks.pushedOf<HTTPMsgControl>().size() >= 2; }, 10000));
    thread_->stop();
    EXPECT_TRUE(thread_->wait(10000));
    setControlServices(saved);
    QStringList queued;
    for (const auto& p : tasks.pushedOf<HTTPMsgControl>()) {
        EXPECT_EQ(p.first, HTTPQueueReceive::instance());
        queued << p.second->actType() + "/" + p.second->act() + "/" + p.second->data();
    }
    EXPECT_EQ(queued, QStringList({"fr/add/12", "typing/typing/\"uid\":\"6\""}));
    EXPECT_TRUE(actions().isEmpty());
}

TEST_F(ControlPoll, PlainAnswersQueueActionsAndLeaveTheCursor) {
    auto& world = service_->world();
    const qint64 before = Core::instance()->getLastActionIdControl();
    world.publishControl(kAccount, "mute", "unset", "{\"toId\":\"1\"}");
    world.publishControl(kAccount, "user", "update_status", "{\"status\":\"hi\"}");
    HTTPLongPollingControlThread* t = start({server("/lp/control-plain")}, 3);
    ASSERT_TRUE(mivutest::waitUntil(
        [&] { return actions().contains("user/update_status/{\"status\":\"hi\"}"); }, 10000));
    EXPECT_EQ(actions().mid(actions().size() - 2),
              QStringList({"mute/unset/{\"toId\":\"1\"}", "user/update_status/{\"status\":\"hi\"}"}));
    EXPECT_EQ(t->lastActionId(), 3);
    EXPECT_EQ(Core::instance()->getLastActionIdControl(), before);
}

TEST_F(ControlPoll, CursorResetKeepsA64BitValue) {
    service_->world().resetControlCursor(kSession, 5000000000LL);
    HTTPLongPollingControlThread* t = start({server()}, 12);
    ASSERT_TRUE(mivutest::waitUntil([&] { return t->lastActionId() == 5000000000LL; }, 10000));
    ASSERT_TRUE(mivutest::waitUntil(
        [&] {
            return !polls().empty() && polls().back().target.find("params=5000000000") != std::string::npos;
        },
        10000));
    EXPECT_EQ(Core::instance()->getLastActionIdControl(), 5000000000LL);
    EXPECT_EQ(settingCursor(), QStringLiteral("5000000000"));
}

TEST_F(ControlPoll, FailuresPauseWithBackOffRotateServersAndWaitForAServer) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("http://127.0.0.1:%1/lp/control").arg(closed.serverPort());
    closed.close();
    // No server known: the loop waits the back-off and asks again.
    start({}, 0);
    ASSERT_TRUE(mivutest::waitUntil([&] { return pauses().size() >= 3; }, 10000));
    EXPECT_EQ(pauses().mid(0, 3), QList<int>({2000, 1000, 2000}));
    // Then a refused server (code 7: 2 s, next server), then the fake answering garbage.
    fakeservice::Script garbage;
    garbage.garbage = fakeservice::Garbage::NotJson;
    garbage.times = 1;
    service_->script("/lp/control/", garbage);
    {
        std::lock_guard<std::mutex> hold(serversLock_);
        extraServers_ = QStringList({refused, server()});
    }
    const int before = pauses().size();
    // The garbage answer, then at least one good (held, empty) answer.
    ASSERT_TRUE(mivutest::waitUntil([&] { return polls().size() >= 2; }, 10000));
    EXPECT_TRUE(logged("[99101] Error 7"));
    EXPECT_TRUE(logged("[99101] Error -1")); // the body that was not JSON
    EXPECT_TRUE(pauses().mid(before).contains(2000));
    // The good answer after the garbage reset the back-off: a 500 waits 1 s again,
    // a second one 2 s; a 504 polls again at once without a log line.
    fakeservice::Script status;
    status.status = 500;
    status.times = 2;
    service_->script("/lp/control/", status);
    const int mark = pauses().size();
    ASSERT_TRUE(mivutest::waitUntil([&] { return pauses().size() >= mark + 2; }, 10000));
    EXPECT_EQ(pauses().mid(mark, 2), QList<int>({1000, 2000}));
}

TEST_F(ControlPoll, PauseAfterEachTransportCode) {
    struct Row {
        int code;
        int pauseMs;
        bool nextServer;
        bool log;
    };
    const Row rows[] = {{6, 2000, true, true},  {7, 2000, true, true},   {56, 2000, true, true},
                        {2, 3000, false, true}, {504, 0, false, false},  {28, 0, false, true},
                        {500, -1, false, true}, {403, -1, false, true},  {35, -1, false, true}};
    for (const Row& r : rows) {
        const auto f = HTTPLongPollingControlThread::afterFailure(r.code);
        EXPECT_EQ(f.pauseMs, r.pauseMs) << r.code;
        EXPECT_EQ(f.nextServer, r.nextServer) << r.code;
        EXPECT_EQ(f.log, r.log) << r.code;
    }
}

TEST_F(ControlPoll, AnswerEnvelopes) {
    const auto seal = [](const std::string& inner) {
        return "{\"error_code\":0,\"error_message\":\"\",\"data\":" +
               fakeservice::jsonText(fakeservice::seal(kKey, inner)) + "}";
    };
    const std::string content = R"({"act_type":"fr","act":"add","data":"1"})";
    struct Row {
        const char* name;
        std::string body;
        qint64 startCursor;
        bool good;
        QStringList actions;
        qint64 cursor;
        std::vector<int> lines; // the failure lines' codes
    };
    const std::vector<Row> rows = {
        {"content at any depth", seal(R"({"error_code":0,"data":{"lastActionId":"1200","controls":[)"
                                      R"({"content":)" + content + R"(},{"x":{"y":{"content":{"act_type":"mute","act":"set"}}}},)"
                                      R"({"content":"not an object","z":[{"content":{}}]}]}})"),
         5000, true, {"fr/add/1", "mute/set/"}, 1200, {}},
        {"plain form, no cursor", R"({"error_code":0,"flag":"1","data":")" +
                                      std::string(R"({\"error_code\":0,\"data\":[{\"act_type\":\"fr\",\"act\":\"req\",\"data\":{\"uid\":\"3\"}},7]}")") + "}",
         9, true, {"fr/req/{\"uid\":\"3\"}"}, 9, {}},
        {"reset to a 64-bit cursor", seal(R"({"error_code":-109,"data":{"lastActionId":5000000000}})"), 9, true, {},
         5000000000LL, {}},
        {"reset without a cursor keeps it", seal(R"({"error_code":-109,"data":{}})"), 9, true, {}, 9, {}},
        {"reset to a negative cursor keeps it", seal(R"({"error_code":-109,"data":{"lastActionId":-4}})"), 9, true,
         {}, 9, {}},
        // A 600 is only logged: no sign-out.
        {"outer 600 logged", R"({"error_code":600,"error_message":"bye"})", 9, false, {}, 9, {600}},
        {"inner 600 logged", seal(R"({"error_code":600})"), 9, false, {}, 9, {600}},
        {"not JSON logged as -1", "<html>", 9, false, {}, 9, {-1}},
        {"no code logged as -1", R"({"data":""})", 9, false, {}, 9, {-1}},
        {"empty body", "", 9, false, {}, 9, {}},
        {"undecryptable data", R"({"error_code":0,"data":"AAAA"})", 9, false, {}, 9, {}},
        {"no data", R"({"error_code":0})", 9, false, {}, 9, {}},
        {"data that is no object", seal("[1]"), 9, false, {}, 9, {}},
        {"inner error logged", seal(R"({"error_code":5,"data":{"lastActionId":"1"}})"), 9, false, {}, 9, {5}},
        {"inner code as text", seal(R"({"error_code":"0","data":{"lastActionId":"7","controls":[]}})"), 9, true, {}, 7,
         {}},
        {"inner object without a code logged as -1", seal(R"({"data":{"lastActionId":"1"}})"), 9, false, {}, 9,
         {-1}},
        // A code that is no number accepts nothing.
        {"inner code not a number logged as -1",
         seal(R"({"error_code":"none","data":{"lastActionId":"1","controls":[{"content":)" + content + "}]}}"), 9,
         false, {}, 9, {-1}},
        {"inner code true logged as -1", seal(R"({"error_code":true,"data":{"lastActionId":"1"}})"), 9, false, {}, 9,
         {-1}},
        {"outer code beyond 32 bits logged as -1", R"({"error_code":4294967296,"data":""})", 9, false, {}, 9, {-1}},
    };
    kickOuts(); // none before
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fakeservice::Script answer;
        if (r.body.empty())
            answer.status = 200;
        answer.body = r.body;
        service_->script("/lp/control/", answer);
        mivutest::clearFailureLines();
        HTTPLongPollingControlThread t;
        t.setLastActionId(r.startCursor);
        const ServiceResult result =
            callService(HTTPLongPollingControlThread::pollRequest(server() + "/?params=" + QString::number(r.startCursor)),
                        QString::fromLatin1(kKey));
        EXPECT_EQ(t.readAnswer(result), r.good);
        QStringList got;
        for (const auto& a : t.actions())
            got << a.actType + "/" + a.act + "/" + a.data;
        EXPECT_EQ(got, r.actions);
        EXPECT_EQ(t.lastActionId(), r.cursor);
        EXPECT_EQ(mivutest::failureCodes(), r.lines);
        if (!r.lines.empty()) {
            EXPECT_TRUE(logged("[Error-" + std::to_string(result.requestId) + "] [99101]"));
        }
    }
    service_->clearScript("/lp/control/");
    EXPECT_EQ(kickOuts(), 0);
    // A smaller cursor from the service lowers it.
    HTTPLongPollingControlThread t;
    t.setLastActionId(900);
    t.setLastActionId(100); // only raised before start
    EXPECT_EQ(t.lastActionId(), 900);
    service_->script("/lp/control/", [&] {
        fakeservice::Script answer;
        answer.body = seal(R"({"error_code":0,"data":{"lastActionId":"50","controls":[]}})");
        return answer;
    }());
    EXPECT_TRUE(t.readAnswer(callService(HTTPLongPollingControlThread::pollRequest(server() + "/?params=900"),
                                         QString::fromLatin1(kKey))));
    service_->clearScript("/lp/control/");
    EXPECT_EQ(t.lastActionId(), 50);
}

// Hostile answers: nesting far beyond the readers' limit (in the sealed form,
// the plain form's data text and the plain outer answer itself) and an answer
// far beyond the transport's size limit. Each is refused, the loop lives on and
// applies the next answer; the huge one is never held whole.
TEST_F(ControlPoll, DeepAndHugeAnswersAreRefusedAndTheNextIsApplied) {
    const auto nested = [](int depth) {
        std::string text;
        text.reserve(size_t(depth) * 6 + 1);
        for (int i = 0; i < depth; ++i)
            text += "{\"a\":";
        text += '1';
        text.append(size_t(depth), '}');
        return text;
    };
    const auto escaped = [](const std::string& json) {
        std::string out;
        out.reserve(json.size() * 2);
        for (char c : json) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out;
    };
    struct Row {
        const char* name;
        const char* path;
        fakeservice::Script fault;
    };
    std::vector<Row> rows(4);
    rows[0] = {"60 MB answer", "/lp/control/", {}};
    rows[0].fault.hugeBytes = 60LL * 1024 * 1024;
    rows[1] = {"sealed inner answer nested 100,000 deep", "/lp/control/", {}};
    rows[1].fault.body = R"({"error_code":0,"error_message":"","data":)" +
                         fakeservice::jsonText(fakeservice::seal(
                             kKey, R"({"error_code":0,"data":{"lastActionId":"1","controls":[{"x":)" + nested(100000) +
                                       "}]}}")) +
                         "}";
    rows[2] = {"plain data text nested 100,000 deep", kPlainPath, {}};
    rows[2].fault.body = R"({"error_code":0,"flag":1,"data":")" +
                         escaped(R"({"error_code":0,"data":[)" + nested(100000) + "]}") + "\"}";
    rows[3] = {"plain answer nested 1,000,000 deep", kPlainPath, {}};
    rows[3].fault.body = R"({"error_code":0,"flag":1,"data":)" + nested(1000000) + "}";
    int n = 0;
    for (Row& r : rows) {
        SCOPED_TRACE(r.name);
        rec_.actions.clear();
        r.fault.times = 1;
        service_->script(r.path, r.fault);
        const std::string id = std::to_string(900 + ++n);
        service_->world().publishControl(kAccount, "fr", "add", id);
        struct rusage before;
        ::getrusage(RUSAGE_SELF, &before);
        HTTPLongPollingControlThread* t = start({server(r.path == kPlainPath ? "/lp/control-plain" : "/lp/control")},
                                                Core::instance()->getLastActionIdControl());
        ASSERT_TRUE(mivutest::waitUntil(
            [&] { return actions().contains(QStringLiteral("fr/add/%1").arg(id.c_str())); }, 10000));
        EXPECT_GE(polls(r.path).size(), 2u); // the refused answer, then the applied one
        struct rusage after;
        ::getrusage(RUSAGE_SELF, &after);
        if (r.fault.hugeBytes > 0) {
            EXPECT_TRUE(logged("An answer larger than the transport takes was refused"));
            // Peak memory grew by far less than the answer (ru_maxrss is in KB).
            EXPECT_LT(after.ru_maxrss - before.ru_maxrss, kRefusedAnswerPeakKb);
        }
        t->stop();
        EXPECT_TRUE(t->wait(10000));
        settleStoppedPoll();
    }
}

TEST_F(ControlPoll, StopEndsAHeldPollAndIgnoresWhatFollows) {
    service_->world().setPollHoldMs(20000);
    HTTPLongPollingControlThread* t = start({server()}, Core::instance()->getLastActionIdControl());
    ASSERT_TRUE(mivutest::waitUntil([&] { return !polls().empty(); }, 10000));
    EXPECT_FALSE(t->isStopped()); // running
    QElapsedTimer clock;
    clock.start();
    Mivu::Log::Logger_p::getInstance()->clearRecentLines();
    t->stop();
    EXPECT_TRUE(t->wait(10000));
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(t->isStopped());
    EXPECT_FALSE(logged("[Error-")) << "a poll told to end was not refused";
    service_->world().setPollHoldMs(300);
    const int queued = actionCount();
    service_->world().publishControl(kAccount, "fr", "add", "1");
    QThread::msleep(100);
    EXPECT_EQ(actionCount(), queued);
}

TEST_F(ControlPoll, ControllerDefaultsBuildAndRegisterTheLoop) {
    const MivuMain::Services s = MivuMain::defaultServices();
    ASSERT_TRUE(s.makeControlPoll && s.registerControlPoll);
    std::unique_ptr<MivuMain::Poll> poll(s.makeControlPoll(4321));
    auto* control = dynamic_cast<ControlLongPoll*>(poll.get());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->thread()->lastActionId(), 4321);
    s.registerControlPoll(poll.get());
    EXPECT_EQ(Core::instance()->httpLongPollingControlThread(), control->thread());
    s.registerControlPoll(nullptr);
    EXPECT_EQ(Core::instance()->httpLongPollingControlThread(), nullptr);
    // Destroyed while running: the loop is stopped and joined first.
    poll->start();
    poll.reset();
}

} // namespace
