/*
 * Waits for a pending sign-in to be confirmed, then fetches the login information and hands it to
 * the step that applies it. Handle drives the run: doGetConfirm holds requests on the wait URL
 * until a decision, a stop or a limit, parseResponse copies each answer into the members, and
 * doGetProfile uses the session key found there. A "confirm again" answer leads through
 * LoginSuccess, which sends one more wait before the same profile step. Results travel as codes in
 * result_, which Handle turns into states on Login; the calls block, one after the other.
 */
#include "core/session/HTTPGetConfirm.h"

#include <QThread>
#include <memory>

#include <curl/curl.h>

#include "Logger/Logger.h"
#include "cachemodel/Utils.h"
#include "core/state/Core.h"
#include "core/session/Login.h"
#include "core/session/LoginEvents.h"
#include "core/session/MivuDoLoginAfterGetInfo.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuProtect.h"
#include "core/state/MivuSettings.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/SessionSetting.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/TransportConfigKeys.h"
#include "core/session/SignInCommon.h"
#include "core/session/SignInServices.h"
#include "core/protocol/ProtocolCodes.h"

namespace {
constexpr int kSecondConfirmTimeout = 60;
constexpr int kLoginInfoTimeout = 30;
} // namespace

// The timeout applies to each held request, not to the whole wait: 60 seconds and 3 rounds allow
// about 180 seconds of quiet holds. Zero rounds sends no request and ends as kNoDecision; a
// negative count sets no limit on rounds, leaving a decision, a stop or the failure limit to end
// the wait.
HTTPGetConfirm::HTTPGetConfirm(int timeoutSeconds, int rounds) : timeout_(timeoutSeconds), rounds_(rounds) {}

HTTPGetConfirm::~HTTPGetConfirm() = default;

void HTTPGetConfirm::reportState(int state) { Login::instance()->setState(state); }

void HTTPGetConfirm::reportMessage() { Login::instance()->setMessage(message_); }

// Sign-in kinds other than Phone share the QR failure state.
int HTTPGetConfirm::unreadableState() const {
    return loginType_ == SignInKind::Phone ? Login::kPhoneWaitFailed : Login::kQrWaitFailed;
}

// With needConfirm_ false there is nothing to wait for: the result counts as 0 and the profile is
// fetched with the session Core already holds.
void HTTPGetConfirm::Handle() {
    const int result = needConfirm_ ? doGetConfirm() : 0;
    // Checked after the wait because the wait can last long; the late result is then dropped
    // without touching state, settings or session.
    if (Core::instance()->getStateLogin() == 1)
        return; // another sign-in has been applied meanwhile
    const bool phone = loginType_ == SignInKind::Phone;
    switch (result) {
    case 0:
        if (needConfirm_) {
            rememberAccount();
            // Both values are needed; an answer with just one of them leaves the stored settings
            // as they were.
            if (!syncUrl_.isEmpty() && !syncToken_.isEmpty()) {
                Mivu::Setting* s = Mivu::Setting::getInstance();
                s->url = syncUrl_;
                s->token = syncToken_;
                s->action_id = syncActionId_;
                s->timeout = syncTimeout_;
            }
        }
        doGetProfile();
        break;
    case Login::kWaitRefused:
        reportState(Login::kWaitRefused);
        break;
    case Login::kSessionRejected:
        reportState(Login::kBackToSignIn);
        break;
    case Login::kDeclined:
        reportMessage();
        reportState(phone ? Login::kPhoneDeclined : Login::kShowSignIn);
        break;
    case Login::kConfirmAgain:
        reportMessage();
        // Reported before LoginSuccess because that call blocks for up to kSecondConfirmTimeout
        // seconds, and the front end has to show the request meanwhile.
        reportState(Login::kConfirmAgain);
        LoginSuccess();
        break;
    case kAnswerNetworkFailed:
        reportState(Login::kNetworkFailed);
        break;
    case kStopped:
        reportState(phone ? Login::kPhoneWaitStopped : Login::kQrWaitStopped);
        break;
    case kNoDecision:
        reportState(phone ? Login::kPhoneWaitNoDecision : Login::kQrWaitNoDecision);
        break;
    case kUnreachable:
        // Phone has a state of its own for an unreachable server; the other kinds share the
        // general network failure.
        reportState(phone ? Login::kPhoneWaitUnreachable : Login::kNetworkFailed);
        break;
    case kPollsFailed:
        reportState(phone ? Login::kPhoneWaitFailed : Login::kQrWaitFailed);
        break;
    case kUnreadable:
        // An answer that could not be read (or one that carried -1, which is
        // the holder's "nothing pending"): the road's generic failure, so the
        // front end is told the wait ended.
        reportMessage();
        reportState(unreadableState());
        break;
    // Codes without a case of their own go to Login unchanged, together with the message, so a
    // code newly sent by the server arrives there as a state number.
    default:
        reportMessage();
        reportState(result);
        break;
    }
}

