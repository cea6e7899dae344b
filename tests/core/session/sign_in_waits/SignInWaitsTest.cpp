// The sign-in waits against the fake service: the QR scan wait, every outcome
// of the confirmation wait and the state it reports on each road, the
// login-information request that follows, and the phone sign-in request with
// the wait it queues.
#include <gtest/gtest.h>

#include "support/SessionTestSupport.h"

#include <QElapsedTimer>
#include <QThread>
#include <memory>
#include <mutex>
#include <thread>

#include "config/Config.h"
#include "core/state/Core.h"
#include "core/session/HTTPGetConfirm.h"
#include "core/session/Login.h"
#include "core/session/MivuLoginPopup.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuProtect.h"
#include "core/state/MivuSettings.h"
#include "core/state/MivuUserAgent.h"
#include "core/state/MivuUtil.h"
#include "core/session/MivuWaitScan.h"
#include "core/state/SessionSetting.h"
#include "core/session/SignInWaits.h"
#include "core/protocol/MvProtocol.h"
#include "core/session/SignInServices.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/SignInDesk.h"
#include "support/RecordingTaskFactory.h"
#include "support/RecordingViewQueue.h"
#include "support/Wait.h"
#include "core/protocol/ProtocolCodes.h"

namespace {

using fakeservice::FakeService;
using sessiontest::drainEvents;

constexpr char kSigning[] = "Tk9#x2Q";
constexpr long long kAccount = 5001;
constexpr char kPicture[] = "http://127.0.0.1:1/pictures/an.jpg";
constexpr char kPromptPath[] = "/api/login/popup";
constexpr char kLoginInfoPath[] = "/api/login/getLoginInfo";

QString enc(const QString& s) { return MivuUtil::urlEncode(s.toUtf8().toStdString()); }

class SignInWaits : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = std::make_shared<fakeservice::World>();
        world_->addAccount({kAccount, "An", "84912345678", kPicture, {}, {}});
        FakeService::Options o;
        o.cipherKey = "unused";
        o.signingConstant = kSigning;
        o.world = world_;
        api_ = new FakeService(o);
        o.signatureRequired = false;
        wait_ = new FakeService(o);
        fakeservice::addStandardEndpoints(*api_, *wait_);
        desk_ = std::make_shared<fakeservice::SignInDesk>(*world_);
        fakeservice::addSignInRequestEndpoints(*api_, *wait_, desk_);
        Mivu::Config::setOverride("service/api_base", QString::fromStdString(api_->baseUrl()));
        Mivu::Config::setOverride("service/sign_constant", QString::fromLatin1(kSigning));
        MvProtocolConfig::instance()->setUserAgent(QStringLiteral("User-Agent: MivuTest"));
        MvProtocolConfig::instance()->setCustomDns(false);
        Login::instance(); // made on this thread, so no tick runs: states stay pending
    }
    static void TearDownTestSuite() {
        api_->stop();
        wait_->stop();
        delete api_;
        delete wait_;
    }

    void SetUp() override {
        drainEvents();
        world_->setPollHoldMs(3000);
        Core::instance()->setStateLogin(0);
        Core::instance()->setLoginFromOldSession(false);
        Login::instance()->setState(Login::kNone);
        MivuSignIn::Services s;
        s.fetchSignInPicture = [calls = calls_](const QString& link, int road) {
            calls->add(QString("picture(%1,%2)").arg(link).arg(road));
        };
        s.endSignInWaits = [calls = calls_] { calls->add("endSignInWaits"); };
        MivuSignIn::setServices(s);
        api_->clearRequests();
        wait_->clearRequests();
    }
    void TearDown() override {
        MivuSignIn::setServices(MivuSignIn::defaultServices());
        wait_->clearScript(fakeservice::kConfirmPath);
        api_->clearScript(kPromptPath);
        api_->clearScript(kLoginInfoPath);
        Core::instance()->setStateLogin(0);
        drainEvents();
    }

    // A live session of the test account in the fake's world.
    static bool accountSession(const std::string& key) {
        fakeservice::Session s;
        return world_->session(key, &s) && s.account == kAccount && !s.revoked;
    }
    static int pendingState() { return Login::instance()->state(); }
    static int waitPolls(const std::string& path) {
        int n = 0;
        for (const auto& r : wait_->requests())
            n += r.path == path;
        return n;
    }
    // The service answers `path` with `body` from now on.
    static void answerWith(const char* path, const std::string& body) {
        fakeservice::Script script;
        script.body = body;
        api_->script(path, script);
    }
    static HTTPGetConfirm* confirmWait(int type, const std::string& url, int timeout = 5, int rounds = 3) {
        auto* w = new HTTPGetConfirm(timeout, rounds);
        w->setUrl(QString::fromStdString(url));
        w->setLoginType(type);
        return w;
    }

    static std::shared_ptr<fakeservice::World> world_;
    static FakeService* api_;
    static FakeService* wait_;
    static std::shared_ptr<fakeservice::SignInDesk> desk_;
    // What the sign-in asked of its services: the wait threads add to it, the
    // test reads it, and a wait thread that still holds the services after the
    // test ended writes to its own copy, not to a fixture already gone.
    struct Calls {
        std::mutex lock;
        QStringList list;
        void add(const QString& call) {
            std::lock_guard<std::mutex> g(lock);
            list << call;
        }
        QStringList all() {
            std::lock_guard<std::mutex> g(lock);
            return list;
        }
    };
    std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
};

