#pragma once
// The process-wide session cache shared by the core's threads and the front
// end: identifier tables, media, sticker, GIF and link tables, and a handful of
// counters, flags and session values. Nothing in it is written to disk.
//
// One class, one section per area. Each area declares its operations in its
// own section below and keeps its data in its own private struct, defined in
// that area's source file together with the area's set-up hook and deleter.

#include "cachemodel/cachemodel_export.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <memory>

struct RichContent;
struct gif_search_cache_st;
struct _gif_dictionaries;

class MIVU_CACHEMODEL_EXPORT MivuCache {
public:
    // Created on the first call (thread-safe), kept until the process ends.
    static MivuCache* instance();

    // ==== counters, flags and system values (MivuCache_counters.cpp) ====
    // Numbers are atomic, texts and sets are guarded by the area's own lock;
    // getters return copies.

    // Text-like messages waiting to be sent; never below 0.
    void IncreaseMsg();
    void DecreaseMsg();
    bool hasMsgInQueue();

    // Keep-alive: last time (corrected clock, ms), duration (s) and switch.
    void setTimeKeepAlive();
    qint64 getTimeKeepAlive();
    void setDurationKeepAlive(int seconds);
    int getDurationKeepAlive();
    void setParamEnableKeepAlive(int on);
    int getParamEnableKeepAlive();
    void increaseKeepAliveInvalid();
    void resetIdxKeepAliveInvalid();

    // Consecutive failures to resolve the host name.
    void increaseCouldntResolveHost();
    void resetCouldntResolveHost();
    int countCouldntResolveHostReachable();

    // Duration of the last request that records it (ms).
    void setLastExecTime(int ms);
    int getLastExecTime();

    // The online-list gate: true (and the gate closes) when more than the
    // minimum status interval has passed on the local clock since the last
    // true. Check and store are one step, so two callers never both pass.
    void setMinIntervalUpdateStatus(int seconds);
    bool isNeedGetOnlineList();

    void setLoginStep(const QString& step);
    QString getLoginStep();
    // True while the login step is not "9" and this is a fresh installation.
    bool isNeedSubmitGA();
    void setLoginInfo(const QString& phone, const QString& iso, const QString& countryCode);
    QString getPhone();
    QString getIso();
    QString getCountryCode();

    // Ignores 0 and a repeat of the stored id.
    void setCallId(qint64 callId);
    qint64 getCallId() const;

    void cacheMuteConversation(qint64 targetId, bool isGroup);
    void deleteMuteConversation(qint64 targetId, bool isGroup);
    bool hasMuteInLocal(qint64 targetId, bool isGroup);
    QSet<qint64> getSetMute(bool isGroup);

    // The "CurrentVersion" system value read when the cache was created
    // (5.1 when missing, 0 when not a number).
    float GetWinVer() const;

    // ==== identifier caches (MivuCache_ids.cpp) ====
    // Maps between local ids, server message ids, client message ids and chat
    // ids, statuses and receipt bookkeeping. An absent key reads -1 (ids), -8
    // (statuses), 0 (flags and times), false or an empty list. Every method
    // holds one of the cache's locks for its whole body and calls no other
    // locked method; lists handed out are copies.

    // For tests: a copy of every identifier table, and its return over the
    // current ones (under the area's locks).
    class IdValues;
    std::shared_ptr<const IdValues> saveIdValues() const;
    void restoreIdValues(const IdValues& values);

    // Both directions in one locked step; the message id comes first.
    void setLocalIdMsgId(qint64 msgId, qint64 localId);
    qint64 getMsgIdFromLocalId(qint64 localId);
    qint64 getLocalIdFromMsgId(qint64 msgId);
    // Each removes one direction only.
    void delMsgIdFromLocalId(qint64 localId);
    void delLocalIdFromMsgId(qint64 msgId);
    void setMsgIdNeedSeen(qint64 msgId, qint64 localId);
    qint64 getMsgIdNeedSeen(qint64 msgId);
    void cacheCliMsgIdWithLocalId(qint64 cliMsgId, qint64 localId);
    qint64 getLocalIdFromCliMsgId(qint64 cliMsgId);
    qint64 getCliMsgIdFromLocalId(qint64 localId);

