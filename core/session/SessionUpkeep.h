#pragma once
// Small tasks that keep a signed-in session in order:
//   MivuUpdateActionId  persists the message long-poll cursor pair
//                       ("actionId", "actionIdOther" rows of Settings) through
//                       the database thread and raises Core's persisted marks;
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
    MivuUpdateActionId(qint64 actionId, qint64 actionIdOther) : actionId_(actionId), actionIdOther_(actionIdOther) {}
    void Handle() override;
    qint64 actionId() const { return actionId_; }
    qint64 actionIdOther() const { return actionIdOther_; }

private:
    qint64 actionId_;
    qint64 actionIdOther_;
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

private:
    int locked_;
};

class HTTPLogout : public mivu::mt::Message {
public:
    HTTPLogout() = default;
    void Handle() override;
    int getErrorCode() const { return errorCode_; }
    // The last "error_code" member at any depth of the answer (0 when none).
    static int readErrorCode(const QByteArray& body);

private:
    int errorCode_ = 0;
};
