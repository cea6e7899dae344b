#pragma once
// The user's five local databases, encrypted with SQLCipher:
// "mivu_contact.db", "mivu_settings.db", "mivu_messages.db", "mivu_chatinfo.db"
// and "mivu_group.db". One process-wide object; every operation may be called
// from any thread. Reads answer an empty text, an empty list, false or a
// negative id when the row is absent or the databases are not open. Updates of
// rows that do not exist change nothing and are not errors.
#include "mvdatabase/DbText.h"
#include "mvdatabase/Records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

struct _mivu_data;

namespace mvdb {
class Connection;
struct Arg;
}

namespace mivu {

class DbUtils {
public:
    // Which database: the order of the paths given to SetDbPath.
    enum Db { Contacts = 0, Settings = 1, Messages = 2, ChatInfo = 3, Groups = 4, DbCount = 5 };

    // Results of Init.
    enum InitResult {
        InitOk = 0,
        InitNoPaths = -1,
        InitNoKey = -2,
        InitNoLibrary = -3,
        InitNoFile = -4,
        InitNotDatabase = -5, // wrong key or not a database
        InitFailed = -6,
    };

    static constexpr int kSchemaVersion = 1;

    static DbUtils* instance();

    // The one way a database file is replaced: `made`, a whole database file
    // closed by its last connection (no log or journal beside it), is synced
    // and renamed over `path`, and the folder synced, so a kill leaves the old
    // file or the new one under `path`. False (nothing renamed) on any failure.
    static bool putInPlace(const QString& made, const QString& path);

    // --- set-up -------------------------------------------------------------
    // Five file paths: contacts, settings, messages, chat info, groups.
    void SetDbPath(const QStringList& paths);
    // The database key arrives encrypted under the per-run local key.
    void setKey(const QString& encryptedDbKey, const QString& localKey);
    // Recorded for the caller's bookkeeping: databases are always created under
    // the user's own key, so there is no template key to change.
    void setNeedChangePass(bool need);
    bool needChangePass() const;
    // Opens (creating when missing) the five databases; 0 or a negative InitResult.
    int Init(bool freshCopy, qint64 userId);
    // True when an opened database keeps an older layout than this program writes.
    bool needMigrateDB();
    // Closes every database and forgets the key.
    void Destroy();
    // The deletion of every message that the user asked for (a sign-out that
    // deletes them) is finished whatever happens meanwhile: marked in a file
    // beside the databases, done by ClearAllMessages, which removes the mark
    // once all of it is committed, and done by the next Init of these
    // databases, before anything is read, when a kill came between. False
    // when the mark could not be written.
    bool markMessagesForClearing();
    // The same for the messages database at `messagesFile`, which need not be
    // open (a start that finishes a sign-out left unfinished).
    static bool markMessagesForClearing(const QString& messagesFile);
    // Every message and its members, the conversations' numbers and previews;
    // the mark goes once they are, unless `keepMark` (what else the deletion
    // removes is not gone yet).
    bool ClearAllMessages(bool keepMark = false);
    // What else a deletion of every message removes (the engine: the files
    // of its downloads folder), done by an Init that finds the deletion
    // unfinished before the messages are cleared again; true when all of it
    // is gone. The mark goes with the messages either way: it never clears
    // what is stored after the Init that finished it. Set before Init.
    void onClearingMessages(std::function<bool()> alsoRemove);
    // Told, on the failing thread, when a database file turns out damaged or
    // cannot be written (full, read-only, an I/O error): its file name
    // ("mivu_messages.db") and the engine's message, once per file and
    // opening. Set before Init.
    void onFileFailure(std::function<void(const QString& fileName, const QString& error)> told);
    bool isOpen() const;
    // Whether a statement of `db` failed because its file is damaged or cannot
    // be written (what onFileFailure tells) since the databases were opened;
    // false while closed.
    bool failedSinceOpening(Db db);
    // Received messages are written a page at a time: between beginWritePage
    // and endWritePage what the thread that began the page writes to the
    // messages and chat-info databases is one transaction per database,
    // committed by endWritePage (or when the databases close): the
    // conversations first, then the messages, whose rows are not kept when
    // the conversations' commit failed. Nothing waits on an open page. A write
    // from any other thread (the user's sends, their statuses, deletions and
    // recalls) is durable on its own: it first commits what the page wrote so
    // far. Calls while a page is open do nothing; endWritePage is false when a
    // commit of the page failed. A conversation's last time set by the page's
    // thread (UpdateChatInfo) is written once, with the last value, as the
    // page's part is committed. A conversation made on the page's thread
    // (CreateChatInfo) is durable on its own, as another thread's write.
    void beginWritePage();
    bool endWritePage();
    // Called with "message" as the page's thread stores a received id, "end"
    // as a page is about to be committed and "between" between its two
    // commits, on the page's thread (tests stop or hold the engine there).
    static void setPageStepHookForTests(std::function<void(const char* step)> hook);
    // Runs `writes` as one transaction of database `db`: what `writes` does to
    // that database on this thread is part of it (inside an open page, a
    // savepoint of the page), other threads' use of that database waits until
    // it ends. It commits when `writes` returns true and rolls back otherwise;
    // false when it could not begin, `writes` failed or the commit failed
    // (then nothing of it is kept). Writes that make a transaction of their
    // own (AddMessages) do not belong in it.
    bool inTransaction(Db db, const std::function<bool()>& writes);
    // "ok" when the database passes SQLite's integrity check, else its findings.
    QString integrityCheck(Db db);
    // Version of the encrypted-database engine in use; empty when it cannot be loaded.
    static QString engineVersion();