    void setChatId(qint64 targetId, bool isGroup, int chatId);
    int getChatId(qint64 targetId, bool isGroup);
    void delChatId(qint64 targetId, bool isGroup);
    // Adds msgId under the chat (repeats kept) and stores msgId -> chat.
    void setMsgIdAndChatId(int chatId, qint64 msgId);
    int getChatIdFromMsgId(qint64 msgId);
    // Every msgId added under the chat, most recently added first.
    QList<qint64> getMsgIdFromChatId(int chatId);
    // The msgIds added under the chat after its first `skip`, most recently
    // added first; `total` (when given) gets how many the chat holds. A
    // caller that remembers how far it has read takes only what came since.
    QList<qint64> getMsgIdFromChatIdAfter(int chatId, int skip, int* total = nullptr);

    // Client message ids a user already sent: a set per user.
    void setCliMsgIdOfUserId(qint64 userId, qint64 cliMsgId);
    // True when the pair was seen before; otherwise records it and answers false.
    bool isCliMsgIdDuplicate(qint64 userId, qint64 cliMsgId);
    // Whether setCliMsgIdOfUserId (or isCliMsgIdDuplicate) recorded the pair.
    bool hasCliMsgIdOfUserId(qint64 userId, qint64 cliMsgId);

    // Raises the stored status, never lowers it.
    void setMsgIdWithStatus(qint64 msgId, int status);
    int getStatusOfMsgId(qint64 msgId);
    // A status parked until its message exists, only ever raised; the getter
    // takes it (a parked -8 is answered and left in place).
    void setMsgIdAndStatusWithoutLocalId(qint64 msgId, int status);
    int getStatusOfMsgIdWithoutLocalId(qint64 msgId);
    // A one-to-one seen receipt of `partnerId` came (it names no message): it
    // covers every message whose delivered receipt was parked before it,
    // should that message turn out to be one to this partner.
    void markParkedSeenBy(qint64 partnerId);
    // Takes the parked status of the user's own send `msgId` to `targetId`:
    // seen when its delivered receipt was followed by that partner's seen
    // (a group message's seen counts only as delivered), else the parked
    // delivered or seen; Unknown when nothing is parked.
    int takeParkedStatusOfSend(qint64 msgId, qint64 targetId, bool isGroup);
    void cacheStatusMessage(qint64 msgId, int status);
    int getStatusMessage(qint64 msgId);

    void setReceivedMsgId(qint64 msgId);
    bool isMsgReceived(qint64 msgId);
    void setMessageCancel(qint64 localId);
    bool isMessageCancel(qint64 localId);

    void setLocalIdPreivewOfChatId(int chatId, qint64 localId);
    qint64 getLocalIdOfPreviewChatId(int chatId);
    // Whether the chat's preview local id (-1 when none) equals localId.
    bool isNeedUpdatePreviewStatus(int chatId, qint64 localId);
    void setUserIdHasPreview(qint64 userId);
    bool isUserIdHasPreview(qint64 userId);
    void setUserIdStrangerHasFromMe(qint64 userId, int flag);
    int getUserIdStrangerHasFromMe(qint64 userId);
    void cacheLastTimeChat(qint64 userId, qint64 time);
    qint64 getLastTimeChat(qint64 userId);
    void cacheIdShowOnline(qint64 userId, qint64 time);
    qint64 getTimeShowOnline(qint64 userId);
    void cacheMsgIdMention(int chatId, qint64 msgId);
    qint64 getMsgIdMention(int chatId);

    void cacheIdCurrentLoadMore(qint64 targetId, bool isGroup);
    bool isIdCurrentLoadMore(qint64 targetId, bool isGroup);
    void removeIdCurrentLoadMore(qint64 targetId, bool isGroup);
    // True once per target and kind, false afterwards.
    bool needSaveLoadMore(qint64 targetId, bool isGroup);

    // ==== media, sticker, GIF and link caches (MivuCache_media.cpp) ====
    // Absent texts read empty, numbers as stated. Link previews, GIF search
    // answers and friend records are held by shared pointers: a caller's
    // reference stays valid after the cache drops or replaces its own.

    // For tests: a copy of every media, sticker, GIF and link table, and its
    // return over the current ones (each table under its own lock).
    class MediaValues;
    std::shared_ptr<const MediaValues> saveMediaValues() const;
    void restoreMediaValues(const MediaValues& values);

