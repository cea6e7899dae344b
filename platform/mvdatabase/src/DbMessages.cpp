// Message rows, server message ids and the trimming of old messages.
#include "mvdatabase/DbUtils.h"

#include "Connection.h"
#include "DbLog.h"
#include "Schema.h"

namespace mivu {
using mvdb::Arg;
using mvdb::Args;
using mvdb::Connection;
using mvdb::logError;
using mvdb::Rows;

namespace {
// A new row is a plain insert: unlike a replace, it needs no statement
// journal, whose every page SQLCipher encrypts. A row whose local id is taken
// already (a message delivered again) is replaced, as before.
#define MVDB_INSERT_COLUMNS                                                                                      \
    " INTO Message(ContentType, Status, SenderName, Body, ItemStatus, IsMine, ChatId, SenderId,"                   \
    " FilePath, ThumbnailPath, StickerId, Time, StickerCat, MsgId, LocalId, ExtraNumber, ActionId, Url, MediaTitle," \
    " Description, CliMsgId, Metadata, ContentUrl, QuoteCliMsgId, Flags)"                                          \
    " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);"
// Fails with a conflict when a unique key is taken. Both statements share one column list, so the
// same 25 arguments fit either of them.
const char* const kInsertNew = "INSERT" MVDB_INSERT_COLUMNS;
// A replace removes the old row whole. SubType, SubLink, SubPath and SubSize are not in the column
// list, so they fall back to their defaults and a value set by UpdateMessageSubType is lost.
const char* const kInsert = "INSERT OR REPLACE" MVDB_INSERT_COLUMNS;

// The positional row of MessageColumn.
#define MVDB_ROW_COLUMNS                                                                                         \
    "SELECT ContentType, SenderName, Body, SenderId, FilePath, ThumbnailPath, StickerId, Time, StickerCat, Status," \
    " MsgId, LocalId, ExtraNumber, Url, ItemStatus, IsMine, MediaTitle, Description, ActionId, CliMsgId, Metadata," \
    " ContentUrl, QuoteCliMsgId, Flags, ChatId, SubType, SubLink, SubPath, SubSize FROM Message "

bool insertRow(Connection& c, const MessageRow& m)
{
    // The order is that of MVDB_INSERT_COLUMNS, and link goes into the Url column. A new column
    // needs a place in the macro, one more placeholder, an entry here and a higher count.
    const Arg args[25] = {m.contentType, m.status,     m.senderName,  m.body,        m.itemStatus,
                          m.isMine,      m.chatId,     m.senderId,    m.filePath,    m.thumbnailPath,
                          m.stickerId,   m.time,       m.stickerCategory, m.msgId,   m.localId,
                          m.extraNumber, m.actionId,   m.link,        m.mediaTitle,  m.description,
                          m.cliMsgId,    m.metadata,   m.contentUrl,  m.quoteCliMsgId, m.flags};
    // Only a conflict leads to the replacing insert. Any other failure is reported at once, since
    // a second attempt would not cure it.
    switch (c.attempt(kInsertNew, args, 25)) {
    case Connection::Outcome::Done:
        return true;
    case Connection::Outcome::Conflict:
        return c.run(kInsert, args, 25);
    case Connection::Outcome::Failed:
        break;
    }
    return false;
}

// A recalled message (content type 44) keeps no file, link or path: a
// download that ends after the recall does not write one into its row again.
std::string keepsRecallEmpty(const QString& table, const QString& column)
{
    // The returned text is appended to the WHERE clause of an UPDATE. A recalled row then no
    // longer matches, so the write changes nothing and the caller still gets true.
    static const QStringList kFileColumns = {QStringLiteral("FilePath"), QStringLiteral("ThumbnailPath"),
                                             QStringLiteral("Url")};
    return table == QLatin1String("Message") && kFileColumns.contains(column) ? " AND ContentType<>44"
                                                                                : "";
}
} // namespace

bool DbUtils::InsertMessage(const MessageRow& row)
{
    Connection* c = conn(Messages);
    return c && insertRow(*c, row);
}

bool DbUtils::InsertMessage(int contentType, int status, const QString& senderName, const QString& body,
                            int itemStatus, int isMine, int chatId, qint64 senderId, const QString& filePath,
                            const QString& thumbnailPath, int stickerId, qint64 time, int stickerCategory,
                            qint64 msgId, qint64 localId, qint64 extraNumber, qint64 actionId, const QString& link,
                            const QString& mediaTitle, const QString& description, qint64 cliMsgId,
                            const QString& metadata, const QString& contentUrl, qint64 quoteCliMsgId, int flags)
{
    // MessageRow is filled by position, so its members must keep exactly this order. Several
    // neighbours have the same type, and the compiler would not notice if two of them were
    // swapped.
    return InsertMessage(MessageRow{contentType, status, senderName, body, itemStatus, isMine, chatId, senderId,
                                    filePath, thumbnailPath, stickerId, time, stickerCategory, msgId, localId,
                                    extraNumber, actionId, link, mediaTitle, description, cliMsgId, metadata,
                                    contentUrl, quoteCliMsgId, flags});
}

// One transaction covers the batch, which spares a commit per message. The first row that fails
// returns before commit().
bool DbUtils::AddMessages(const QList<MessageRow>& rows)
{
    Connection* c = conn(Messages);
    if (!c)
        return false;
    mvdb::Transaction t(*c);
    if (!t.ok())
        return false;
    for (const MessageRow& r : rows)
        if (!insertRow(*c, r))
            return false;
    return t.commit();
}

bool DbUtils::AddMessages(int contentType, int status, const QString& senderName, const QString& body, int itemStatus,
                          int isMine, int chatId, qint64 senderId, const QString& filePath,
                          const QString& thumbnailPath, int stickerId, qint64 time, int stickerCategory, qint64 msgId,
                          qint64 localId, qint64 extraNumber, qint64 actionId, const QString& text1,
                          const QString& text2, const QString& text3, const QString& text4, qint64 cliMsgId,
                          const QString& metadata)
{
    // The four texts go to link, mediaTitle, description and contentUrl. The fourth comes after
    // metadata because that is its place in MessageRow. This overload carries no quote and no
    // flags, so both are 0.
    MessageRow r{contentType, status, senderName, body, itemStatus, isMine, chatId, senderId, filePath,
                 thumbnailPath, stickerId, time, stickerCategory, msgId, localId, extraNumber, actionId, text1,
                 text2, text3, cliMsgId, metadata, text4, 0, 0};
    // One caller hands the photo's dimension metadata ("{...}") in the first text
    // instead of the last argument: it belongs in the metadata column either way.
    if (metadata.isEmpty() && text1.startsWith(QLatin1Char('{'))) {
        // The link is emptied as well, otherwise the JSON would also be stored as the message's
        // Url. A metadata argument that is not empty always wins and leaves text1 as the link.
        r.metadata = text1;
        r.link.clear();
    }
    return InsertMessage(r);
}

// Members not set here keep the defaults of MessageRow. The local id comes from the caller, and an
// id already in use replaces that message.
bool DbUtils::InsertInfoGroup(const QString& text, qint64 time, qint64 localId, int chatId)
{
    MessageRow r;
    r.contentType = 200;
    r.status = -100;
    r.body = text;
    r.time = time;
    r.localId = localId;
    r.chatId = chatId;
    return InsertMessage(r);
}

// Reads the newest count messages, newest first. False covers a failure as well as an empty
// conversation; HasChatMessages can tell these apart.
bool DbUtils::GetChatMessage(int chatId, int count, QList<QStringList>& rows)
{
    rows.clear();
    Connection* c = conn(Messages);
    if (!c || count <= 0)
        return false;
    if (!c->rows(MVDB_ROW_COLUMNS "WHERE ChatId=? ORDER BY LocalId DESC LIMIT ?;", {chatId, count}, &rows)) {
        rows.clear(); // rows read before the failure are not a page of the conversation
        return false;
    }
    return !rows.isEmpty();
}

// Reads one page next to an anchor message, starting with the row nearest to it. With local ids 1
// to 10, anchor 5 and count 3, older gives 4, 3, 2 and newer gives 6, 7, 8. With includeAnchor
// they become 5, 4, 3 and 5, 6, 7.
bool DbUtils::GetChatMessage(int chatId, int count, qint64 anchorLocalId, bool older, QList<QStringList>& rows,
                             bool includeAnchor)
{
    rows.clear();
    Connection* c = conn(Messages);
    if (!c || count <= 0)
        return false;
    // The newer page must sort ascending. Sorted descending, the LIMIT would take 10, 9, 8 in the
    // example above and leave a gap after the anchor.
    const char* sql;
    if (older)
        sql = includeAnchor ? MVDB_ROW_COLUMNS "WHERE ChatId=? AND LocalId<=? ORDER BY LocalId DESC LIMIT ?;"
                            : MVDB_ROW_COLUMNS "WHERE ChatId=? AND LocalId<? ORDER BY LocalId DESC LIMIT ?;";
    else
        sql = includeAnchor ? MVDB_ROW_COLUMNS "WHERE ChatId=? AND LocalId>=? ORDER BY LocalId ASC LIMIT ?;"
                            : MVDB_ROW_COLUMNS "WHERE ChatId=? AND LocalId>? ORDER BY LocalId ASC LIMIT ?;";
    if (!c->rows(sql, {chatId, anchorLocalId, count}, &rows)) {
        rows.clear();
        return false;
    }
    return !rows.isEmpty();
}

// The result says whether the read worked, and the answer itself goes to has, which may be null.
// EXISTS yields a row even for an empty chat, so a missing row can only mean a failure. After a
// failure *has is false.
bool DbUtils::HasChatMessages(int chatId, bool* has)
{
    Connection* c = conn(Messages);
    bool read = false;
    const qint64 n = c ? c->integer("SELECT EXISTS(SELECT 1 FROM Message WHERE ChatId=?);", {chatId}, 0, &read) : 0;
    if (has)
        *has = n != 0;
    return read;
}

// The order of the columns matters to GetContentToDelete, which takes the first three by position.
QStringList DbUtils::GetChatMessageWithLocalId(qint64 localId)
{
    Connection* c = conn(Messages);
    Rows r;
    if (!c || !c->rows("SELECT ContentType, FilePath, ThumbnailPath, ChatId, MsgId FROM Message WHERE LocalId=?;",
                       {localId}, &r, 1) ||
        r.isEmpty())
        return {};
    return r.first();
}

QStringList DbUtils::GetContentToDelete(qint64 localId)
{
    // An unknown message gives an empty row, and mid() of an empty list is empty again, so no
    // separate check is needed.
    QStringList row = GetChatMessageWithLocalId(localId);
    return row.mid(0, 3);
}

// Files and thumbnails come back in one flat list without the empty entries, so a position in it
// does not tell which message a path belongs to.
QStringList DbUtils::GetFilePathToDelete(int contentType, int chatId)
{
    Connection* c = conn(Messages);
    Rows r;
    QStringList paths;
    if (!c || !c->rows("SELECT FilePath, ThumbnailPath FROM Message WHERE ChatId=? AND ContentType=? ORDER BY LocalId;",
                       {chatId, contentType}, &r))
        return paths;
    for (const QStringList& row : r)
        for (const QString& p : row)
            if (!p.isEmpty())
                paths.append(p);
    return paths;
}

// Rows without a server id hold no positive MsgId, so looking for 0 would return some unrelated
// unsent message. If several rows share the id, the lowest local id is returned; -1 means none.
qint64 DbUtils::getLocalIdFromMsgId(qint64 msgId)
{
    Connection* c = conn(Messages);
    if (!c || msgId <= 0)
        return -1;
    return c->integer("SELECT LocalId FROM Message WHERE MsgId=? ORDER BY LocalId LIMIT 1;", {msgId}, -1);
}

// The server id is tried first, and the client id only when that finds nothing. With msgId 0 and
// cliMsgId 123 the first lookup gives -1 at once and the second decides.
qint64 DbUtils::getLocalIdFromMsgIdOrCliMsgId(qint64 msgId, qint64 cliMsgId)
{
    qint64 id = getLocalIdFromMsgId(msgId);
    Connection* c = conn(Messages);
    if (id < 0 && c && cliMsgId > 0)
        id = c->integer("SELECT LocalId FROM Message WHERE CliMsgId=? ORDER BY LocalId LIMIT 1;", {cliMsgId}, -1);
    return id;
}

QStringList DbUtils::getLocalIdChatIdFromMsgId(qint64 msgId)
{
    Connection* c = conn(Messages);
    Rows r;
    if (!c || msgId <= 0 ||
        !c->rows("SELECT LocalId, ChatId FROM Message WHERE MsgId=? ORDER BY LocalId LIMIT 1;", {msgId}, &r, 1) ||
        r.isEmpty())
        return {};
    return r.first();
}

// An id of 0 is turned away because messages that quote nothing store 0 in QuoteCliMsgId, and all
// of these would match.
QList<QStringList> DbUtils::GetQuotesOf(qint64 quotedCliMsgId)
{
    Connection* c = conn(Messages);
    Rows r;
    if (!c || quotedCliMsgId <= 0 ||
        !c->rows("SELECT LocalId, ChatId, Metadata FROM Message WHERE QuoteCliMsgId=? ORDER BY LocalId;",
                 {quotedCliMsgId}, &r))
        return {};
    return r;
}

// ?1 is used in both halves, so a single argument fills them. The tests against '' look redundant
// after the check for an empty path, but SQLite uses a partial index only when the WHERE clause
// implies the condition of that index.
bool DbUtils::IsFileNamed(const QString& path)
{
    Connection* c = conn(Messages);
    Rows r;
    if (path.isEmpty())
        return false;
    // Unknown (no database, a failed read) counts as named: a file is kept
    // rather than taken from a row that may still show it.
    // Each half reads its own partial index.
    if (!c || !c->rows("SELECT 1 FROM Message WHERE FilePath=?1 AND FilePath<>''"
                       " UNION ALL SELECT 1 FROM Message WHERE ThumbnailPath=?1 AND ThumbnailPath<>'' LIMIT 1;",
                       {path}, &r, 1))
        return true;
    return !r.isEmpty();
}

// The column is joined into the SQL text and must be a literal from the code. True tells that the
// statement ran, not that a message was changed.
bool DbUtils::updateMessageColumn(qint64 localId, const char* column, const Arg& value)
{
    Connection* c = conn(Messages);
    return c && c->run(std::string("UPDATE Message SET ") + column + "=? WHERE LocalId=?" +
                           keepsRecallEmpty(QStringLiteral("Message"), QLatin1String(column)) + ";",
                       {value, localId});
}

namespace {
// The rows `where` (a WHERE clause) selects, as (local id, chat id) in
// local-id order, then `set` (a SET clause) applied to the same rows, under
// one lock: empty when either fails.
QList<QPair<qint64, int>> changeRows(Connection* c, const std::string& where, Args args, const std::string& set)
{
    // The SELECT must come first: most updates change the very status that the WHERE clause tests,
    // so the rows could not be found afterwards. The same args are bound to both statements, so
    // the set text must not contain placeholders; callers write their numbers into it as text.
    QList<QPair<qint64, int>> out;
    if (!c)
        return out;
    // Without the lock a row could start to match between the two statements and be changed
    // without being reported.
    std::lock_guard<std::recursive_mutex> g(c->mutex());
    Rows r;
    if (!c->rows("SELECT LocalId, ChatId FROM Message" + where + " ORDER BY LocalId;", args, &r))
        return out;
    for (const QStringList& row : r)
        out.append(qMakePair(row.value(0).toLongLong(), row.value(1).toInt()));
    // If the update fails the list is emptied, so the caller does not announce changes that are
    // not in the database.
    if (!out.isEmpty() && !c->run("UPDATE Message SET " + set + where + ";", args))
        out.clear();
    return out;
}
} // namespace

QList<QPair<qint64, int>> DbUtils::ReplaceOwnMessageStatus(int from, int to)
{
    return changeRows(conn(Messages), " WHERE IsMine=1 AND Status=?", {from}, "Status=" + std::to_string(to));
}

// True only when the row really moved up. A stored -3 goes to -2, but a stored -1 stays when -2
// arrives late, because -1 is not below -2, and the result is then false.
bool DbUtils::RaiseMessageStatus(qint64 localId, int status)
{
    Connection* c = conn(Messages);
    int changed = 0;
    return c && c->run("UPDATE Message SET Status=? WHERE LocalId=? AND Status<?;",
                       {status, localId, status}, &changed) &&
           changed > 0;
}

QList<qint64> DbUtils::RaiseOwnMessagesToSeen(int chatId)
{
    // Only what the service has (a server id): a row that says sent without
    // one was never taken by it, whatever its status column holds.
    QList<qint64> out;
    // Only -3 and -2 are raised. Rows already at -1 are left out of the result, so a repeated
    // receipt reports nothing new. The chat id of each pair is dropped because the caller supplied
    // it.
    for (const auto& row :
         changeRows(conn(Messages), " WHERE ChatId=? AND IsMine=1 AND Status IN (-3,-2) AND MsgId>0", {chatId}, "Status=-1"))
        out.append(row.first);
    return out;
}

// The outcome of a send may arrive after a receipt for the same message. A row at -2 or -1 is
// therefore left alone, and the call still returns true.
bool DbUtils::SetOwnSendStatus(qint64 localId, int status)
{
    Connection* c = conn(Messages);
    return c && c->run("UPDATE Message SET Status=? WHERE LocalId=? AND IsMine=1 AND Status NOT IN (-2,-1);",
                       {status, localId});
}

// An own row the service has: a server id, or a file whose transfer state
// says it went up (sent -10, or a copy of it on the service -6, -7).
#define MVDB_SERVICE_HAS_OWN " (IFNULL(MsgId,0)>0 OR (ContentType=201 AND IFNULL(ItemStatus,0) IN (-10,-7,-6)))"

// The IFNULL calls in the macro matter here: NOT over a NULL is NULL again, and a file row without
// a MsgId would silently be skipped. A file with MsgId NULL and ItemStatus 0 goes to -5, while one
// with ItemStatus -10 keeps its status.
QList<QPair<qint64, int>> DbUtils::FailOwnFilesNeverSent()
{
    return changeRows(conn(Messages),
                      " WHERE IsMine=1 AND ContentType=201 AND Status IN (-3,-2,-1) AND NOT" MVDB_SERVICE_HAS_OWN, {},
                      "Status=-5");
}

// The counterpart of FailOwnFilesNeverSent: here the condition must hold. A message of any type
// with a server id goes from -4 to -3; a file can also qualify by its transfer state alone.
QList<QPair<qint64, int>> DbUtils::SettleOwnSendsTheServiceHas()
{
    return changeRows(conn(Messages), " WHERE IsMine=1 AND Status=-4 AND" MVDB_SERVICE_HAS_OWN, {}, "Status=-3");
}

// Gives the waiting row its server id and returns its local id. If several rows match, all are
// updated and the lowest id is returned. -1 stands for no match, bad ids or a failure.
qint64 DbUtils::SettleOwnSendByClientId(int chatId, qint64 cliMsgId, qint64 msgId)
{
    Connection* c = conn(Messages);
    if (!c || cliMsgId <= 0 || msgId <= 0)
        return -1;
    // The test on MsgId keeps a server id that is already stored: a second confirmation matches
    // nothing and gives -1. MAX(Status,-3) lifts -4 or -5 to -3 but leaves -2 and -1 as they are.
    const std::string where = " WHERE ChatId=? AND IsMine=1 AND CliMsgId=? AND MsgId<=0";
    // Sent, a file's transfer state too; a status a receipt raised it to stays.
    const QList<QPair<qint64, int>> rows =
        changeRows(c, where, {chatId, cliMsgId},
                   "MsgId=" + std::to_string(msgId) + ", Status=MAX(Status,-3), "
                   "ItemStatus=CASE WHEN ContentType=201 THEN -10 ELSE ItemStatus END");
    return rows.isEmpty() ? -1 : rows.first().first;
}

// Unlike SettleOwnSendByClientId this also finds rows that already have a server id. After a -1
// from there, true here means that the message is stored nonetheless.
bool DbUtils::HasOwnRowOfClientId(int chatId, qint64 cliMsgId)
{
    Connection* c = conn(Messages);
    bool found = false;
    if (c && cliMsgId > 0)
        c->integer("SELECT 1 FROM Message WHERE ChatId=? AND IsMine=1 AND CliMsgId=? LIMIT 1;", {chatId, cliMsgId}, 0,
                   &found);
    return found;
}

// Writes the row only if its local id is still in the table, so a message deleted in the meantime
// does not come back. In that case the result is true and *stored stays false; false is kept for
// failures.
bool DbUtils::ReplaceStoredMessage(const MessageRow& row, bool* stored)
{
    if (stored)
        *stored = false;
    Connection* c = conn(Messages);
    if (!c)
        return false;
    // One transaction under the connection's lock: a deletion on another
    // thread comes wholly before the read or wholly after the write.
    mvdb::Transaction t(*c);
    if (!t.ok())
        return false;
    // A row that is not there reads as kNoRow, a read that failed as nothing.
    constexpr qint64 kNoRow = 1000;
    bool read = false;
    // The inner SELECT is wrapped in IFNULL so that the query always yields a row, and read is
    // then false only after an error. The 1000 in the text must stay equal to kNoRow and must not
    // be a real status.
    const qint64 status = c->integer("SELECT IFNULL((SELECT Status FROM Message WHERE LocalId=?), 1000);",
                                     {row.localId}, kNoRow, &read);
    if (!read)
        return false;
    if (status == kNoRow)
        return t.commit();
    // With -3 in the given row and -2 in the table, -2 is written. A given -5 is exempt and
    // replaces even a receipt.
    MessageRow written = row;
    // A receipt raised the row meanwhile (delivered -2, seen -1): the status
    // never goes back below it.
    if ((status == -2 || status == -1) && status > row.status && row.status != -5)
        written.status = int(status);
    if (!insertRow(*c, written) || !t.commit())
        return false;
    // Reported only after the commit, so a caller never takes a write for stored that did not
    // last.
    if (stored)
        *stored = true;
    return true;
}

// Writes the status without any condition, so it can also lower a row that a receipt raised.
// RaiseMessageStatus and SetOwnSendStatus are the guarded ways.
bool DbUtils::UpdateMessageStatus(qint64 localId, int status)
{
    return updateMessageColumn(localId, "Status", status);
}

// Touches just the columns listed here, so other changes made to the row during the send survive.
// The match on ContentType also covers a recall: the row then has type 44, no longer matches, and
// its path and link stay empty.
bool DbUtils::UpdateSentMessage(const MessageRow& row)
{
    Connection* c = conn(Messages);
    if (!c)
        return false;
    // A receipt may have raised the row meanwhile (delivered -2, seen -1):
    // the status never goes back below it.
    const Arg args[9] = {row.status, row.status,   row.msgId, row.filePath, row.link,
                         row.metadata, row.flags, row.localId, row.contentType};
    return c->run("UPDATE Message SET Status=CASE WHEN Status IN (-2,-1) AND Status>? THEN Status ELSE ? END,"
                  " MsgId=?, FilePath=?, Url=?, Metadata=?, Flags=? WHERE LocalId=? AND ContentType=?;",
                  args, 9);
}

// This is the transfer state of the file in ItemStatus; the Status column of the message is not
// touched.
bool DbUtils::UpdateErrorCodeShareFile(qint64 localId, int status)
{
    return updateMessageColumn(localId, "ItemStatus", status);
}

// A zero or empty argument means not known yet and keeps the stored value. With msgId 0, size 2048
// and an empty url, ExtraNumber becomes 2048 while the MsgId and both link columns stay. Only
// ItemStatus is written in every case.
bool DbUtils::UpdateShareFile(qint64 localId, int status, qint64 msgId, qint64 size, const QString& url,
                              const QString& checksum)
{
    Connection* c = conn(Messages);
    // A shared file keeps its URL in ThumbnailPath and ContentUrl and its checksum
    // in SenderName, as received files store them.
    return c && c->run("UPDATE Message SET ItemStatus=?,"
                       " MsgId=CASE WHEN ?>0 THEN ? ELSE MsgId END,"
                       " ExtraNumber=CASE WHEN ?>0 THEN ? ELSE ExtraNumber END,"
                       " ThumbnailPath=CASE WHEN ?='' THEN ThumbnailPath ELSE ? END,"
                       " ContentUrl=CASE WHEN ?='' THEN ContentUrl ELSE ? END,"
                       " SenderName=CASE WHEN ?='' THEN SenderName ELSE ? END WHERE LocalId=?;",
                       {status, msgId, msgId, size, size, url, url, url, url, checksum, checksum, localId});
}

namespace {
// A shared or downloaded file's row is found by its local or server id, and only
// the columns that hold the file's name, place and links are written this way.
const QStringList& shareFileKeys()
{
    static const QStringList k{QStringLiteral("LocalId"), QStringLiteral("MsgId")};
    return k;
}
const QStringList& shareFileColumns()
{
    static const QStringList c{QStringLiteral("Url"), QStringLiteral("FilePath"), QStringLiteral("ThumbnailPath"),
                               QStringLiteral("Body")};
    return c;
}
} // namespace

// The caller picks both the key and the column, but only from the two lists above.
// UpdateFileUrlPath makes the same call, so a change to either list affects both methods.
bool DbUtils::UpdateUrlShareFile(qint64 keyValue, const QString& keyColumn, const QString& value,
                                 const QString& column)
{
    return updateByName(QStringLiteral("Message"), keyColumn, keyValue, column, value, shareFileKeys(),
                        shareFileColumns());
}

bool DbUtils::UpdateFileUrlPath(qint64 keyValue, const QString& keyColumn, const QString& value,
                                const QString& column)
{
    return updateByName(QStringLiteral("Message"), keyColumn, keyValue, column, value, shareFileKeys(),
                        shareFileColumns());
}

// Runs a one-column update with names given at run time. Names cannot be bound, so each is
// compared with the table definitions before it enters the SQL text; value and key are bound as
// usual.
bool DbUtils::updateByName(const QString& table, const QString& keyColumn, qint64 key, const QString& column,
                           const QString& value, const QStringList& keys, const QStringList& columns)
{
    // The search stops at the first database that has the table. If none has it, t stays null,
    // both checks below fail and the method returns before db is used as an index.
    const mvdb::TableDef* t = nullptr;
    int db = -1;
    for (int i = 0; i < DbCount && !t; ++i)
        if ((t = mvdb::findTable(i, table)))
            db = i;
    // Being a column of the table is not enough for a key: the caller's list must name it too.
    // Otherwise an update could select many rows through an ordinary column.
    const bool keyOk = t && mvdb::knownColumn(*t, keyColumn) && keys.contains(keyColumn);
    // The row's identity is never rewritten through a caller-named column.
    const bool columnOk = t && mvdb::knownColumn(*t, column) && !mvdb::keyColumn(*t, column) &&
                          (columns.isEmpty() || columns.contains(column));
    // The names are cut to 64 characters for the log, so an overlong argument cannot flood it.
    if (!keyOk || !columnOk) {
        logError(QStringLiteral("[mvdatabase] refused column \"%1\" or key \"%2\" of table %3")
                     .arg(column.left(64), keyColumn.left(64), table));
        return false;
    }
    // For table Message, key LocalId and column FilePath the text becomes UPDATE Message SET
    // FilePath=? WHERE LocalId=? AND ContentType<>44;
    Connection* c = conn(Db(db));
    return c && c->run("UPDATE " + table.toStdString() + " SET " + column.toStdString() + "=? WHERE " +
                           keyColumn.toStdString() + "=?" + keepsRecallEmpty(table, column) + ";",
                       {value, key});
}

// ExtraNumber is shared: UpdateShareFile keeps the size of a file in it, so its meaning depends on
// the type of the message.
bool DbUtils::UpdateVoiceDuration(qint64 localId, int durationMs)
{
    return updateMessageColumn(localId, "ExtraNumber", durationMs);
}

bool DbUtils::UpdateDuration(qint64 localId, int durationMs)
{
    return updateMessageColumn(localId, "ExtraNumber", durationMs);
}

bool DbUtils::UpdateFilePath(qint64 localId, const QString& path)
{
    return updateMessageColumn(localId, "FilePath", path);
}

bool DbUtils::UpdateThumbPath(qint64 localId, const QString& path)
{
    return updateMessageColumn(localId, "ThumbnailPath", path);
}

// Content type 34 is part of the match, since ThumbnailPath can hold a link instead of a local
// path for shared files.
QString DbUtils::GetThumVideo(qint64 localId)
{
    Connection* c = conn(Messages);
    return c ? c->text("SELECT ThumbnailPath FROM Message WHERE LocalId=? AND ContentType=34;", {localId}) : QString();
}

// status is bound three times and msgId twice, once for each placeholder. With -3 given, a stored
// -2 stays and a stored -4 becomes -3; a given -5 is written over anything. A msgId of 0 keeps the
// stored one.
bool DbUtils::UpdateMsgGif(qint64 localId, int status, qint64 msgId)
{
    Connection* c = conn(Messages);
    // A status a receipt raised the row to (-2, -1) is kept.
    return c && c->run("UPDATE Message SET Status=CASE WHEN Status IN (-2,-1) AND Status>? AND ?<>-5 THEN Status ELSE ? END,"
                       " MsgId=CASE WHEN ?>0 THEN ? ELSE MsgId END WHERE LocalId=?;",
                       {status, status, status, msgId, msgId, localId});
}

bool DbUtils::UpdateMsgThumbLink(qint64 localId, const QString& link)
{
    return updateMessageColumn(localId, "ContentUrl", link);
}

bool DbUtils::UpdateMessageSubType(qint64 localId, int subType, const QString& link, const QString& path, qint64 size)
{
    Connection* c = conn(Messages);
    return c && c->run("UPDATE Message SET SubType=?, SubLink=?, SubPath=?, SubSize=? WHERE LocalId=?;",
                       {subType, link, path, size, localId});
}

// The row itself stays, so the message keeps its ids and its place in the chat. Type 44 is what
// keepsRecallEmpty and UpdateSentMessage rely on to keep late writes out. Metadata is not emptied
// here; UpdateMetadataUndoMsgContent writes it separately.
bool DbUtils::UpdateUndoMsgContent(qint64 localId)
{
    Connection* c = conn(Messages);
    return c && c->run("UPDATE Message SET ContentType=44, Body='', FilePath='', ThumbnailPath='', Url='',"
                       " MediaTitle='', Description='', ContentUrl='' WHERE LocalId=?;",
                       {localId});
}

bool DbUtils::UpdateChatContentUndo(qint64 localId)
{
    return UpdateUndoMsgContent(localId);
}

// Entry i of one list belongs to entry i of the other, so unequal lengths are refused before
// anything is written. The first failing update returns before commit().
bool DbUtils::UpdateMetadataUndoMsgContent(const QList<qint64>& localIds, const QStringList& metadata)
{
    Connection* c = conn(Messages);
    if (!c || localIds.size() != metadata.size())
        return false;
    mvdb::Transaction t(*c);
    if (!t.ok())
        return false;
    for (int i = 0; i < localIds.size(); ++i)
        if (!c->run("UPDATE Message SET Metadata=? WHERE LocalId=?;", {metadata[i], localIds[i]}))
            return false;
    return t.commit();
}

bool DbUtils::DeleteOneMessage(qint64 localId)
{
    // Must run before the DELETE: it gets the same condition and argument, and once the row is
    // gone that condition matches nothing.
    noteDeletedLocalIds("LocalId=?", {localId});
    Connection* c = conn(Messages);
    return c && c->run("DELETE FROM Message WHERE LocalId=?;", {localId});
}

bool DbUtils::DeleteAllMessageWithChatId(int chatId)
{
    noteDeletedLocalIds("ChatId=?", {chatId});
    Connection* c = conn(Messages);
    return c && c->run("DELETE FROM Message WHERE ChatId=?;", {chatId});
}

bool DbUtils::DeleteAllMessageInTable()
{
    // The condition 1 is true for every row, so this covers the whole table.
    noteDeletedLocalIds("1", {});
    Connection* c = conn(Messages);
    if (!c)
        return false;
    // The && chain stops at the first failure and then never reaches the commit. The MessageId and
    // UncountedMessage tables are not emptied.
    mvdb::Transaction t(*c);
    return t.ok() && c->run("DELETE FROM Message;") && c->run("DELETE FROM MessageMember;") &&
           c->run("DELETE FROM ParkedReceipt;") && t.commit();
}

// How many messages of the chat exceed kKeepMessagesPerChat, and 0 when it is below the limit. A
// failed count reads as 0, so an error never leads to a deletion.
int DbUtils::GetTotalMsgDelete(int chatId)
{
    Connection* c = conn(Messages);
    if (!c)
        return 0;
    const qint64 n = c->integer("SELECT count(*) FROM Message WHERE ChatId=?;", {chatId}, 0);
    return int(qMax<qint64>(0, n - kKeepMessagesPerChat));
}

// Returns an exclusive bound for trimming, or -1 when nothing is due. With local ids 10, 20, 30,
// 40, two messages due and size 5, size is cut to 2, the row at offset 1 is 20 and the result is
// 21. Messages below 21 may then go.
qint64 DbUtils::GetLocalIdToDelete(int chatId, int size)
{
    Connection* c = conn(Messages);
    if (!c)
        return -1;
    // Count and lookup belong together. If messages were deleted in between, the offset would
    // point at a newer message than intended.
    std::lock_guard<std::recursive_mutex> g(c->mutex());
    // Never more than are due, so the newest messages always stay.
    size = qMin(size, GetTotalMsgDelete(chatId));
    if (size <= 0)
        return -1;
    const qint64 last = c->integer("SELECT LocalId FROM Message WHERE ChatId=? ORDER BY LocalId LIMIT 1 OFFSET ?;",
                                   {chatId, size - 1}, -1);
    return last == -1 ? -1 : last + 1;
}

// Takes the bound from GetLocalIdToDelete. It has to be called before DeleteMsgLessThanId, since
// the paths are stored only in the rows which that call removes.
QList<QStringList> DbUtils::GetFilePathLessThanLocalId(int chatId, qint64 bound)
{
    Connection* c = conn(Messages);
    Rows r;
    if (c)
        c->rows("SELECT FilePath, ThumbnailPath FROM Message WHERE ChatId=? AND LocalId<? ORDER BY LocalId;",
                {chatId, bound}, &r);
    return r;
}

// The message at the bound itself stays. The chat id is needed in the match because local ids of
// other chats can lie below the bound too.
bool DbUtils::DeleteMsgLessThanId(int chatId, qint64 bound)
{
    Connection* c = conn(Messages);
    return c && c->run("DELETE FROM Message WHERE ChatId=? AND LocalId<?;", {chatId, bound});
}

namespace {
// Whether the query of one id finds a row.
bool hasRow(Connection* c, const char* sql, qint64 id)
{
    // Only the found flag counts and the selected value is ignored. A failed read looks the same
    // as a missing row.
    bool out = false;
    if (c)
        c->integer(sql, {id}, 0, &out);
    return out;
}
} // namespace

// An id that is already stored is ignored and still gives true, so the result does not tell
// whether it was new; hasMsgId answers that.
bool DbUtils::InsertMsgId(qint64 msgId)
{
    Connection* c = conn(Messages);
    const bool ok = c && msgId > 0 && c->run("INSERT OR IGNORE INTO MessageId(MsgId) VALUES(?);", {msgId});
    if (ok && c->pageIsMine())
        pageStep("message");
    return ok;
}

// Marking the same message twice is harmless, because the second insert is ignored.
bool DbUtils::markUncounted(qint64 msgId)
{
    Connection* c = conn(Messages);
    return c && msgId > 0 && c->run("INSERT OR IGNORE INTO UncountedMessage(MsgId) VALUES(?);", {msgId});
}

bool DbUtils::isUncounted(qint64 msgId)
{
    return hasRow(conn(Messages), "SELECT 1 FROM UncountedMessage WHERE MsgId=?;", msgId);
}

bool DbUtils::clearUncounted(const QList<qint64>& msgIds)
{
    Connection* c = conn(Messages);
    if (!c)
        return false;
    // The DELETE stands on the left of && on purpose: the other way round, one failure would skip
    // all ids after it. So every id is tried, and the result is true only if all of them worked.
    bool ok = true;
    for (qint64 id : msgIds)
        ok = c->run("DELETE FROM UncountedMessage WHERE MsgId=?;", {id}) && ok;
    return ok;
}

// Message receipts carry a positive MsgId, which sets them apart from the partner rows of
// ParkSeenBy in the same table. Seq is assigned on insert and keeps the order of arrival.
bool DbUtils::ParkReceipt(qint64 msgId, int status)
{
    Connection* c = conn(Messages);
    return c && msgId > 0 && c->run("INSERT INTO ParkedReceipt(MsgId, Status) VALUES(?, ?);", {msgId, status});
}

// A seen by a partner matters only while message receipts are waiting. With none parked the SELECT
// yields no row, nothing is inserted and the call still returns true.
bool DbUtils::ParkSeenBy(qint64 partnerId)
{
    Connection* c = conn(Messages);
    return c && partnerId > 0 &&
           c->run("INSERT INTO ParkedReceipt(PartnerId, Status) SELECT ?, -1 "
                  "WHERE EXISTS(SELECT 1 FROM ParkedReceipt WHERE MsgId>0);",
                  {partnerId});
}

// Sorted by Seq so that receipts can be applied in the order in which they came. Each row starts
// with its Seq, which DropParkedReceipt takes to remove it.
QList<QStringList> DbUtils::GetParkedReceipts()
{
    Connection* c = conn(Messages);
    Rows r;
    if (!c || !c->rows("SELECT Seq, MsgId, PartnerId, Status FROM ParkedReceipt ORDER BY Seq;", {}, &r))
        return {};
    return r;
}

bool DbUtils::DropParkedReceipt(qint64 seq)
{
    Connection* c = conn(Messages);
    return c && c->run("DELETE FROM ParkedReceipt WHERE Seq=?;", {seq});
}

// Keeps the newest message receipts, then drops partner rows that have lost their purpose. Say Seq
// 1 and 3 are messages and 2 and 4 are partners: with keep 1, row 1 goes first, the oldest message
// is then 3, so row 2 goes and 3 and 4 remain. The second step must therefore follow the first. If
// no message is left, the bound is the highest Seq plus one and all partner rows go.
bool DbUtils::TrimParkedReceipts(int keep)
{
    Connection* c = conn(Messages);
    if (!c)
        return false;
    const bool trimmed = c->run("DELETE FROM ParkedReceipt WHERE MsgId>0 AND Seq NOT IN "
                                "(SELECT Seq FROM ParkedReceipt WHERE MsgId>0 ORDER BY Seq DESC LIMIT ?);",
                                {keep});
    // A seen covers only the messages parked before it.
    return trimmed && c->run("DELETE FROM ParkedReceipt WHERE MsgId=0 AND Seq < "
                             "IFNULL((SELECT MIN(Seq) FROM ParkedReceipt WHERE MsgId>0), (SELECT MAX(Seq) + 1 FROM ParkedReceipt));");
}

bool DbUtils::hasMsgId(qint64 msgId)
{
    return hasRow(conn(Messages), "SELECT 1 FROM MessageId WHERE MsgId=?;", msgId);
}

int DbUtils::getCountMessageId()
{
    Connection* c = conn(Messages);
    return c ? int(c->integer("SELECT count(*) FROM MessageId;", {}, 0)) : 0;
}

qint64 DbUtils::getLastIdInTableMessageId()
{
    Connection* c = conn(Messages);
    return c ? c->integer("SELECT MAX(Id) FROM MessageId;", {}, 0) : 0;
}

// The bound is an Id, the number a row gets on insert, not a server message id, and it is
// inclusive. If getLastIdInTableMessageId gives 900, a bound of 400 leaves the rows from 401 on.
bool DbUtils::ReduceMessageIdSize(qint64 bound)
{
    Connection* c = conn(Messages);
    return c && c->run("DELETE FROM MessageId WHERE Id<=?;", {bound});
}

// MessageMember is keyed by the server id, so a local id must not be passed here or to
// GetListMemberAck.
QString DbUtils::GetListMemberSeen(qint64 msgId)
{
    Connection* c = conn(Messages);
    return c ? c->text("SELECT SeenIds FROM MessageMember WHERE MsgId=?;", {msgId}) : QString();
}

QString DbUtils::GetListMemberAck(qint64 msgId)
{
    Connection* c = conn(Messages);
    return c ? c->text("SELECT AckIds FROM MessageMember WHERE MsgId=?;", {msgId}) : QString();
}

} // namespace mivu
