/*
 * Lets callers write messages, settings, stickers, contacts and groups without holding an object,
 * since every function is static and the class keeps no state. Functions returning bool hand their
 * outcome back to the caller; the void ones at the end pass the write to the database thread and
 * report nothing. A queued write may still be waiting when a later bool call runs, so code that
 * needs the row must not assume it is there yet.
 */
#pragma once
// Static entry points of the database layer; each works on mivu::DbUtils::instance().
#include "mvdatabase/DbUtils.h"

class MivuDbUtils {
public:
    // Messages
    static bool InsertMessage(const MessageRow& row);
    // Int and qint64 convert to each other silently, so arguments in the wrong order still
    // compile; check each position, above all the run itemStatus, isMine, chatId, senderId.
    static bool InsertMessage(int contentType, int status, const QString& senderName, const QString& body,
                              int itemStatus, int isMine, int chatId, qint64 senderId, const QString& filePath,
                              const QString& thumbnailPath, int stickerId, qint64 time, int stickerCategory,
                              qint64 msgId, qint64 localId, qint64 extraNumber, qint64 actionId, const QString& link,
                              const QString& mediaTitle, const QString& description, qint64 cliMsgId,
                              const QString& metadata, const QString& contentUrl, qint64 quoteCliMsgId, int flags);
    static bool InsertMsgId(qint64 msgId);
    static bool InsertInfoGroup(const QString& text, qint64 time, qint64 localId, int chatId);
    static bool UpdateMessageStatus(qint64 localId, int status);
    // chatId is an int here, while UpdateLastTimeChat and DeleteChatId take a qint64 id with
    // isGroup; a wider id is cut to its low 32 bits, so 4294967297 would arrive as 1.
    static bool UpdateStatusPreviewChat(int chatId, int status);
    static bool UpdateHasFromMeChatPreview(int chatId, bool hasFromMe);
    static bool UpdateLastTimeChat(qint64 time, qint64 id, bool isGroup);
    // The key's value comes before its column, and the new text before its column; the last three
    // are all QString, so a swap compiles.
    static bool UpdateUrlShareFile(qint64 keyValue, const QString& keyColumn, const QString& value,
                                   const QString& column);
    static bool UpdateFileUrlPath(qint64 keyValue, const QString& keyColumn, const QString& value,
                                  const QString& column);
    static bool UpdateErrorCodeShareFile(qint64 localId, int status);
    // msgId and size are neighbours of one type, as are url and checksum, so the compiler won't
    // catch an exchange.
    static bool UpdateShareFile(qint64 localId, int status, qint64 msgId, qint64 size, const QString& url,
                                const QString& checksum);
    // Takes milliseconds: two and a half seconds is 2500.
    static bool UpdateVoiceDuration(qint64 localId, int durationMs);
    static bool UpdateMsgGif(qint64 localId, int status, qint64 msgId);
    static bool UpdateMsgThumbLink(qint64 localId, const QString& link);
    static bool UpdateMessageSubType(qint64 localId, int subType, const QString& link, const QString& path,
                                     qint64 size);
    static bool UpdateUndoMsgContent(qint64 localId);
    // Nothing in the types ties the lengths of the two lists together.
    static bool UpdateMetadataUndoMsgContent(const QList<qint64>& localIds, const QStringList& metadata);
    static bool DeleteChatId(qint64 id, bool isGroup);

    // Settings
    static bool UpdateSetting(const mivu::DbText& title, const mivu::DbText& value);
    static bool SaveFolderDownload(const QString& path);
    static bool SaveScreenShotShortCut(const QString& shortcut);
    static bool SaveStatusSelectFolder(int status);
    static bool UpdateStickerOdrer(const QString& order);

    // Stickers and GIFs
    static bool UpdateStickerType(int categoryId, int type);
    static bool DeleteGifIdMostUsed(const QString& gifId);

    // Contacts and groups
    static bool UpdateFriend(qint64 userId, int dbUserType);
    static bool UpdateContactParam(qint64 userId, const QString& value, const QString& column);
    // Chosen for integer arguments; a qint64 passed here is narrowed to int.
    static bool UpdateContactParam(qint64 userId, int value, const QString& column);
    static bool UpdateAvatarLink(qint64 userId, const QString& link);
    static bool UpdateAvatarPath(qint64 userId, const QString& path);
    static bool UpdateDisplayName(qint64 userId, const QString& name);
    static bool UpdateFaceFriendParam(qint64 userId, const QString& value, const QString& column);
    static bool UpdateGroupDeleted(qint64 groupId);

    // Asynchronous writes on MivuDatabaseThread. The values are copied before the
    // call returns; the record handed over is deleted at once, list records stay
    // the caller's. When the thread is not running the write happens at once.
    static void InsertOrUpdateProfileAsync(_base_contact* contact, int dbUserType);
    // Takes plain values, so no record changes hands and nothing of the caller's is deleted.
    static void InsertOrUpdateProfileAsync(qint64 userId, const QString& userName, const QString& displayName,
                                           const QString& mivuName, const QString& avatar, const QString& cover,
                                           const QString& feed, const QString& birthday, int gender,
                                           int dbUserType, int blockType, const QString& status);
    // The list parameter copies only pointers, so the records must stay alive until the call
    // returns. A bare {} is ambiguous between the two overloads; name the list type.
    static void InsertOrUpdateContactListAsync(QList<_friend*> contacts);
    static void InsertOrUpdateContactListAsync(QList<_not_friend*> contacts);
};