    void setLocalIdUrl(qint64 localId, const QString& url);
    QString getUrlFromLocalId(qint64 localId);
    void setLocalIdThumbUrl(qint64 localId, const QString& url);
    QString getThumbUrlFromLocalId(qint64 localId);
    void deleteThumbUrlFromLocalId(qint64 localId);
    void setLocalPathImageWithLocalId(qint64 localId, const QString& path);
    QString getLocalPathImageFromLocalId(qint64 localId);
    void deleteLocalPathImageByLocalId(qint64 localId);
    void setLocalPathMediaAndLocalId(qint64 localId, const QString& path);
    QString getLocalPathMediaFromLocalId(qint64 localId);
    void cacheLocalIdAndStreamUrl(qint64 localId, const QString& url);
    QString getStreamUrlFromLocalId(qint64 localId);
    // Stored as longitude ";" latitude.
    void setLongLatId(qint64 localId, const QString& longitude, const QString& latitude);
    QString getLongLat(qint64 localId);
    void setLocalIdWithStickerId(qint64 localId, int categoryId, int stickerId);
    // Writes both outputs (either may be null), -1 for a missing one.
    void getStickerIdFromLocalId(qint64 localId, int* categoryId, int* stickerId);
    void setLocalIdWithAudioPath(qint64 localId, const QString& path);
    QString getAudioPathFromLocalId(qint64 localId);
    void setLocalIdWithUrlShareFile(qint64 localId, const QString& url);
    QString getUrlShareFileFromLocalId(qint64 localId);
    void setLocalIdWithFileSize(qint64 localId, qint64 size); // bytes, 64-bit
    qint64 getFileSizeFromLocalId(qint64 localId); // -1 when absent
    void setLocalIdWithCheckSum(qint64 localId, const QString& checksum);
    QString getCheckSumFromLocalId(qint64 localId);
    void pushCacheThumbLink(qint64 localId, const QString& link);
    QString getCacheThumbLink(qint64 localId);

    // Transfers: lists keep the order added and repeats; a removal removes all.
    void setFileSending(qint64 localId);
    void removeFileSending(qint64 localId);
    QList<qint64> getListFileSending();
    bool isFileSending();
    bool isFileSendingWithLocalId(qint64 localId);
    void setFileDownloading(qint64 localId);
    void removeFileDownloading(qint64 localId);
    QList<qint64> getListFileDownloading();
    bool isFileDownloading();
    void setPhotoIdSending(qint64 localId);
    void removePhotoIdSending(qint64 localId);
    bool isPhotoSending();
    void storeLocalPathImageAvoidDup(const QString& path);
    bool isHasImageWithLocalPath(const QString& path);
    // A non-empty url replaces the group's entry, an empty one removes it.
    void cacheAvatarGroupRetry(qint64 groupId, const QString& url);
    QString getAvatarRetry(qint64 groupId);
    // The friend record is opaque to the cache; it is shared, never copied.
    void setFaceFriend(qint64 userId, std::shared_ptr<const void> record);
    std::shared_ptr<const void> getFaceFriend(qint64 userId);
    void deleteFaceFriend(qint64 userId);

    void setStickerCatAndType(int categoryId, int type);
    int getTypeOfStickerCat(int categoryId); // -1 when absent
    void setStickerCateDownloaded(int categoryId);
    bool isStickerCateDownloaded(int categoryId);
    void setStickerMostUsedClick(const QString& stickerKey, int clicks);
    int getClickedOfSticker(const QString& stickerKey);
    void setCateIdAndTotalFileLocal(int categoryId, int count);
    int getTotalFileLocalFromCateId(int categoryId);
    // `flag` chooses one of two separate tables.
    void setGroupVal(int categoryId, int value, bool flag);
    int getGroupVal(int categoryId, bool flag);

