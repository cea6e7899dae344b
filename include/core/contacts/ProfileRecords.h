#pragma once
// The profile records of the profile directory: the cached profile, the
// official-account details, the answer of an asynchronous request with its
// listener interface, the request and result enumerations, one pending request
// and the payload of the fetch event 1271 that the front end answers.
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"

namespace Mivu {
namespace Controls {

// How a profile request may be answered.
enum ProfileRequestType {
    Normal = 0,                   // from memory when confirmed by the service, else fetched
    ForceNotOnline = 1,           // from memory only, never fetched
    ForceOnline = 2,              // from memory when possible, and fetched as well
    ForceOnlineWithDeltaTime = 3, // ForceOnline when the last confirmation is older than the interval, else Normal
};

// Where an answer came from.
enum ProfileResultType {
    Unknown = 0,
    MemCache = 1,
    DBCache = 2,
    Server = 3,
};

// One labelled property of an official account; valid when label or value is set.
class MIVU_CORE_EXPORT OACommonProperty {
public:
    OACommonProperty() = default;
    OACommonProperty(const QString& label, const QString& value, const QString& icon);

    QString label() const { return label_; }
    QString value() const { return value_; }
    QString icon() const { return icon_; }
    bool isValid() const { return valid_; }

private:
    bool valid_ = false;
    QString label_;
    QString value_;
    QString icon_;
};

// The details of an official account; `language` is the interface language
// ("EN", "VI") that was current when the service delivered them.
class MIVU_CORE_EXPORT OAProfileInfo {
public:
    QString desc() const { return desc_; }
    QString appUrl() const { return appUrl_; }
    bool isVerified() const { return verified_; }
    QString language() const { return language_; }
    OACommonProperty hotline() const { return hotline_; }
    OACommonProperty category() const { return category_; }
    OACommonProperty website() const { return website_; }
    OACommonProperty address() const { return address_; }
    OACommonProperty openTime() const { return openTime_; }

    void setDesc(const QString& v) { desc_ = v; }
    void setAppUrl(const QString& v) { appUrl_ = v; }
    void setVerified(bool v) { verified_ = v; }
    void setLanguage(const QString& v) { language_ = v; }
    void setHotline(const OACommonProperty& v) { hotline_ = v; }
    void setCategory(const OACommonProperty& v) { category_ = v; }
    void setWebsite(const OACommonProperty& v) { website_ = v; }
    void setAddress(const OACommonProperty& v) { address_ = v; }
    void setOpenTime(const OACommonProperty& v) { openTime_ = v; }

    // Kept for callers that trace a record; writes nothing.
    void log() const {}

private:
    QString desc_;
    QString appUrl_;
    bool verified_ = false;
    QString language_;
    OACommonProperty hotline_;
    OACommonProperty category_;
    OACommonProperty website_;
    OACommonProperty address_;
    OACommonProperty openTime_;
};

// The profile of one user as the directory keeps it and hands out copies of it.
class MIVU_CORE_EXPORT ProfileResponseData {
public:
    ProfileResponseData() : ProfileResponseData(0) {}
    explicit ProfileResponseData(qint64 userId);
    ProfileResponseData(qint64 userId, const QString& displayName, const QString& avatarPath,
                        const QString& avatarLink, const QString& coverPath, const QString& coverLink,
                        const QString& feed, const QString& birthday, const QString& userName, int friendType,
                        int userType, int blockType, int gender);
    ProfileResponseData(const ProfileResponseData&) = default;
    ProfileResponseData& operator=(const ProfileResponseData&) = default;

    // A heap copy the caller owns.
    ProfileResponseData* clone() const { return new ProfileResponseData(*this); }

    // Replaces these twelve fields; the account name, times, desktop flag,
    // official details and the minimum flag stay.
    void update(const QString& displayName, const QString& avatarPath, const QString& avatarLink,
                const QString& coverPath, const QString& coverLink, const QString& feed, const QString& birthday,
                const QString& userName, int friendType, int userType, int blockType, int gender);

    // Contact-database user type: 0 stranger or own profile, 1 friend,
    // 2 official account, 3 deleted account.
    static int getDBUserType(int friendType, int userType);

    qint64 userId() const { return userId_; }
    qint64 lastActionTime() const { return lastActionTime_; }
    qint64 lastUpdateTime() const { return lastUpdateTime_; }
    qint64 lastRequestTime() const { return lastRequestTime_; }
    int usePC() const { return usePC_; }
    int friendType() const { return friendType_; }
    int userType() const { return userType_; }
    int blockType() const { return blockType_; }
    int dbUserType() const { return dbUserType_; }
    int gender() const { return gender_; }
    QString userName() const { return userName_; }
    // The stored name; for a deleted account without one, the text naming a deleted account.
    QString displayName() const;
    // The account's own name, or the display name when it has none.
    QString mivuName() const;
    QString originalMivuName() const { return mivuName_; }
    QString avatarLink() const { return avatarLink_; }
    QString avatarPath() const { return avatarPath_; }
    QString coverLink() const { return coverLink_; }
    QString coverPath() const { return coverPath_; }
    QString feed() const { return feed_; }
    QString birthday() const { return birthday_; }
    OAProfileInfo& oaInfo() { return oaInfo_; }
    const OAProfileInfo& oaInfo() const { return oaInfo_; }
    bool isMinimumProfile() const { return minimumProfile_; }

