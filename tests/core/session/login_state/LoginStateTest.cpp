// The sign-in state holder: every code of its table turned into view events
// or calls, the one-slot mailbox, the profile retries and the real tick.
#include <gtest/gtest.h>

#include "core/protocol/ProtocolCodes.h"
#include "support/SessionTestSupport.h"

#include <QFile>
#include <QStringList>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/StringHelper.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/session/Login.h"
#include "core/session/LoginEvents.h"
#include "core/state/SessionSetting.h"
#include "core/session/SignInServices.h"
#include "support/FakeFrontEnd.h"
#include "support/TempHome.h"

namespace {

using sessiontest::drainEvents;

// A notice event and an exit code as the recorder below writes them.
QString notice(int code) { return QString("1051 text(%1,)").arg(code); }
// Both the setExitCode recorder and the expected rows go through this helper, so the two sides
// cannot drift apart in spelling.
QString exitCode(int code) { return QString("exitCode(%1)").arg(code); }

// Swaps the services that Login calls for recorders, so a stored code can be checked by the events
// it sends and the calls it makes. Login, Core and Setting are shared singletons, so a test that
// changes them can affect the ones after it.
class LoginState : public ::testing::Test {
protected:
    // Draining first keeps events left by earlier code out of this test's first result.
    void SetUp() override {
        drainEvents();
        MivuSignIn::Services s = MivuSignIn::defaultServices();
        // Copied out before the slot is overwritten. The recorder still runs the real deletion,
        // because RefusedSavedSessionForgetsTheSession checks that the files are gone.
        const auto deleteFiles = s.deleteSessionFiles;
        s.deleteSessionFiles = [this, deleteFiles] {
            calls_ << "deleteSessionFiles";
            deleteFiles();
        };
        s.setExitCode = [this](int code) { calls_ << exitCode(code); };
        s.startMivu = [this] { calls_ << "startMivu"; };
        s.exitMivu = [this] { calls_ << "exitMivu"; };
        s.kickOut = [this] { calls_ << "kickOut"; };
        // The bool is written as a number, so a delayed fetch reads "fetchOwnProfile(1)".
        s.fetchOwnProfile = [this](bool delayed) { calls_ << QString("fetchOwnProfile(%1)").arg(delayed); };
        s.queueQrConfirm = [this](int timeout, int rounds, const QString& url) {
            calls_ << QString("qrConfirm(%1,%2,%3)").arg(timeout).arg(rounds).arg(url);
        };
        MivuSignIn::setServices(s);
    }
    // The recorders capture this fixture, so they must be replaced before it is destroyed; a later
    // call through them would use a dangling pointer.
    void TearDown() override {
        MivuSignIn::setServices(MivuSignIn::defaultServices());
        drainEvents();
    }
    // Stores the code, runs one tick, returns the events and calls it caused.
    QStringList tick(int code) {
        // Lets one test tick several times, with each result holding only its own calls.
        calls_.clear();
        Login::instance()->setState(code);
        Login::instance()->onHidden();
        // Acting on a code must leave the slot empty. A test whose service stores a new code
        // during the tick therefore cannot use this helper.
        EXPECT_EQ(Login::instance()->state(), Login::kNone);
        // Events are listed before calls, whatever order they happened in. A row such as notice
        // then exitCode does not prove that the notice was sent first.
        return drainEvents() + calls_;
    }

