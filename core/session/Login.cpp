#include "core/Login.h"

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
#include "core/Core.h"
#include "core/LoginEvents.h"
#include "core/SessionSetting.h"
#include "core/session/SignInServices.h"

login_result_st::~login_result_st() = default;
text_id_event_st::~text_id_event_st() = default;
int_event_st::~int_event_st() = default;
qr_scan_event_st::~qr_scan_event_st() = default;
user_id_event_st::~user_id_event_st() = default;

namespace {

using MivuSignIn::call;
using MivuSignIn::pushViewEvent;

constexpr int kTickMs = 100;

// View events of the sign-in.
enum ViewCode {
    kShowSignIn = 1036,
    kQrScanned = 1038,
    kSignedIn = 1044,
    kShowLanguageText = 1047,
    kShowText = 1051,
    kRefusedCode18009 = 1043,
    kSignInView = 1090,
    kLoginResult = 1132,
    kStopNotice = 1230,
    kSyncStart = 1245,
    kProfileFailedView = 1259,
};
// Application text shown with the sign-in failures; language text of event 1047.
constexpr int kAppTextTryAgain = 755;
constexpr int kLanguageTextWait = 296;

void pushResult(int code) { pushViewEvent(kLoginResult, new login_result_st(false, code, -1, QString())); }
void pushText(int code, const QString& text = QString()) { pushViewEvent(kShowText, new text_event_st(code, text)); }

} // namespace

Login* Login::instance() {
    static Login* const holder = [] {
        auto* login = new Login; // kept until exit
        QCoreApplication* app = QCoreApplication::instance();
        if (app && app->thread() != QThread::currentThread()) {
            // Made by a worker: the tick runs on the application's thread.
            login->moveToThread(app->thread());
            QMetaObject::invokeMethod(login->timer_, "start", Qt::QueuedConnection);
        } else if (QAbstractEventDispatcher::instance(QThread::currentThread())) {
            login->timer_->start();
        }
        return login;
    }();
    return holder;
}

Login::Login() : qrPath_(QDir(Mivu::Paths::homeDir()).filePath(QStringLiteral("qr.jpg"))) {
    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, &Login::onHidden);
}

Login::~Login() {
    QFile::remove(qrPath_);
    timer_->stop();
    delete timer_;
}

void Login::setState(int state) { state_.store(state); }

void Login::setMessage(const QString& message) {
    QMutexLocker hold(&textLock_);
    message_ = message;
}

void Login::setUserNameQr(const QString& name) {
    QMutexLocker hold(&textLock_);
    userNameQr_ = name;
}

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

void Login::act(int state) {
    const MivuSignIn::Services services = MivuSignIn::services();
    Core* core = Core::instance();
    switch (state) {
    case -15:
    case 114:
        pushResult(-15);
        break;
    case -14:
        pushResult(1);
        break;
    case -13:
        pushResult(-13);
        pushText(-1, StringHelper::getAppString(kAppTextTryAgain));
        break;
    case -12:
        pushViewEvent(kShowLanguageText, new text_id_event_st(-1, kLanguageTextWait));
        break;
    case -10:
        pushViewEvent(kShowSignIn);
        pushText(-1, StringHelper::getAppString(kAppTextTryAgain));
        break;
    case 1:
        call(services.setExitCode, 5001);
        pushText(5001);
        break;
    case 3:
    case 1000:
    case 18010:
        pushViewEvent(kShowSignIn);
        break;
    case 4:
        call(services.setExitCode, 5005);
        pushText(5005);
        break;
    case 5:
        call(services.setExitCode, 5015);
        pushText(5015);
        break;
    case 1001: {
        QString message, userName;
        {
            QMutexLocker hold(&textLock_);
            message = message_;
            userName = userNameQr_;
        }
        pushViewEvent(kQrScanned, new qr_scan_event_st(message, userName));
        call(services.queueQrConfirm, core->getTimeoutQrCode(), core->getRetryQrCode(), core->getHttpWaitConfirm());
        break;
    }
    case 18005:
        call(services.kickOut);
        break;
    case 18009:
        pushViewEvent(kRefusedCode18009);
        break;
    case 20000:
        pushText(5010);
        break;
    case 20010:
        pushViewEvent(kStopNotice, new int_event_st(2));
        break;
    case 20011:
        pushViewEvent(kStopNotice, new int_event_st(1));
        break;
    case 20012:
        pushResult(20012);
        break;
    case 19081984:
        pushViewEvent(kSignInView);
        break;
    case kSignInApplied:
        pushViewEvent(kSignedIn);
        break;
    case kSavedSessionRefused:
        pushText(5011);
        core->setLoginFromOldSession(false);
        Mivu::Setting::getInstance()->ResetSetting();
        call(services.deleteSessionFiles);
        break;
    case kProfileFailed:
        pushText(5012);
        break;
    case kSetUpDone:
        call(services.startMivu);
        break;
    case kLoginInfoFailed:
        pushText(kLoginInfoFailed);
        break;
    case kExit:
        call(services.exitMivu);
        break;
    case kProfileRetry:
        if (!updateProfile_.load()) {
            pushViewEvent(kProfileFailedView);
        } else if (profileRetries_ < kMaxProfileRetries) {
            ++profileRetries_;
            call(services.fetchOwnProfile, true);
        } else {
            pushText(5012);
        }
        break;
    case kMigrationDone: {
        const Mivu::Setting* sync = Mivu::Setting::getInstance();
        if (!sync->url.isEmpty() && !sync->token.isEmpty())
            MivuViewEvent::instance()->PushEvent(new MivuEvent(kSyncStart));
        else
            call(services.startMivu);
        break;
    }
    default:
        break; // not a code of the holder: dropped
    }
}
