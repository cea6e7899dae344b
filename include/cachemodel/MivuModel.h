#pragma once
// The process-wide in-memory model shared by the core and the front end: users
// and groups with their messages and loaded history runs, message-wide facts by
// local id, the clock fields, and the media caches, switches, Giphy and sticker
// caches and language texts.
//
// One class, one section per area. Each area declares its operations in its own
// section below and keeps its data in its own private struct, defined in that
// area's source file (named in the section heading) together with the area's
// set-up and clean-up hooks; the struct is reached through the area's pointer.
//
// Lock order: the users or groups map lock, then the conversation's own mutex
// (the map lock is released as soon as that is held), then at most one of the
// message-key, identity, thumbnail or undone locks. Every other lock of the
// model is taken alone.
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>

#include "cachemodel/DataRecords.h"
#include "cachemodel/DefaultImages.h"
#include "cachemodel/GiphyRecords.h"
#include "cachemodel/cachemodel_export.h"

class QImage;
class QNetworkReply;
class QWidget;
class QStringListModel;
class QDate;
struct country_code;
using CountryCodeRef = std::shared_ptr<const country_code>;
struct facebook_friend_st;

class MIVU_CACHEMODEL_EXPORT MivuModel {
public:
    // Created on the first call (thread-safe), kept until the process ends.
    static MivuModel* instance();

    // ==== core: identity, users, groups, members, limits (MivuModel.cpp) ====
    qint64 myUserId();
    QString myContactName();
    QString myISDN();
    QString myPhoneNumber();
    QString myIsoCoutryCode();
    void setMyInfo(qint64 id, const QString& isdn, const QString& contactName);
    void SetMyContactName(const QString& name);
    void SetPhoneNumber(const QString& phone, const QString& isoCountryCode);
    QString getDataDir();
    void setDataDir(const QString& dir);
    QStringList getListStatusFromUser();
    void setListStatusFromUser(const QStringList& list);

    int getMaxGroupMember() const;
    void setMaxGroupMember(int value);
    int getMaxGroupJoin() const;
    void setMaxGroupJoin(int value);
    int getMaxLengStringNameGroup() const;
    void setMaxLengStringNameGroup(int value);
    int getLimitPinMessage() const;
    void setLimitPinMessage(int value);
    bool isEnableForceRenameGroup() const;
    void setEnableForceRenameGroup(bool value);

    // Records stay valid for the life of the model (a group until remGroup);
    // their fields are touched only under the record's own mutex.
    DataUser* addUser(qint64 userId);
    DataGroup* addGroup(qint64 groupId, const QString& name, qint64 creatorId, const QList<qint64>& members,
                        const QString& description, int type, const QString& avatarLocal,
                        const QString& avatarLink);
    void addGroupMembers(qint64 groupId, const QList<qint64>& ids);
    void remGroupMembers(qint64 groupId, const QList<qint64>& ids);
    void remGroup(qint64 groupId);
    void setGroupName(qint64 groupId, const QString& name);
    void setGroupType(qint64 groupId, int type);
    void setGroupAvatarData(qint64 groupId, int key, const QByteArray& data);
    bool getGroupData(qint64 groupId, QString* name, QList<QImage>* images, qint64* creatorId,
                      QList<qint64>* members, QString* description, int* type, QString* avatarLocal,
                      QString* avatarLink);
    QString getGroupName(qint64 groupId);
    QList<qint64> getGroupListMember(qint64 groupId);

