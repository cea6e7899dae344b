#include "core/protocol/TransportHooks.h"
#include "core/protocol/ServiceCall.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "config/Config.h"
#include "Logger/Logger.h"
#include "MivuUtils/AESUtils.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/StreamedAnswer.h"

using Mivu::Utility::AESUtils;

ProtocolLease::ProtocolLease(bool shared) : protocol_(MvProtocolPool::instance()->acquire(shared)), shared_(shared) {}

ProtocolLease::~ProtocolLease() { MvProtocolPool::instance()->release(protocol_, shared_); }

QString sealRequestText(const QString& requestKey, const QString& plain) {
    return requestKey.isEmpty() ? QString() : AESUtils::encryptData(requestKey, plain);
}

ServiceRequest ServiceRequest::api(const QString& base, const QString& path, const QString& paramsJson,
                                   const QString& requestKey) {
    ServiceRequest r;
    QString sealed;
    if (!paramsJson.isEmpty()) {
        // Never sent without its parameters: a body that cannot be sealed ends the call.
        sealed = sealRequestText(requestKey, paramsJson);
        r.sealFailed = sealed.isEmpty();
        r.sealedParams = sealed;
    }
    r.url = base + path + buildCommonQuery(sealed);
    r.path = path;
    return r;
}

ServiceRequest ServiceRequest::raw(const QString& url, const QString& path, bool commonQuery) {
    ServiceRequest r;
    r.url = commonQuery ? url + buildCommonQuery(QString()) : url;
    r.path = path;
    r.rawUrl = !commonQuery;
    return r;
}

namespace {
ServiceOutcome classify(const ServiceResult& r, const ServiceRequest& request) {
    if (request.sealFailed || r.transport == -1)
        return ServiceOutcome::NotSent;
    if (r.transport != 200)
        return r.transport >= 100 ? ServiceOutcome::RetryLater : ServiceOutcome::NoConnection;
    if (request.answer == AnswerForm::Ignored || request.answer == AnswerForm::Walked)
        return ServiceOutcome::Ok;
    if (r.errorCode == ServiceResult::kNoAnswer || r.errorCode == ServiceResult::kUndecryptable)
        return ServiceOutcome::Unreadable;
    if (r.errorCode == 0)
        return ServiceOutcome::Ok;
    return sharedCodeOf(r.errorCode) == SharedCode::SessionEnded ? ServiceOutcome::SessionEnded
                                                                   : ServiceOutcome::Refused;
}
} // namespace

