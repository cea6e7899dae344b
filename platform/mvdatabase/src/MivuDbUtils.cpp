/*
 * Gives callers two ways into the shared DbUtils object. Direct calls run on the calling thread
 * and hand back the bool they get from it, while the Async ones copy their input and pass through
 * later() to the database thread. Those copies let a caller change or drop its own objects as soon
 * as the call returns. A direct call does not wait for writes queued before it, so one made right
 * after an Async call can reach the database first. Async calls return nothing, and an exception
 * thrown in their work ends up in the log instead of with the caller.
 */
#include "mvdatabase/MivuDbUtils.h"
#include "mvdatabase/MivuDatabaseThread.h"

#include <functional>

namespace {
// Looked up at each use, inside the queued lambdas too when they run, so no pointer to the object
// is kept while a task waits in the queue.
mivu::DbUtils* db()
{
    return mivu::DbUtils::instance();
}

// Runs on the database thread, behind every task queued before it; at once
// when that thread is not started or has ended, so that nothing is left
// waiting in a queue nobody drains.
void later(std::function<void()> fn)
{
    // Whatever fn does is guarded by runTask, which catches and logs exceptions. When runOrQueue
    // carries the task out at once, it does so on the calling thread with the recursive gate_
    // held: the caller waits for the database work, and so do pushes from other threads.
    MivuDatabaseThread::instance()->runOrQueue(mivu::mt::Ptr(new mivu::mt::FunctionTask(std::move(fn))));
}

// Shared by both list overloads. The pointers are read only before this returns and are not
// deleted here, unlike the single contact in InsertOrUpdateProfileAsync. Whatever T holds beyond
// _base_contact is not carried over to the database call.
template <typename T>
void contactList(const QList<T*>& contacts)
{
    QList<_base_contact> copies;
    copies.reserve(contacts.size());
    // Null entries are skipped, so a list of three with one null in it is written as two contacts.
    for (const T* c : contacts)
        if (c)
            copies.append(*c);
    // An empty list, or one holding nothing but nulls, queues no task. The lambda captures the
    // copies by value because it may run long after this frame is gone. The whole list travels as
    // one task, so no other queued task runs between its contacts.
    if (!copies.isEmpty())
        later([copies] { db()->InsertOrUpdateContactList(copies); });
}
} // namespace

bool MivuDbUtils::InsertMessage(const MessageRow& row)
{
    return db()->InsertMessage(row);
}

bool MivuDbUtils::InsertMessage(int contentType, int status, const QString& senderName, const QString& body,
                                int itemStatus, int isMine, int chatId, qint64 senderId, const QString& filePath,
                                const QString& thumbnailPath, int stickerId, qint64 time, int stickerCategory,
                                qint64 msgId, qint64 localId, qint64 extraNumber, qint64 actionId, const QString& link,
                                const QString& mediaTitle, const QString& description, qint64 cliMsgId,
                                const QString& metadata, const QString& contentUrl, qint64 quoteCliMsgId, int flags)
{
    // Arguments are matched by position and many neighbours share a type or convert silently, such
    // as msgId, localId, extraNumber and actionId. A swap here would still compile and put values
    // in the wrong columns, so keep this order equal to the parameter list.
    return db()->InsertMessage(contentType, status, senderName, body, itemStatus, isMine, chatId, senderId, filePath,
                               thumbnailPath, stickerId, time, stickerCategory, msgId, localId, extraNumber, actionId,
                               link, mediaTitle, description, cliMsgId, metadata, contentUrl, quoteCliMsgId, flags);
}

bool MivuDbUtils::InsertMsgId(qint64 msgId) { return db()->InsertMsgId(msgId); }
bool MivuDbUtils::InsertInfoGroup(const QString& text, qint64 time, qint64 localId, int chatId)
{
    return db()->InsertInfoGroup(text, time, localId, chatId);
}
bool MivuDbUtils::UpdateMessageStatus(qint64 localId, int status) { return db()->UpdateMessageStatus(localId, status); }
bool MivuDbUtils::UpdateStatusPreviewChat(int chatId, int status) { return db()->UpdateStatusPreviewChat(chatId, status); }
bool MivuDbUtils::UpdateHasFromMeChatPreview(int chatId, bool hasFromMe)
{
    return db()->UpdateHasFromMeChatPreview(chatId, hasFromMe);
}
// The time comes before the id and both are qint64, so the compiler does not notice when a caller
// swaps them.
bool MivuDbUtils::UpdateLastTimeChat(qint64 time, qint64 id, bool isGroup)
{
    return db()->UpdateLastTimeChat(time, id, isGroup);
}
// The first pair, keyValue and keyColumn, runs value then column, and so does the second. The
// three QString arguments can be mixed up without a compile error.
bool MivuDbUtils::UpdateUrlShareFile(qint64 keyValue, const QString& keyColumn, const QString& value,
                                     const QString& column)
{
    return db()->UpdateUrlShareFile(keyValue, keyColumn, value, column);
}
bool MivuDbUtils::UpdateFileUrlPath(qint64 keyValue, const QString& keyColumn, const QString& value,
                                    const QString& column)
{
    return db()->UpdateFileUrlPath(keyValue, keyColumn, value, column);
}
bool MivuDbUtils::UpdateErrorCodeShareFile(qint64 localId, int status)
{
    return db()->UpdateErrorCodeShareFile(localId, status);
}
bool MivuDbUtils::UpdateShareFile(qint64 localId, int status, qint64 msgId, qint64 size, const QString& url,
                                  const QString& checksum)
{
    return db()->UpdateShareFile(localId, status, msgId, size, url, checksum);
}
bool MivuDbUtils::UpdateVoiceDuration(qint64 localId, int durationMs) { return db()->UpdateVoiceDuration(localId, durationMs); }
bool MivuDbUtils::UpdateMsgGif(qint64 localId, int status, qint64 msgId) { return db()->UpdateMsgGif(localId, status, msgId); }
bool MivuDbUtils::UpdateMsgThumbLink(qint64 localId, const QString& link) { return db()->UpdateMsgThumbLink(localId, link); }
bool MivuDbUtils::UpdateMessageSubType(qint64 localId, int subType, const QString& link, const QString& path,
                                       qint64 size)
{
    return db()->UpdateMessageSubType(localId, subType, link, path, size);
}
bool MivuDbUtils::UpdateUndoMsgContent(qint64 localId) { return db()->UpdateUndoMsgContent(localId); }
bool MivuDbUtils::UpdateMetadataUndoMsgContent(const QList<qint64>& localIds, const QStringList& metadata)
{
    return db()->UpdateMetadataUndoMsgContent(localIds, metadata);
}
bool MivuDbUtils::DeleteChatId(qint64 id, bool isGroup) { return db()->DeleteChatId(id, isGroup); }

