#pragma once
// The profile directory: one process-wide cache of every user profile the
// engine has met, with name, avatar and state look-ups for the whole engine,
// asynchronous profile requests (answered from memory or asked of the front
// end with view event 1271), the front end's answers, the friend-list
// synchronisation in batches of 400 and the writes to the contact database.
//
// Locks: the cache lock before the request lock, never the other way; the
// phone lock is never held with another. All three are recursive. Listener
// callbacks, view events and the two signals run on the calling thread while
// the locks are held, so a listener may call back into the directory but must
// not wait there for another thread that needs it. No lock waits on the disk:
// every database write is queued on MivuDatabaseThread.
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

#include "core/contacts/ProfileRecords.h"
#include "core/core_export.h"

struct _base_contact;

namespace Mivu {
namespace Controls {

class MIVU_CORE_EXPORT ProfileControl : public QObject {
    Q_OBJECT
public:
    enum ProfilePropertyType {
        CoverLink = 0,
        CoverPath = 1,
        DisplayName = 2,
        MivuName = 3,
        AvatarLink = 4,
        AvatarPath = 5,
        Feed = 6,
        DobString = 7,
        UserName = 8,
        Gender = 9,
        FriendType = 10,
        UserType = 11,
        UsePC = 12,
        BlockType = 13,
        LastActionTime = 14,
    };
    // The values of FriendType.
    enum FriendKind { NotFriend = 0, Friend = 1, CloseFriend = 2 };

    // Names of the enumerations, by value.
    static const QMap<int, QString>& _reqType2String;
    static const QMap<int, QString>& _resultType2String;
    static const QMap<int, QString>& _propType2String;

    // Friend ids asked for in one event 1271.
    static constexpr int kFriendBatchSize = 400;
    // A fetch (one profile or one friend batch) the front end has not answered
    // by then counts as failed.
    static constexpr int kDefaultFetchTimeoutMs = 60000;

    static ProfileControl* instance();
    // The directory when it was made; null otherwise (makes none).
    static ProfileControl* existing() { return _instance.load(std::memory_order_acquire); }

    // ---- adding profiles (a negative id is ignored)
    void addMyProfile(qint64 userId, const QString& userName, const QString& displayName, const QString& avatarLink,
                      const QString& coverLink, const QString& feed, const QString& birthday, const QString& phone,
                      int gender);
    void addTempFriend(qint64 userId, const QString& userName, const QString& displayName, const QString& mivuName,
                       const QString& avatarLink, const QString& coverLink, const QString& feed,
                       const QString& birthday, int gender, int blockType, int flag, const QString& metadata);
    void addTempPage(qint64 userId, const QString& userName, const QString& displayName, const QString& avatarLink,
                     const QString& coverLink, const QString& feed, const QString& birthday, int gender,
                     int blockType, const QString& metadata);
    void addTempStranger(qint64 userId, const QString& userName, const QString& displayName,
                         const QString& mivuName, const QString& avatarLink, const QString& coverLink,
                         const QString& feed, const QString& birthday, int gender, int blockType,
                         const QString& metadata);
    void addTempUser(qint64 userId, const QString& userName, const QString& displayName, const QString& mivuName,
                     const QString& avatarLink, const QString& coverLink, const QString& feed,
                     const QString& birthday, int gender, int friendType, int userType, int blockType);
    void addValidUser(qint64 userId, const QString& userName, const QString& displayName, const QString& mivuName,
                      const QString& avatarLink, const QString& coverLink, const QString& feed,
                      const QString& birthday, int gender, int friendType, int userType, int blockType);
    void addValidStranger(qint64 userId, const QString& userName, const QString& displayName,
                          const QString& mivuName, const QString& avatarLink, const QString& coverLink,
                          const QString& feed, const QString& birthday, int gender, int blockType);
    // A friend from the friend list, confirmed; the record stays the caller's.
    void addValidFriend(const _base_contact* contact);
    void addOrUpdateProfileFromSearch(qint64 userId, const QString& displayName, const QString& avatarLink,
                                      const QString& coverLink, const QString& feed, const QString& birthday,
                                      int gender);

    // ---- reading (a negative or unknown id gives the default; empty texts too)
    QString getName(qint64 userId, const QString& def = QString());
    QString getMivuName(qint64 userId, const QString& def = QString());
    QString getAvatarLink(qint64 userId, const QString& def = QString());
    QString getAvatarPath(qint64 userId, const QString& def = QString());
    QString getCoverLink(qint64 userId, const QString& def = QString());
    QString getCoverPath(qint64 userId, const QString& def = QString());
    QString getFeed(qint64 userId, const QString& def = QString());
    QString getBirthday(qint64 userId, const QString& def = QString());
    int getGender(qint64 userId);
    int getFriendType(qint64 userId);
    int getUserType(qint64 userId);
    int getBlockType(qint64 userId);
    int getUsePC(qint64 userId);
    OAProfileInfo getOAInfo(qint64 userId);
    bool getData(qint64 userId, QString* name, QString* avatarPath, qint64* lastActionTime, int* friendType,
                 int* userType, int* blockType);
    bool isValidUser(qint64 userId);
    bool isFriend(qint64 userId);
    bool isPage(qint64 userId);
    bool isVerifiedPage(qint64 userId);
    bool isNeedGetProfileOnline(qint64 userId);
    QList<qint64> getFriendIds();

