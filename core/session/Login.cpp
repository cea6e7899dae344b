/*
 * Turns sign-in state codes, which other threads may store, into view events and service calls on
 * one thread. setState parks a code in an atomic slot; a timer tick takes it out in onHidden and
 * hands it to act, which picks the event to push or the service to run. The slot holds a single
 * code, so the texts and error codes that go with a state are kept in their own fields, the texts
 * under textLock_. The signed-in view can be reached from two states and is shown once until
 * beginSignIn arms it again.
 */
#include "core/session/Login.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/StringHelper.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/session/LoginEvents.h"
#include "core/state/SessionSetting.h"
#include "core/session/SignInServices.h"
#include "core/protocol/ProtocolCodes.h"

namespace {

using MivuSignIn::pushViewEvent;

// A stored code waits up to about this long before it is acted on.
constexpr int kTickMs = 100;

// Application text shown with the sign-in failures; language text of event 1047.
constexpr int kAppTextTryAgain = 755;
constexpr int kLanguageTextWait = 296;

void pushResult(int code) { pushViewEvent(ViewEvent::SignInResult, new login_result_st(false, code, -1, QString())); }
// Used in two ways: a notice code with the text left empty, or -1 with the finished text.
void pushText(int code, const QString& text = QString()) { pushViewEvent(ViewEvent::Notice, new text_event_st(code, text)); }

} // namespace

namespace {
// Kept apart from the static in instance() so that existing() can look for the holder without
// creating it.
std::atomic<Login*> g_login{nullptr};
} // namespace

// Null until instance() has published the holder. The acquire pairs with the release store there,
// so a caller that gets the pointer also sees the finished object.
Login* Login::existing() {
    return g_login.load(std::memory_order_acquire);
}

// The static's initializer runs once even when several threads call at the same time; the others
// wait for it. A QTimer has to be started on the thread it lives on, hence the different ways to
// start it below.
Login* Login::instance() {
    static Login* const holder = [] {
        auto* login = new Login; // kept until exit
        // Published before the timer runs: a state set through existing() in between stays in the
        // slot until the first tick.
        g_login.store(login, std::memory_order_release);
        QCoreApplication* app = QCoreApplication::instance();
        if (app && app->thread() != QThread::currentThread()) {
            // Made by a worker: the tick runs on the application's thread.
            login->moveToThread(app->thread());
            // The timer moved along as the holder's child, so a direct start from this thread
            // would be refused by Qt. The queued call starts it once the application's event loop
            // gets to it.
            QMetaObject::invokeMethod(login->timer_, "start", Qt::QueuedConnection);
        } else if (QAbstractEventDispatcher::instance(QThread::currentThread())) {
            // Without an event dispatcher on this thread the timer is left stopped, as nothing
            // would deliver its time-outs.
            login->timer_->start();
        }
        return login;
    }();
    return holder;
}

// Sets the timer up but does not start it; instance() does that after settling which thread the
// holder lives on.
Login::Login() : qrPath_(QDir(Mivu::Paths::homeDir()).filePath(QStringLiteral("qr.jpg"))) {
    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &Login::onHidden);
}

// Removes the QR picture from the home directory. Deleting the timer here takes it out of the
// parent's child list, so QObject's own clean-up does not free it twice.
Login::~Login() {
    QFile::remove(qrPath_);
    timer_->stop();
    delete timer_;
}

// The last store wins: of two codes stored between the same two ticks, the later one is acted on
// and the earlier is lost. Storing kNone drops a waiting code.
void Login::setState(int state) { state_.store(state); }

void Login::setMessage(const QString& message) {
    QMutexLocker hold(&textLock_);
    message_ = message;
}

void Login::setUserNameQr(const QString& name) {
    QMutexLocker hold(&textLock_);
    userNameQr_ = name;
}

// Gives a copy made under the lock, so the caller's text stays intact when a writer replaces the
// name afterwards.
QString Login::userNameQr() const {
    QMutexLocker hold(&textLock_);
    return userNameQr_;
}

void Login::setErrorCodeQr(int code) { errorCodeQr_.store(code); }
void Login::setErrorCodeOtp(int code) { errorCodeOtp_.store(code); }
void Login::SetIsUpdateProfile(bool) { updateProfile_.store(true); }

void Login::onHidden() {
    // Take and empty in one step: a code stored from here on waits for the next tick.
    const int state = state_.exchange(kNone);
    if (state != kNone)
        act(state);
}

