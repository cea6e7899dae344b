#include "core/protocol/TransportHooks.h"
#include "core/protocol/ServiceCall.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <memory>

#include "Logger/Logger.h"
#include "MivuUtils/AESUtils.h"
#include "MivuUtils/JsonUtils.h"
#include "core/protocol/ApiCommandTable.h"

using Mivu::Utility::AESUtils;
using Mivu::Utility::JsonUtils;

ProtocolLease::ProtocolLease(bool shared) : protocol_(MvProtocolPool::instance()->acquire(shared)), shared_(shared) {}

ProtocolLease::~ProtocolLease() { MvProtocolPool::instance()->release(protocol_, shared_); }

ServiceRequest ServiceRequest::api(const QString& base, const QString& path, const QString& paramsJson,
                                   const QString& requestKey) {
    ServiceRequest r;
    QString sealed;
    if (!paramsJson.isEmpty()) {
        // Never sent without its parameters: a body that cannot be sealed ends the call.
        sealed = requestKey.isEmpty() ? QString() : AESUtils::encryptData(requestKey, paramsJson);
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

SharedCode sharedCodeOf(int errorCode) {
    static const struct {
        int from, to;
        SharedCode code;
    } kTable[] = {
        {600, 600, SharedCode::SessionEnded},
        {403, 403, SharedCode::Forbidden},
        {119, 130, SharedCode::ServerNotice},
        {205, 206, SharedCode::UploadNotice},
        {-103, -101, SharedCode::SessionRejected},
    };
    for (const auto& row : kTable)
        if (errorCode >= row.from && errorCode <= row.to)
            return row.code;
    return SharedCode::None;
}

QString jsonWrite(const rapidjson::Value& v) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    v.Accept(w);
    return QString::fromUtf8(out.GetString(), int(out.GetSize()));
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
    return r.errorCode == 600 ? ServiceOutcome::SessionEnded : ServiceOutcome::Refused;
}
} // namespace

QString jsonText(const rapidjson::Value& v) {
    if (v.IsString())
        return QString::fromUtf8(v.GetString(), int(v.GetStringLength()));
    if (v.IsInt64())
        return QString::number(v.GetInt64());
    if (v.IsUint64())
        return QString::number(v.GetUint64());
    if (v.IsDouble())
        return QString::number(v.GetDouble(), 'g', 17);
    if (v.IsBool())
        return v.GetBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

qint64 jsonInt64(const rapidjson::Value& v) {
    if (v.IsInt64())
        return v.GetInt64();
    if (v.IsUint64())
        return qint64(v.GetUint64());
    if (v.IsDouble())
        return qint64(v.GetDouble());
    if (v.IsString())
        return QString::fromUtf8(v.GetString(), int(v.GetStringLength())).toLongLong();
    return 0;
}

namespace {
// The opened data's own envelope, read once for every request.
void readInnerEnvelope(ServiceResult& r) {
    if (!r.json.IsObject())
        return;
    const auto code = r.json.FindMember("error_code");
    if (code != r.json.MemberEnd()) {
        const rapidjson::Value& v = code->value;
        if (v.IsInt())
            r.innerCode = v.GetInt();
        else if (v.IsString()) {
            bool number = false;
            const int code = jsonText(v).toInt(&number);
            if (number)
                r.innerCode = code;
        }
    }
    const auto message = r.json.FindMember("error_message");
    if (message != r.json.MemberEnd())
        r.innerMessage = jsonText(message->value);
    r.innerShared = sharedCodeOf(r.innerCode);
}

// The opened data (`data`) parsed, and its own envelope.
void readOpenedData(ServiceResult& r) {
    JsonUtils::parseJsonUtf8(r.json, r.data.toUtf8());
    readInnerEnvelope(r);
}

// A whole document whose code may stand at any depth: the last one counts.
void readWalked(const QByteArray& body, ServiceResult& r) {
    JsonUtils::parseJsonUtf8(r.json, body);
    walkMembers(r.json, [&r](QLatin1String name, const rapidjson::Value& v) {
        if (name == QLatin1String("error_code"))
            r.errorCode = int(jsonInt64(v));
    });
}

// A long poll's "flag" not 0: its data is plain JSON, not sealed.
bool plainByFlag(const rapidjson::Value& answer) {
    const auto flag = answer.FindMember("flag");
    return flag != answer.MemberEnd() && jsonText(flag->value).toInt() != 0;
}

// Whether the answer names its "data" before its "error_code".
bool dataFirst(const rapidjson::Value& answer) {
    for (auto it = answer.MemberBegin(); it != answer.MemberEnd(); ++it) {
        if (it->name == "error_code")
            return false;
        if (it->name == "data")
            return true;
    }
    return false;
}
} // namespace

const rapidjson::Value& ServiceResult::innerData() const {
    static const rapidjson::Value kNone;
    if (!json.IsObject())
        return kNone;
    const auto member = json.FindMember("data");
    return member == json.MemberEnd() ? kNone : member->value;
}

void readServiceAnswer(const QByteArray& body, const QString& requestKey, ServiceResult& result, AnswerForm form,
                       const QList<QByteArray>& outerMembers) {
    if (form == AnswerForm::Walked)
        return readWalked(body, result);
    rapidjson::Document answer;
    JsonUtils::parseJsonUtf8(answer, body);
    if (!envelopeCode(answer, &result.errorCode)) {
        result.errorCode = ServiceResult::kNoAnswer;
        return;
    }
    result.errorMessage = JsonUtils::tryGetString(answer, "error_message");
    for (const QByteArray& name : outerMembers) {
        const auto member = answer.FindMember(name.constData());
        if (member != answer.MemberEnd())
            result.outer.insert(name, jsonText(member->value));
    }
    result.dataBeforeCode = dataFirst(answer);
    const auto member = answer.FindMember("data");
    if (member == answer.MemberEnd())
        return;
    rapidjson::Value& data = member->value;
    if (form == AnswerForm::Flagged)
        form = plainByFlag(answer) ? AnswerForm::Plain : AnswerForm::Sealed;
    if (form == AnswerForm::Plain) {
        result.plainData = true;
        if (data.IsObject() || data.IsArray()) {
            result.data = jsonWrite(data);
            result.json.CopyFrom(data, result.json.GetAllocator());
        } else if (data.IsString() && data.GetStringLength() > 0) {
            const QByteArray text(data.GetString(), int(data.GetStringLength()));
            result.data = QString::fromUtf8(text);
            JsonUtils::parseJsonUtf8(result.json, text);
        }
        readInnerEnvelope(result);
        return;
    }
    if (!data.IsString() || data.GetStringLength() == 0)
        return;
    result.data = openServiceData(requestKey, QString::fromUtf8(data.GetString(), int(data.GetStringLength())));
    if (result.data.isEmpty()) {
        // Never a half-read answer: a success whose data does not open is a
        // failure. A refusal keeps its own code.
        if (result.errorCode == 0)
            result.errorCode = ServiceResult::kUndecryptable;
        return;
    }
    readOpenedData(result);
}

ServiceResult openedDataResult(const QString& opened) {
    ServiceResult result;
    result.transport = 200;
    result.errorCode = 0;
    result.outcome = ServiceOutcome::Ok;
    result.data = opened;
    readOpenedData(result);
    return result;
}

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
}

