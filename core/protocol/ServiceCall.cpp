#include "core/protocol/ServiceCall.h"

#include "Logger/Logger.h"
#include "MivuUtils/AESUtils.h"
#include "MivuUtils/JsonUtils.h"
#include "core/ApiCommandTable.h"

using Mivu::Utility::AESUtils;
using Mivu::Utility::JsonUtils;

ProtocolLease::ProtocolLease(bool shared) : protocol_(MvProtocolPool::instance()->acquire(shared)), shared_(shared) {}

ProtocolLease::~ProtocolLease() { MvProtocolPool::instance()->release(protocol_, shared_); }

ServiceRequest ServiceRequest::api(const QString& base, const QString& path, const QString& paramsJson,
                                   const QString& requestKey) {
    ServiceRequest r;
    const QString sealed = paramsJson.isEmpty() ? QString() : AESUtils::encryptData(requestKey, paramsJson);
    r.url = base + path + buildCommonQuery(sealed);
    r.path = path;
    return r;
}

void readServiceAnswer(const QByteArray& body, const QString& requestKey, ServiceResult& result) {
    const rapidjson::Document answer = JsonUtils::tryParseJson(QString::fromUtf8(body));
    if (!answer.IsObject() || !answer.HasMember("error_code") || !answer["error_code"].IsInt()) {
        result.errorCode = ServiceResult::kNoAnswer;
        return;
    }
    result.errorCode = answer["error_code"].GetInt();
    result.errorMessage = JsonUtils::tryGetString(answer, "error_message");
    const QString sealed = JsonUtils::tryGetString(answer, "data");
    if (sealed.isEmpty())
        return;
    result.data = AESUtils::decryptData(requestKey, sealed);
    if (result.data.isEmpty()) {
        // Never a half-read answer: a success whose data does not open is a failure.
        result.errorCode = ServiceResult::kUndecryptable;
        return;
    }
    JsonUtils::tryParseJson(result.json, result.data);
}

ServiceResult callService(const ServiceRequest& request, const QString& requestKey) {
    ServiceResult result;
    ProtocolLease lease(request.shared);
    if (request.forceGet)
        lease->setHttpGet(1);
    result.transport = sendRequestWithRetry(lease.get(), request.timeoutSeconds, request.url, request.path,
                                            request.maxTries, request.measure);
    if (result.transport == 200)
        readServiceAnswer(lease->body(), requestKey, result);
    if (!result.ok())
        Mivu::Log::Logger::logCoreError("[Error-{0}] [{1}] Error {2}", nextApiRequestId(),
                                        ApiCommandTable::indexForPath(request.path),
                                        result.transport == 200 ? result.errorCode : result.transport);
    return result;
}
