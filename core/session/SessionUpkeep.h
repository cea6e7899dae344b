#pragma once
// Small tasks that keep a signed-in session in order:
//   MivuUpdateActionId  the cursor pair of an answer without messages, queued
//                       behind the message tasks before it and handed to
//                       ReceiveCursor (which holds it back while a message
//                       before it is pending); a reset is written as given;
//   MivuMsgPing         "/api/social/profile/ping" (active) or ".../deactive";
//   MivuInactiveDevice  screen lock and unlock notices: the device's active
//                       state, and one ping or deactive per change while the
//                       messenger runs (a repeated notice sends nothing);
//   HTTPLogout          "/api/login/logOut"; getErrorCode is the service's
//                       error code, 0 when the service could not be reached.
#include <QByteArray>
#include <QtGlobal>

#include "mvutils/mt.h"

class MivuUpdateActionId : public mivu::mt::Message {
public:
    MivuUpdateActionId(qint64 actionId, qint64 actionIdOther, bool reset = false)
        : actionId_(actionId), actionIdOther_(actionIdOther), reset_(reset) {}
    void Handle() override;
    qint64 actionId() const { return actionId_; }
    qint64 actionIdOther() const { return actionIdOther_; }
    bool isReset() const { return reset_; }

private:
    qint64 actionId_;
    qint64 actionIdOther_;
    bool reset_;
};

class MivuMsgPing : public mivu::mt::Message {
public:
    explicit MivuMsgPing(bool active) : active_(active) {}
    void Handle() override;

private:
    bool active_;
};

class MivuInactiveDevice : public mivu::mt::Message {
public:
    explicit MivuInactiveDevice(int locked) : locked_(locked) {}
    void Handle() override;
    int locked() const { return locked_; }

private:
    int locked_;
};

class HTTPLogout : public mivu::mt::Message {
public:
    HTTPLogout() = default;
    void Handle() override;
    // The service's error code (0: signed out); ServiceResult::kNoAnswer
    // when no answer with a readable code came.
    int getErrorCode() const { return errorCode_; }

private:
    int errorCode_ = 0;
};