    // --- settings (table Settings of the settings database) -----------------
    // Type out: 0 for "int", 1 for "string", -1 when the row has no type.
    bool GetSetting(const std::string& title, int& type, std::string& value);
    bool GetSetting(const QString& title, int& type, QString& value);
    bool InsertNewSetting(const DbText& title, const DbText& type, const DbText& value);
    bool UpdateSetting(const DbText& title, const DbText& value);
    qint64 getLastActionId();
    qint64 getLastLocalIdFromMessage();
    // The highest local id any message ever took: the highest stored, or one
    // deleted above it (the deletions of messages note theirs first), so
    // that an id is never handed out twice.
    qint64 highestLocalIdUsed();

    // --- conversations (chat info database) ---------------------------------
    int GetChatId(qint64 id, bool isGroup);
    // Every stored conversation's chat number, ascending.
    QList<int> GetAllChatIds();
    // Makes the conversation's row when it has none, committed before this
    // returns true, also inside an open page (see beginWritePage): callers
    // hand its chat number out at once.
    bool CreateChatInfo(qint64 id, const DbText& type, const DbText& extra);
    qint64 GetUserId(int chatId);
    bool UpdateChatInfo(qint64 id, const DbText& type, qint64 time);
    bool UpdateLastTimeChat(qint64 time, qint64 id, bool isGroup);
    bool UpdateMsgIdMention(int chatId, qint64 msgId);
    qint64 GetMsgIdMention(int chatId);
    bool DeleteChatId(qint64 id, bool isGroup);
    bool DeleteAllChatID();

    bool InsertPreview(int chatId, qint64 conversationId, qint64 senderId, qint64 thirdId, qint64 msgId,
                       int contentType, int isGroup, int status, const DbText& text, int holdsOwnMessage,
                       bool fromMe);
    // Row: chat id, conversation id, sender id, third id, message id (the
    // previewed message's local id), content type, group flag, status, text,
    // has-own-message flag, from-me flag; empty when absent. The has-own-message
    // flag (the table's column Stranger) is 0 only for a one-to-one
    // conversation that holds no message sent from this account (a stranger's
    // first messages), 1 for a group and for a conversation the account wrote
    // in: it is no friend flag. The from-me flag is 1 when the previewed
    // message is this account's.
    QStringList GetPreview(int chatId);
    bool UpdateStatusPreviewChat(int chatId, int status);
    // The preview's status becomes `status` when the preview names the
    // message `localId` and its status is lower (whether it was raised).
    bool RaisePreviewStatus(int chatId, qint64 localId, int status);
    bool UpdateHasFromMeChatPreview(int chatId, bool hasFromMe);
    bool DeletePreview(int chatId);
    bool DeleteAllPreview();