std::shared_ptr<fakeservice::World> SignInWaits::world_;
FakeService* SignInWaits::api_ = nullptr;
FakeService* SignInWaits::wait_ = nullptr;
std::shared_ptr<fakeservice::SignInDesk> SignInWaits::desk_;

// Scan, then confirm: the confirmed session signs in, the login-information
// request carries it as the cookie, and the account is remembered.
TEST_F(SignInWaits, QrScanThenConfirmSignsIn) {
    const std::string qr = desk_->openQrCode();
    std::unique_ptr<MivuWaitScan> scan(new MivuWaitScan(QString::fromStdString(desk_->scanUrl(*wait_, qr)), 5, 3));
    std::thread scanner([&] { scan->Handle(); });
    ASSERT_TRUE(mivutest::waitUntil([&] { return waitPolls(fakeservice::kScanPath) >= 1; }, 15000));
    EXPECT_TRUE(Core::instance()->isQRCodeLeave());
    desk_->scan(qr, kAccount);
    scanner.join();
    EXPECT_EQ(scan->getErrorCode(), 0);
    EXPECT_EQ(pendingState(), Login::kQrScanned);
    EXPECT_FALSE(Core::instance()->isQRCodeLeave());
    EXPECT_EQ(calls_->all(), QStringList{QString("picture(%1,2)").arg(kPicture)});
    const auto scanPoll = wait_->requests().front();
    EXPECT_EQ(scanPoll.target, "/lp/scan?token=" + qr + "&mvpw_ver=60&mvpw_type=20");

    const std::string token = world_->openConfirmation(kAccount);
    world_->confirm(token);
    std::unique_ptr<HTTPGetConfirm> wait(confirmWait(SignInKind::QrCode, fakeservice::confirmationUrl(*wait_, token)));
    wait->Handle();
    EXPECT_EQ(wait->result(), 0);
    EXPECT_EQ(Core::instance()->getStateLogin(), 1);
    const std::string session = Core::instance()->getSession().toStdString();
    EXPECT_TRUE(accountSession(session));
    EXPECT_EQ(MivuSettings::getInfoLoginRemember(),
              (QStringList{"0912345678", "VN", "+84", QString::fromLatin1(kPicture), "An"}));
    EXPECT_FALSE(Core::instance()->isQRCodeLeave());

    // The login-information request: the session travels as the cookie, every
    // other value in the query in its fixed order, the device texts encoded.
    fakeservice::RecordedRequest info;
    for (const auto& r : api_->requests())
        if (r.path == "/api/login/getLoginInfo")
            info = r;
    ASSERT_FALSE(info.path.empty());
    EXPECT_EQ(info.session, session);
    EXPECT_EQ(fakeservice::percentDecode(info.header("Cookie")), "mvpw_sek=" + session);
    MivuProtect* device = MivuProtect::instance();
    QStringList interfaces;
    for (int i = 0; i < qMin(device->getListMacName().size(), device->getListMacAddr().size()); ++i)
        interfaces << device->getListMacName()[i] + ";" + device->getListMacAddr()[i];
    const QString query = "/api/login/getLoginInfo?mvpw_type=20&imei=" + device->getImei() +
                          "&mvpw_ver=60&CPUID=" + enc(MivuMisc::instance()->getCPUID()) +
                          "&MacCurrent=" + enc(device->getMacNameCurrent()) + "&MacList=" + enc(interfaces.join('|')) +
                          "&signkey=";
    EXPECT_EQ(QString::fromStdString(info.target).left(query.size()), query);
}

