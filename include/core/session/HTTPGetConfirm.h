#pragma once
// The confirmation wait of a sign-in and the login-information request that
// follows it.
//
// Step 1 (need confirm): long-polls the confirmation URL handed out for this
// sign-in until the phone confirms (0), refuses (the answer's error code), the
// rounds are used up (-10: polls answered, or timed out, without a decision),
// 24 polls failed (-11 host or connection, -12 otherwise), or the wait is
// stopped (20010: command 1230 marks the wait's transfer id stopped, or exit).
// Step 2: fetches the login information with the confirmed session (or the
// saved one when step 1 is off) and applies it.
// Outcomes reach the front end as state codes of the sign-in state holder.
//
// One task per wait; the queue that runs it deletes it.
#include <QString>

#include "core/core_export.h"
#include "mvutils/mt.h"
#include "core/protocol/ProtocolCodes.h"

struct ServiceResult;

class MvProtocol;

class MIVU_CORE_EXPORT HTTPGetConfirm : public mivu::mt::Message {
public:
    // Transfer ids of a running wait (stopped through command 1230).
    static constexpr qint64 kPhoneWaitId = -2;
    static constexpr qint64 kOtherWaitId = -1;
    // Failed polls after which the wait gives up.
    static constexpr int kMaxFailedPolls = 24;
    // What a wait ends with besides an answer's own code.
    static constexpr int kNoDecision = -10;  // the rounds were answered or timed out without a decision
    static constexpr int kUnreachable = -11; // the polls found no host or no connection
    static constexpr int kPollsFailed = -12; // the polls failed otherwise
    static constexpr int kStopped = 20010;   // the wait was stopped
    static constexpr int kUnreadable = -1;   // an answer that could not be read
    // The service's answer that ends a sign-in as a network failure.
    static constexpr int kAnswerNetworkFailed = 19081992;

    HTTPGetConfirm(int timeoutSeconds, int rounds);
    ~HTTPGetConfirm() override;

    void setUrl(const QString& url) { url_ = url; }
    void setNeedGetConfirm(bool on) { needConfirm_ = on; }
    void setLoginType(int type) { loginType_ = type; }

    void Handle() override;
    // Runs the confirmation wait; returns the result code.
    int doGetConfirm();

    int result() const { return result_; }
    QString message() const { return message_; }
    QString sessionKey() const { return sessionKey_; }
    QString url() const { return url_; }

private:
    void doGetProfile();
    void LoginSuccess();
    // Parses an answer into the members; result -1 when it is not JSON.
    void parseResponse(const ServiceResult& answer);
    void rememberAccount();
    void reportState(int state);
    void reportMessage();
    // The state reported for an answer that could not be read.
    int unreadableState() const;

    QString url_;
    QString sessionKey_;
    int result_ = kNoDecision;
    QString message_;
    int timeout_;
    int rounds_;
    bool needConfirm_ = true;
    int loginType_ = SignInKind::QrCode;
    int backoffBase_ = 0;
    int backoffStep_ = 1;
    QString displayName_, pictureLink_, phoneNumber_, syncUrl_, syncToken_;
    qint64 syncActionId_ = 0;
    int syncTimeout_ = 0;
    bool unreadable_ = false;
};