// Returns 0 once confirmed, a code from the answer, or one of the local k... codes that say why
// the wait ended. Leave the loop by break, not return: the QR flag set here is cleared after it.
int HTTPGetConfirm::doGetConfirm() {
    result_ = kNoDecision;
    Core* core = Core::instance();
    if (loginType_ == SignInKind::QrCode)
        core->setQRCodeLeave(true);
    auto protocol = std::make_unique<MvProtocol>(-1, 0);
    // Extends url_ in place, so the URL must already have a query, and a second call on the same
    // object would append the parameters again. LoginSuccess relies on the extended form.
    if (loginType_ != SignInKind::Phone)
        url_ += QLatin1Char('&') + Transport::clientTypeKey() + QLatin1Char('=') +
                QString::number(SignInCommon::clientType()) + QLatin1Char('&') + Transport::clientVersionKey() +
                QLatin1Char('=') + QString::number(SignInCommon::clientVersion());
    // The ids are fixed per kind of wait, not per object, so a stop mark applies to whichever wait
    // is using that id.
    const qint64 transferId = loginType_ == SignInKind::Phone ? kPhoneWaitId : kOtherWaitId;
    MvProtocolConfig* config = MvProtocolConfig::instance();
    if (rounds_ != 0) {
        // Two separate counters end the loop, and neither resets the other. With rounds_ 3 and a
        // failure limit above 1, the sequence time-out, HTTP 500, time-out, time-out ends with
        // answered 3 and errors 1, as kNoDecision.
        int answered = 0;
        int errors = 0;
        while (errors != kMaxFailedPolls) {
            config->clearTransferStopped(transferId);
            ServiceRequest req;
            req.url = url_;
            req.label = ApiPath::LP_WAITING_CONFIRM; // no API path: signed with the URL's own
            req.timeoutSeconds = timeout_;
            req.maxTries = 0;
            req.progressMode = 2; // command 1230 stops the wait through its transfer id
            req.transferId = transferId;
            req.answer = AnswerForm::Walked; // a plain wait answer, read below
            const ServiceResult r = callService(req, QString(), *protocol);
            const int status = r.transport;
            if (status == ServiceResult::kHttpOk) {
                ++answered;
                // Reset before reading, so that an answer that sets no result counts as undecided
                // and no message from an earlier round is reported with it.
                result_ = kNoDecision;
                message_.clear();
                parseResponse(r);
                if (result_ != kNoDecision) {
                    if (result_ != 0)
                        SignInCommon::logFailure(ApiPath::LP_WAITING_CONFIRM, result_, r.requestId);
                    break;
                }
            } else {
                if (status == CURLE_COULDNT_RESOLVE_HOST || status == CURLE_COULDNT_CONNECT) {
                    // The step grows by one with each failed connection, which adds 100 to the
                    // next wait; an answered round does not set it back.
                    ++backoffStep_;
                    // The back-off ends at once when the wait is stopped (1230) or the engine exits.
                    if (config->waitStopped(transferId, (backoffBase_ + backoffStep_) * 100)) {
                        result_ = kStopped;
                        message_.clear();
                        break;
                    }
                    ++errors;
                    result_ = kUnreachable;
                } else if (status == CURLE_ABORTED_BY_CALLBACK) {
                    result_ = kStopped;
                    message_.clear();
                    break;
                } else if (status == CURLE_OPERATION_TIMEDOUT) {
                    // A hold that runs out is a normal quiet round, so it counts towards rounds_
                    // and not as an error.
                    ++answered;
                    result_ = kNoDecision;
                } else {
                    // Counts towards the failure limit without a back-off. The last failure
                    // decides what is reported: kPollsFailed here, kUnreachable after a failed
                    // connection.
                    result_ = kPollsFailed;
                    ++errors;
                }
            }
            if (answered == rounds_)
                break;
        }
    }
    if (loginType_ == SignInKind::QrCode)
        core->setQRCodeLeave(false);
    return result_;
}

void HTTPGetConfirm::parseResponse(const ServiceResult& answer) {
    using namespace SignInCommon;
    // The shared reader gets references to the four common fields; the callback picks out the rest
    // by name and ignores names it does not know. Fields missing from an answer keep their earlier
    // values.
    readWaitAnswer(answer, {result_, message_, displayName_, pictureLink_}, [this](QLatin1String name, const rapidjson::Value& v) {
        if (name == QLatin1String("mvpw_sek"))
            sessionKey_ = text(v);
        else if (name == QLatin1String("phonenum"))
            phoneNumber_ = text(v);
        else if (name == QLatin1String("url"))
            syncUrl_ = text(v);
        else if (name == QLatin1String("token"))
            syncToken_ = text(v);
        else if (name == QLatin1String("action_id"))
            syncActionId_ = textNumber(v);
        else if (name == QLatin1String("timeout"))
            syncTimeout_ = int(textNumber(v));
    });
}

