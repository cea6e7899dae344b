#pragma once
// The profile requests of the profile service:
//
// - HTTPGetProfile, the signed-in user's own profile. After a sign-in
//   (HTTPQueueSend) it queues the per-user set-up (MivuUser) with the fetched
//   identity and fills Core's own values; the contact thread runs it inline
//   only to read the own name, avatar and cover (setInitUser(false),
//   setLoginState(false)). Success pushes 1225 with the own id. Failures set
//   the login state (19081987; 19081995 for 226, whatever the switch), and
//   210 / 212 end the saved session with 1051 {19081993 / 19081994}.
// - HTTPGetListNotFriend, users who are not friends, by id, run inline by
//   message receiving: each profile becomes a confirmed stranger in the
//   directory, the model and the contact database.
// - HTTPGetProfileFriend, one user by id, run inline by message receiving:
//   reconciles the directory (gone accounts, friend-state corrections, new
//   temporary users) and, by refresh mode, refreshes single properties.
#include <QList>
#include <QString>
#include <QStringList>

#include "core/contacts/FriendRecords.h"
#include "mvutils/mt.h"

struct _not_friend;
struct ServiceRequest;
struct ServiceResult;
struct UserSetUp;

class HTTPGetProfile : public mivu::mt::Message {
public:
    // Login states and notice codes of the outcomes.
    static constexpr int kNoticeSessionGone = 19081993;  // service code 210
    static constexpr int kNoticeSessionMoved = 19081994; // service code 212
    static constexpr int kDelayMs = 1000;

    HTTPGetProfile() = default;
    void Handle() override;

    void setOpenUserData(bool on) { openUserData_ = on; }
    void setInitUser(bool on) { initUser_ = on; }
    void setLoginState(bool on) { loginState_ = on; }
    void setSubmitStats(bool on) { submitStats_ = on; }
    void setDelay(bool on) { delay_ = on; }
    void setRequestFlag(int flag) { requestFlag_ = flag; }

    int getErrorCode() const { return errorCode_; }
    QString getDisplayName() const { return profile_.displayName; }
    QString getAvatar() const { return profile_.avatar; }
    QString getCover() const { return profile_.cover; }
    qint64 getUserId() const { return profile_.userId; }

private:
    void report(const char* action) const;
    void loginFailed() const;
    void refused(int code) const;
    void applyProfile() const;
    UserSetUp userSetUp() const;

    QString session_;
    int requestFlag_ = 0;
    int errorCode_ = -1;
    QString errorMessage_;
    friendrecords::OwnProfile profile_;
    bool openUserData_ = false;
    bool initUser_ = true;
    bool loginState_ = true;
    bool submitStats_ = false;
    bool delay_ = false;
};

class HTTPGetListNotFriend : public mivu::mt::Message {
public:
    // Decimal ids; a text that is not a whole number is left out of the request.
    explicit HTTPGetListNotFriend(const QStringList& userIds) : userIds_(userIds) {}
    ~HTTPGetListNotFriend() override;
    HTTPGetListNotFriend(const HTTPGetListNotFriend&) = delete;
    HTTPGetListNotFriend& operator=(const HTTPGetListNotFriend&) = delete;

    void setNeedProcess(bool on) { needProcess_ = on; }
    void Handle() override;

    int getErrorCode() const { return errorCode_; }
    // The records stay the request's: valid while it lives.
    QList<_not_friend*> getList() const { return profiles_; }

private:
    QStringList userIds_;
    int errorCode_ = -1;
    QString errorMessage_;
    QList<_not_friend*> profiles_;
    bool needProcess_ = true;
};

class HTTPGetProfileFriend : public mivu::mt::Message {
public:
    static constexpr int kAvatarSize = 240;
    static constexpr int kUserGone = 3;
    // Refresh modes: the last action only, or every single property.
    static constexpr int kRefreshLastAction = 0;
    static constexpr int kRefreshAll = 3;

    HTTPGetProfileFriend() = default;
    void Handle() override;

    void setUserId(qint64 id) { userId_ = id; }
    // The size is fixed (240) whatever is asked.
    void setAvatarSize(int) { avatarSize_ = kAvatarSize; }
    void setRequestFlag(int flag) { requestFlag_ = flag; }
    void setRefreshMode(int mode) { refreshMode_ = mode; }
    void setForceAvatarEvent(bool on) { forceAvatarEvent_ = on; }

    int getErrorCode() const { return errorCode_; }
    QString getErrorMessage() const { return errorMessage_; }
    const friendrecords::UserProfile& profile() const { return profile_; }
    QString getUserName() const { return profile_.userName; }
    QString getDisplayName() const { return profile_.displayName; }
    QString getMivuName() const { return profile_.mivuName; }
    QString getAvatar() const { return profile_.avatar; }
    QString getCover() const { return profile_.cover; }
    QString getStatus() const { return profile_.status; }
    QString getBirthday() const { return profile_.birthday; }
    QString getSdob() const { return profile_.sdob; }
    int getGender() const { return profile_.gender; }
    int getIsFr() const { return profile_.isFr; }
    int getType() const { return profile_.type; }

private:
    void apply();
    void refresh(bool all);

    qint64 userId_ = 0;
    int avatarSize_ = kAvatarSize;
    int requestFlag_ = 0;
    int refreshMode_ = -1;
    int errorCode_ = -1;
    QString errorMessage_;
    bool forceAvatarEvent_ = false;
    friendrecords::UserProfile profile_;
};

namespace friendrecords {
// {"avatar_size":240,"friend_ids":[<ids as numbers>]}, written by the JSON writer.
QString profileIdsParams(const QList<qint64>& ids);
} // namespace friendrecords
