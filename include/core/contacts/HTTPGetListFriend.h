#pragma once
// The friend list after sign-in: fetches the user's friends and, unless told
// to only fetch, fills the model, the profile directory (confirmed) and the
// contact database, queues the close-friend request and one 1011 per friend,
// then 1031, writes "first_time", marks the friend list loaded (MivuMain) and
// pushes 1039 and 1045, all of it only while the user is signed in (a sign-out
// waits until it is done). The user's own id in the list is dropped. A failure changes none of these and, unless silenced, pushes 1051
// with NoticeCode::FriendListFailed (FriendListFailedQuiet when the error is
// not to be shown); a start-up's list that fails tells the start-up
// controller, which asks for it again.
#include <QList>
#include <QString>

#include "core/core_export.h"
#include "core/protocol/ProtocolCodes.h"
#include "mvutils/mt.h"

struct ServiceResult;

struct _friend;

class MIVU_CORE_EXPORT HTTPGetListFriend : public mivu::mt::Message {
public:
    // Codes of the failure event 1051.
    static constexpr int kFailureShown = NoticeCode::FriendListFailed;
    static constexpr int kFailureQuiet = NoticeCode::FriendListFailedQuiet;

    HTTPGetListFriend();
    ~HTTPGetListFriend() override;
    HTTPGetListFriend(const HTTPGetListFriend&) = delete;
    HTTPGetListFriend& operator=(const HTTPGetListFriend&) = delete;

    void setNeedProcess(bool on) { needProcess_ = on; }
    void setShowError(bool on) { showError_ = on; }
    void setNeedShowError(bool on) { needShowError_ = on; }
    void Handle() override;

    int getErrorCode() const { return errorCode_; }
    QString getErrorMessage() const { return errorMessage_; }
    // The records stay the request's: valid while it lives.
    QList<_friend*> getListFriend() const { return friends_; }

private:
    // Reads the answer as the service call parsed it into the list; false
    // when it is not a success.
    bool parseResponse(const ServiceResult& result);
    void apply();
    void SetErrorStatus();

    QString session_;
    int errorCode_ = -1;
    QString errorMessage_;
    bool needProcess_ = true;
    bool showError_ = true;
    bool needShowError_ = true;
    QList<_friend*> friends_;
};
