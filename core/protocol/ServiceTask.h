#pragma once
// The house's request task and its call. The parameters travel sealed under
// the session's request key; the answer's opened data is an envelope
// {error_code, error_message, data} whose own code is the request's verdict
// (callService reads it and writes the failure line of its refusal).
//
// `callTask` runs one such call and reduces it to one code. `ServiceTask` is
// the task base built on it: a subclass sets `params_` and `path_` and names
// its service in `serviceUrl`, reads the opened envelope in `parseData`, and
// may ask for a further page in `nextPage`; `onFinish` runs exactly once per
// Handle, whatever the outcome.
#include <QString>

#include <rapidjson/document.h>

#include "core/protocol/ServiceCall.h"
#include "mvutils/mt.h"

struct TaskRequest {
    QString base;         // service URL
    QString path;         // an ApiPath constant
    QString params;       // plain JSON; empty: no parameters pair, and the request is a GET
    int maxTries = -1;    // retries after the first attempt; -1: the transport's setting
    int unreadableCode = -3;

    TaskRequest() = default;
    TaskRequest(const QString& base, const QString& path, const QString& params, int unreadableCode)
        : base(base), path(path), params(params), unreadableCode(unreadableCode) {}
};

struct TaskAnswer {
    ServiceResult result;
    // 0 accepted outside and inside; -1 nothing sent (no key, sealing
    // failed); minus the HTTP status or the transport's result; the service's
    // code, of the answer or of its opened data; `unreadableCode` for an
    // answer, data or opened envelope that cannot be read.
    int code = 0;
    QString message; // the service's error_message, or "parse json response failure"

    bool accepted() const { return code == 0; }
    // The opened data refused with this code (the answer itself was accepted).
    bool refusedInside(int serviceCode) const {
        return result.ok() && result.innerCode == serviceCode && code == serviceCode;
    }
    // The code, or -1 when nothing was sent or no answer came.
    int answeredCode() const { return unanswered() ? -1 : code; }
    // Nothing sent, or no answer came.
    bool unanswered() const {
        return result.outcome == ServiceOutcome::NotSent || result.outcome == ServiceOutcome::RetryLater ||
               result.outcome == ServiceOutcome::NoConnection;
    }
};

TaskAnswer callTask(const TaskRequest& request);

class ServiceTask : public mivu::mt::Message {
public:
    void Handle() override;

    int error() const { return error_; }
    const QString& errorMessage() const { return errorMessage_; }
    const QString& params() const { return params_; }
    const QString& path() const { return path_; }

protected:
    ServiceTask() = default;

    // The opened envelope of an accepted call; the request's object is its "data".
    virtual void parseData(const rapidjson::Value& envelope) { (void)envelope; }
    // After an accepted call: true when `params_` now asks for a further
    // page, which runs in the same Handle (a loop, never a nested run).
    virtual bool nextPage() { return false; }
    virtual void onFinish() {}
    virtual QString serviceUrl() const = 0;

    int error_ = 0;
    QString errorMessage_;
    QString params_;
    QString path_;
};
