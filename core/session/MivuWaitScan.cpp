#include "core/session/MivuWaitScan.h"

#include <curl/curl.h>

#include "core/state/Core.h"
#include "core/session/Login.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/TransportConfigKeys.h"
#include "core/session/SignInCommon.h"
#include "core/session/SignInServices.h"

namespace {
// Road of the picture download: the account of a QR sign-in.
constexpr int kQrPictureRoad = 2;

// A libcurl failure other than a held poll's time-out or the exit's stop.
bool failedOnTheNetwork(int status) {
    return status > 0 && status < 100 && status != CURLE_OPERATION_TIMEDOUT && status != CURLE_ABORTED_BY_CALLBACK;
}
} // namespace

MivuWaitScan::MivuWaitScan(const QString& url, int timeoutSeconds, int rounds)
    : url_(url), timeout_(timeoutSeconds), protocol_(new MvProtocol(-1, 0)), rounds_(rounds) {}

MivuWaitScan::~MivuWaitScan() { delete protocol_; }

void MivuWaitScan::Handle() {
    url_ += QLatin1Char('&') + Transport::clientVersionKey() + QLatin1Char('=') +
            QString::number(SignInCommon::clientVersion()) + QLatin1Char('&') + Transport::clientTypeKey() +
            QLatin1Char('=') + QString::number(SignInCommon::clientType());
    Core* core = Core::instance();
    core->setQRCodeLeave(true);
    for (int poll = 1; rounds_ >= 0 && poll <= rounds_ + 1; ++poll) {
        if (core->getStateLogin() != 0)
            break;
        ServiceRequest req;
        req.url = url_;
        req.label = ApiPath::LP_WAITING_SCAN; // no API path: signed with the URL's own
        req.timeoutSeconds = timeout_;
        req.maxTries = 0;
        req.answer = AnswerForm::Walked; // a plain wait answer, read below
        const ServiceResult r = callService(req, QString(), *protocol_);
        const int status = r.transport;
        // A poll the network failed (no connection, a refused certificate, a
        // connection cut) is tried again in the next round; when it is the last
        // the wait ends as a network failure, which the front end is told,
        // never as a code nobody scanned.
        if (failedOnTheNetwork(status)) {
            result_ = Login::kNetworkFailed;
        } else if (status == ServiceResult::kHttpOk) {
            result_ = kUnreadable;
            message_.clear();
            parseResponse(r);
            if (result_ == 0) {
                scanned();
                return;
            }
            SignInCommon::logFailure(ApiPath::LP_WAITING_SCAN, result_, r.requestId);
        } else {
            result_ = Login::kQrNotScanned;
        }
    }
    if (core->getStateLogin() != 0)
        return;
    core->setQRCodeLeave(false);
    if (result_ == kNotPolled)
        result_ = Login::kQrNotScanned;
    Login* login = Login::instance();
    login->setMessage(message_);
    login->setState(result_ == kUnreadable ? Login::kQrNotScanned : result_);
}

void MivuWaitScan::parseResponse(const ServiceResult& answer) {
    SignInCommon::readWaitAnswer(answer, {result_, message_, displayName_, pictureLink_});
}

void MivuWaitScan::scanned() {
    Core::instance()->setQRCodeLeave(false);
    Login* login = Login::instance();
    login->setMessage(message_);
    login->setUserNameQr(displayName_);
    login->setState(Login::kQrScanned);
    if (!pictureLink_.isEmpty())
        callIfSet(MivuSignIn::services().fetchSignInPicture, pictureLink_, kQrPictureRoad);
}