    mivutest::TempHome home_;
    QStringList calls_;
};

TEST_F(LoginState, EveryCodeMapsToItsEvents) {
    const QString tryAgain = StringHelper::noticeText(755);
    Core::instance()->setHttpWaitConfirm("https://127.0.0.1/confirm");
    Core::instance()->setTimeoutQrCode(30);
    Core::instance()->setRetryQrCode(5);
    Login::instance()->setMessage("scanned");
    Login::instance()->setUserNameQr("Lan");

    struct Case {
        int code;
        QStringList expected;
    };
    // kSetUpDone gives just "startMivu" here because no beginSignIn() came before it.
    // kSavedSessionRefused, kMigrationDone and kProfileRetry are left to their own tests below, as
    // they depend on or change other state.
    const Case cases[] = {
        {Login::kNone, {}},
        {42, {}}, // not a code of the table: dropped
        {Login::kPhoneWaitFailed, {"1132 result(0,-15,-1,)"}},
        {Login::kWaitRefused, {"1132 result(0,-15,-1,)"}},
        {Login::kPhoneWaitUnreachable, {"1132 result(0,1,-1,)"}},
        {Login::kPhoneWaitNoDecision, {"1132 result(0,-13,-1,)", "1051 text(-1," + tryAgain + ")"}},
        {Login::kQrWaitFailed, {"1047 textid(-1,296)"}},
        {Login::kQrWaitNoDecision, {"1036", "1051 text(-1," + tryAgain + ")"}},
        {Login::kDatabaseFailed, {notice(NoticeCode::DatabaseFailed), exitCode(NoticeCode::DatabaseFailed)}},
        {Login::kShowSignIn, {"1036"}},
        {Login::kQrNotScanned, {"1036"}},
        {Login::kDeclined, {"1036"}},
        {Login::kTemplateDatabaseFailed, {notice(NoticeCode::TemplateDatabaseFailed), exitCode(NoticeCode::TemplateDatabaseFailed)}},
        {Login::kServerTextExit, {notice(NoticeCode::ServerText), exitCode(NoticeCode::ServerText)}},
        {Login::kQrScanned, {"1038 qr(scanned,Lan)", "qrConfirm(30,5,https://127.0.0.1/confirm)"}},
        {Login::kSessionRejected, {"kickOut"}},
        {Login::kRefused18009, {"1043"}},
        {Login::kNetworkFailed, {notice(NoticeCode::NetworkDown)}},
        {Login::kQrWaitStopped, {"1230 int(2)"}},
        {Login::kPhoneWaitStopped, {"1230 int(1)"}},
        {Login::kPhoneDeclined, {"1132 result(0,20012,-1,)"}},
        {Login::kBackToSignIn, {"1090"}},
        {Login::kSignInApplied, {"1044"}},
        {Login::kProfileFailed, {notice(NoticeCode::ProfileFailed)}},
        {Login::kSetUpDone, {"startMivu"}},
        {Login::kLoginInfoFailed, {notice(NoticeCode::LoginInfoFailed)}},
        {Login::kExit, {"exitMivu"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tick(c.code), c.expected) << "state " << c.code;
}

// "Signed in" comes once the start-up controller has started (the user's
// databases are open by then), once per sign-in, and never after a sign-out.
TEST_F(LoginState, SignedInFollowsTheStartUpOncePerSignIn) {
    // Starts from the services in force, so the other recorders from SetUp stay in place.
    MivuSignIn::Services s = MivuSignIn::services();
    // Draining inside the call makes the order visible. A 1044 sent before the start would be
    // taken here and give "startMivu", "1044"; one sent after it is left for the drain in tick(),
    // which lists events first and gives "1044", "startMivu".
    s.startMivu = [this] { calls_ << QStringList{"startMivu"} + drainEvents(); };
    MivuSignIn::setServices(s);

    Login::instance()->beginSignIn();
    EXPECT_EQ(tick(Login::kSetUpDone), (QStringList{"1044", "startMivu"})) << "nothing shown before the start";
    EXPECT_EQ(tick(Login::kSetUpDone), QStringList{"startMivu"}) << "once per sign-in";

    Login::instance()->beginSignIn();
    // Set after beginSignIn(), so the sign-in is already pending when the sign-out arrives.
    Core::instance()->setSignInEnded(true);
    EXPECT_EQ(tick(Login::kSetUpDone), QStringList{"startMivu"}) << "signed out meanwhile";
    Core::instance()->setSignInEnded(false);
}

TEST_F(LoginState, RefusedSavedSessionForgetsTheSession) {
    const QString home = Mivu::Paths::homeDir();
    // The files must exist beforehand, or the checks for their absence would pass without any
    // deletion. Each is closed as its QFile leaves the loop body.
    for (const char* name : {"lastSession", "device"}) {
        QFile f(home + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    Core::instance()->setLoginFromOldSession(true);
    Mivu::Setting::getInstance()->url = "https://sync";
    Mivu::Setting::getInstance()->token = "token";

    EXPECT_EQ(tick(Login::kSavedSessionRefused), (QStringList{notice(NoticeCode::SavedSessionRefused), "deleteSessionFiles"}));
    EXPECT_FALSE(Core::instance()->isLoginFromOldSession());
    EXPECT_TRUE(Mivu::Setting::getInstance()->url.isEmpty());
    EXPECT_TRUE(Mivu::Setting::getInstance()->token.isEmpty());
    EXPECT_FALSE(QFile::exists(home + "lastSession"));
    EXPECT_FALSE(QFile::exists(home + "device"));
}

TEST_F(LoginState, MigrationDoneStartsSyncOnlyWithUrlAndToken) {
    struct Case {
        const char* url;
        const char* token;
        QStringList expected;
    };
    // Either value missing is enough to skip the sync and start directly.
    const Case cases[] = {
        {"https://sync", "token", {"1245"}},
        {"https://sync", "", {"startMivu"}},
        {"", "token", {"startMivu"}},
    };
    for (const Case& c : cases) {
        Mivu::Setting::getInstance()->url = c.url;
        Mivu::Setting::getInstance()->token = c.token;
        EXPECT_EQ(tick(Login::kMigrationDone), c.expected) << c.url << "/" << c.token;
    }
    Mivu::Setting::getInstance()->ResetSetting();
}

TEST_F(LoginState, ProfileRetriesAreBoundedOnceAllowed) {
    // Flag off: every time the front end is told.
    EXPECT_EQ(tick(Login::kProfileRetry), QStringList{"1259"});
    // The same answer twice shows no limit applies yet. The full number of retries below also
    // shows that these ticks did not use any up.
    EXPECT_EQ(tick(Login::kProfileRetry), QStringList{"1259"});

    Login::instance()->SetIsUpdateProfile(false); // turns the flag on whatever the argument
    for (int i = 0; i < Login::kMaxProfileRetries; ++i)
        EXPECT_EQ(tick(Login::kProfileRetry), QStringList{"fetchOwnProfile(1)"}) << "retry " << i;
    EXPECT_EQ(tick(Login::kProfileRetry), QStringList{notice(NoticeCode::ProfileFailed)});
    // Once the limit is reached it stays reached: a further retry code reports the failure again
    // instead of starting a new round.
    EXPECT_EQ(tick(Login::kProfileRetry), QStringList{notice(NoticeCode::ProfileFailed)});
}

TEST_F(LoginState, LatestCodeWithinATickWins) {
    Login::instance()->setState(Login::kPhoneWaitUnreachable);
    // Overwrites the first code before any tick, so its "1132 result(0,1,-1,)" must never appear.
    Login::instance()->setState(Login::kSignInApplied);
    Login::instance()->onHidden();
    EXPECT_EQ(drainEvents(), QStringList{"1044"});
    // The slot is empty again: nothing is acted on twice.
    Login::instance()->onHidden();
    EXPECT_TRUE(drainEvents().isEmpty());
}

TEST_F(LoginState, CodeStoredWhileATickActsIsKeptForTheNext) {
    // A worker stores its outcome while the tick is acting on another code.
    MivuSignIn::Services s = MivuSignIn::services();
    // Runs inside onHidden(), so the slot has to be emptied before the code is acted on. Clearing
    // it afterwards would wipe out the code stored here.
    s.startMivu = [] { Login::instance()->setState(Login::kSignInApplied); };
    MivuSignIn::setServices(s);

    Login::instance()->setState(Login::kSetUpDone);
    Login::instance()->onHidden();
    EXPECT_EQ(Login::instance()->state(), Login::kSignInApplied);
    Login::instance()->onHidden();
    EXPECT_EQ(drainEvents(), QStringList{"1044"});
}

// Nothing calls onHidden() here, so the event can only come from Login's own timer while the front
// end waits.
TEST_F(LoginState, TimerTicksOnTheApplicationThread) {
    mivutest::FakeFrontEnd frontEnd;
    Login::instance()->setState(Login::kSignInApplied);
    EXPECT_TRUE(frontEnd.waitFor(ViewEvent::SignedIn, 5000));
    EXPECT_EQ(Login::instance()->state(), Login::kNone);
}

} // namespace