bool MivuDbUtils::UpdateSetting(const mivu::DbText& title, const mivu::DbText& value)
{
    return db()->UpdateSetting(title, value);
}
bool MivuDbUtils::SaveFolderDownload(const QString& path) { return db()->SaveFolderDownload(path); }
bool MivuDbUtils::SaveScreenShotShortCut(const QString& shortcut) { return db()->SaveScreenShotShortCut(shortcut); }
bool MivuDbUtils::SaveStatusSelectFolder(int status) { return db()->SaveStatusSelectFolder(status); }
bool MivuDbUtils::UpdateStickerOdrer(const QString& order) { return db()->UpdateStickerOdrer(order); }
bool MivuDbUtils::UpdateStickerType(int categoryId, int type) { return db()->UpdateStickerType(categoryId, type); }
bool MivuDbUtils::DeleteGifIdMostUsed(const QString& gifId) { return db()->DeleteGifIdMostUsed(gifId); }

bool MivuDbUtils::UpdateFriend(qint64 userId, int dbUserType) { return db()->UpdateFriend(userId, dbUserType); }
bool MivuDbUtils::UpdateContactParam(qint64 userId, const QString& value, const QString& column)
{
    return db()->UpdateContactParam(userId, value, column);
}
// The static type of value picks the overload: an int comes here, a QString goes to the text
// version above.
bool MivuDbUtils::UpdateContactParam(qint64 userId, int value, const QString& column)
{
    return db()->UpdateContactParam(userId, value, column);
}
bool MivuDbUtils::UpdateAvatarLink(qint64 userId, const QString& link) { return db()->UpdateAvatarLink(userId, link); }
bool MivuDbUtils::UpdateAvatarPath(qint64 userId, const QString& path) { return db()->UpdateAvatarPath(userId, path); }
bool MivuDbUtils::UpdateDisplayName(qint64 userId, const QString& name) { return db()->UpdateDisplayName(userId, name); }
bool MivuDbUtils::UpdateFaceFriendParam(qint64 userId, const QString& value, const QString& column)
{
    return db()->UpdateFaceFriendParam(userId, value, column);
}
bool MivuDbUtils::UpdateGroupDeleted(qint64 groupId) { return db()->UpdateGroupDeleted(groupId); }

// Takes ownership of contact, which must have been allocated with new; the caller must not use or
// delete it afterwards. Null is accepted and queues nothing.
void MivuDbUtils::InsertOrUpdateProfileAsync(_base_contact* contact, int dbUserType)
{
    if (!contact)
        return;
    // The copy has to be made before the delete, and the task works on the copy alone, so the
    // object's lifetime does not depend on when the queue gets to it.
    const _base_contact copy = *contact;
    delete contact;
    // dbUserType is passed beside the copy, whose own dbUserType field is left as the caller set
    // it, so the two can differ. In the overload below they are equal.
    later([copy, dbUserType] { db()->InsertOrUpdateProfile(copy, dbUserType); });
}

void MivuDbUtils::InsertOrUpdateProfileAsync(qint64 userId, const QString& userName, const QString& displayName,
                                             const QString& mivuName, const QString& avatar, const QString& cover,
                                             const QString& feed, const QString& birthday, int gender,
                                             int dbUserType, int blockType, const QString& status)
{
    // Filled by field name, since seven of the text parameters follow each other and could be
    // confused by position. Fields not assigned here keep what a new _base_contact starts with.
    _base_contact c;
    c.userId = userId;
    c.userName = userName;
    c.displayName = displayName;
    c.mivuName = mivuName;
    c.avatar = avatar;
    c.cover = cover;
    c.feed = feed;
    c.birthday = birthday;
    c.gender = gender;
    c.dbUserType = dbUserType;
    c.blockType = blockType;
    c.status = status;
    later([c, dbUserType] { db()->InsertOrUpdateProfile(c, dbUserType); });
}

void MivuDbUtils::InsertOrUpdateContactListAsync(QList<_friend*> contacts)
{
    contactList(contacts);
}

void MivuDbUtils::InsertOrUpdateContactListAsync(QList<_not_friend*> contacts)
{
    contactList(contacts);
}