    QString GetUnread(qint64 id, int& count, bool isGroup);
    bool SaveUnread(qint64 id, int count, const DbText& msgIds, bool isGroup);

    // --- messages ------------------------------------------------------------
    bool InsertMessage(const MessageRow& row);
    bool InsertMessage(int contentType, int status, const QString& senderName, const QString& body, int itemStatus,
                       int isMine, int chatId, qint64 senderId, const QString& filePath, const QString& thumbnailPath,
                       int stickerId, qint64 time, int stickerCategory, qint64 msgId, qint64 localId, qint64 extraNumber,
                       qint64 actionId, const QString& link, const QString& mediaTitle, const QString& description,
                       qint64 cliMsgId, const QString& metadata, const QString& contentUrl, qint64 quoteCliMsgId,
                       int flags);
    // Many rows in one transaction: all or none.
    bool AddMessages(const QList<MessageRow>& rows);
    // A locally failed photo: the four texts go to Url, MediaTitle, Description
    // and ContentUrl; a metadata text given in the first of them is kept as metadata.
    bool AddMessages(int contentType, int status, const QString& senderName, const QString& body, int itemStatus,
                     int isMine, int chatId, qint64 senderId, const QString& filePath, const QString& thumbnailPath,
                     int stickerId, qint64 time, int stickerCategory, qint64 msgId, qint64 localId, qint64 extraNumber,
                     qint64 actionId, const QString& text1, const QString& text2, const QString& text3,
                     const QString& text4, qint64 cliMsgId, const QString& metadata);
    bool InsertInfoGroup(const QString& text, qint64 time, qint64 localId, int chatId);

    // Newest rows first, at most `count`; false, with no rows, when none could be
    // read or the read failed part-way.
    bool GetChatMessage(int chatId, int count, QList<QStringList>& rows);
    // Whether the conversation holds a row (`has`); false when it could not be read.
    bool HasChatMessages(int chatId, bool* has);
    // Rows next to an anchor, nearest first: older ones (below the anchor, and the
    // anchor itself when includeAnchor) or newer ones (above it).
    bool GetChatMessage(int chatId, int count, qint64 anchorLocalId, bool older, QList<QStringList>& rows,
                        bool includeAnchor);
    // Content type, file path, thumbnail path, chat id, server id; empty when absent.
    QStringList GetChatMessageWithLocalId(qint64 localId);
    // Content type, file path, thumbnail path; empty when absent.
    QStringList GetContentToDelete(qint64 localId);
    // Every non-empty file and thumbnail path of the conversation's messages of one type.
    QStringList GetFilePathToDelete(int contentType, int chatId);

    qint64 getLocalIdFromMsgId(qint64 msgId);
    qint64 getLocalIdFromMsgIdOrCliMsgId(qint64 msgId, qint64 cliMsgId);
    // Local id and chat id as decimal texts; empty when absent.
    QStringList getLocalIdChatIdFromMsgId(qint64 msgId);
    // The user's own row of the conversation sent under `cliMsgId` whose
    // answer never came (no server id): given `msgId` and settled sent (a
    // file's transfer state too; a higher status kept). Its local id, -1
    // when there is none.
    qint64 SettleOwnSendByClientId(int chatId, qint64 cliMsgId, qint64 msgId);
    // Whether the conversation stores an own row sent under `cliMsgId`.
    bool HasOwnRowOfClientId(int chatId, qint64 cliMsgId);
    // The messages whose quote names the client id: local id, chat id, metadata.
    QList<QStringList> GetQuotesOf(qint64 quotedCliMsgId);
    // Whether a stored message names the path as its file or thumbnail; true
    // also when that cannot be read.
    bool IsFileNamed(const QString& path);

