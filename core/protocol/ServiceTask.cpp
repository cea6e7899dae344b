#include "core/protocol/TransportHooks.h"
#include "core/protocol/ServiceTask.h"


namespace {
const char kUnreadable[] = "parse json response failure";
} // namespace

TaskAnswer callTask(const TaskRequest& spec) {
    TaskAnswer out;
    const QString key = MivuRun::engineRequestKey();
    // Parameters that cannot be sealed are never sent in the clear; without a
    // key there is nothing to try, so nothing is logged either.
    if (!spec.params.isEmpty() && key.isEmpty()) {
        out.code = -1;
        return out;
    }
    ServiceRequest request = ServiceRequest::api(spec.base, spec.path, spec.params, key);
    request.maxTries = spec.maxTries;
    request.forceGet = spec.params.isEmpty();
    request.innerEnvelope = true;
    request.innerMissingCode = spec.unreadableCode;
    request.innerMissing = InnerMissing::Always; // an answer without data is unreadable too
    out.result = callService(request, key); // logs its failures, ends the session on 600
    const ServiceResult& r = out.result;
    switch (r.outcome) {
    case ServiceOutcome::NotSent: // the cipher failed: nothing was sent
        out.code = -1;
        return out;
    case ServiceOutcome::RetryLater:
    case ServiceOutcome::NoConnection:
        out.code = -r.transport;
        return out;
    case ServiceOutcome::SessionEnded:
    case ServiceOutcome::Refused:
        out.code = r.errorCode;
        out.message = r.errorMessage;
        return out;
    case ServiceOutcome::Unreadable:
    case ServiceOutcome::Ok:
        break;
    }
    if (r.ok() && r.innerCode != ServiceResult::kNoInnerCode) {
        out.code = r.innerCode;
        out.message = r.innerMessage;
        return out;
    }
    // Not an answer, or data that does not open or carries no code.
    out.code = spec.unreadableCode;
    out.message = QString::fromLatin1(kUnreadable);
    return out;
}

void ServiceTask::Handle() {
    TaskRequest spec;
    spec.base = serviceUrl();
    spec.path = path_;
    for (;;) {
        spec.params = params_;
        const TaskAnswer a = callTask(spec);
        error_ = a.code;
        errorMessage_ = a.message;
        if (a.accepted())
            parseData(a.result.json);
        if (error_ != 0 || !nextPage())
            break;
    }
    onFinish();
}