// Does nothing for other sign-in kinds or when the answer brought no phone number.
void HTTPGetConfirm::rememberAccount() {
    if ((loginType_ != SignInKind::Phone && loginType_ != SignInKind::QrCode) || phoneNumber_.isEmpty())
        return;
    QString callingCode, national, region;
    // The number arrives without its plus sign, which is added for parsing. The calling code gets
    // one as well when stored, so "84" becomes "+84", while an empty code stays empty instead of
    // turning into a lone plus.
    Utils::parsePhoneNumber(QLatin1Char('+') + phoneNumber_, callingCode, national, region);
    MivuSettings::setInfoLoginRemember(national, region,
                                       callingCode.isEmpty() ? QString() : QLatin1Char('+') + callingCode,
                                       pictureLink_, displayName_);
}

// Runs the second wait after kConfirmAgain: a single request on the same URL, without the rounds,
// back-off or transfer id of doGetConfirm. It reports its own outcome, since Handle does nothing
// more after it.
void HTTPGetConfirm::LoginSuccess() {
    MvProtocol own(-1, 0);
    ServiceRequest req;
    req.url = url_;
    req.label = ApiPath::LP_WAITING_CONFIRM;
    req.timeoutSeconds = kSecondConfirmTimeout;
    req.maxTries = 0;
    req.answer = AnswerForm::Walked;
    const ServiceResult r = callService(req, QString(), own);
    if (r.transport != ServiceResult::kHttpOk) {
        reportState(Login::kNetworkFailed);
        return;
    }
    // Preset to a failure, unlike in doGetConfirm: no further round follows, so an answer without
    // a result has to end the wait.
    result_ = kUnreadable;
    parseResponse(r);
    if (result_ == 0) {
        doGetProfile();
        return;
    }
    SignInCommon::logFailure(ApiPath::LP_WAITING_CONFIRM, result_, r.requestId);
    reportMessage();
    reportState(result_ == kUnreadable ? unreadableState() : result_);
}

void HTTPGetConfirm::doGetProfile() {
    using SignInCommon::encoded;
    Core* core = Core::instance();
    // Without a confirmation no answer has filled sessionKey_, yet both the URL and the setSession
    // call below need it.
    if (!needConfirm_)
        sessionKey_ = core->getSession();
    MivuProtect* device = MivuProtect::instance();
    const QStringList names = device->getListMacName();
    const QStringList addresses = device->getListMacAddr();
    QStringList interfaces;
    // Pairs the lists by index up to the shorter one: names eth0 and wlan0 with a single address
    // AA give just "eth0;AA". The joined list is encoded as a whole, separators included.
    for (int i = 0; i < qMin(names.size(), addresses.size()); ++i)
        interfaces << names.at(i) + QLatin1Char(';') + addresses.at(i);
    // Built by concatenation: encoded values hold "%XX", which QString::arg
    // would take for its own markers.
    const QString url = MivuCore::Request::ServiceMapManager::getInstance()->getBaseUrl() +
                        ApiPath::LOGIN_GETLOGININFO + QLatin1Char('?') + Transport::sessionQueryKey() +
                        QLatin1Char('=') + encoded(sessionKey_) + QLatin1Char('&') + Transport::clientTypeKey() +
                        QLatin1Char('=') + QString::number(SignInCommon::clientType()) + QStringLiteral("&imei=") +
                        device->getImei() + QLatin1Char('&') + Transport::clientVersionKey() + QLatin1Char('=') +
                        QString::number(SignInCommon::clientVersion()) + QStringLiteral("&CPUID=") +
                        encoded(MivuMisc::instance()->getCPUID()) + QStringLiteral("&MacCurrent=") +
                        encoded(device->getMacNameCurrent()) + QStringLiteral("&MacList=") +
                        encoded(interfaces.join(QLatin1Char('|')));
    MvProtocol own(-1, 0);
    ServiceRequest req;
    req.url = url;
    req.path = ApiPath::LOGIN_GETLOGININFO;
    req.timeoutSeconds = kLoginInfoTimeout;
    req.answer = AnswerForm::Walked; // read whole; applied by the login-information step
    const ServiceResult r = callService(req, QString(), own);
    const int status = r.transport;
    if (status == ServiceResult::kHttpOk) {
        // Set before DoLogin, so that the session is already in Core while the answer is applied.
        core->setSession(sessionKey_);
        const int applied =
            MivuDoLoginAfterGetInfo::DoLogin(r, loginType_, QString(), QString(), QString(), false);
        // Resuming an old session leaves the remembered phone and sign-in type alone; they are
        // written for a new sign-in.
        if (!core->isLoginFromOldSession()) {
            if (applied == 0) {
                const QStringList phone = MivuSettings::getPhoneNumber();
                // Guards the access to index 2, as the stored list may be shorter.
                if (phone.size() >= 3)
                    MivuSettings::setLoginOTPSuccess(phone.at(2));
            }
            MivuSettings::saveTypeLogin(loginType_);
        }
        return;
    }
    // Reached when the request brought no HTTP 200; the new session has not been put into Core
    // then.
    if (core->isLoginFromOldSession())
        reportState(Login::kLoginInfoFailed);
    else if (loginType_ == SignInKind::QrCode)
        MivuSignIn::pushViewEvent(ViewEvent::SignInFailed);
    else if (loginType_ == SignInKind::Phone)
        MivuSignIn::pushViewEvent(ViewEvent::SignInResult, new login_result_st(false, 1, -1, QString()));
}