// An envelope request's accepted answer whose opened data refuses: its own
// code is not 0, or it carries none where the request counts that a refusal.
bool innerRefused(const ServiceRequest& request, const ServiceResult& result) {
    if (!request.innerEnvelope || !result.ok() || result.innerCode == 0)
        return false;
    if (result.innerCode != ServiceResult::kNoInnerCode)
        return true;
    switch (request.innerMissing) {
    case InnerMissing::Always:
        return true;
    case InnerMissing::Document:
        return !result.json.IsNull();
    case InnerMissing::Never:
        return false;
    case InnerMissing::Opened:
        break;
    }
    return !result.data.isEmpty();
}

// What the object received, read and classified: the failure line and the
// kick-out of an ended session.
void finishResult(const ServiceRequest& request, const QString& requestKey, const MvProtocol* object,
                  ServiceResult& result) {
    if (object) {
        result.body = object->body();
        if (result.transport == 200 && request.answer != AnswerForm::Ignored)
            readServiceAnswer(result.body, requestKey, result, request.answer, request.outerMembers);
    }
    result.outcome = classify(result, request);
    if (result.transport == 200 && request.answer != AnswerForm::Ignored)
        result.shared = sharedCodeOf(result.errorCode);
    // A call ended unanswered by the exit or by its own stop (a long poll
    // told to end) was not refused: no failure line.
    const bool ended = result.transport != 200 &&
                       (MvProtocolConfig::instance()->exiting() || (request.stop && request.stop->stopRequested()));
    if (!result.ok() && !ended && !request.quietResults.contains(result.transport))
        logInnerRefusal(request, result, result.code());
    // An envelope in the opened data refusing, or carrying no code.
    if (innerRefused(request, result))
        logInnerRefusal(request, result,
                        result.innerCode == ServiceResult::kNoInnerCode ? request.innerMissingCode : result.innerCode);
    // The session ended, said by the answer or inside its opened data: the
    // same sign-out for every request.
    if (result.outcome == ServiceOutcome::SessionEnded ||
        (result.ok() && result.innerShared == SharedCode::SessionEnded))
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