// Every decision of the service and every way a wait ends, on both roads:
// the state the holder is given.
TEST_F(SignInWaits, OutcomesReachTheStateOfTheirRoad) {
    enum class Way { Refuse, Undecided, NotJson, TooDeep, ServerError };
    struct Row {
        const char* name;
        Way way;
        int code;       // the refusal's error code
        int result;     // the wait's result
        int phoneState; // state reported on the phone road
        int qrState;    // and on the QR road
    };
    const Row rows[] = {
        {"refused", Way::Refuse, Login::kDeclined, Login::kDeclined, Login::kPhoneDeclined, Login::kShowSignIn},
        {"blocked account", Way::Refuse, Login::kWaitRefused, Login::kWaitRefused, Login::kWaitRefused, Login::kWaitRefused},
        {"session limit", Way::Refuse, Login::kSessionRejected, Login::kSessionRejected, Login::kBackToSignIn, Login::kBackToSignIn},
        {"closed by server", Way::Refuse, HTTPGetConfirm::kAnswerNetworkFailed, HTTPGetConfirm::kAnswerNetworkFailed, Login::kNetworkFailed, Login::kNetworkFailed},
        {"other refusal", Way::Refuse, 4242, 4242, 4242, 4242},
        {"rounds used up", Way::Undecided, 0, HTTPGetConfirm::kNoDecision, Login::kPhoneWaitNoDecision, Login::kQrWaitNoDecision},
        {"unreadable answer", Way::NotJson, 0, HTTPGetConfirm::kUnreadable, Login::kPhoneWaitFailed, Login::kQrWaitFailed},
        {"answer nested too deep", Way::TooDeep, 0, HTTPGetConfirm::kUnreadable, Login::kPhoneWaitFailed, Login::kQrWaitFailed},
        {"24 server errors", Way::ServerError, 0, HTTPGetConfirm::kPollsFailed, Login::kPhoneWaitFailed, Login::kQrWaitFailed},
    };
    world_->setPollHoldMs(50);
    for (const Row& row : rows) {
        for (int type : {SignInKind::Phone, SignInKind::QrCode}) {
            SCOPED_TRACE(std::string(row.name) + (type == 1 ? " phone" : " qr"));
            Login::instance()->setState(Login::kNone);
            const std::string token = world_->openConfirmation(kAccount);
            if (row.way == Way::Refuse)
                world_->refuse(token, row.code, "no");
            fakeservice::Script script;
            script.garbage = row.way == Way::NotJson ? fakeservice::Garbage::NotJson : fakeservice::Garbage::None;
            script.status = row.way == Way::ServerError ? 500 : 0;
            if (row.way == Way::TooDeep)
                script.body = "{\"error_code\":0,\"data\":{\"mvpw_sek\":\"s\",\"x\":" + std::string(100000, '[') +
                              std::string(100000, ']') + "}}";
            if (row.way == Way::NotJson || row.way == Way::TooDeep || row.way == Way::ServerError)
                wait_->script(fakeservice::kConfirmPath, script);
            std::unique_ptr<HTTPGetConfirm> wait(confirmWait(type, fakeservice::confirmationUrl(*wait_, token), 5, 2));
            wait->Handle();
            wait_->clearScript(fakeservice::kConfirmPath);
            EXPECT_EQ(wait->result(), row.result);
            EXPECT_EQ(pendingState(), type == 1 ? row.phoneState : row.qrState);
        }
    }
    EXPECT_EQ(Core::instance()->getStateLogin(), 0);
}

