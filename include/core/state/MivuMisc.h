#pragma once
// The core's small per-run state that is not the model's: the per-machine and
// per-user folders, the own identity, the per-run local key, the user-agent
// line, the device identity of older session files, the chat numbers of
// partners and groups, the content-type tables and a few guarded caches.
//
// One process-wide object, created on first use (creation is thread-safe) and
// kept until Destroy. Locks: the chat-number lock serialises getChatId and
// getTargetId (with their database calls); the state lock guards every cache
// and the first-poll flag; the texts of the identity and folders sit under a
// small lock of their own. No operation holds two of them.
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QString>
#include <QStringList>
#include <memory>

#include "core/core_export.h"

struct _preview_event;

class MIVU_CORE_EXPORT MivuMisc {
public:
    static MivuMisc* instance();
    // Destroys the instance (whatever object it is called on); the next
    // instance() call makes a new one. Only for the front end's exit.
    void Destroy();

    // ---- per-run values
    // The per-run local key (the one the whole run uses), 24 Base64 characters.
    QString getLocalEncryptKey() const;
    // "User-Agent: <operating-system token>".
    QString getUserAgent() const;

    // ---- folders (made when missing; failures are not reported)
    // The per-machine home folder, ending with "/".
    QString getHomeDir() const;
    // The signed-in user's data folder (empty before getDataDir(userId)).
    QString getDataDir() const;
    // Builds and keeps the data folder (home + decimal id, no trailing "/")
    // and the temporary-download folder (data + "/MivuDownloads/tmp/").
    QString getDataDir(qint64 userId);
    QString getDataTmpDir() const;
    QString getTmpDownload() const;
    // Ids of users that signed in on this machine: home subfolders whose name
    // is longer than 17 characters and reads as a decimal number above 0.
    QList<qint64> getListUserIdLogined() const;

    // ---- own identity
    qint64 getMyId() const;
    void setMyId(qint64 id);
    QString getMyName() const;
    void setMyName(const QString& name);
    QString getMyAvatar() const;
    void setMyAvatar(const QString& url);
    QString getMsisdn() const;
    void setMyMsisdn(const QString& msisdn);
    QString getLastFolder() const;
    void setLastFolder(const QString& folder);
    qint64 getDeviceId() const;
    void setDeviceId(qint64 id);
    bool isScreenLocked() const;
    void setScreenLocked(bool on);
    bool isActiveDevice() const;
    void setActiveDevice(bool on);
    bool isNeedShowTip() const;
    void setNeedShowTip(bool on);
    QString getPemFile() const;
    // Stores the folder of `path` followed by "/cacert.pem".
    void setPemFile(const QString& path);

    // ---- device identity of older session files (empty until CreateImei)
    // Builds the processor text, the first hardware address, the disk identity
    // and the two identifiers. Never waits: an empty disk identity is asked
    // once more at once and then hashes as empty.
    void CreateImei();
    QString getCPUID() const;
    QString getMacAddr() const;
    QString getHDDSerial() const;
    QString getImei() const;
    QString getOldImei() const;

    // ---- chat numbers
    // The local chat number of a partner or group, created when needed. When
    // it can be neither found nor created, view event 1051 (text 809) is
    // pushed and a negative number returned.
    int getChatId(qint64 id, bool isGroup);
    // The chat number of a conversation already known (cache or database);
    // -1 when there is none. Unlike getChatId it never creates one.
    int findChatId(qint64 id, bool isGroup);
    // The partner or group of a chat number; -1 when unknown.
    qint64 getTargetId(int chatId);
    // Whether a chat number is a group's, as stored (whatever the model holds).
    bool isGroupChat(int chatId);

    // ---- sticker categories and recent stickers
    void CachedStickerCatId(int id);
    bool isDownloadedStickerCat(int id) const;
    QList<int> getListStickerDownloaded() const; // ascending
    QStringList GetListStickerRecently() const;
    // Removes every recent sticker whose path contains the category's folder
    // (data + "/sticker/<id>"), ignoring case.
    void DeleteStickerRecent(int categoryId);

    // ---- seen cache: ids of messages still to report as seen, per chat number
    // Over 2000 entries in all, a chat holding more than 200 is emptied first.
    // An id the chat already holds is not added again (a message counts once);
    // false then.
    bool cachedMsgIdForSeen(int chatId, qint64 msgId);
    // The chat's ids, most recent first; they are removed.
    QList<qint64> getListMsgIdToSeen(int chatId);
    // The chat's ids, most recent first; they stay.
    QList<qint64> msgIdsToSeen(int chatId) const;
    // Removes every entry of the pair; returns how many entries the chat keeps.
    int removeSeenMsgId(int chatId, qint64 msgId);
    QMultiMap<int, qint64> getMapSeenStatus() const;

    // ---- groups
    void cacheGroupState(qint64 groupId, int state);
    int getGroupState(qint64 groupId) const; // 0 when unknown
    // True (and now recorded) when the group's status was never fetched or
    // was fetched longer ago than Core's profile interval.
    bool needGetStatusGroup(qint64 groupId);
    void updateGetStatusGroup(qint64 groupId);
    void resetGetStatusGroup(qint64 groupId);
    void setListUserGroupChange(qint64 groupId, const QList<qint64>& ids);
    QList<qint64> getListUserGroupChange(qint64 groupId) const;
    void remListUserGroupChange(qint64 groupId);
    void setMsgIdOfGroup(qint64 msgId);
    bool isMsgIdOfGroup(qint64 msgId) const;

    // ---- previews (owned records)
    // Takes ownership; an older record of the same conversation is freed.
    void setPreview(qint64 id, bool isGroup, _preview_event* preview);
    // Hands the stored previews over (the caller owns them: qDeleteAll) and
    // empties the store.
    QMap<qint64, _preview_event*> getMapUserPreview();
    QMap<qint64, _preview_event*> getMapGroupPreview();
    void clearPreview();

    bool isFirstRequestPolling() const;
    void setFirstRequestPolling(bool on);

    // For tests: a copy of the chat numbers and of every cache above but the
    // previews (the sticker, seen and group caches, the first-poll flag), and
    // its return over the current ones.
    class CacheValues;
    std::shared_ptr<const CacheValues> saveCacheValues() const;
    void restoreCacheValues(const CacheValues& values);

    // ---- tables (no state)
    // Local content type of the service's name ("chat.gif" is 47 only while
    // GIFs are enabled); 100 for any other name.
    int getContentType(const QString& name) const;
    int getContentType(int serviceType) const;
    int getContentTypeServerFromTypePC(int type) const;
    int getChatStatus(int status) const;
    int getRecommendActionType(const QString& name) const;
    QString getStringRecommendActionType(int type) const;

    // ---- local paths of received files (folders made when missing)
    // data + "/MivuDownloads" + "/picture/", "/voice/", "/video/" or "/thumb/"
    // by content type + the URL's (cleaned) file name.
    QString GetLocalPathFromUrl(const QString& url, int contentType);
    // data + "/MivuDownloads/tmpFile/".
    QString GetLocalFolderForCacheFile();
    // That folder + the MD5 of the URL (32 lower-case hex digits).
    static QString GetLocalPathForCacheFile(const QString& url);

private:
    MivuMisc();
    ~MivuMisc();
    MivuMisc(const MivuMisc&) = delete;
    MivuMisc& operator=(const MivuMisc&) = delete;

    struct Data;
    std::unique_ptr<Data> d_;
};