namespace {

// A result with its request id; a request that cannot be sent is marked here.
ServiceResult startResult(const ServiceRequest& request) {
    ServiceResult result;
    result.requestId = nextApiRequestId();
    if (request.sealFailed || request.url.isEmpty()) {
        result.transport = -1;
        result.errorCode = ServiceResult::kNotSent;
    }
    return result;
}

bool notSent(const ServiceResult& result) { return result.transport == -1; }

// Passes the body bytes an object sends to the request's `uploaded` while
// the call runs; the object goes back to the pool without the connection.
class UploadedRelay {
public:
    UploadedRelay(const ServiceRequest& request, MvProtocol& object) {
        if (!request.uploaded)
            return;
        // The object reports the change since its previous report; a retry's
        // first report takes the earlier attempt's bytes back.
        connection_ = QObject::connect(&object, &MvProtocol::setSendStatus,
                                       [tell = request.uploaded, sent = qint64(0)](qint64, qint64 delta, qint64) mutable {
                                           sent = std::max<qint64>(0, sent + delta);
                                           tell(sent);
                                       });
    }
    ~UploadedRelay() { QObject::disconnect(connection_); }
    UploadedRelay(const UploadedRelay&) = delete;
    UploadedRelay& operator=(const UploadedRelay&) = delete;

private:
    QMetaObject::Connection connection_;
};

// The request's options on the object that sends it.
void applyRequest(const ServiceRequest& request, MvProtocol& object) {
    if (request.forceGet)
        object.setHttpGet(1);
    if (request.rawUrl)
        object.setRawUrl(true);
    if (request.form)
        object.setFormPost(request.form);
    if (!request.postBody.isNull())
        object.setPostBody(request.postBody);
    if (request.progressMode == 2)
        object.setUploadChunkId(request.transferId);
    else if (request.progressMode != 0)
        object.setProgressMode(request.progressMode);
    if (request.stop)
        object.setStopToken(request.stop);
    if (request.progress)
        object.setProgressClock(request.progress);
    object.setSpillLongAnswer(request.entries != nullptr);
}

// An envelope request's accepted answer whose opened data refuses: its own
// code is not 0, or it carries none where the request counts that a refusal.
// The code its failure line names; nothing when it does not refuse.
std::optional<int> innerRefusal(const ServiceRequest& request, const ServiceResult& result) {
    if (!request.innerEnvelope || !result.ok())
        return std::nullopt;
    if (request.codeBeforeData && result.dataBeforeCode)
        return request.innerMissingCode;
    if (result.innerCode == 0 || request.innerAnswers.contains(result.innerCode))
        return std::nullopt;
    if (result.innerCode != ServiceResult::kNoInnerCode)
        return result.innerCode;
    bool refused = false;
    switch (request.innerMissing) {
    case InnerMissing::Always:
        refused = true;
        break;
    case InnerMissing::Document:
        refused = !result.json.IsNull();
        break;
    case InnerMissing::Object:
        refused = result.json.IsObject();
        break;
    case InnerMissing::NoDocument:
        refused = !result.data.isEmpty() && !result.json.IsObject() && !result.json.IsArray();
        break;
    case InnerMissing::Never:
        break;
    case InnerMissing::Opened:
        refused = !result.data.isEmpty();
        break;
    }
    return refused ? std::optional<int>(request.innerMissingCode) : std::nullopt;
}

// The code the failure line of a call that did not succeed names; nothing
// where the request writes none.
std::optional<int> failureCode(const ServiceRequest& request, const ServiceResult& result) {
    if (result.outcome != ServiceOutcome::Unreadable || !request.unreadableLine)
        return result.code();
    if (result.body.isEmpty() || result.errorCode == ServiceResult::kUndecryptable)
        return std::nullopt;
    return *request.unreadableLine;
}

// A signature the service computed otherwise comes from a signing constant
// that is not the service's: named once, in a notice and in the log, as a
// value missing from the configuration is.
void nameSignatureRefusal(const ServiceRequest& request, const ServiceResult& result) {
    static std::atomic<bool> named{false};
    if (result.errorCode != ServiceResult::kSignatureMismatch || named.exchange(true))
        return;
    const QString text = QStringLiteral("The service refused the signature of %1 (its code %2): service/sign_constant "
                                        "in the configuration file %3 is not the service's constant")
                             .arg(request.path)
                             .arg(ServiceResult::kSignatureMismatch)
                             .arg(Mivu::Config::filePath());
    Mivu::Log::Logger_p::getInstance()->log(4, "{}", text);
    MivuRun::showNotice(-1, text);
}

// What the object received, read and classified: the failure line and the
// kick-out of an ended session.
void finishResult(const ServiceRequest& request, const QString& requestKey, MvProtocol* object,
                  ServiceResult& result) {
    if (object) {
        result.body = object->body();
        if (result.transport == 200 && request.answer != AnswerForm::Ignored) {
            if (request.entries && object->spilledFile() >= 0)
                readSpilledAnswer(object->spilledFile(), object->spilledBytes(), requestKey, request, result);
            else
                readServiceAnswer(result.body, requestKey, result, request.answer, request.cutTooDeep,
                                  request.outerMembers);
        }
        if (object->spilledFile() >= 0)
            object->dropSpilledAnswer();
    }
    result.outcome = classify(result, request);
    if (result.transport == 200 && request.answer != AnswerForm::Ignored) {
        result.shared = sharedCodeOf(result.errorCode);
        nameSignatureRefusal(request, result);
    }
    // A call ended unanswered by the exit or by its own stop (a long poll
    // told to end) was not refused: no failure line.
    const bool ended = result.transport != 200 &&
                       (MvProtocolConfig::instance()->exiting() || (request.stop && request.stop->stopRequested()));
    const bool readerLogs = request.readerLogsAnswer && result.transport == 200;
    if (!result.ok() && !ended && !readerLogs && !request.quietResults.contains(result.transport))
        if (const std::optional<int> code = failureCode(request, result))
            logInnerRefusal(request, result, *code);
    // An envelope in the opened data refusing, or carrying no code.
    if (const std::optional<int> refusal = innerRefusal(request, result))
        logInnerRefusal(request, result, *refusal);
    // The session ended, said by the answer or inside its opened data: the
    // same sign-out for every request. A held call told to stop meanwhile
    // (sign-out, exit) leaves its answer to nobody.
    const bool stopped = request.stop && request.stop->stopRequested();
    if (!stopped && !request.sessionEndOnlyLogged &&
        (result.outcome == ServiceOutcome::SessionEnded ||
         (result.ok() && result.innerShared == SharedCode::SessionEnded)))
        MivuRun::engineKickOut();
}
} // namespace