// Polls that time out count as answered rounds; rounds 0 polls nothing.
TEST_F(SignInWaits, TimedOutPollsCountAsRounds) {
    const std::string token = world_->openConfirmation(kAccount);
    std::unique_ptr<HTTPGetConfirm> wait(confirmWait(SignInKind::QrCode, fakeservice::confirmationUrl(*wait_, token), 1, 2));
    wait->Handle(); // each poll is held 3 s, past the 1 s time-out
    EXPECT_EQ(wait->result(), HTTPGetConfirm::kNoDecision);
    EXPECT_EQ(waitPolls(fakeservice::kConfirmPath), 2);
    EXPECT_EQ(pendingState(), Login::kQrWaitNoDecision);

    std::unique_ptr<HTTPGetConfirm> none(confirmWait(SignInKind::Phone, fakeservice::confirmationUrl(*wait_, token), 1, 0));
    none->Handle();
    EXPECT_EQ(none->result(), HTTPGetConfirm::kNoDecision);
    EXPECT_EQ(pendingState(), Login::kPhoneWaitNoDecision);
    EXPECT_EQ(waitPolls(fakeservice::kConfirmPath), 2);
}

// A stop of the phone wait (what command 1230 with 1 does) aborts the poll in
// progress; the next wait of the same road forgets the stop.
TEST_F(SignInWaits, StopEndsTheRunningWait) {
    world_->setPollHoldMs(10000);
    const std::string token = world_->openConfirmation(kAccount);
    std::unique_ptr<HTTPGetConfirm> wait(confirmWait(SignInKind::Phone, fakeservice::confirmationUrl(*wait_, token), 20, 3));
    std::thread waiter([&] { wait->Handle(); });
    ASSERT_TRUE(mivutest::waitUntil([&] { return waitPolls(fakeservice::kConfirmPath) >= 1; }, 15000));
    MvProtocolConfig::instance()->markTransferStopped(HTTPGetConfirm::kPhoneWaitId);
    waiter.join();
    EXPECT_EQ(wait->result(), HTTPGetConfirm::kStopped);
    EXPECT_EQ(pendingState(), Login::kPhoneWaitStopped);
    EXPECT_EQ(waitPolls(fakeservice::kConfirmPath), 1);

    world_->confirm(token);
    std::unique_ptr<HTTPGetConfirm> again(confirmWait(SignInKind::Phone, fakeservice::confirmationUrl(*wait_, token)));
    EXPECT_EQ(again->doGetConfirm(), 0);
}

// 18011: the service asks for one more confirmation request, whose answer
// then signs in.
TEST_F(SignInWaits, SecondConfirmationSignsIn) {
    std::unique_ptr<HTTPGetConfirm> wait(confirmWait(SignInKind::QrCode, desk_->confirmTwiceUrl(*wait_, kAccount)));
    wait->Handle();
    EXPECT_EQ(waitPolls(fakeservice::kConfirmTwicePath), 2);
    EXPECT_EQ(Core::instance()->getStateLogin(), 1);
    EXPECT_TRUE(accountSession(Core::instance()->getSession().toStdString()));
}

// A wait that ends after another sign-in was applied reports nothing.
TEST_F(SignInWaits, NothingReportedAfterAnotherSignIn) {
    const std::string token = world_->openConfirmation(kAccount);
    world_->refuse(token, Login::kDeclined, "no");
    Core::instance()->setStateLogin(1);
    std::unique_ptr<HTTPGetConfirm> wait(confirmWait(SignInKind::Phone, fakeservice::confirmationUrl(*wait_, token)));
    wait->Handle();
    EXPECT_EQ(pendingState(), Login::kNone);
}

