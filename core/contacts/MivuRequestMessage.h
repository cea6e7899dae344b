#pragma once
// Group requests: the parameters travel sealed under the session key, and the
// answer's "data" opens to a second envelope {error_code, error_message,
// data} whose "data" is the request's own object.
//
// `callGroupService` runs one such call over callService and reduces it to
// one code; `MivuRequestMessage` is the task base of the group requests built
// on it (list, block list, ...): a subclass sets `params_` and `path_`, reads
// the inner envelope in `parseData`, and may ask for a further page in
// `nextPage`. `onFinish` runs exactly once per Handle, whatever the outcome.
#include <QString>
#include <functional>

#include <rapidjson/document.h>

#include "mvutils/mt.h"

// Where a group call ended.
enum class GroupCallStage {
    Sealing,    // parameters given but nothing could be sealed: nothing sent
    Transport,  // no HTTP 200 (code = minus the status or the transport's code)
    Outer,      // the outer envelope refused (code = its error_code)
    Inner,      // the opened envelope refused (code = its error_code)
    Unreadable, // an envelope could not be read, or `data` did not open
    Done,       // both codes 0 and the inner envelope was read
};

struct GroupCallOutcome {
    int code = 0;
    QString message; // the service's error_message, or "parse json response failure"
    GroupCallStage stage = GroupCallStage::Done;
};

struct GroupCallSpec {
    QString base;         // service URL
    QString path;         // an ApiPath constant
    QString params;       // plain JSON; empty: no parameters pair
    int maxTries = -1;    // retries after the first attempt; -1: the transport's setting
    int unreadableCode = -3;
};

// `readInner` gets the opened envelope (parsed and as text) when both codes are 0; an exception
// it throws counts as an unreadable answer (what it stored stays).
GroupCallOutcome callGroupService(const GroupCallSpec& spec,
                                  const std::function<void(const rapidjson::Value& inner, const QString& text)>& readInner);

class MivuRequestMessage : public mivu::mt::Message {
public:
    void Handle() override;

    int error() const { return error_; }
    const QString& errorMessage() const { return errorMessage_; }
    const QString& params() const { return params_; }
    const QString& path() const { return path_; }

protected:
    MivuRequestMessage() = default;

    // The opened envelope of a successful call; the request's object is its "data".
    virtual void parseData(const rapidjson::Value& envelope) { (void)envelope; }
    // After a successful call: true when `params_` now asks for a further
    // page, which runs in the same Handle (a loop, never a nested run).
    virtual bool nextPage() { return false; }
    virtual void onFinish() {}
    // The service URL; the group service unless a request says otherwise.
    virtual QString serviceUrl() const;

    int error_ = 0;
    QString errorMessage_;
    QString params_;
    QString path_;
};