    bool isDeleted() const { return userType_ == 3; }
    bool isOA() const { return userType_ == 2; }
    bool isVerifiedOA() const { return isOA() && oaInfo_.isVerified(); }
    bool isFriend() const { return userType_ != 3 && (friendType_ == 1 || friendType_ == 2); }

    void setAvatarLink(const QString& v) { avatarLink_ = v; }
    void setAvatarPath(const QString& v) { avatarPath_ = v; }
    void setBirthday(const QString& v) { birthday_ = v; }
    void setBlockType(int v) { blockType_ = v; }
    void setCoverLink(const QString& v) { coverLink_ = v; }
    void setCoverPath(const QString& v) { coverPath_ = v; }
    void setDisplayName(const QString& v) { displayName_ = v; }
    void setFeed(const QString& v) { feed_ = v; }
    void setGender(int v) { gender_ = v; }
    void setLastActionTime(qint64 v) { lastActionTime_ = v; }
    void setLastRequestTime(qint64 v) { lastRequestTime_ = v; }
    void setLastUpdateTime(qint64 v) { lastUpdateTime_ = v; }
    void setMinimumProfile(bool v) { minimumProfile_ = v; }
    void setUsePC(int v) { usePC_ = v; }
    void setMivuName(const QString& v) { mivuName_ = v; }
    void setUserName(const QString& v) { userName_ = v; }
    void setOAInfo(const OAProfileInfo& v) { oaInfo_ = v; }
    void setVerifiedOA(bool v) { oaInfo_.setVerified(v); }
    void setFriendType(int v);
    void setUserType(int v);
    // A stranger becomes a friend; a friend or close friend stays as is.
    void setToFriend();
    void setToStranger();

private:
    void updateDBUserType() { dbUserType_ = getDBUserType(friendType_, userType_); }

    qint64 userId_ = 0;
    qint64 lastActionTime_ = -1;
    qint64 lastUpdateTime_ = 0;
    qint64 lastRequestTime_ = -1;
    int usePC_ = 1;
    int friendType_ = 0; // 0 not a friend, 1 friend, 2 close friend
    int userType_ = 1;   // 0 own profile, 1 ordinary, 2 official account, 3 deleted
    int blockType_ = 0;
    int dbUserType_ = 0;
    int gender_ = -1;
    QString userName_;
    QString displayName_;
    QString mivuName_;
    QString avatarLink_;
    QString avatarPath_;
    QString coverLink_;
    QString coverPath_;
    QString feed_;
    QString birthday_;
    OAProfileInfo oaInfo_;
    bool minimumProfile_ = false;
};

// The answer to one asynchronous request; owns the profile copy it carries.
// The listener it is handed to owns it and deletes it.
class MIVU_CORE_EXPORT ProfileResponseResult {
public:
    ProfileResponseResult(qint64 userId, int requestId, ProfileResultType type, const QString& failedMessage);
    ProfileResponseResult(qint64 userId, int requestId, ProfileResultType type, ProfileResponseData* profile);
    ~ProfileResponseResult();
    ProfileResponseResult(const ProfileResponseResult&) = delete;
    ProfileResponseResult& operator=(const ProfileResponseResult&) = delete;

    qint64 getUserId() const { return userId_; }
    // The id getProfile returned (the first id of merged requests); -1 for a refused request.
    int getRequestId() const { return requestId_; }
    QString getFailedMessage() const { return failedMessage_; }
    ProfileResultType getResultType() const { return resultType_; }
    // Null for a failure; stays owned by the result.
    ProfileResponseData* getProfile() const { return profile_; }

private:
    qint64 userId_;
    int requestId_;
    QString failedMessage_;
    ProfileResultType resultType_;
    ProfileResponseData* profile_ = nullptr;
};

// Implemented by whoever asks for profiles; each callback hands over its result.
// Its destruction drops its pending requests (ProfileControl::dropListener); an
// owner whose callbacks may run on another thread drops it before it goes.
class MIVU_CORE_EXPORT IProfileRequestListener {
public:
    virtual ~IProfileRequestListener();
    virtual void onProfileCompleted(ProfileResponseResult* result) = 0;
    virtual void onProfileFailed(ProfileResponseResult* result) = 0;
};

// One pending request; a null listener is a silent request.
struct MIVU_CORE_EXPORT ProfileRequest {
    ProfileRequest() = default;
    ProfileRequest(qint64 userId, int requestId, IProfileRequestListener* listener, ProfileRequestType type,
                   bool forceFriend)
        : userId(userId), requestId(requestId), listener(listener), type(type), forceFriend(forceFriend) {}
    qint64 userId = 0;
    int requestId = -1;
    IProfileRequestListener* listener = nullptr;
    ProfileRequestType type = Normal;
    bool forceFriend = false; // the answer turns the user into a friend
};

} // namespace Controls
} // namespace Mivu

// Payload of view event 1271: the profiles the front end is asked to fetch,
// each with the version stamp of the profile the directory holds (0 when none).
struct MIVU_CORE_EXPORT profile_fetch_event_st : base_event_st {
    ~profile_fetch_event_st() override;
    QList<QPair<qint64, qint64>> requests;
    qint64 phonebookVersion = -1;
    bool isFriendBatch = false; // a batch of the friend list, else one profile
};