// The scan wait: at most rounds + 1 polls, then state 1000; a negative round
// count polls nothing; a refused code reports its error code.
TEST_F(SignInWaits, ScanWaitEndsWithoutScan) {
    world_->setPollHoldMs(50);
    std::unique_ptr<MivuWaitScan> scan(new MivuWaitScan(QString::fromStdString(desk_->scanUrl(*wait_, desk_->openQrCode())), 5, 2));
    scan->Handle();
    EXPECT_EQ(waitPolls(fakeservice::kScanPath), 3);
    EXPECT_EQ(pendingState(), Login::kQrNotScanned);

    wait_->clearRequests();
    std::unique_ptr<MivuWaitScan> none(new MivuWaitScan(QString::fromStdString(desk_->scanUrl(*wait_, desk_->openQrCode())), 5, -1));
    Login::instance()->setState(Login::kNone);
    none->Handle();
    EXPECT_EQ(waitPolls(fakeservice::kScanPath), 0);
    EXPECT_EQ(pendingState(), Login::kQrNotScanned);

    const std::string refused = desk_->openQrCode();
    desk_->refuseScan(refused, 4201, "expired");
    std::unique_ptr<MivuWaitScan> gone(new MivuWaitScan(QString::fromStdString(desk_->scanUrl(*wait_, refused)), 5, 0));
    gone->Handle();
    EXPECT_EQ(pendingState(), 4201);
    EXPECT_TRUE(calls_->all().isEmpty());
}

// A scan poll the network cuts is tried again in the next round; when the
// last one is cut too the wait ends as a network failure (the front end's
// notice), not as a code nobody scanned.
TEST_F(SignInWaits, ScanPollsCutByTheNetworkAreTriedAgainThenSaidSo) {
    struct Row {
        const char* name;
        int cut; // polls whose connection is reset; -1: every one
        int state;
        int polls;
    };
    const Row rows[] = {
        {"first poll cut", 1, Login::kQrScanned, 2},
        {"every poll cut", -1, Login::kNetworkFailed, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Login::instance()->setState(Login::kNone);
        wait_->clearRequests();
        fakeservice::Script cut;
        cut.resetConnection = true;
        cut.times = row.cut;
        wait_->script(fakeservice::kScanPath, cut);
        const std::string qr = desk_->openQrCode();
        desk_->scan(qr, kAccount);
        std::unique_ptr<MivuWaitScan> scan(new MivuWaitScan(QString::fromStdString(desk_->scanUrl(*wait_, qr)), 5, 2));
        scan->Handle();
        wait_->clearScript(fakeservice::kScanPath);
        EXPECT_EQ(pendingState(), row.state);
        EXPECT_EQ(waitPolls(fakeservice::kScanPath), row.polls);
    }
}

// The phone sign-in: the prompt's query as typed but encoded, event 1131, the
// picture, and the queued wait that signs in once the phone confirms.
TEST_F(SignInWaits, PhonePromptQueuesTheWait) {
    fakeservice::SignInDesk::Prompt prompt;
    prompt.account = kAccount;
    prompt.timeLeft = 90000;
    prompt.pollingRetry = 3;
    desk_->setPrompt(prompt);
    WaitConfirmThread::instance()->doStart();
    MivuLoginPopup popup(QStringLiteral("+84 912 345 678"), QStringLiteral("VN"));
    popup.Handle();
    EXPECT_EQ(drainEvents(), QStringList{"1131 result(1,0,90000,An)"});
    EXPECT_EQ(calls_->all(), QStringList{QString("picture(%1,3)").arg(kPicture)});
    ASSERT_EQ(api_->requests().size(), 1u);
    QStringList users;
    for (qint64 id : MivuMisc::instance()->getListUserIdLogined())
        users << QString::number(id);
    const QString query = "/api/login/popup?phone_num=%2B84%20912%20345%20678&iso_country_code=VN&imei=" +
                          enc(MivuProtect::instance()->getImei()) + "&language=VN&type=20&computer_name=" +
                          enc(MivuUserAgent::getComputerName()) + "&client_version=60&logged_uids=" +
                          enc(users.join(',')) + "&signkey=";
    EXPECT_EQ(QString::fromStdString(api_->requests().front().target).left(query.size()), query);

    world_->confirm(desk_->lastConfirmation());
    EXPECT_TRUE(mivutest::waitUntil([] { return Core::instance()->getStateLogin() == 1; }, 15000));
}

// The session area's context carries the popup's wait and its event: with a
// recording task factory and a private view queue the wait is recorded for
// the confirmation queue (and not run), and event 1131 reaches only that queue.
TEST_F(SignInWaits, PhonePromptGoesThroughTheSessionContext) {
    fakeservice::SignInDesk::Prompt prompt;
    prompt.account = kAccount;
    prompt.timeLeft = 90000;
    desk_->setPrompt(prompt);
    testsupport::RecordingTaskFactory tasks;
    testsupport::RecordingViewQueue view;
    MivuSignIn::Services s = MivuSignIn::services();
    s.tasks = &tasks;
    s.view = &view;
    MivuSignIn::setServices(s);
    MivuLoginPopup(QStringLiteral("0912345678"), QStringLiteral("VN")).Handle();
    EXPECT_EQ(drainEvents(view), QStringList{"1131 result(1,0,90000,An)"});
    EXPECT_TRUE(drainEvents().isEmpty());
    const auto waits = tasks.pushedOf<HTTPGetConfirm>();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits.front().first, WaitConfirmThread::instance());
    EXPECT_TRUE(waits.front().second->url().contains(QString::fromStdString(desk_->lastConfirmation())));
    EXPECT_EQ(Core::instance()->getStateLogin(), 0);
}