    // ==== message store (MivuModel_messages.cpp) ====
    // Stored messages belong to the model; getters of one message return a
    // heap copy that the caller destroys.
    static DataMessage* cloneDataMessage(DataMessage* message);
    // For tests: a copy of the facts kept by local id (owning conversation,
    // acknowledgement, download and recalled status, receipt targets), and
    // its return over the current ones. The local-id counter is not part of
    // it: stored rows outlive a test, so the ids it hands out keep rising.
    class MessageValues;
    std::shared_ptr<const MessageValues> saveMessageValues() const;
    void restoreMessageValues(const MessageValues& values);
    void addMessage(qint64 targetId, bool isGroup, DataMessage* message, bool unused = false);
    void addListMessage(qint64 targetId, bool isGroup, QList<DataMessage*> list, bool newestFirst, int mode,
                        bool hasMore);
    int addSubTypeToMessage(qint64 targetId, bool isGroup, qint64 localId, MessageSubType subType,
                            QString url, QString caption, QSize size);
    void remMessage(qint64 targetId, bool isGroup, qint64 localId);
    void clearMessages(qint64 targetId, bool isGroup);
    DataMessage* getMessage(qint64 targetId, bool isGroup, qint64 localId);
    DataMessage* getFirstMessage(qint64 targetId, bool isGroup);
    DataMessage* getNewestMessage(qint64 targetId, bool isGroup);
    int getCountMessage(qint64 targetId, bool isGroup);
    static int getIndexInList(QList<DataMessage*>* list, qint64 localId, bool sorted);
    QString getMessagePreview(DataMessage* message);
    bool hasRepliedMessage(qint64 userId);
    int getMessageAckStatus(qint64 localId);
    // Receipts and stored rows: the status only rises.
    void setMessageAckStatus(qint64 localId, int status);
    // The user's own send, before the service took it: sending when it goes
    // (again), not sent when it fails, from whatever it held below sent;
    // whether it changed.
    bool setOwnSendStatus(qint64 localId, int status);
    int getMessageDownloadStatus(qint64 localId);
    void setMessageDownloadStatus(qint64 localId, int status);
    void setMessageUndo(qint64 localId);
    bool isMessageUndone(qint64 localId);
    int getTimeUndoMessage() const;
    void setTimeUndoMessage(int ms);
    // A new local id for a message (the front end's sends take theirs here).
    // The user's set-up (1280) sets the counter to the highest stored id; an
    // id asked for before then comes from the clock (microseconds since the
    // epoch), so it names no stored message either.
    qint64 getLocalId();
    // Ids go on above `value`, never below one already handed out.
    void setLocalId(qint64 value);
    void cacheMsgIdToTargetIdIsGroup(qint64 localId, qint64 targetId, bool isGroup);
    qint64 getTargetIdIsGroupFromMsgId(qint64 localId, bool& isGroup);
    void setTargetByLocalIdAck(qint64 localId, qint64 targetId, bool isGroup);
    bool getTargetFromLocalIdAck(qint64 localId, qint64& targetId, bool& isGroup);
    void setIdMentionGroup(qint64 groupId, qint64 localId);
    void getIdMentionGroup(qint64 groupId, qint64& first, qint64& last);
    void clearIdMentionGroup(qint64 groupId, bool clearFirst, bool clearLast);

    // ==== history runs and paging (MivuModel_history.cpp) ====
    static bool updateFragmentMessagesNotIndex(QList<fragment_messages_st*>* runs, int n);
    static bool updateFragmentDeleteMessage(QList<fragment_messages_st*>* runs, int index);
    static bool updateFragmentMessages(QList<fragment_messages_st*>* runs, QList<DataMessage*>* messages,
                                       QList<DataMessage*> page, bool newestFirst, QMutex* keyLock,
                                       QMap<qint64, qint64>* keyMap, qint64 targetId);
    // A page of the model's own records: the caller must not destroy them. They
    // stay alive for the calling thread until its next getMessages call, even
    // when another thread removes them meanwhile. A negative count means no limit;
    // with a negative anchor as well it answers every message in memory, newest
    // first, across the gaps between loaded runs.
    QList<DataMessage*> getMessages(qint64 targetId, bool isGroup, bool older, qint64 anchor, int count,
                                    bool* moreOlder, bool* moreNewer, bool includeAnchor);
    qint64 getMessageIdJumpMem(qint64 targetId, bool isGroup, qint64 localId);
    bool getHasMoreDB(qint64 targetId, bool isGroup);
    // The two flags have their own types, so that they cannot change places:
    // setHasMoreDB(id, ConversationIsGroup(false), MoreInDatabase(true)).
    void setHasMoreDB(qint64 targetId, ConversationIsGroup isGroup, MoreInDatabase hasMore);

