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

#include "DataRecords.h"
#include "cachemodel_export.h"

class QImage;
class QWidget;
class QDate;
struct country_code;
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
    void setMessageAckStatus(qint64 localId, int status);
    int getMessageDownloadStatus(qint64 localId);
    void setMessageDownloadStatus(qint64 localId, int status);
    void setMessageUndo(qint64 localId);
    bool isMessageUndone(qint64 localId);
    int getTimeUndoMessage() const;
    void setTimeUndoMessage(int ms);
    qint64 getLocalId();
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
    // when another thread removes them meanwhile. A negative count means no limit.
    QList<DataMessage*> getMessages(qint64 targetId, bool isGroup, bool older, qint64 anchor, int count,
                                    bool* moreOlder, bool* moreNewer, bool includeAnchor);
    qint64 getMessageIdJumpMem(qint64 targetId, bool isGroup, qint64 localId);
    bool getHasMoreDB(qint64 targetId, bool isGroup);
    void setHasMoreDB(qint64 targetId, bool isGroup, bool hasMore);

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
    void rebaseClock(qint64 local, qint64 server);
    void carryClock(qint64 newLocal);

    // ==== media caches (MivuModel_media.cpp) ====
    void clearMap();
    void delThumbImage(qint64 localId);
    void setThumbFileUrl(qint64 localId, const QString& url);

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

    // The model keeps the pointers it is given and never frees country records.
    QList<country_code*> getListCountryCode();
    void setListCountryCode(const QList<country_code*>& list);
    QList<country_code*> getListMostPupular();
    void setListMostPupularCountryCode(const QList<country_code*>& list);
    QStringList getListStatusFromServer();
    void setListStatusFromServer(const QStringList& list);
    QStringList getEffectActiveList();
    void setEffectActiveList(const QStringList& list);
    // Appends a line unless an equal line (case-sensitive) is already there.
    void appendLoginLogList(const QString& line);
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

    // The page map and the followed pages are two maps under one lock.
    void setMapFollowPages(const QMap<qint64, bool>& pages);
    bool pagesIsFollow(qint64 pageId);
    void setFollowPage(qint64 pageId, bool followed);
    bool isFollowPage(qint64 pageId);
    void setPopoutPage(qint64 pageId, bool popout);
    bool isPopoutPage(qint64 pageId);

    // ==== Giphy and sticker caches (MivuModel_giphy.cpp) ====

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