    // ---- writing (a negative or unknown id changes nothing)
    bool setName(qint64 userId, const QString& name);
    bool setAvatarLink(qint64 userId, const QString& link);
    bool setCoverLink(qint64 userId, const QString& link);
    bool setMivuName(qint64 userId, const QString& name);
    void setAvatarPath(qint64 userId, const QString& path);
    void setCoverPath(qint64 userId, const QString& path);
    void setFeed(qint64 userId, const QString& feed);
    void setBirthday(qint64 userId, const QString& birthday);
    void setGender(qint64 userId, int gender);
    void setFriendType(qint64 userId, int type);
    void setUserType(qint64 userId, int type);
    void setBlockType(qint64 userId, int type);
    void setLastActionTime(qint64 userId, qint64 time);
    bool updateProfile(qint64 userId, const QString& displayName, const QString& avatarLink,
                       const QString& coverLink, const QString& feed, const QString& birthday, int gender);

    // ---- phone numbers
    void updateProfileByPhone(const QString& phone, qint64 userId);
    qint64 getUserIdForPhone(const QString& phone);
    bool isNeedRequestProfileByPhone(const QString& phone);

    // ---- asynchronous requests; the id of the request (-1 refused)
    int getProfile(qint64 userId, IProfileRequestListener* listener, ProfileRequestType type);
    void getProfileSilent(qint64 userId);
    void getProfileSilent(qint64 userId, ProfileRequestType type);
    // A user who has just become a friend: the answer makes the profile a friend's.
    void getFriendProfileSilent(qint64 userId);
    // Forgets the listener's pending requests; it is never called again.
    void dropListener(IProfileRequestListener* listener);

    // ---- the front end's answers to event 1271 (any thread; profiles are handed over)
    void onRequestProfileCompleted(qint64 userId, ProfileResponseData* profile, bool isMinimum,
                                   qint64 phonebookVersion);
    void onRequestProfileFailed(qint64 userId, const QString& message);
    void onRequestFriendsCompleted(const QList<qint64>& requestedIds, const QList<ProfileResponseData*>& profiles,
                                   qint64 phonebookVersion);
    void onRequestFriendsFailed(const QList<qint64>& requestedIds, const QString& message);

    // ---- the friend list
    // The complete set of friend ids: cached friends outside it become strangers,
    // the set is fetched in batches. Ignored while a synchronisation runs.
    void setFriends(const QSet<qint64>& friendIds);
    // The complete friend list with full profiles (handed over).
    void setFriends(const QList<ProfileResponseData*>& profiles);

    // ---- the contact database
    // Loads the phone-book version once (the user's settings are being read).
    void loadSetting();
    // One contact row (14 columns); false when the row is refused.
    bool addProfileFromDB(const QStringList& row);
    void saveProfileAsync(qint64 userId);
    // The record is handed over.
    void saveProfileAsync(_base_contact* contact, int dbUserType);
    void saveProfileAsync(qint64 userId, const QString& userName, const QString& displayName,
                          const QString& mivuName, const QString& avatar, const QString& cover, const QString& feed,
                          const QString& birthday, int gender, int dbUserType, int blockType);
    void saveIsFriendAsync(qint64 userId, int dbUserType);
    void saveAvatarLinkAsync(qint64 userId, const QString& link);
    void saveAvatarPathAsync(qint64 userId, const QString& path);
    void saveNameAsync(qint64 userId, const QString& name);
    void saveProfilePropertyAsync(qint64 userId, const QString& value, const QString& column);
    void saveProfilePropertyAsync(qint64 userId, int value, const QString& column);
    // A new contact record of the profile; the caller owns it.
    static _base_contact* convertToBaseContact(const ProfileResponseData* profile);

    // ---- profile metadata (the JSON text stored with a contact)
    static QString buildProfileMetadata(const ProfileResponseData* profile);
    static QString buildProfileMetadata(const _base_contact* contact);
    // A new record with the times and official details, or null when the text is not an object.
    static ProfileResponseData* parseProfileMetadata(const QString& text);