    // ==== clock fields (MivuModel_clock.cpp) ====
    // Read and written without a lock; values are always whole.
    qint64 getCurrentTime() const;
    void setCurrentTime(qint64 ms);
    void setCurrentTime(const QDateTime& t);
    qint64 getDelta() const;
    void setDelta(qint64 delta);
    void startElapsedTimer();
    void restartElapsedTimer();
    qint64 elapsedTime() const;
    qint64 nsecsElapsedTime() const;
    bool isElapsedTimerStarted() const;
    void setSuspendedTime(const QDateTime& t, qint64 value);
    void setResumedTime(const QDateTime& t, qint64 value);
    // Re-base and continuity update as one step each, serialised with each other.
    // A server time at or before the epoch re-bases with delta 0.
    void rebaseClock(qint64 local, qint64 server);
    void carryClock(qint64 newLocal);

    // ==== media caches (MivuModel_media.cpp) ====
    // Each cache has its own lock, held for one operation and nothing else;
    // everything handed out is an implicitly shared copy. GIF frames are PNG
    // bytes. The rules of the frame and delay operations:
    //   set  - stores only when the key's list is empty or absent;
    //   take - removes and answers a non-empty list, else answers empty and
    //          leaves the map as it is;
    //   update - appends only to a non-empty list (answers whether it did).
    void setPixmapsGifMsg(qint64 jobId, const QList<QByteArray>& frames);
    QList<QByteArray> getPixmapsGifMsg(qint64 jobId);
    QList<QByteArray> takePixmapsGifMsg(qint64 jobId);
    bool updatePixmapGifMsg(qint64 jobId, const QList<QByteArray>& frames);
    void setDelaysGifMsg(qint64 jobId, const QList<int>& delays);
    QList<int> getDelaysGifMsg(qint64 jobId);
    QList<int> takeDelaysGifMsg(qint64 jobId);
    void updateDelaysGifMsg(qint64 jobId, const QList<int>& delays);
    void setPixmapsGifPreview(int index, const QList<QByteArray>& frames);
    QList<QByteArray> takePixmapsGifPreview(int index);
    void setDelaysGifPreview(int index, const QList<int>& delays);
    QList<int> takeDelaysGifPreview(int index);
    void setPixmapsGiphy(const QString& name, const QList<QByteArray>& frames);
    QList<QByteArray> takePixmapsGiphy(const QString& name);
    void setDelaysGiphy(const QString& name, const QList<int>& delays);
    QList<int> takeDelaysGiphy(const QString& name);
    // Empties the Giphy frames, then the Giphy delays.
    void clearAllCacheGiphy();
    // Empties the message-GIF frames, then the message-GIF delays.
    void clearMap();

    // Stop flag of a GIF job: 1 loading (always stored), 2 stop requested
    // (stored only over a 1), other states ignored; 0 when absent.
    void setExitThreadLoadGif(qint64 jobId, int state);
    int isExitThreadLoadGif(qint64 jobId);
    int takeExitThreadLoadGif(qint64 jobId);
    // Loading registry: kind 0 reads `key`, 1 `index`, 2 `name`; other kinds
    // do nothing. No duplicates.
    void setGifLoading(int kind, qint64 key, const QString& name, int index);
    bool getGifLoading(int kind, qint64 key, const QString& name, int index);
    void removeGifLoading(int kind, qint64 key, const QString& name, int index);

    // GIF thumbnails by file path; the take leaves the entry in place.
    void setPixmapThumbGif(const QString& path, const QByteArray& data);
    QByteArray takePixmapThumbGif(const QString& path);

    // Message thumbnails by local id.
    void setThumbImage(qint64 localId, const QByteArray& data);
    // True when present; then copies the bytes into *out unless out is null.
    bool getThumbImage(qint64 localId, QByteArray* out);
    void delThumbImage(qint64 localId);
    void setThumbFileLocal(qint64 localId, const QString& path);
    QString getThumbFileLocal(qint64 localId); // null when absent
    void setThumbFileUrl(qint64 localId, const QString& url);
    QString getThumbFileUrl(qint64 localId); // "" when absent
    void setThumbReading(qint64 localId, bool reading);
    bool getThumbReading(qint64 localId);
    // Walks the conversation from the newest message: among the 26 newest,
    // a photo, video, doodle or link-card message with `localId` gives its
    // thumbnail path and (video) size; beyond them the walk stops, or with
    // `purge` drops their thumbnail bytes. True when a match was found.
    bool updateThumbImages(qint64 targetId, bool isGroup, qint64 localId, bool purge, QString& outPath,
                           int& outValue);
    // Sets the GIF thumbnail path of the GIF messages with `localId`; answers false.
    bool updateThumbGif(qint64 targetId, bool isGroup, qint64 localId, const QString& path);