    bool UpdateMessageStatus(qint64 localId, int status);
    // A sent message once its answer came: the status, server id, file path,
    // link, metadata and flags of `row` go to the row stored under its local
    // id with its content type. A status a receipt raised the row to (-2, -1)
    // is kept; a row deleted or recalled (content type 44) meanwhile is left
    // as it is.
    bool UpdateSentMessage(const MessageRow& row);
    // The user's own messages stored at status `from` (sends a previous run
    // did not finish) are set to `to`; the (local id, chat id) of each, in
    // local-id order.
    QList<QPair<qint64, int>> ReplaceOwnMessageStatus(int from, int to);
    // Receipts only raise: the row's status becomes `status` when it is lower
    // (whether it was raised).
    bool RaiseMessageStatus(qint64 localId, int status);
    // A one-to-one seen receipt: the user's own messages of the conversation
    // the service has (a server id) stored sent (-3) or delivered (-2) become
    // seen (-1); the local ids raised, in local-id order.
    QList<qint64> RaiseOwnMessagesToSeen(int chatId);
    // The send status of one of the user's own messages as its send or upload
    // stands (sending, sent, not sent); a row a receipt raised (-2, -1) keeps
    // its status.
    bool SetOwnSendStatus(qint64 localId, int status);
    // The user's own files stored sent, delivered or seen that the service
    // has no sign of having (no server id, and a transfer state that does not
    // say sent: an upload the service never answered, stored "sent" when it
    // began by earlier runs) are set not sent (-5); the (local id, chat id) of
    // each, in local-id order.
    QList<QPair<qint64, int>> FailOwnFilesNeverSent();
    // The user's own rows left sending (-4) that the service has (a server id,
    // or a file whose transfer state says sent: a run ended between the two
    // writes) are set sent (-3); the (local id, chat id) of each.
    QList<QPair<qint64, int>> SettleOwnSendsTheServiceHas();
    // The whole row of an answered send written over its stored row, only
    // while that row is there (a row deleted meanwhile stays deleted: `stored`
    // false, nothing written); a status a receipt raised the stored row to
    // (-2, -1) is kept unless the row says not sent. False when the write failed.
    bool ReplaceStoredMessage(const MessageRow& row, bool* stored);
    // The conversation of a chat number: its id and whether it is a group;
    // false when the number is unknown.
    bool GetChatTarget(int chatId, qint64& id, bool& isGroup);
    bool UpdateErrorCodeShareFile(qint64 localId, int status);
    // An empty URL or checksum leaves the stored one in place.
    bool UpdateShareFile(qint64 localId, int status, qint64 msgId, qint64 size, const QString& url,
                         const QString& checksum);
    // Sets one column of the message row whose key column equals the key value.
    // The key is "LocalId" or "MsgId", the column one of "Url", "FilePath",
    // "ThumbnailPath" and "Body"; any other name is refused and logged.
    bool UpdateUrlShareFile(qint64 keyValue, const QString& keyColumn, const QString& value, const QString& column);
    bool UpdateFileUrlPath(qint64 keyValue, const QString& keyColumn, const QString& value, const QString& column);
    bool UpdateVoiceDuration(qint64 localId, int durationMs);
    bool UpdateDuration(qint64 localId, int durationMs);
    bool UpdateFilePath(qint64 localId, const QString& path);
    bool UpdateThumbPath(qint64 localId, const QString& path);
    QString GetThumVideo(qint64 localId);
    bool UpdateMsgGif(qint64 localId, int status, qint64 msgId);
    bool UpdateMsgThumbLink(qint64 localId, const QString& link);
    bool UpdateMessageSubType(qint64 localId, int subType, const QString& link, const QString& path, qint64 size);
    // A recalled message keeps its ids and time; its content becomes a recall (44).
    bool UpdateUndoMsgContent(qint64 localId);
    bool UpdateChatContentUndo(qint64 localId);
    bool UpdateMetadataUndoMsgContent(const QList<qint64>& localIds, const QStringList& metadata);

    bool DeleteOneMessage(qint64 localId);
    bool DeleteAllMessageWithChatId(int chatId);
    bool DeleteAllMessageInTable();

    // Trimming: a conversation keeps its newest kKeepMessagesPerChat messages.
    static constexpr int kKeepMessagesPerChat = 5000;
    int GetTotalMsgDelete(int chatId);
    // The bound below which the `size` oldest messages lie; -1 when there are none.
    qint64 GetLocalIdToDelete(int chatId, int size);
    // File path and thumbnail path of every message below the bound.
    QList<QStringList> GetFilePathLessThanLocalId(int chatId, qint64 bound);
    bool DeleteMsgLessThanId(int chatId, qint64 bound);

