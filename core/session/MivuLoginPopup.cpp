/*
 * Sends a phone number to the server to begin a phone sign-in and reports the outcome to the view.
 * Handle() builds the URL with requestUrl(), makes the call and reads the answer with
 * MivuParseLoginInfo. A picture URL in the answer starts a download, and a confirmation URL queues
 * an HTTPGetConfirm task that waits for the confirmation. A PhoneSignInResult event closes each
 * run, whether the call succeeded or not.
 */
#include "core/session/MivuLoginPopup.h"

#include "core/session/HTTPGetConfirm.h"
#include "core/session/LoginEvents.h"
#include "core/state/MivuMisc.h"
#include "core/session/MivuParseLoginInfo.h"
#include "core/state/MivuProtect.h"
#include "core/state/MivuUserAgent.h"
#include "core/protocol/ServiceMap.h"
#include "core/session/SignInWaits.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/ServiceCall.h"
#include "core/session/SignInCommon.h"
#include "core/session/SignInServices.h"
#include "core/protocol/ProtocolCodes.h"

namespace {
constexpr int kTimeoutSeconds = 15;
constexpr int kMaxRetries = 2;
// Road of the picture download: the account of a phone sign-in.
constexpr int kPhonePictureRoad = 3;
} // namespace

MivuLoginPopup::MivuLoginPopup(const QString& phoneNumber, const QString& isoCountryCode)
    : phoneNumber_(phoneNumber), isoCountryCode_(isoCountryCode) {}

MivuLoginPopup::~MivuLoginPopup() = default;

QString MivuLoginPopup::requestUrl() const {
    using SignInCommon::encoded;
    // Ids 12 and 34 become "12,34"; with no earlier user the parameter is still sent, with an
    // empty value.
    QStringList users;
    for (qint64 id : MivuMisc::instance()->getListUserIdLogined())
        users << QString::number(id);
    // A list of pairs rather than a map, so the parameters keep this order in the URL.
    const QList<QPair<QString, QString>> query = {
        {QStringLiteral("phone_num"), phoneNumber_},
        {QStringLiteral("iso_country_code"), isoCountryCode_},
        {QStringLiteral("imei"), MivuProtect::instance()->getImei()},
        {QStringLiteral("language"), QStringLiteral("VN")},
        {QStringLiteral("type"), QString::number(SignInCommon::clientType())},
        {QStringLiteral("computer_name"), MivuUserAgent::getComputerName()},
        {QStringLiteral("client_version"), QString::number(SignInCommon::clientVersion())},
        {QStringLiteral("logged_uids"), users.join(QLatin1Char(','))},
    };
    QString url = MivuCore::Request::ServiceMapManager::getInstance()->getBaseUrl() + ApiPath::LOGIN_POPUP;
    // The first pair is joined with "?" and the rest with "&". Only values are encoded; the names
    // are plain literals that need none.
    for (int i = 0; i < query.size(); ++i)
        url += (i ? QLatin1Char('&') : QLatin1Char('?')) + query[i].first + QLatin1Char('=') + encoded(query[i].second);
    return url;
}

void MivuLoginPopup::Handle() {
    const QString url = requestUrl();
    int code = 0;
    // Stays -1 in the event when no HTTP answer was received.
    qint64 timeLeft = -1;
    QString displayName, picture, confirmUrl;
    int pollingTimeout = 0, pollingRetry = 0;
    ServiceRequest req;
    req.url = url;
    req.path = ApiPath::LOGIN_POPUP;
    req.timeoutSeconds = kTimeoutSeconds;
    req.maxTries = kMaxRetries;
    // A plain answer read whole; its members by the login-information reader.
    req.answer = AnswerForm::Walked;
    const ServiceResult r = callService(req, QString());
    if (r.transport == ServiceResult::kHttpOk) {
        MivuParseLoginInfo answer;
        code = answer.doParseInfo(r);
        // A refusal is logged but does not end the reading: the time left and the other members
        // are still taken from the answer.
        if (code != 0)
            SignInCommon::logFailure(ApiPath::LOGIN_POPUP, code, r.requestId);
        timeLeft = answer.get_time_left();
        picture = answer.get_avatar_login_url();
        displayName = answer.get_user_name_login();
        confirmUrl = answer.get_long_polling_login_otp();
        pollingTimeout = answer.get_polling_timeout();
        pollingRetry = answer.get_polling_retry();
    } else {
        // No server code exists here, so the transport result gives one: 1 for the values 5, 6 and
        // 7, and 2 for the others.
        code = r.transport == 5 || r.transport == 6 || r.transport == 7 ? 1 : 2;
    }
    if (!picture.isEmpty())
        callIfSet(MivuSignIn::services().fetchSignInPicture, picture, kPhonePictureRoad);
    if (!confirmUrl.isEmpty()) {
        const MivuSignIn::Services context = MivuSignIn::services();
        TaskFactory& tasks = context.taskFactory();
        // The task is set up completely before the push, because from then on it belongs to the
        // queue and may already be running.
        auto* wait = tasks.make<HTTPGetConfirm>(pollingTimeout, pollingRetry);
        wait->setNeedGetConfirm(true);
        wait->setUrl(confirmUrl);
        wait->setLoginType(SignInKind::Phone);
        tasks.push(WaitConfirmThread::instance(), wait);
    }
    // Success is decided by the presence of a confirmation URL, not by the code, which goes along
    // as it is. The event follows the push, so the wait is already queued when the view hears of
    // it.
    MivuSignIn::pushViewEvent(ViewEvent::PhoneSignInResult, new login_result_st(!confirmUrl.isEmpty(), code, timeLeft, displayName));
}