    // ---- time-outs and sign-out
    void setFetchTimeoutMs(int ms);
    int fetchTimeoutMs() const { return fetchTimeoutMs_.load(); }
    // Ends a running friend synchronisation and forgets unanswered fetches
    // (their pending requests are answered as failed). Sign-out and exit.
    void endSession();

    // For tests: a copy of the directory (the profiles, the phone book's
    // version, the numbers looked up), and its return over the current one.
    // Requests still waiting for an answer are neither copied nor touched.
    class Values;
    std::shared_ptr<const Values> saveValues();
    void restoreValues(const Values& values);

    // ---- state, as the front end and tests observe it
    bool isFriendSyncRunning();
    bool isFetching(qint64 userId);
    // Copies of the user's pending requests, oldest first.
    QList<ProfileRequest> pendingRequests(qint64 userId);

signals:
    void nameChanged(qint64 userId, QString name);
    void avatarChanged(qint64 userId, QString avatarLink);

private:
    ProfileControl();
    ~ProfileControl() override;

    using Lock = std::lock_guard<std::recursive_mutex>;

    ProfileResponseData* find(qint64 userId) const;
    ProfileResponseData* addUserInternal(qint64 userId, const QString& userName, const QString& displayName,
                                         const QString& mivuName, const QString& avatarPath,
                                         const QString& avatarLink, const QString& coverPath,
                                         const QString& coverLink, const QString& feed, const QString& birthday,
                                         int gender, int friendType, int userType, int blockType,
                                         const QString& phone, bool flag, const QString& metadata, bool confirmed);
    QString textProperty(qint64 userId, ProfilePropertyType property, const QString& def);
    qint64 numberProperty(qint64 userId, ProfilePropertyType property, qint64 def);
    bool setTextProperty(qint64 userId, ProfilePropertyType property, const QString& value);
    bool setNumberProperty(qint64 userId, ProfilePropertyType property, qint64 value);

    // Requests (cache lock held; the request lock is taken inside).
    int getProfileInternal(qint64 userId, IProfileRequestListener* listener, ProfileRequestType type,
                           bool forceFriend);
    void createRequest(qint64 userId, int requestId, IProfileRequestListener* listener, ProfileRequestType type,
                       bool forceFriend);
    void requestProfileFromServer(qint64 userId, qint64 lastUpdateTime);
    void requestProfilesFromServer(const QList<QPair<qint64, qint64>>& requests);
    void getProfiles(const QList<qint64>& userIds);
    QList<QPair<IProfileRequestListener*, int>> waitingListeners(qint64 userId);
    bool stillWaiting(IProfileRequestListener* listener, qint64 userId) const;
    void onGetProfileCompleted(qint64 userId, ProfileResultType type, const ProfileResponseData* profile);
    void onGetProfileFailed(qint64 userId, ProfileResultType type, const QString& message);
    void dropRequest(qint64 userId, ProfileResultType type);
    bool isNeedForceToFriend(qint64 userId);

    // Answers (both locks held).
    void processValidProfile(qint64 userId, ProfileResponseData* old, ProfileResponseData* fresh,
                             ProfileResultType type);
    void processMinimumProfile(qint64 userId, const ProfileResponseData* minimal, ProfileResponseData* existing);
    void replaceCached(qint64 userId, ProfileResponseData* fresh, ProfileResponseData* old);
    void storePhonebookVersion(qint64 version);
    void markStranger(qint64 userId, ProfileResponseData* profile);
    void tryRequestNextFriends(int step);
    void endFriendSync();

    // Time-outs of unanswered fetches.
    void armTimeoutCheck(qint64 delayMs);
    void expireOverdue();

    mutable std::recursive_mutex cacheMutex_;
    QHash<qint64, ProfileResponseData*> profileCache_;
    int requestCounter_ = 0;

    std::recursive_mutex requestMutex_;
    qint64 phonebookVersion_ = -1;
    QSet<qint64> inFlight_;
    QMap<IProfileRequestListener*, QList<qint64>> listenerUsers_;
    QMap<qint64, QList<ProfileRequest*>> pendingRequests_;
    QList<qint64> friendsToFetch_;
    int friendCursor_ = 0;
    QHash<qint64, qint64> fetchDeadlines_; // user -> monotonic ms
    qint64 batchDeadline_ = 0;             // monotonic ms; 0 none

    std::recursive_mutex phoneMutex_;
    QMap<QString, qint64> phoneToUser_;
    QMap<QString, qint64> phoneRequestTime_;

    std::atomic<int> fetchTimeoutMs_{kDefaultFetchTimeoutMs};
    std::atomic<qint64> armedFor_{0}; // monotonic ms of the earliest check armed; 0 none

    static std::atomic<ProfileControl*> _instance;
    static std::recursive_mutex _sMutex;
};

} // namespace Controls
} // namespace Mivu
