// Set-up, settings, conversations, previews, unread counts and queued queries.
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDatabaseThread.h"

#include "Connection.h"
#include "DbLog.h"
#include "DbUtilsState.h"
#include "Schema.h"
#include "SqlCipherApi.h"

#include <MivuUtils/AESUtils.h>
#include <mvutils/Steps.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>

#include <atomic>
#include <mutex>

namespace mivu {
using mvdb::Arg;
using mvdb::Connection;
using mvdb::Rows;
using mvdb::logError;

namespace {
// The text kept in ChatInfo.Name. Together with UserId it identifies a conversation, so a user and
// a group with the same number stay apart.
const char* chatType(bool isGroup)
{
    return isGroup ? "GROUP" : "P2P";
}

// Accepts exactly the two texts chatType gives, case included: "group" is refused. Another text
// would make a row that no lookup through chatType finds.
bool validChatType(const QString& type)
{
    return type == QLatin1String("GROUP") || type == QLatin1String("P2P");
}

// The codes kept in Settings.SettingType. InsertNewSetting turns the -1 of an unknown type into an
// empty argument instead of storing it.
int settingTypeCode(const QString& type)
{
    if (type == QLatin1String("int"))
        return 0;
    if (type == QLatin1String("string"))
        return 1;
    return -1;
}

// Names from callers are logged shortened, so a hostile text cannot flood the log.
QString shown(const QString& name)
{
    return name.left(64);
}
} // namespace

DbUtils::DbUtils() : d(new State)
{
    // A page's rows name the conversations it made: those are kept first.
    d->conns[Messages].commitPageAfter(&d->conns[ChatInfo]);
    // UpdateChatInfo only remembers times while a page is open; this hook is what brings them into
    // the table.
    d->conns[ChatInfo].onPageCommit([this] { writePageChatTimes(d->conns[ChatInfo]); });
}
DbUtils::~DbUtils() = default;

// A function's static is initialised once even when several threads make the first call together.
DbUtils* DbUtils::instance()
{
    // Kept until exit: worker threads may still call in while statics are destroyed.
    static DbUtils* self = new DbUtils;
    return self;
}

// Null until Init has set the open flag, and again once it is cleared, even if the file itself is
// open. The methods below rely on this null to answer with their failure value instead of touching
// a closed connection.
Connection* DbUtils::conn(Db db)
{
    Connection* c = &d->conns[db];
    return d->open.load() && c->isOpen() ? c : nullptr;
}

namespace {
std::mutex pageHookLock;
std::function<void(const char*)> pageHook;
// Lets pageStep return without taking the lock when no hook is set.
std::atomic<bool> pageHookSet{false};
} // namespace

void DbUtils::setPageStepHookForTests(std::function<void(const char* step)> hook)
{
    std::lock_guard<std::mutex> g(pageHookLock);
    pageHookSet.store(bool(hook));
    pageHook = std::move(hook);
}

void DbUtils::pageStep(const char* step)
{
    if (!pageHookSet.load())
        return;
    // The hook is copied under the lock and called outside it, so a hook that sets or removes
    // itself does not deadlock.
    std::function<void(const char*)> hook;
    {
        std::lock_guard<std::mutex> g(pageHookLock);
        hook = pageHook;
    }
    if (hook)
        hook(step);
}

// Opens a page on both databases that received messages touch. One that is not open is passed
// over, which endWritePage allows for by asking inPage. Each call needs an endWritePage to commit
// what was written.
void DbUtils::beginWritePage()
{
    for (Db db : {Messages, ChatInfo})
        if (Connection* c = conn(db))
            c->beginPage();
}

// Commits the two parts of a page in a fixed order, ChatInfo and then Messages. The files have
// separate transactions, so a stop between the commits can leave a conversation without its
// messages, but not messages without their conversation. With no page open the answer is true.
bool DbUtils::endWritePage()
{
    pageStep("end");
    bool ok = true;
    {
        // The conversations first: the messages' rows refer to them.
        Connection& info = d->conns[ChatInfo];
        // Held from inPage to lastError, so that the logged error belongs to this commit and not
        // to another thread's statement.
        std::lock_guard<std::recursive_mutex> g(info.mutex());
        if (info.inPage() && !info.endPage()) {
            logError(QStringLiteral("[mvdatabase] a page of %1 could not be committed: %2")
                         .arg(QLatin1String(mvdb::fileName(ChatInfo)), info.lastError()));
            ok = false;
        }
    }
    pageStep("between");
    Connection& messages = d->conns[Messages];
    std::lock_guard<std::recursive_mutex> g(messages.mutex());
    // Without a page on the messages, the conversations' result is the whole answer.
    if (!messages.inPage())
        return ok;
    if (!ok) {
        // Rows naming conversations that could not be kept are not kept either.
        messages.abandonPage();
        return false;
    }
    if (!messages.endPage()) {
        logError(QStringLiteral("[mvdatabase] a page of %1 could not be committed: %2")
                     .arg(QLatin1String(mvdb::fileName(Messages)), messages.lastError()));
        return false;
    }
    return true;
}

// Runs the writes inside one transaction of the given database. When they answer false, commit is
// not called. Writes to another database made by the same function are not covered, since the
// transaction belongs to this connection alone.
bool DbUtils::inTransaction(Db db, const std::function<bool()>& writes)
{
    Connection* c = conn(db);
    if (!c)
        return false;
    mvdb::Transaction t(*c);
    if (!t.ok())
        return false;
    return writes() && t.commit();
}

// One path for each Db value, in the order of the enum, because Init uses the index as the
// database number. Connections already open are not affected; the paths count from the next Init.
void DbUtils::SetDbPath(const QStringList& paths)
{
    std::lock_guard<std::mutex> g(d->setup);
    d->paths = paths;
}

// The key is only kept here and is used by the next Init. The old key's bytes are overwritten
// before the new one takes their place.
void DbUtils::setKey(const QString& encryptedDbKey, const QString& localKey)
{
    std::lock_guard<std::mutex> g(d->setup);
    d->key.fill('\0');
    d->key = Mivu::Utility::AESUtils::decryptData(localKey, encryptedDbKey).toUtf8();
}

void DbUtils::setNeedChangePass(bool need)
{
    d->needChangePass.store(need);
}

bool DbUtils::needChangePass() const
{
    return d->needChangePass.load();
}

namespace {
// The empty suffix stands for the database file itself. Its journals must go too: SQLite would
// take one left behind as belonging to the next file made under the same name.
void removeWithJournals(const QString& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

// A failed Init removes the files it created itself (with their journals), so
// that no file is left keyed with a key that was just refused.
void removeCreated(const QStringList& paths, const bool* created)
{
    for (int db = 0; db < paths.size(); ++db)
        if (created[db])
            removeWithJournals(paths[db]);
}

// Brings a file or, with O_DIRECTORY in the flags, a directory to the disk. A directory needs it
// after a file in it was made, renamed or removed, because the name is stored there and not in the
// file.
bool syncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The mark of a deletion of every message (markMessagesForClearing).
QString clearingMark(const QString& messagesFile)
{
    return messagesFile + QLatin1String(".clearing");
}

// The tables and indexes of one database, in one transaction; a file made
// here is stamped with the schema version.
bool writeSchema(Connection& c, int db, bool stamp)
{
    mvdb::Transaction t(c);
    // The first failure turns ok false, which skips the remaining statements and the commit.
    bool ok = t.ok();
    for (const mvdb::TableDef& table : mvdb::tables())
        if (ok && table.db == db)
            ok = c.exec(mvdb::createStatement(table).c_str());
    for (const std::string& s : mvdb::indexStatements(db))
        ok = ok && c.exec(s.c_str());
    // The stamp is part of the same transaction. Were it written later, a stop in between would
    // leave a file with tables and version 0, which Init would take for an older layout and keep
    // for migration.
    if (ok && stamp)
        ok = c.setUserVersion(DbUtils::kSchemaVersion);
    return ok && t.commit();
}

// A missing database is made whole or not at all: under a name of its own
// beside it, its schema committed, its log copied in and the file synced, then
// renamed into place. A kill at any step leaves no file under the database's
// name, or a whole one; what a killed run left under the other name is
// removed here.
int makeWhole(const QString& path, const QByteArray& key, int db)
{
    const QString making = path + QLatin1String(".making");
    // Has to come before the open, or the half-made file of an earlier run would be opened and
    // continued, perhaps with a different key.
    removeWithJournals(making);
    bool created = false;
    Connection c;
    int rc = c.open(making, key, &created);
    if (rc == mvdb::OpenOk) {
        mivu::steps::pass("database made");
        rc = writeSchema(c, db, true) ? mvdb::OpenOk : mvdb::OpenFailed;
    }
    if (rc == mvdb::OpenOk)
        mivu::steps::pass("database schema");
    c.close(); // the last connection copies its log into the file and removes it
    // Reached only after the close above, because putInPlace refuses a file that still has a log
    // beside it.
    if (rc == mvdb::OpenOk && !DbUtils::putInPlace(making, path))
        rc = mvdb::OpenNoFile;
    if (rc != mvdb::OpenOk) {
        removeWithJournals(making);
        return rc;
    }
    mivu::steps::pass("database in place");
    return rc;
}
} // namespace

bool DbUtils::putInPlace(const QString& made, const QString& path)
{
    // The order matters. A log or journal still present means the file alone may lack committed
    // data, so it is refused. The contents are synced before the rename, or a power loss could
    // leave the final name on a file not fully written. The rename replaces the target in one
    // step, so a reader finds the old file or the new one.
    const bool whole = !QFile::exists(made + QLatin1String("-wal")) &&
                       !QFile::exists(made + QLatin1String("-journal")) && syncPath(made, O_RDONLY) &&
                       std::rename(QFile::encodeName(made).constData(), QFile::encodeName(path).constData()) == 0;
    if (!whole) {
        logError(QStringLiteral("[mvdatabase] %1 could not be put in place").arg(path));
        return false;
    }
    // Makes the rename itself last through a power loss. The result is not used, because the file
    // already stands under its final name.
    syncPath(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
    return true;
}

// Opens every database or none. Connections of an earlier Init are closed first, so it can be
// called again, for instance with other paths. Each missing file is made whole, each file is
// opened and given its schema, and the open flag is set only after all of them succeeded. The
// setup mutex is held throughout, callbacks included.
int DbUtils::Init(bool freshCopy, qint64 userId)
{
    std::lock_guard<std::mutex> g(d->setup);
    // Cleared before the connections close, so that calls on other threads get null from conn
    // while the files are exchanged.
    d->open.store(false);
    closeAll();
    d->needMigrate = false;
    if (d->paths.size() != DbCount)
        return InitNoPaths;
    for (const QString& p : d->paths)
        if (p.isEmpty())
            return InitNoPaths;
    if (d->key.isEmpty())
        return InitNoKey;
    bool created[DbCount] = {};
    // Closes the connections before removing files, so that none is deleted under an open one.
    // Only files made during this call are removed; those that existed before stay.
    auto failed = [&](int rc) {
        for (Connection& other : d->conns)
            other.close();
        removeCreated(d->paths, created);
        return rc;
    };
    for (int db = 0; db < DbCount; ++db) {
        Connection& c = d->conns[db];
        int rc = mvdb::OpenOk;
        if (!QFileInfo::exists(d->paths[db])) {
            rc = makeWhole(d->paths[db], d->key, db);
            // A file made by makeWhole already exists when it is opened below, so madeNow stays
            // false for it. Without this note a later failure would leave it behind.
            created[db] = rc == mvdb::OpenOk;
        }
        bool madeNow = false;
        if (rc == mvdb::OpenOk)
            rc = c.open(d->paths[db], d->key, &madeNow);
        created[db] = created[db] || madeNow;
        if (rc != mvdb::OpenOk) {
            logError(QStringLiteral("[mvdatabase] Init failed for user %1 (%2, fresh %3): %4")
                         .arg(userId)
                         .arg(QLatin1String(mvdb::fileName(db)))
                         .arg(freshCopy)
                         .arg(rc));
            return failed(rc);
        }
        // The callbacks run long after the loop has ended, so db is captured by value.
        c.onWalCommit([this, db](int frames) { d->checkpoints.committed(db, frames, d->conns[db]); });
        c.onFileFailure([this, db](const QString& error) {
            if (d->fileFailed)
                d->fileFailed(QLatin1String(mvdb::fileName(db)), error);
        });
        const int version = c.userVersion();
        // Tells an empty file from an old one, since a low version alone fits both. With no tables
        // and version 0, the file gets the schema and the stamp; with tables and a version below
        // kSchemaVersion, it is left for migration; with tables at the current version, the schema
        // statements run without a new stamp.
        const bool hasTables = c.integer("SELECT count(*) FROM sqlite_master WHERE type='table';", {}, 0) > 0;
        if (hasTables && version < kSchemaVersion) {
            // An older layout is left as it is for the migration.
            d->needMigrate = true;
            continue;
        }
        if (!writeSchema(c, db, !hasTables))
            return failed(InitFailed);
    }
    d->checkpoints.start(d->paths, d->key);
    // Set before the clearing below, because ClearAllMessages reaches its tables through conn,
    // which answers null until now.
    d->open.store(true);
    if (QFile::exists(clearingMark(d->paths.value(Messages)))) {
        // The files go before the messages' mark: a kill meanwhile leaves the
        // mark, and the next opening removes what is left of them. The mark
        // acts at this opening only, which comes before anything is stored
        // after the deletion: it goes once the messages are cleared, whatever
        // files are left (those are the caller's to record), so that no later
        // opening clears what was stored since.
        const bool filesGone = !d->clearingAlso || d->clearingAlso();
        if (!filesGone)
            logError(QStringLiteral("[mvdatabase] files of the deleted messages are left"));
        if (!ClearAllMessages()) {
            // Nothing of what the user asked to delete is shown.
            logError(QStringLiteral("[mvdatabase] the messages the user deleted could not be cleared"));
            d->open.store(false);
            closeAll();
            return InitFailed;
        }
    }
    return InitOk;
}

// Init calls the function with the setup mutex held, and that mutex is not recursive: a function
// calling back into SetDbPath, needMigrateDB or another method that locks it would deadlock. It
// has to be set before the Init that finds the mark.
void DbUtils::onClearingMessages(std::function<bool()> alsoRemove)
{
    std::lock_guard<std::mutex> g(d->setup);
    d->clearingAlso = std::move(alsoRemove);
}

// Clears nothing by itself: the next Init finds the mark and does the clearing. The paths have to
// be set already, but the databases need not be open.
bool DbUtils::markMessagesForClearing()
{
    std::lock_guard<std::mutex> g(d->setup);
    if (d->paths.size() != DbCount || d->paths[Messages].isEmpty())
        return false;
    return markMessagesForClearing(d->paths[Messages]);
}

bool DbUtils::markMessagesForClearing(const QString& messagesFile)
{
    const QString mark = clearingMark(messagesFile);
    // The file stays empty, as only its existence counts. There is no O_EXCL, so marking twice
    // succeeds as well.
    const int fd = ::open(QFile::encodeName(mark).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    // The directory is synced too, so that the mark's name outlasts a power loss. True therefore
    // means that the next opening will find it.
    if (!ok || !syncPath(QFileInfo(mark).absolutePath(), O_RDONLY | O_DIRECTORY)) {
        logError(QStringLiteral("[mvdatabase] the deletion of the messages could not be marked in %1").arg(mark));
        return false;
    }
    return true;
}

// The mark goes last, after messages, conversations and previews are all cleared. A stop or
// failure before that leaves it, and the next Init clears again, which does no harm to tables
// already empty. It must not lock the setup mutex, since Init calls it with that held. With
// keepMark the tables are emptied and the mark stays.
bool DbUtils::ClearAllMessages(bool keepMark)
{
    bool ok = DeleteAllMessageInTable();
    mivu::steps::pass("messages cleared");
    ok = ok && DeleteAllChatID();
    mivu::steps::pass("chat numbers cleared");
    ok = ok && DeleteAllPreview();
    if (ok && !keepMark) {
        const QString mark = clearingMark(d->paths.value(Messages));
        // Having no mark is success too, as when the messages are cleared without one. A mark that
        // cannot be removed makes the call fail, because it would clear newer messages at the next
        // opening.
        ok = !QFile::exists(mark) || QFile::remove(mark);
        syncPath(QFileInfo(mark).absolutePath(), O_RDONLY | O_DIRECTORY);
    }
    return ok;
}

// Its callers, Init and Destroy, hold the setup mutex and have cleared the open flag before.
void DbUtils::closeAll()
{
    // The worker's connections close first: the last connection to a file
    // checkpoints its whole log and removes it. A page open at closing is
    // committed (its conversation times with it) as its connections close.
    d->checkpoints.stop();
    for (Connection& c : d->conns)
        c.close();
    Connection& info = d->conns[ChatInfo];
    std::lock_guard<std::recursive_mutex> g(info.mutex());
    // Only after the connections are closed: closing commits an open page, and that still writes
    // these times. What is left belongs to the closed file and must not reach the next one.
    d->pageChatTimes.clear();
}

// Init's failure callback looks this function up at each failure, so one set after Init takes
// effect as well.
void DbUtils::onFileFailure(std::function<void(const QString& fileName, const QString& error)> told)
{
    std::lock_guard<std::mutex> g(d->setup);
    d->fileFailed = std::move(told);
}

// Waits for a running Init, since both take the setup mutex, and so does not see a value halfway
// through the opening.
bool DbUtils::needMigrateDB()
{
    std::lock_guard<std::mutex> g(d->setup);
    return d->open.load() && d->needMigrate;
}

// The key is dropped but the paths are kept, so opening again needs setKey first; until then Init
// answers InitNoKey.
void DbUtils::Destroy()
{
    std::lock_guard<std::mutex> g(d->setup);
    d->open.store(false);
    closeAll();
    d->key.fill('\0');
    d->key.clear();
}

bool DbUtils::isOpen() const
{
    return d->open.load();
}

bool DbUtils::failedSinceOpening(Db db)
{
    // The value indexes an array, so it is checked before conn sees it. One out of range gives
    // false, as does a closed database.
    Connection* c = db >= 0 && db < DbCount ? conn(db) : nullptr;
    return c && c->failedSinceOpen();
}

QString DbUtils::integrityCheck(Db db)
{
    Connection* c = conn(db);
    if (!c)
        return QStringLiteral("not open");
    // Keeps the check and the reading of lastError together. A sound database gives the single
    // line "ok"; otherwise there is one line for each problem found.
    std::lock_guard<std::recursive_mutex> g(c->mutex());
    Rows r;
    // A check that cannot even run (a damaged page it needs) answers why.
    if (!c->rows("PRAGMA integrity_check;", {}, &r))
        return c->lastError();
    QStringList lines;
    for (const QStringList& row : r)
        lines << row.value(0);
    return lines.join(QLatin1Char('\n'));
}

QString DbUtils::engineVersion()
{
    const mvdb::SqlCipherApi* api = mvdb::sqlCipher();
    return api ? QString::fromLatin1(api->libversion()) : QString();
}

// --- settings ---------------------------------------------------------------

bool DbUtils::GetSetting(const QString& title, int& type, QString& value)
{
    type = -1;
    value.clear();
    Connection* c = conn(Settings);
    Rows r;
    if (!c || !c->rows("SELECT SettingType, SettingValue FROM Settings WHERE SettingTitle=?;", {title}, &r, 1) ||
        r.isEmpty())
        return false;
    bool isNumber = false;
    const int t = r[0][0].toInt(&isNumber);
    type = isNumber ? t : -1;
    value = r[0][1];
    return true;
}

bool DbUtils::GetSetting(const std::string& title, int& type, std::string& value)
{
    QString v;
    const bool found = GetSetting(QString::fromStdString(title), type, v);
    value = v.toStdString();
    return found;
}

// Writes the whole row, type included. "int" is stored as 0 and "string" as 1; with another type
// the setting is still saved, but with an empty argument for its type. UpdateSetting changes the
// value alone.
bool DbUtils::InsertNewSetting(const DbText& title, const DbText& type, const DbText& value)
{
    Connection* c = conn(Settings);
    const int code = settingTypeCode(type);
    return c && c->run("INSERT OR REPLACE INTO Settings(SettingTitle, SettingType, SettingValue) VALUES(?,?,?);",
                       {title.value, code < 0 ? Arg() : Arg(code), value.value});
}

// Updates the value without naming SettingType, so an existing setting keeps its type. Only a
// title with no row is inserted.
bool DbUtils::putSetting(const QString& title, const QString& value)
{
    Connection* c = conn(Settings);
    if (!c)
        return false;
    // Held over both statements, so that two threads saving the same new title do not both find it
    // missing and insert it.
    std::lock_guard<std::recursive_mutex> g(c->mutex());
    int changed = 0;
    if (!c->run("UPDATE Settings SET SettingValue=? WHERE SettingTitle=?;", {value, title}, &changed))
        return false;
    return changed > 0 || c->run("INSERT INTO Settings(SettingTitle, SettingValue) VALUES(?,?);", {title, value});
}

bool DbUtils::UpdateSetting(const DbText& title, const DbText& value)
{
    return putSetting(title, value);
}

bool DbUtils::UpdateStickerOdrer(const QString& order)
{
    return InsertNewSetting("sticker_order", "string", order);
}

bool DbUtils::SaveFolderDownload(const QString& path)
{
    return InsertNewSetting("folder_download", "string", path);
}

bool DbUtils::SaveScreenShotShortCut(const QString& shortcut)
{
    return InsertNewSetting("shortcut_screenshot", "string", shortcut);
}

// The number is saved as text: status 2 is read back by GetSetting as type 1 with the value "2".
bool DbUtils::SaveStatusSelectFolder(int status)
{
    return InsertNewSetting("status_select", "string", QString::number(status));
}

qint64 DbUtils::getLastActionId()
{
    Connection* c = conn(Messages);
    return c ? c->integer("SELECT MAX(ActionId) FROM Message;", {}, 0) : 0;
}

qint64 DbUtils::getLastLocalIdFromMessage()
{
    Connection* c = conn(Messages);
    return c ? c->integer("SELECT MAX(LocalId) FROM Message;", {}, 0) : 0;
}

// --- conversations ------------------------------------------------------------

int DbUtils::GetChatId(qint64 id, bool isGroup)
{
    Connection* c = conn(ChatInfo);
    return c ? int(c->integer("SELECT ChatId FROM ChatInfo WHERE UserId=? AND Name=?;", {id, chatType(isGroup)}, -1))
             : -1;
}

QList<int> DbUtils::GetAllChatIds()
{
    QList<int> out;
    Connection* c = conn(ChatInfo);
    Rows r;
    if (c && c->rows("SELECT ChatId FROM ChatInfo ORDER BY ChatId;", {}, &r))
        for (const QStringList& row : r)
            out.append(row.value(0).toInt());
    return out;
}

// On false, id and isGroup keep what the caller had in them. A stored type other than "GROUP" is
// read as a single user.
bool DbUtils::GetChatTarget(int chatId, qint64& id, bool& isGroup)
{
    Connection* c = conn(ChatInfo);
    Rows r;
    if (!c || !c->rows("SELECT UserId, Name FROM ChatInfo WHERE ChatId=?;", {chatId}, &r, 1) || r.isEmpty())
        return false;
    id = r.first().value(0).toLongLong();
    isGroup = r.first().value(1) == QLatin1String(chatType(true));
    return true;
}

// Makes sure the conversation has a row, and so a number. Calling it again for a known one
// succeeds and changes nothing: the new extra is not stored.
bool DbUtils::CreateChatInfo(qint64 id, const DbText& type, const DbText& extra)
{
    Connection* c = conn(ChatInfo);
    if (!c)
        return false;
    if (!validChatType(type)) {
        logError(QStringLiteral("[mvdatabase] refused conversation type \"%1\"").arg(shown(type)));
        return false;
    }
    std::lock_guard<std::recursive_mutex> g(c->mutex());
    // Asked twice: first to leave an existing row alone, then to confirm the new one, because
    // INSERT OR IGNORE also succeeds when a constraint made it skip the row.
    const char* const numberOf = "SELECT ChatId FROM ChatInfo WHERE UserId=? AND Name=?;";
    if (c->integer(numberOf, {id, type.value}, -1) >= 0)
        return true;
    // A conversation's number is handed out (and kept in memory by the
    // callers) at once, so its row is committed on its own, even on the
    // thread of an open page: a rollback of the page must not take back a
    // number in use, which the next conversation would then get as well.
    return c->runOnItsOwn("INSERT OR IGNORE INTO ChatInfo(UserId, Name, Extra) VALUES(?,?,?);",
                          {id, type.value, extra.value}) &&
           c->integer(numberOf, {id, type.value}, -1) >= 0;
}

qint64 DbUtils::GetUserId(int chatId)
{
    Connection* c = conn(ChatInfo);
    return c ? c->integer("SELECT UserId FROM ChatInfo WHERE ChatId=?;", {chatId}, -1) : -1;
}

namespace {
const char* const kSetLastTime = "UPDATE ChatInfo SET LastTime=? WHERE UserId=? AND Name=?;";
}

// Inside this thread's page, true means only that the time was remembered; the table still holds
// the old one until the page is committed. Outside a page it is written at once.
bool DbUtils::UpdateChatInfo(qint64 id, const DbText& type, qint64 time)
{
    Connection* c = conn(ChatInfo);
    if (!c || !validChatType(type))
        return false;
    std::lock_guard<std::recursive_mutex> g(c->mutex());
    // The last call wins, not the largest time: 100, 250 and then 180 in one page leave 180.
    if (c->pageIsMine()) {
        // A page of received messages moves a conversation's time many times:
        // only the last is written, once, when the page's part is committed.
        d->pageChatTimes[{id, type.value == QLatin1String("GROUP")}] = time;
        return true;
    }
    return c->run(kSetLastTime, {time, id, type.value});
}

void DbUtils::writePageChatTimes(Connection& c)
{
    // The map's key is the pair of id and group flag, which chatType turns back into the stored
    // text.
    for (const auto& kv : d->pageChatTimes)
        c.run(kSetLastTime, {kv.second, kv.first.first, chatType(kv.first.second)});
    d->pageChatTimes.clear();
}

bool DbUtils::UpdateLastTimeChat(qint64 time, qint64 id, bool isGroup)
{
    return UpdateChatInfo(id, chatType(isGroup), time);
}

bool DbUtils::UpdateMsgIdMention(int chatId, qint64 msgId)
{
    Connection* c = conn(ChatInfo);
    return c && c->run("UPDATE ChatInfo SET MsgIdMention=? WHERE ChatId=?;", {msgId, chatId});
}

qint64 DbUtils::GetMsgIdMention(int chatId)
{
    Connection* c = conn(ChatInfo);
    return c ? c->integer("SELECT MsgIdMention FROM ChatInfo WHERE ChatId=?;", {chatId}, 0) : 0;
}

bool DbUtils::DeleteChatId(qint64 id, bool isGroup)
{
    Connection* c = conn(ChatInfo);
    if (!c)
        return false;
    std::lock_guard<std::recursive_mutex> g(c->mutex());
    // A time remembered for the deleted conversation must go too. If the conversation were made
    // again in the same page, the old time would land on its new row.
    d->pageChatTimes.erase({id, isGroup});
    return c->run("DELETE FROM ChatInfo WHERE UserId=? AND Name=?;", {id, chatType(isGroup)});
}

bool DbUtils::DeleteAllChatID()
{
    Connection* c = conn(ChatInfo);
    if (!c)
        return false;
    std::lock_guard<std::recursive_mutex> g(c->mutex());
    d->pageChatTimes.clear();
    return c->run("DELETE FROM ChatInfo;");
}

// Replaces the whole preview, so each field has to be given, even when only one changed; the
// Update methods below change single columns. The value of holdsOwnMessage is kept in the column
// Stranger, which GetPreview returns at index 9.
bool DbUtils::InsertPreview(int chatId, qint64 conversationId, qint64 senderId, qint64 thirdId, qint64 msgId,
                            int contentType, int isGroup, int status, const DbText& text, int holdsOwnMessage,
                            bool fromMe)
{
    Connection* c = conn(ChatInfo);
    return c && c->run("INSERT OR REPLACE INTO Preview(ChatId, ConversationId, SenderId, ThirdId, MsgId, ContentType,"
                       " IsGroup, Status, Text, Stranger, FromMe) VALUES(?,?,?,?,?,?,?,?,?,?,?);",
                       {chatId, conversationId, senderId, thirdId, msgId, contentType, isGroup, status, text.value,
                        holdsOwnMessage, fromMe});
}

QStringList DbUtils::GetPreview(int chatId)
{
    Connection* c = conn(ChatInfo);
    Rows r;
    if (!c || !c->rows("SELECT ChatId, ConversationId, SenderId, ThirdId, MsgId, ContentType, IsGroup, Status, Text,"
                       " Stranger, FromMe FROM Preview WHERE ChatId=?;",
                       {chatId}, &r, 1) ||
        r.isEmpty())
        return {};
    return r.first();
}

bool DbUtils::UpdateStatusPreviewChat(int chatId, int status)
{
    Connection* c = conn(ChatInfo);
    return c && c->run("UPDATE Preview SET Status=? WHERE ChatId=?;", {status, chatId});
}

// Changes the status only upwards and only while the preview still shows this message. With status
// 2 stored, 3 is written and gives true; a late 1, a repeated 2 or the id of another message
// changes nothing and gives false.
bool DbUtils::RaisePreviewStatus(int chatId, qint64 localId, int status)
{
    Connection* c = conn(ChatInfo);
    int changed = 0;
    return c && c->run("UPDATE Preview SET Status=? WHERE ChatId=? AND MsgId=? AND Status<?;",
                       {status, chatId, localId, status}, &changed) &&
           changed > 0;
}

bool DbUtils::UpdateHasFromMeChatPreview(int chatId, bool hasFromMe)
{
    Connection* c = conn(ChatInfo);
    return c && c->run("UPDATE Preview SET FromMe=? WHERE ChatId=?;", {hasFromMe, chatId});
}

bool DbUtils::DeletePreview(int chatId)
{
    Connection* c = conn(ChatInfo);
    return c && c->run("DELETE FROM Preview WHERE ChatId=?;", {chatId});
}

bool DbUtils::DeleteAllPreview()
{
    Connection* c = conn(ChatInfo);
    return c && c->run("DELETE FROM Preview;");
}

// Returns the message ids as text and the number through count. No row and a failed query look the
// same: count 0 and an empty text.
QString DbUtils::GetUnread(qint64 id, int& count, bool isGroup)
{
    count = 0;
    Connection* c = conn(ChatInfo);
    Rows r;
    if (!c || !c->rows("SELECT Count, MsgIds FROM Unread WHERE UserId=? AND IsGroup=?;", {id, isGroup}, &r, 1) ||
        r.isEmpty())
        return {};
    count = r[0][0].toInt();
    return r[0][1];
}

// Count and ids are replaced together, as given; nothing is added to an earlier count.
bool DbUtils::SaveUnread(qint64 id, int count, const DbText& msgIds, bool isGroup)
{
    Connection* c = conn(ChatInfo);
    return c && c->run("INSERT OR REPLACE INTO Unread(UserId, IsGroup, Count, MsgIds) VALUES(?,?,?,?);",
                       {id, isGroup, count, msgIds.value});
}

// --- queued queries -------------------------------------------------------------

namespace {
// Appends "col=?" pieces for checked names; false (with a log line) for any refused
// one. Values (`keysAllowed` false) never name a column that identifies the row:
// a queued update changes a row, it does not rename it.
bool appendTerms(const mvdb::TableDef& t, const QList<_mivu_data>& items, const char* separator, bool keysAllowed,
                 std::string& sql, std::vector<Arg>& args)
{
    for (int i = 0; i < items.size(); ++i) {
        const _mivu_data& item = items[i];
        // A column name cannot be bound as a parameter and has to be part of the SQL text, so only
        // names known to the table definition get that far. Types outside 0 to 2 are refused with
        // them.
        if (!mvdb::knownColumn(t, item.column) || item.type < 0 || item.type > 2 ||
            (!keysAllowed && mvdb::keyColumn(t, item.column))) {
            logError(QStringLiteral("[mvdatabase] refused column \"%1\" of table %2")
                         .arg(shown(item.column), QLatin1String(t.name)));
            return false;
        }
        if (i)
            sql += separator;
        sql += item.column.toStdString() + "=?";
        // Arguments are appended in the same order as the question marks. Type 2 takes the text of
        // the item, 0 and 1 its number.
        args.push_back(item.type == 2 ? Arg(item.text) : Arg(item.number));
    }
    return true;
}

// Null unless both names are known. Callers put the definition's own name into the SQL, not the
// text they were given.
const mvdb::TableDef* checkedTable(const QString& database, const QString& table)
{
    const int db = mvdb::dbFromFileName(database);
    const mvdb::TableDef* t = db < 0 ? nullptr : mvdb::findTable(db, table);
    if (!t)
        logError(QStringLiteral("[mvdatabase] refused table \"%1\" of database \"%2\"").arg(shown(table), shown(database)));
    return t;
}
} // namespace

// Builds the statement from checked names and binds the values, first those of set and then those
// of where. Setting Status to 3 where ChatId is 7 in Preview gives "UPDATE Preview SET Status=?
// WHERE ChatId=?;" with 3 and 7.
bool DbUtils::runUpdate(const QString& database, const QString& table, const QList<_mivu_data>& set,
                        const QList<_mivu_data>& where)
{
    const mvdb::TableDef* t = checkedTable(database, table);
    if (!t)
        return false;
    // appendTerms accepts an empty list and adds nothing, so the statement would end up
    // incomplete. An update without conditions is refused here, before any SQL is built.
    if (set.isEmpty() || where.isEmpty()) {
        logError(QStringLiteral("[mvdatabase] refused update of %1 without values or conditions").arg(table));
        return false;
    }
    std::string sql = std::string("UPDATE ") + t->name + " SET ";
    std::vector<Arg> args;
    if (!appendTerms(*t, set, ", ", false, sql, args))
        return false;
    sql += " WHERE ";
    // Key columns are allowed here, since a condition only finds the row and does not change it.
    if (!appendTerms(*t, where, " AND ", true, sql, args))
        return false;
    Connection* c = conn(Db(t->db));
    return c && c->run(sql + ";", args.data(), int(args.size()));
}

// Follows the same checks as runUpdate. Conditions are joined with AND, so each one added narrows
// the delete. To empty a table there are methods such as DeleteAllPreview, as a call without
// conditions is refused.
bool DbUtils::runDelete(const QString& database, const QString& table, const QList<_mivu_data>& where)
{
    const mvdb::TableDef* t = checkedTable(database, table);
    if (!t)
        return false;
    if (where.isEmpty()) {
        logError(QStringLiteral("[mvdatabase] refused delete from %1 without conditions").arg(table));
        return false;
    }
    std::string sql = std::string("DELETE FROM ") + t->name + " WHERE ";
    std::vector<Arg> args;
    if (!appendTerms(*t, where, " AND ", true, sql, args))
        return false;
    Connection* c = conn(Db(t->db));
    return c && c->run(sql + ";", args.data(), int(args.size()));
}

} // namespace mivu