// The phone prompt and the login-information request take the answer's code
// as the service call read it, whether it stands first or last in the answer:
// a value that is no code is refused (-1), never read as a success.
TEST_F(SignInWaits, SignInStepsTakeTheCodeTheCallRead) {
    for (const sessiontest::CodeRow& c : sessiontest::codeRows()) {
        SCOPED_TRACE(c.value);
        const std::string value = c.value;
        for (const std::string& body : {R"({"error_code":)" + value + R"(,"data":{"time_left":"60000"}})",
                                        R"({"error_code":0,"data":{"time_left":"60000","error_code":)" + value + "}}"}) {
            SCOPED_TRACE(body);
            answerWith(kPromptPath, body);
            MivuLoginPopup(QStringLiteral("0912345678"), QStringLiteral("VN")).Handle();
            EXPECT_EQ(drainEvents(), QStringList{QString("1131 result(0,%1,60000,)").arg(c.code)});
            if (c.code == 0)
                continue; // an accepted answer signs in (QrScanThenConfirmSignsIn)
            answerWith(kLoginInfoPath, body);
            std::unique_ptr<HTTPGetConfirm> info(confirmWait(SignInKind::Phone, std::string()));
            info->setNeedGetConfirm(false);
            info->Handle();
            EXPECT_EQ(drainEvents(), QStringList{QString("1132 result(0,%1,60000,)").arg(c.code)});
            EXPECT_EQ(Core::instance()->getStateLogin(), 0);
        }
    }
}

// A prompt that cannot reach the service: code 1, no wait.
TEST_F(SignInWaits, PhonePromptUnreachable) {
    Mivu::Config::setOverride("service/api_base", QStringLiteral("http://127.0.0.1:1"));
    MivuLoginPopup popup(QStringLiteral("0912345678"), QStringLiteral("VN"));
    popup.Handle();
    Mivu::Config::setOverride("service/api_base", QString::fromStdString(api_->baseUrl()));
    EXPECT_EQ(drainEvents(), QStringList{"1131 result(0,1,-1,)"});
}

// 24 failed connections end the wait (after 200 + 300 + ... + 2,500 ms of back-off).
TEST_F(SignInWaits, ConnectionFailuresEndTheWait) {
    std::unique_ptr<HTTPGetConfirm> wait(confirmWait(SignInKind::Phone, "http://127.0.0.1:1/lp/confirm?token=x", 2, 3));
    wait->Handle();
    EXPECT_EQ(wait->result(), HTTPGetConfirm::kUnreachable);
    EXPECT_EQ(pendingState(), Login::kPhoneWaitUnreachable);
}

} // namespace