    void cacheShareFileProgress(qint64 localId, int progress);
    int getShareFileProgress(qint64 localId); // -1 when absent
    void cacheShareFileAction(qint64 localId, int action);
    int getShareFileAction(qint64 localId); // -1 when absent
    void cacheVoiceDuration(qint64 localId, int duration);
    int getVoiceDuration(qint64 localId); // 0 when absent
    // The newest message with `localId` gets the link, the low 32 bits of the
    // size and the checksum. The two texts have their own types, so that they
    // cannot change places: (..., FileChecksum(sum), FileLink(url), size).
    void updateShareFileData(qint64 targetId, bool isGroup, qint64 localId, FileChecksum checksum, FileLink link,
                             qint64 size);

    // Circular default avatars, built once per width.
    QImage getDefaultUserAvatarImage(int size);
    QImage getDefaultGroupAvatarImage(int size);
    QImage getVideoDefaultImage();
    QImage getLogoGiphy();
    // The fixed images loaded from the front end's resources when the model
    // is made (null where a resource is missing); never changed afterwards.
    const DefaultImages& defaultImages() const;

    // A group's avatar texts, "" for an unknown group. The updates keep the
    // old text when the new one is empty.
    QString getGroupAvatarLink(qint64 groupId);
    QString getGroupAvatarLocal(qint64 groupId);
    void updateAvatarLink(qint64 groupId, const QString& link);
    void updateAvatarLocal(qint64 groupId, const QString& path);

    // ==== feature switches, limits and session values (MivuModel_switches.cpp) ====
    // Scalars are atomic; lists and texts are guarded by the area's lock and
    // handed out as copies. Five getters answer false whatever was set:
    // isEnableAddCloseFriend, isEnableBlockFriend, isEnableConnectGoogle,
    // isEnableReportFriend and getLoginPasswdOnOff.
    bool getEnableGif() const;
    void setEnableGif(bool on);
    bool getEnableNewGiphy() const;
    void setEnableNewGiphy(bool on);
    bool isEnableWarningSendGif() const;
    void setEnableWarningSendGif(bool on);
    bool getEnableSettingSuggestSticker() const;
    void setEnableSettingSuggestSticker(bool on);
    bool getEnableHintSuggestSticker() const;
    void setEnableHintSuggestSticker(bool on);
    bool getEnableSuggestSticker() const;
    void setEnableSuggestSticker(bool on);
    bool getEnableSuggWhenStickerBig() const;
    void setEnableSuggWhenStickerBig(bool on);
    bool isEnableFriendSuggestion() const;
    void setEnableFriendSuggestion(bool on);
    bool isEnableRequestFriend() const;
    void setEnableRequestFriend(bool on);
    bool isEnableConnectFacebook() const;
    void setEnableConnectFacebook(bool on);
    bool isEnableDelFriend() const;
    void setEnableDelFriend(bool on);
    bool isEnableRemoveFriend() const;
    void setEnableRemoveFriend(bool on);
    bool isEnableMediaStoreGlobalFlag() const;
    void setEnableMediaStoreGlobalFlag(bool on);
    bool isEnableAddCloseFriend() const;
    void setEnableAddCloseFriend(bool on);
    bool isEnableBlockFriend() const;
    void setEnableBlockFriend(bool on);
    bool isEnableConnectGoogle() const;
    void setEnableConnectGoogle(bool on);
    bool isEnableReportFriend() const;
    void setEnableReportFriend(bool on);
    bool getCallFunc() const;
    void setCallFunc(bool on);
    bool getLoginPasswdOnOff() const;
    void setLoginPasswdOnOff(bool on);
    bool isScreenCaptureEnabled() const;
    void enableScreenCapture();
    void disableScreenCapture();
    bool getStatusShowGiphy() const;
    void setStatusShowGiphy(bool on);
    bool isOnButtonListOnl() const;
    void setOnButtonListOnl(bool on);