ServiceResult callService(const ServiceRequest& request, const QString& requestKey, MvProtocol& object) {
    ServiceResult result = startResult(request);
    if (!notSent(result)) {
        applyRequest(request, object);
        const UploadedRelay relay(request, object);
        result.transport = sendWithRetry(&object, request.timeoutSeconds, request.url, request.path,
                                         request.maxTries, request.retry, request.measure);
    }
    finishResult(request, requestKey, notSent(result) ? nullptr : &object, result);
    return result;
}

std::vector<ServiceResult> callServiceTogether(const std::vector<ServiceRequest>& requests,
                                               const QString& requestKey) {
    std::vector<ServiceResult> results(requests.size());
    std::vector<std::unique_ptr<ProtocolLease>> leases(requests.size());
    std::vector<std::unique_ptr<UploadedRelay>> relays; // ended before the leases
    std::vector<TogetherSend> sends;
    std::vector<std::size_t> sendOf;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const ServiceRequest& request = requests[i];
        if (request.shared || request.stop)
            continue; // one at a time, below
        results[i] = startResult(request);
        if (notSent(results[i]))
            continue;
        leases[i] = std::make_unique<ProtocolLease>(false);
        applyRequest(request, *leases[i]->get());
        relays.push_back(std::make_unique<UploadedRelay>(request, *leases[i]->get()));
        TogetherSend send;
        send.protocol = leases[i]->get();
        send.timeoutSeconds = request.timeoutSeconds;
        send.url = request.url;
        send.path = request.path;
        send.maxTries = request.maxTries;
        send.retry = request.retry;
        send.measure = request.measure;
        sends.push_back(send);
        sendOf.push_back(i);
    }
    sendTogetherWithRetry(sends);
    for (std::size_t k = 0; k < sends.size(); ++k)
        results[sendOf[k]].transport = sends[k].result;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].shared || requests[i].stop)
            results[i] = callService(requests[i], requestKey);
        else
            finishResult(requests[i], requestKey, leases[i] ? leases[i]->get() : nullptr, results[i]);
    }
    return results;
}

void logInnerRefusal(const ServiceRequest& request, const ServiceResult& result, int code) {
    Mivu::Log::Logger::logCoreError("[Error-{0}] [{1}] Error {2}", result.requestId,
                                    ApiCommandTable::indexForPath(request.label.isEmpty() ? request.path
                                                                                          : request.label),
                                    code);
}

ServiceResult callService(const ServiceRequest& request, const QString& requestKey) {
    ProtocolLease lease(request.shared);
    return callService(request, requestKey, *lease.get());
}
