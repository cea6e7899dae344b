#include "core/contacts/MivuRequestMessage.h"

#include <exception>

#include "Logger/Logger.h"
#include "MivuUtils/JsonUtils.h"
#include "core/ApiCommandTable.h"
#include "core/Core.h"
#include "core/ServiceMap.h"
#include "core/protocol/ServiceCall.h"

using Mivu::Utility::JsonUtils;

namespace {

const char kUnreadable[] = "parse json response failure";

void logFailure(const QString& path, int code) {
    Mivu::Log::Logger::logCoreError("[Error-{0}] [{1}] Error {2}", nextApiRequestId(),
                                    ApiCommandTable::indexForPath(path), code);
}

} // namespace

GroupCallOutcome callGroupService(const GroupCallSpec& spec,
                                  const std::function<void(const rapidjson::Value& inner, const QString& text)>& readInner) {
    GroupCallOutcome out;
    const QString key = Core::instance()->getKey();
    // Parameters that cannot be sealed are never sent in the clear; without a
    // key there is nothing to try, so nothing is logged either.
    if (!spec.params.isEmpty() && key.isEmpty()) {
        out.code = -1;
        out.stage = GroupCallStage::Sealing;
        return out;
    }
    ServiceRequest request = ServiceRequest::api(spec.base, spec.path, spec.params, key);
    request.maxTries = spec.maxTries;
    const ServiceResult r = callService(request, key); // logs its own failures, ends the session on 600

    switch (r.outcome) {
    case ServiceOutcome::NotSent: // the cipher failed: nothing was sent
        out.code = -1;
        out.stage = GroupCallStage::Sealing;
        return out;
    case ServiceOutcome::RetryLater:
    case ServiceOutcome::NoConnection:
        out.code = -r.transport;
        out.stage = GroupCallStage::Transport;
        return out;
    case ServiceOutcome::Unreadable:
        out.code = spec.unreadableCode;
        out.message = QString::fromLatin1(kUnreadable);
        out.stage = GroupCallStage::Unreadable;
        return out;
    case ServiceOutcome::SessionEnded:
    case ServiceOutcome::Refused:
        out.code = r.errorCode;
        out.message = r.errorMessage;
        out.stage = GroupCallStage::Outer;
        return out;
    case ServiceOutcome::Ok:
        break;
    }
    // The outer envelope said yes: what follows is read here, and logged here.
    try {
        const rapidjson::Value& inner = r.json;
        out.code = JsonUtils::getInt(inner, "error_code");
        out.message = JsonUtils::getString(inner, "error_message");
        if (out.code != 0) {
            out.stage = GroupCallStage::Inner;
        } else {
            out.stage = GroupCallStage::Done;
            readInner(inner, r.data);
        }
    } catch (const std::exception&) {
        out.code = spec.unreadableCode;
        out.message = QString::fromLatin1(kUnreadable);
        out.stage = GroupCallStage::Unreadable;
    }
    if (out.code != 0)
        logFailure(spec.path, out.code);
    return out;
}

QString MivuRequestMessage::serviceUrl() const {
    return MivuCore::Request::ServiceMapManager::getInstance()->getChatGroupUrl();
}

void MivuRequestMessage::Handle() {
    GroupCallSpec spec;
    spec.base = serviceUrl();
    spec.path = path_;
    for (;;) {
        spec.params = params_;
        const GroupCallOutcome o = callGroupService(spec, [this](const rapidjson::Value& inner, const QString&) { parseData(inner); });
        error_ = o.code;
        errorMessage_ = o.message;
        if (error_ != 0 || !nextPage())
            break;
    }
    onFinish();
}