    int getMaxShareFileSizeMB() const;
    void setMaxShareFileSizeMB(int megabytes);
    int getMaxNumCloseFriend() const;
    void setMaxNumCloseFriend(int count);
    int getMaxLengStatus() const;
    void setMaxLengStrStatus(int length);
    int getMaxCountSuggestSticker() const;
    void setMaxCountSuggestSticker(int count);
    int getStatusShowPanelSticker() const;
    void setStatusShowPanelSticker(int state);
    int getStatusShowRightPanel() const;
    void setStatusShowRightPanel(int state);

    void setInviteStr(const QString& text, const QString& button);
    void getInviteStr(QString& text, QString& button);
    qint64 getIdPageFeedback() const;
    void setIdPageFeedback(qint64 pageId);
    QString getUrlFolderDownload();
    void setUrlFolderDownload(const QString& folder);
    double getScaleFactor() const;
    void setScaleFactor(double factor);
    // Adds 1 while showing, subtracts 1 otherwise.
    void checkingPopup(bool showing);
    int showingPopupCount() const;
    QWidget* SWidget() const;
    void setSWidget(QWidget* widget);
    // The local date of the stored moment (ms since the epoch).
    QDate getLoginLogTimeStamp() const;
    void setLoginLogTimeStamp(qint64 ms);

    // Country records are shared: the model holds its list's references, a
    // copy handed out keeps its records alive after the list is replaced.
    QList<CountryCodeRef> getListCountryCode();
    void setListCountryCode(const QList<CountryCodeRef>& list);
    QList<CountryCodeRef> getListMostPupular();
    void setListMostPupularCountryCode(const QList<CountryCodeRef>& list);
    QStringList getListStatusFromServer();
    void setListStatusFromServer(const QStringList& list);
    QStringList getEffectActiveList();
    void setEffectActiveList(const QStringList& list);
    // Appends a line unless an equal line (case-sensitive) is already there.
    void appendLoginLogList(const QString& line);
    // The same in one step, answering whether the line was appended (the
    // once-per-key test of statistics hits).
    bool tryAppendLoginLogList(const QString& line);
    void setLoginLogList(const QStringList& list);
    QStringList getLoginLogList();
    // Empties the lines and sets the time stamp to 0.
    void clearLoginLogList();

    // The model owns added records: a record replaced under the same user id,
    // or cleared, is destroyed. A null record is ignored.
    void addFacebookFriend(facebook_friend_st* record);
    facebook_friend_st* getFacebookFriend(qint64 uid);
    QList<facebook_friend_st*> getListFacebookFriend();
    void clearAllFriendFacebook();

    // The requests of statistics hits, kept from their start until they end or
    // the next clearWebView. clearWebView (called every 4 s by the core) aborts
    // and drops every request started before the call.
    void keepStatisticsRequest(QNetworkReply* request);
    void clearWebView();

    // The page map and the followed pages are two maps under one lock.
    void setMapFollowPages(const QMap<qint64, bool>& pages);
    bool pagesIsFollow(qint64 pageId);
    void setFollowPage(qint64 pageId, bool followed);
    bool isFollowPage(qint64 pageId);
    void setPopoutPage(qint64 pageId, bool popout);
    bool isPopoutPage(qint64 pageId);

    // ==== Giphy and sticker caches (MivuModel_giphy.cpp) ====
    // Each cache has its own lock. Records handed out are shared, immutable
    // snapshots: removing or changing one in the model never reaches a holder.
    // Keywords and suggestion keys compare lower-cased.

    // Adds after the keyword's earlier results unless one with the same GIF id
    // is there (then the new one is dropped); a null record is ignored.
    void addGiphy(const QString& keyword, GiphyRef record);
    // The results after position `start` (-1: from the first), 20 of them, or
    // all the rest when `limit` is -1.
    QList<GiphyRef> getListGiphys(const QString& keyword, int start, int limit);
    // The first result with the id gets a new link (a changed copy is stored).
    void updateUrlGiphy(const QString& keyword, const QString& identifier, const QString& link);
    // Drops the first result with the id; the others keep their order.
    void clearGiphy(const QString& keyword, const QString& identifier);
    void clearGiphyKey(const QString& keyword);
    void setGiphyDownloadStatus(const QString& text, int state);
    int getGiphyDownloadStatus(const QString& text); // 4 when absent