    // Received messages whose unread count is not stored yet: marked as they
    // are stored in a page, cleared as the page's counts are, so that a
    // restart that meets one again counts it.
    bool markUncounted(qint64 msgId);
    bool isUncounted(qint64 msgId);
    bool clearUncounted(const QList<qint64>& msgIds);

    // Receipts of the user's own messages that came before their message was
    // known here (its send's answer not stored yet, or the message not given
    // yet), kept until the next start applies them to the rows that by then
    // hold their server ids: the cursor that brought them may be saved once
    // they are here. A row names a message (`msgId`) at a status, or a
    // partner's one-to-one seen (`partnerId`), which covers the messages
    // parked before it; rows read back in the order they came.
    bool ParkReceipt(qint64 msgId, int status);
    // A seen of `partnerId`: kept only while a message's receipt is parked.
    bool ParkSeenBy(qint64 partnerId);
    // Seq, MsgId, PartnerId, Status of every row, oldest first.
    QList<QStringList> GetParkedReceipts();
    bool DropParkedReceipt(qint64 seq);
    // Keeps the newest `keep` receipts of messages, and the seens that came
    // after the oldest of them.
    bool TrimParkedReceipts(int keep);

    // Server message ids seen, in arrival order.
    bool InsertMsgId(qint64 msgId);
    bool hasMsgId(qint64 msgId);
    int getCountMessageId();
    qint64 getLastIdInTableMessageId();
    // Keeps the entries whose position is above the bound.
    bool ReduceMessageIdSize(qint64 bound);

    QString GetListMemberSeen(qint64 msgId);
    QString GetListMemberAck(qint64 msgId);

    // --- contacts, profiles and mutes (contact database) ---------------------
    bool InsertOrUpdateProfile(const _base_contact& contact, int dbUserType);
    bool InsertOrUpdateContactList(const QList<_base_contact>& contacts);
    bool GetContact(qint64 userId, _base_contact& out);
    bool UpdateFriend(qint64 userId, int dbUserType);
    // The column must be a contact column other than the key; anything else is refused and logged.
    bool UpdateContactParam(qint64 userId, const QString& value, const QString& column);
    bool UpdateContactParam(qint64 userId, int value, const QString& column);
    bool UpdateAvatarLink(qint64 userId, const QString& link);
    bool UpdateAvatarPath(qint64 userId, const QString& path);
    bool UpdateDisplayName(qint64 userId, const QString& name);
    bool UpdateCoverLink(qint64 userId, const DbText& link);
    bool UpdateCoverPath(qint64 userId, const DbText& path);
    // removeRow false: only the friendship is dropped; true: the contact row goes.
    bool DeleteContact(qint64 userId, bool removeRow);
    bool AddFaceContact(qint64 userId, const QString& name, const QString& avatar);
    bool UpdateFaceFriendParam(qint64 userId, const QString& value, const QString& column);
    // Name, avatar link, avatar path; empty when absent.
    QStringList GetFaceContact(qint64 userId);

    bool UpdateMuteConver(qint64 id, bool isGroup, qint64 duration, qint64 startTime, qint64 endTime);
    bool DeleteMuteConver(qint64 id, bool isGroup);
    QList<_mute_conver> GetAllMuteConver();

    // --- groups (group database) ---------------------------------------------
    // Inserts or refreshes a group; empty avatar texts keep the stored ones.
    bool AddNewGroup(qint64 groupId, qint64 creatorId, const QString& members, const QString& name,
                     const QString& avatarLink, const QString& avatarPath);
    bool DeleteGroup(qint64 groupId);
    // Renames the group of a chat number.
    bool UpdateNameInfo(int chatId, const QString& name);
    bool UpdateGroupAvatarLocal(qint64 groupId, const QString& path);
    bool UpdateGroupDeleted(qint64 groupId);
    bool isGroupDeleted(qint64 groupId);
    QString GetGroupName(qint64 groupId);
    QString GetListMember(qint64 groupId);
    QString GetGroupAvatarPath(qint64 groupId);
    // Four lists of equal length, stored as parallel columns (replacing the old ones).
    bool InsertAvatarGroupDefault(const QStringList& l1, const QStringList& l2, const QStringList& l3,
                                  const QStringList& l4);
    bool GetListAvatarGroupDefault(QStringList& l1, QStringList& l2, QStringList& l3, QStringList& l4,
                                   QList<int>& ids);