// Runs on the timer's thread, called from onHidden. The services are fetched anew for each code,
// so a change to them takes effect from the next code on.
void Login::act(int state) {
    const MivuSignIn::Services services = MivuSignIn::services();
    Core* core = Core::instance();
    switch (state) {
    case kPhoneWaitFailed:
    // Reported under kPhoneWaitFailed too, so the front end gets the same result code for both.
    case kWaitRefused:
        pushResult(kPhoneWaitFailed);
        break;
    case kPhoneWaitUnreachable:
        pushResult(1);
        break;
    case kPhoneWaitNoDecision:
        pushResult(kPhoneWaitNoDecision);
        pushText(-1, StringHelper::noticeText(kAppTextTryAgain));
        break;
    case kQrWaitFailed:
        pushViewEvent(ViewEvent::SignInFailed, new text_id_event_st(-1, kLanguageTextWait));
        break;
    case kQrWaitNoDecision:
        pushViewEvent(ViewEvent::ShowSignIn);
        pushText(-1, StringHelper::noticeText(kAppTextTryAgain));
        break;
    case kDatabaseFailed:
        callIfSet(services.setExitCode, NoticeCode::DatabaseFailed);
        pushText(NoticeCode::DatabaseFailed);
        break;
    case kShowSignIn:
    case kQrNotScanned:
    case kDeclined:
        pushViewEvent(ViewEvent::ShowSignIn);
        break;
    case kTemplateDatabaseFailed:
        callIfSet(services.setExitCode, NoticeCode::TemplateDatabaseFailed);
        pushText(NoticeCode::TemplateDatabaseFailed);
        break;
    case kServerTextExit:
        callIfSet(services.setExitCode, NoticeCode::ServerText);
        pushText(NoticeCode::ServerText);
        break;
    case kQrScanned: {
        QString message, userName;
        {
            // Both texts are copied under one lock, which is released before the event and the
            // service call; a setter reached from those does not wait on this thread.
            QMutexLocker hold(&textLock_);
            message = message_;
            userName = userNameQr_;
        }
        pushViewEvent(ViewEvent::QrScanned, new qr_scan_event_st(message, userName));
        callIfSet(services.queueQrConfirm, core->getTimeoutQrCode(), core->getRetryQrCode(), core->getHttpWaitConfirm());
        break;
    }
    case kSessionRejected:
        callIfSet(services.kickOut);
        break;
    case kRefused18009:
        pushViewEvent(ViewEvent::SignInRefused18009);
        break;
    case kNetworkFailed:
        pushText(NoticeCode::NetworkDown);
        break;
    case kQrWaitStopped:
        pushViewEvent(ViewEvent::SignInWaitStopped, new int_event_st(2));
        break;
    case kPhoneWaitStopped:
        pushViewEvent(ViewEvent::SignInWaitStopped, new int_event_st(1));
        break;
    case kPhoneDeclined:
        pushResult(kPhoneDeclined);
        break;
    case kBackToSignIn:
        pushViewEvent(ViewEvent::SignInView);
        break;
    case kSignInApplied:
        showSignedIn();
        break;
    case kSavedSessionRefused:
        pushText(NoticeCode::SavedSessionRefused);
        // Undoes the mark MivuDoLogin::doLogin set when it chose the saved session.
        core->setLoginFromOldSession(false);
        Mivu::Setting::getInstance()->ResetSetting();
        callIfSet(services.deleteSessionFiles);
        break;
    case kProfileFailed:
        pushText(NoticeCode::ProfileFailed);
        break;
    case kSetUpDone:
        // The start-up reads what this machine holds before the front end,
        // told at 1044, can change it (the friend list's first-run mark).
        callIfSet(services.startMivu);
        // Pushes nothing when kSignInApplied has already shown the view for this sign-in.
        showSignedIn();
        break;
    case kLoginInfoFailed:
        pushText(NoticeCode::LoginInfoFailed);
        break;
    case kExit:
        callIfSet(services.exitMivu);
        break;
    case kProfileRetry:
        // Without the update flag a failure is reported at once. With it the profile is fetched
        // again until profileRetries_ reaches kMaxProfileRetries, and the next failure gives the
        // notice. beginSignIn does not set this count back.
        if (!updateProfile_.load()) {
            pushViewEvent(ViewEvent::ProfileFailed);
        } else if (profileRetries_ < kMaxProfileRetries) {
            ++profileRetries_;
            callIfSet(services.fetchOwnProfile, true);
        } else {
            pushText(NoticeCode::ProfileFailed);
        }
        break;
    case kMigrationDone: {
        const Mivu::Setting* sync = Mivu::Setting::getInstance();
        // The polling sync needs both the address and the token. On that path startMivu is not
        // called here: the sync thread ends by storing kSetUpDone, whose case calls it.
        if (!sync->url.isEmpty() && !sync->token.isEmpty())
            services.show(-1, false, ViewEvent::PollingSync, nullptr);
        else
            callIfSet(services.startMivu);
        break;
    }
    default:
        break; // not a code of the holder: dropped
    }
}

// Must come before each new sign-in: while the flag is still set from the last one, showSignedIn
// pushes nothing.
void Login::beginSignIn() { signedInShown_.store(false); }

void Login::showSignedIn() {
    Core* core = Core::existing();
    if (core && core->isSignInEnded())
        return; // signed out since: nothing of that session is shown
    // The exchange returns the old value: the first call gets false and pushes the event, a second
    // gets true and does not.
    if (!signedInShown_.exchange(true))
        pushViewEvent(ViewEvent::SignedIn);
}

// ---- saved values

Login::Values Login::saveValues() const {
    Values v;
    // The waiting code is copied, not taken, so the next tick still acts on it.
    v.state = state_.load();
    {
        // The lock keeps the two texts consistent with each other; the other fields are read one
        // by one, so the set as a whole is not a single moment's picture.
        QMutexLocker hold(&textLock_);
        v.message = message_;
        v.userNameQr = userNameQr_;
    }
    v.errorCodeQr = errorCodeQr_.load();
    v.errorCodeOtp = errorCodeOtp_.load();
    v.updateProfile = updateProfile_.load();
    v.profileRetries = profileRetries_;
    v.signedInShown = signedInShown_.load();
    return v;
}

// A restored state other than kNone counts as newly stored: the next tick acts on it.
void Login::restoreValues(const Values& v) {
    state_.store(v.state);
    {
        QMutexLocker hold(&textLock_);
        message_ = v.message;
        userNameQr_ = v.userNameQr;
    }
    errorCodeQr_.store(v.errorCodeQr);
    errorCodeOtp_.store(v.errorCodeOtp);
    updateProfile_.store(v.updateProfile);
    profileRetries_ = v.profileRetries;
    signedInShown_.store(v.signedInShown);
}