    // Appends the words the list lacks (ignoring letter case), then sorts it.
    void addToWordListSearchGiphy(const QStringList& words);
    // The model's own list model, valid for the life of the model; its list
    // is replaced only under the area's lock.
    QStringListModel* getWordListSearchGiphy();

    // Stores the category's list only when it has none yet.
    void setListRequestDownloadGif(int category, const QList<GifDetailRef>& list);
    QList<GifDetailRef> getListRequestDownload(int category);

    // Builds the category record, replacing the one stored for the id.
    void addNewStickerCat(int id, int number, bool downloaded, const QString& text1, const QString& text2,
                          const QString& text3, const QString& text4, const QString& text5,
                          const QStringList& files);
    StickerCatRef getStickerId(int id); // null when absent
    // For tests: a copy of the category records, and its return over the
    // current ones (ids stored since the copy are gone again).
    class StickerCategories;
    std::shared_ptr<const StickerCategories> saveStickerCategories() const;
    void restoreStickerCategories(const StickerCategories& saved);
    // Clear / set the downloaded flag (and set the files); unknown ids ignored.
    void delStickerCat(int id);
    void downloadDoneStickerId(int id, const QStringList& files);

    // Suggestion keys: an empty key is ignored; the shortest and longest key
    // lengths survive clearing.
    void addKeySuggestSticker(const QString& key);
    bool getKeySuggestSticker(const QString& key);
    void getMinMaxCharacterInKey(int& shortest, int& longest);
    void clearListKeySuggestSticker();
    // Replaces the key's stickers with the non-empty texts; an empty list is ignored.
    void addListSuggestSticker(const QString& key, const QStringList& stickers);
    QStringList getListSuggestSticker(const QString& key);
    void clearAllListSuggestSticker();
    // Owns the item until taken; a second item for the path replaces (and frees) the first.
    void addSuggestStickerItem(const QString& path, std::unique_ptr<suggest_sticker_item> item);
    std::unique_ptr<suggest_sticker_item> takeSuggestStickerItem(const QString& path);

    // ==== language texts (MivuModel_language.cpp) ====
    // Language (1033, 1066, or any number given) -> text number -> text.
    // Reads the language file for `language` and stores it under that number.
    void readALanguageFile(const int& language);
    void insertLanguageMap(int language, QMap<int, QString> texts);
    QMap<int, QMap<int, QString>> getAllLanguageText();
    // One text without copying the map: a null text when absent.
    QString getLanguageText(int language, int id);
    // The installer's "InstallLanguage" value; 0 when missing or not a number.
    int getLanguageFromRegistry();

private:
    MivuModel();
    ~MivuModel();
    MivuModel(const MivuModel&) = delete;
    MivuModel& operator=(const MivuModel&) = delete;
    friend struct MivuModelTestAccess; // tests build private models

    // Each area's data, defined in the area's source file.
    struct CoreData;
    struct MessageData;
    struct ClockData;
    struct MediaData;
    struct SwitchData;
    struct GiphyData;
    struct LanguageData;

    // Frees an area's data; each overload is defined in its area's source file.
    struct AreaDeleter {
        void operator()(CoreData* p) const;
        void operator()(MessageData* p) const;
        void operator()(ClockData* p) const;
        void operator()(MediaData* p) const;
        void operator()(SwitchData* p) const;
        void operator()(GiphyData* p) const;
        void operator()(LanguageData* p) const;
    };

    // Set-up hooks the constructor calls in this order, each in its area's file.
    void initCore();
    void initMessages();
    void initClock();
    void initMedia();
    void initSwitches();
    void initGiphy();
    void initLanguage();

    // Shared by the message store and the history areas: finds (or, with
    // `create`, makes) a conversation and returns it with its mutex held, or null.
    DataConversation* lockConversation(qint64 targetId, bool isGroup, bool create);

    std::unique_ptr<CoreData, AreaDeleter> core_;
    std::unique_ptr<MessageData, AreaDeleter> messages_;
    std::unique_ptr<ClockData, AreaDeleter> clock_;
    std::unique_ptr<MediaData, AreaDeleter> media_;
    std::unique_ptr<SwitchData, AreaDeleter> switches_;
    std::unique_ptr<GiphyData, AreaDeleter> giphy_;
    std::unique_ptr<LanguageData, AreaDeleter> language_;
};
