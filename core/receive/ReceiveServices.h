#pragma once
// What applying a received message needs of the subsystems that live beside
// message receiving: the profile directory and profile fetches, group fetches,
// stickers and GIFs, the download stack and silent downloads, the voice-clip
// player, link probing, delivered receipts and the deletions made on another
// device. Each is one replaceable function: the engine's wiring fills every
// empty one with the engine's own (withEngineDefaults), and tests install
// fakes. The services are the receive area's context
// (AreaContext): its tasks are built and queued through it, its view events
// pushed through show().
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

#include "core/state/AreaContext.h"

struct download_item_st;
struct silent_download_job_st;

// A cached profile as the profile directory reports it.
struct CachedProfile {
    QString name;
    QString avatarPath;
    int userType = 0;
    int friendType = 0;
};

// The answer of a synchronous fetch of one user's profile.
struct FetchedProfile {
    QString username;
    QString displayName;
    QString accountName;
    QString avatar;
    QString cover;
    QString status;
    QString dateOfBirth;
    int gender = 0;
    int isFriend = 0;
};

// The answer of a synchronous fetch of one group: result below 0 on failure.
struct FetchedGroup {
    int result = -1;
    QString name;
    qint64 creatorId = 0;
    QStringList memberIds; // members and admins, decimal texts
};

// A temporary profile for a sender who is not a friend.
struct TempProfile {
    qint64 userId = 0;
    FetchedProfile profile;
    bool isFriend = false;
    int userType = 1;
};

// The items of a deletion message, one entry per item in each list, as
// received (kinds: DeletionKind).
struct RemoteDeletions {
    QList<qint64> authors;
    QList<qint64> conversations;
    QList<qint64> globalMsgIds;
    QList<qint64> cliMsgIds;
    QList<int> kinds;
};

struct ReceiveServices : AreaContext {
    // ---- profile directory
    std::function<bool(qint64 userId, CachedProfile* out)> profile;
    std::function<bool(qint64 userId)> isValidUser;
    std::function<QString(qint64 userId)> name;
    std::function<void(qint64 userId)> fetchProfileSilent;
    std::function<void(qint64 userId, int type)> setUserType;
    std::function<void(qint64 userId, int flag)> saveIsFriend;
    std::function<void(qint64 userId, qint64 time)> setLastActionTime;
    // Synchronous profile fetch on the calling thread; false when it failed.
    std::function<bool(qint64 userId, FetchedProfile* out)> fetchProfile;
    std::function<void(const TempProfile& profile)> addTempProfile; // also stores it
    // Synchronous fetch of the profiles of users who are not friends.
    std::function<void(const QStringList& userIds)> fetchNotFriends;

    // ---- groups
    std::function<FetchedGroup(qint64 groupId)> fetchGroup;
    // Queues a reload of a group's name and members.
    std::function<void(qint64 groupId)> refreshGroup;

    // ---- stickers and GIFs
    // Queues the single-sticker download of a received sticker whose file is missing.
    std::function<void(int category, int stickerId, int stickerType, qint64 localId, qint64 conversationId,
                       bool isGroup)>
        downloadSticker;
    // The icon of a sticker-set card that is not on disk yet (the catalogue's
    // missing-file job on the global pool).
    std::function<void(int category, qint64 conversationId, bool isGroup, qint64 localId, const QString& iconUrl,
                       const QString& iconPath)>
        fetchStickerSetIcon;
    // The catalogue's icon path of a sticker category; empty when unknown.
    std::function<QString(int category)> stickerCategoryIcon;
    std::function<void(const QString& link, const QString& thumbPath, const QString& thumbUrl, qint64 conversationId,
                       bool isGroup, qint64 localId)>
        downloadGif;

    // ---- downloads and playback (handed-over records belong to the receiver)
    std::function<void(download_item_st* item)> addDownload;
    std::function<void(silent_download_job_st* job)> addSilentDownload;
    // Checks that the downloaded file of a stored message is on disk.
    std::function<void(int type, const QString& path, qint64 localId, qint64 conversationId, bool isGroup)>
        checkFileExists;
    std::function<void()> stopVoicePlayback;
    // Removes a message's local file when it lies inside the downloads
    // folder; a removal that fails is tried again from the retry queue.
    std::function<void(const QString& path)> removeLocalFile;

    // ---- link probing of received texts
    std::function<void(const QString& link, qint64 conversationId, bool isGroup, qint64 localId, qint64 senderId,
                       qint64 time)>
        probeLink;

    // ---- delivered receipt of one message handled outside the batch
    std::function<void(const QList<qint64>& msgIds, bool isGroup, qint64 groupId)> sendDelivered;

    // ---- deletions made on another device of the account
    // Queues the deletion of the listed items: on the receive queue behind
    // the newest page of a conversation just asked for (`behindPage`), else
    // on the database thread.
    std::function<void(const RemoteDeletions& deletions, bool behindPage)> queueDeletions;
    // Deletes a whole conversation here and now: its files, rows, chat number
    // and preview. Pushes no event.
    std::function<void(qint64 conversationId, bool isGroup)> deleteConversation;
};

// The receive area's context in use, shared and never changed: the receive
// queue's tasks read it while the start-up or a test may replace it, and a
// replacement leaves the one a caller holds whole
// (`receiveServices()->show(...)` holds it for the call).
std::shared_ptr<const ReceiveServices> receiveServices();
// Replaces the context; its empty functions get the engine's own.
void setReceiveServices(const ReceiveServices& services);
// The task factory of the services in use (the default factory when none is
// set); a test's factory outlives the work it is given.
TaskFactory& receiveTasks();
// Fills every empty function of `services` with the engine's own (defined by
// the engine's wiring, core/engine/ReceiveWiring.cpp).
ReceiveServices withEngineDefaults(ReceiveServices services);