    // GIFs. The original-link pair is two tables written by two calls.
    void setGifId(const QString& originalLink, const QString& gifId);
    QString getGifId(const QString& originalLink);
    void setGifIdLinkOrig(const QString& gifId, const QString& originalLink);
    QString getGifOrigLinkFromIdGif(const QString& gifId);
    void setGifIdNotInlcudeLinkOrig(const QString& gifId);
    bool isGifIdNotIncludeLink(const QString& gifId);
    void delGifIdNotIncludeLink(const QString& gifId);
    void cacheIdGifThumbLink(const QString& gifId, const QString& link);
    QString getThumbLinkFromIdGif(const QString& gifId);
    // Stored as the text "w,h" and answered unparsed.
    void cacheGifOrigLinkWH(const QString& link, int w, int h);
    QString getWHFromGifOrigLink(const QString& link);
    // Stored as "w:h"; the getter writes -1 and -1 unless two parts are stored.
    void cacheSizeGifOrig(const QString& gifId, int w, int h);
    void getSizeGif(const QString& gifId, int* w, int* h);
    void cacheGifIdAndCateId(const QString& gifId, int categoryId);
    QList<int> getCateIdFromGifId(const QString& gifId); // most recent first
    void cacheGifIdAndTimesClick(const QString& gifId, int clicks);
    int getTimesClickFromGifId(const QString& gifId);
    void setCateIdAndOldGiftId(int categoryId, const QString& gifId);
    QList<QString> getListOldGifId(int categoryId); // most recent first
    void setGifIdAndLocalFile(const QString& gifId, const QString& path);
    // Takes every path of the GIF (most recent first).
    QList<QString> getLocalFileFromGifId(const QString& gifId);
    void setGifIdDownloading(const QString& gifId);
    // Marks the GIF as downloading unless it already is, in one step under
    // one lock: true when this call set the mark (the caller downloads it).
    bool claimGifIdDownloading(const QString& gifId);
    bool gifIdIsDownloading(const QString& gifId);
    void delGifIdDownloading(const QString& gifId);
    void setTmpUrlGifWithId(const QString& gifId, const QString& link);
    QString getTmpUrlFromGifId(const QString& gifId);
    void setTmpUrlHdGifWithId(const QString& gifId, const QString& link);
    QString getTmpHdUrlFromGifId(const QString& gifId);
    void setGifMostUsedUrl(const QString& gifId, const QString& link);
    QString getUrlGifMostUsed(const QString& gifId);
    void setGifMostUsedHdUrl(const QString& gifId, const QString& link);
    QString getHdUrlGifMostUsed(const QString& gifId);
    void cacheKeyVNEN(const QString& vietnamese, const QString& english);
    QString getKeyENFromKeyVN(const QString& vietnamese);
    void cacheKeyWordOffset(const QString& keyword, int offset);
    int getOffsetFromKeyWord(const QString& keyword);
    void setKeyWordSearchGiphy(const QString& keyword);
    bool isKeyWordSearchGiphy(const QString& keyword);
    // A GIF search answer; a second one for a key replaces (and releases) the
    // first, a null entry removes the key's answer.
    void cacheSearchGif(const QString& key, std::shared_ptr<const gif_search_cache_st> entry);
    QString getCacheSearchGif(const QString& key);
    // Drops answers older than 7,200,000 ms on the corrected clock.
    void delCacheSearchGif();
    void setListGifDictionaries(const QList<_gif_dictionaries>& list);
    // Id of the first dictionary, in list order, holding the keyword among its
    // Vietnamese or English words (whole words, letter case counts), or -1.
    // The list is indexed when set; a look-up copies nothing.
    int findCachedGifDictionary(const QString& keyword);

    // Link previews; a second store for a link replaces (and releases) the
    // first, a null record removes the link's entry.
    void setRichContent(const QString& link, std::shared_ptr<const RichContent> record);
    std::shared_ptr<const RichContent> getRichContent(const QString& link);
    void deleteRichContent(const QString& link);
    // Drops previews fetched more than 1,000,000 ms ago on the corrected clock.
    void delRichContentExpire();

private:
    MivuCache();
    ~MivuCache();
    MivuCache(const MivuCache&) = delete;
    MivuCache& operator=(const MivuCache&) = delete;
    friend struct MivuCacheTestAccess; // tests build private caches

    // Each area's data, defined in the area's source file.
    struct CounterData;
    struct Locks;    // the seven locks of the identifier and media tables
    struct IdData;   // identifier tables
    struct MediaData; // media, sticker, GIF and link tables

    // Frees an area's data; each overload is defined in its area's source file.
    struct AreaDeleter {
        void operator()(CounterData* p) const;
        void operator()(Locks* p) const;
        void operator()(IdData* p) const;
        void operator()(MediaData* p) const;
    };

    // Set-up hooks the constructor calls, each in its area's file.
    void initCounters();
    void initIds();   // also makes the locks the media area shares
    void initMedia();

    // The local clock in whole seconds that the online-list gate reads; tests
    // put their own clock here.
    void setGateClock(qint64 (*secondsNow)());

    std::unique_ptr<CounterData, AreaDeleter> counters_;
    std::unique_ptr<Locks, AreaDeleter> locks_;
    std::unique_ptr<IdData, AreaDeleter> ids_;
    std::unique_ptr<MediaData, AreaDeleter> media_;
};