    // --- stickers (settings database) ----------------------------------------
    bool NewStickerCat(int categoryId, int totalImage, const QString& iconPath, const QString& previewPath,
                       const QString& thumbPath, const QString& folder, const QString& name, int status,
                       const QString& source, int group);
    bool UpdateListStickerId(int categoryId, const QString& list, int detailType, int packageType);
    bool UpdateStickerType(int categoryId, int type);
    // Row: id, total, icon, preview, thumbnail, folder, name, status, source, group,
    // sticker list, detail type, package type; empty when absent.
    QStringList GetStickerCat(int categoryId);
    // Forgets the downloaded stickers of a category, keeping the category.
    bool DeleteStickerCat(int categoryId);
    bool DeleteFullStickerCat(int categoryId);
    bool InsertStickerClicked(const QString& path, int clicks, int categoryId, qint64 time);
    // Rows: sticker path, clicks; most clicked first, then most recent.
    QList<QStringList> GetListStickerMostUsed();
    bool DeleteStickerMostUsed(int categoryId);
    bool UpdateStickerOdrer(const QString& order);
    bool SaveFolderDownload(const QString& path);
    bool SaveScreenShotShortCut(const QString& shortcut);
    bool SaveStatusSelectFolder(int status);

    // --- GIFs (settings database) --------------------------------------------
    bool InsertNewGifCate(int categoryId, const QString& name, int type);
    bool InsertNewGifOrigLink(const QString& gifId, const QString& origLink, const QString& thumbLink, int categoryId);
    bool DelGifInvalid(int categoryId, const QString& gifId);
    bool UpdateGifClicked(int categoryId, const QString& gifId, const QString& url, const QString& hdUrl, int clicks,
                          qint64 lastUse);
    bool DeleteGifIdMostUsed(const QString& gifId);
    // Rows: category id, name, type.
    bool GetAllGifCate(QList<QStringList>& rows);
    // Rows: category id, GIF id, original link, thumbnail link.
    bool GetAllGifOrigLink(QList<QStringList>& rows);
    // Rows: category id, GIF id, url, clicks, HD url, last use; most recent first.
    bool GetAllGifMostUsed(QList<QStringList>& rows);

    // --- queued queries -------------------------------------------------------
    // `database` is a file name such as "mivu_settings.db"; table and column names
    // must belong to it, anything else is refused and logged.
    bool runUpdate(const QString& database, const QString& table, const QList<_mivu_data>& set,
                   const QList<_mivu_data>& where);
    bool runDelete(const QString& database, const QString& table, const QList<_mivu_data>& where);

    DbUtils(const DbUtils&) = delete;
    DbUtils& operator=(const DbUtils&) = delete;

private:
    DbUtils();
    ~DbUtils();
    struct State;
    std::unique_ptr<State> d;
    mvdb::Connection* conn(Db db);
    void closeAll();
    static void pageStep(const char* step);
    // Writes the conversation times held back while a page was open.
    void writePageChatTimes(mvdb::Connection& c);
    bool updateMessageColumn(qint64 localId, const char* column, const mvdb::Arg& value);
    bool updateContactColumn(qint64 userId, const char* column, const mvdb::Arg& value);
    // One column by name: the key must be one of `keys`, the column one of
    // `columns` (any column that is not a key when empty).
    bool updateByName(const QString& table, const QString& keyColumn, qint64 key, const QString& column,
                      const QString& value, const QStringList& keys, const QStringList& columns = {});
    bool putSetting(const QString& title, const QString& value);
    // Notes the highest local id among the messages `where` selects before
    // they are deleted (see highestLocalIdUsed).
    void noteDeletedLocalIds(const char* where, std::initializer_list<mvdb::Arg> args);
};

} // namespace mivu
