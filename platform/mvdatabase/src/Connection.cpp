/*
 * Opens a keyed SQLCipher file and runs cached statements on it through the function table that
 * sqlCipher() returns. Statement handles are shared by every caller of the connection, so they are
 * bound, stepped and reset under its lock. Writes made with run(), attempt() or a Transaction
 * first pass enterWrite(), which puts them into the open page's transaction or commits the page's
 * part ahead of them; reads skip that step and also see the page's uncommitted rows. Failures go
 * to fail(), which reads the engine's message before another call can replace it. A Transaction
 * holds the lock for its whole life.
 */
#include "Connection.h"
#include "DbLog.h"
#include "SqlCipherApi.h"
#include "MivuUtils/CryptoThreadState.h"
#include "mvutils/Steps.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvdb {
namespace {

// How long SQLite keeps retrying a lock held by another connection before a statement fails with
// SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// The folder gets mode 0700 and the file 0600, whether they are new or not:
// both hold the user's messages. An existing file of zero bytes is damage (a
// truncated database), unless its write-ahead log holds the content that was
// never checkpointed: SQLite would silently treat it as a new, empty database.
int prepareFile(const QString& path, bool* created)
{
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    if (!QDir().mkpath(info.absolutePath()))
        return OpenNoFile;
    ::chmod(dir.constData(), 0700);
    const QByteArray file = QFile::encodeName(info.absoluteFilePath());
    // O_EXCL makes the existence test and the creation one step, so `created` is set only by the
    // call that really made the file. Giving the mode here means that the file is at no moment
    // readable by others.
    int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        *created = true;
        return OpenOk;
    }
    if (errno != EEXIST)
        return OpenNoFile;
    struct stat st {};
    if (::stat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return OpenNoFile;
    // Any group or other bit triggers the change: 0644 & 077 is 044, so the file is narrowed,
    // while 0600 & 077 is 0 and nothing is done.
    if (st.st_mode & 077)
        ::chmod(file.constData(), 0600);
    if (st.st_size == 0) {
        struct stat wal {};
        const QByteArray walFile = file + "-wal";
        if (::stat(walFile.constData(), &wal) != 0 || wal.st_size == 0) {
            logError(QStringLiteral("[mvdatabase] %1 is damaged: the file is empty; it is left as it is").arg(path));
            return OpenFailed;
        }
    }
    return OpenOk;
}

bool isDamage(int code)
{
    // Extended result codes keep the primary code in their low byte: SQLITE_CORRUPT_VTAB is 267,
    // and 267 & 0xff is 11, SQLITE_CORRUPT.
    return (code & 0xff) == SQLITE_CORRUPT;
}

// The file itself failed: what was asked of it cannot be done by trying again.
bool isFileFailure(int code)
{
    switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_READONLY:
        return true;
    default:
        return false;
    }
}

// SQLite calls this after a commit in WAL mode. `self` is the address of the connection's
// walCommitted_ member, which therefore has to stay in place while the hook is set. Any result
// other than SQLITE_OK would be passed on as an error of the statement that committed.
int walHook(void* self, sqlite3*, const char*, int frames)
{
    auto& f = *static_cast<std::function<void(int)>*>(self);
    if (f)
        f(frames);
    return SQLITE_OK;
}

} // namespace

Connection::~Connection()
{
    close();
}

// Reopening is allowed: whatever was open is closed first, which also drops the onWalCommit()
// callback, so that one has to be set again after each open. `created` can be true although the
// result is a failure, since the file is made before it is keyed.
int Connection::open(const QString& path, const QByteArray& key, bool* created)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    close();
    *created = false;
    const SqlCipherApi* api = sqlCipher();
    if (!api)
        return OpenNoLibrary;
    const int prepared = prepareFile(path, created);
    // Only this result is logged here; prepareFile() has already logged the empty file itself.
    if (prepared == OpenNoFile)
        logError(QStringLiteral("[mvdatabase] cannot create %1").arg(path));
    if (prepared != OpenOk)
        return prepared;
    if (*created)
        mivu::steps::pass("database file created"); // no page of it written yet
    sqlite3* db = nullptr;
    const QByteArray file = QFile::encodeName(path);
    // Without SQLITE_OPEN_CREATE SQLite cannot make the file itself, so it is the one
    // prepareFile() made or checked, with its narrow mode.
    int rc = api->open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        logError(QStringLiteral("[mvdatabase] cannot open %1: %2").arg(path, QString::fromUtf8(api->errmsg(db))));
        // SQLite usually hands out a handle even when opening fails; it carries the error message
        // and still has to be closed.
        api->close_v2(db);
        return OpenNoFile;
    }
    db_ = db;
    path_ = path;
    failureTold_ = false;
    failedSinceOpen_.store(false);
    if (api->key(db, key.constData(), key.size()) != SQLITE_OK) {
        close();
        return OpenFailed;
    }
    // Reading the schema is the first access that decrypts a page: a wrong key or
    // a file that is not a database fails here with SQLITE_NOTADB; damage to the
    // schema pages behind a readable first page fails with SQLITE_CORRUPT.
    rc = api->exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // Read before close(), which gives up the handle that holds the code.
        const int code = api->extended_errcode(db);
        if ((code & 0xff) == SQLITE_NOTADB)
            logError(QStringLiteral("[mvdatabase] %1 is not readable with this key (%2)").arg(path).arg(code));
        else if (isDamage(code))
            logError(QStringLiteral("[mvdatabase] %1 is damaged (%2)").arg(path).arg(code));
        else
            logError(QStringLiteral("[mvdatabase] %1 cannot be read (%2)").arg(path).arg(code));
        close();
        return (code & 0xff) == SQLITE_NOTADB ? OpenNotDatabase : OpenFailed;
    }
    api->busy_timeout(db, kBusyTimeoutMs);
    if (!exec("PRAGMA journal_mode=WAL;") || !exec("PRAGMA synchronous=NORMAL;")) {
        close();
        return OpenFailed;
    }
    return OpenOk;
}

// The order matters: the page's part is committed while its statements and the WAL callback still
// work, then the cached statements are finalized, then the handle is closed. With statements left
// over, close_v2 would keep the database open behind the scenes until the last one was finalized.
// With no library the caches are empty and db_ is null, so `api` is not used.
void Connection::close()
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (pageOpen_ && db_) // what a page wrote is kept
        commitPagePart();
    pageOpen_ = false;
    pageBegun_ = false;
    pageFailed_ = false;
    const SqlCipherApi* api = sqlCipher();
    for (auto& kv : literalCache_)
        api->finalize(kv.second);
    for (auto& kv : builtCache_)
        api->finalize(kv.second);
    literalCache_.clear();
    builtCache_.clear();
    if (db_)
        api->close_v2(db_);
    db_ = nullptr;
    walCommitted_ = nullptr;
}

void Connection::onWalCommit(std::function<void(int frames)> f)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    walCommitted_ = std::move(f);
    if (db_)
        sqlCipher()->wal_hook(db_, walCommitted_ ? walHook : nullptr, &walCommitted_);
}

bool Connection::checkpoint(bool* whole)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (whole)
        *whole = false;
    if (!db_)
        return false;
    int frames = 0;
    int copied = 0;
    const int rc = sqlCipher()->wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    // A passive checkpoint also succeeds when it copies only a part. With 1200 frames in the log
    // and a reader still needing an older state after frame 900, the call returns true but `whole`
    // stays false; it is true only when all 1200 were copied.
    if (whole)
        *whole = rc == SQLITE_OK && copied == frames;
    if (rc == SQLITE_OK || rc == SQLITE_BUSY)
        return rc == SQLITE_OK;
    fail("checkpoint", "PRAGMA wal_checkpoint(PASSIVE);");
    return false;
}

void Connection::fail(const char* what, const Sql& sql)
{
    const SqlCipherApi* api = sqlCipher();
    // The message and code belong to the connection, not to the statement, so callers come here
    // before they reset the statement.
    lastError_ = QString::fromUtf8(api->errmsg(db_));
    // The key was proven at opening: a page that does not decrypt now is damage too.
    const int code = api->extended_errcode(db_) & 0xff;
    const bool damaged = isDamage(code) || code == SQLITE_NOTADB;
    logError(QStringLiteral("[mvdatabase] %1 failed (%2): %3 [%4%5]")
                 .arg(QLatin1String(what), lastError_, QString::fromUtf8(sql.text()), QFileInfo(path_).fileName(),
                      damaged ? QStringLiteral(" is damaged") : QString()));
    if (isFileFailure(code))
        failedSinceOpen_.store(true);
    if (isFileFailure(code) && !failureTold_ && fileFailed_) {
        // Set before the callback runs: if the callback itself uses this connection and fails
        // again, it is not called a second time.
        failureTold_ = true;
        fileFailed_(lastError_);
    }
}

void Connection::onFileFailure(std::function<void(const QString& error)> f)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    fileFailed_ = std::move(f);
}

// Does not call enterWrite(), because enterWrite() and commitPagePart() send their own BEGIN and
// COMMIT through here. The text is not cached either, so a temporary buffer is fine as an
// argument.
bool Connection::exec(const char* sql)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (!db_)
        return false;
    Mivu::Utility::releaseCryptoStateAtThreadEnd(); // pages written are sealed with random IVs on this thread
    if (sqlCipher()->exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail("exec", sql);
        return false;
    }
    return true;
}

sqlite3_stmt* Connection::prepare(const char* text)
{
    sqlite3_stmt* st = nullptr;
    if (sqlCipher()->prepare_v2(db_, text, -1, &st, nullptr) != SQLITE_OK) {
        fail("prepare", text);
        return nullptr;
    }
    return st;
}

sqlite3_stmt* Connection::statement(const Sql& sql)
{
    if (!db_)
        return nullptr;
    // The key is the pointer, not the characters. A literal therefore has to live as long as the
    // connection and keep its text; a reused buffer would get the statement of its earlier
    // content. Text put together at run time belongs in a std::string, which takes the other
    // cache.
    if (sql.literal) {
        auto it = literalCache_.find(sql.literal);
        if (it != literalCache_.end())
            return it->second;
        sqlite3_stmt* st = prepare(sql.literal);
        // A failed preparation is not cached, so the next call tries again, for example once the
        // table exists.
        if (st)
            literalCache_.emplace(sql.literal, st);
        return st;
    }
    auto it = builtCache_.find(*sql.built);
    if (it != builtCache_.end())
        return it->second;
    sqlite3_stmt* st = prepare(sql.built->c_str());
    if (st)
        builtCache_.emplace(*sql.built, st);
    return st;
}

bool Connection::bind(sqlite3_stmt* st, const Arg* args, int count)
{
    const SqlCipherApi* api = sqlCipher();
    for (int i = 0; i < count; ++i) {
        const Arg& a = args[i];
        int rc = SQLITE_OK;
        if (a.kind == Arg::Int)
            rc = api->bind_int64(st, i + 1, a.i);
        else if (a.kind == Arg::Text)
            rc = api->bind_text(st, i + 1, a.s.constData(), a.s.size(), SQLITE_TRANSIENT);
        else
            rc = api->bind_null(st, i + 1);
        if (rc != SQLITE_OK)
            return false;
    }
    return true;
}

bool Connection::run(const Sql& sql, Args args, int* changes)
{
    return run(sql, args.begin(), int(args.size()), changes);
}

int Connection::step(sqlite3_stmt* st, const Arg* args, int count)
{
    const SqlCipherApi* api = sqlCipher();
    Mivu::Utility::releaseCryptoStateAtThreadEnd(); // pages written are sealed with random IVs on this thread
    // A failed bind is turned into an error code, so callers treat it like a failed step;
    // SQLITE_DONE is the only success. Rows that the statement returns are stepped over and
    // dropped.
    int rc = bind(st, args, count) ? api->step(st) : SQLITE_MISUSE;
    while (rc == SQLITE_ROW)
        rc = api->step(st);
    return rc;
}

void Connection::release(sqlite3_stmt* st)
{
    sqlCipher()->reset(st);
    // A reset alone keeps the bound values, and a later run with fewer arguments would silently
    // use the old ones.
    sqlCipher()->clear_bindings(st);
}

bool Connection::run(const Sql& sql, const Arg* args, int count, int* changes)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    // Has to come before the step, because it settles which transaction the write falls into.
    enterWrite();
    sqlite3_stmt* st = statement(sql);
    if (!st)
        return false;
    const bool ok = step(st, args, count) == SQLITE_DONE;
    if (!ok)
        fail("statement", sql);
    else if (changes)
        *changes = sqlCipher()->changes(db_);
    release(st);
    return ok;
}

bool Connection::runOnItsOwn(const Sql& sql, Args args)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (!db_)
        return false;
    // A Transaction holds the lock while it lives, so with the lock taken here a count above 0 can
    // only be this thread's own. A statement run inside it would be undone by its rollback.
    if (transactions_ > 0 || committingPart_) {
        lastError_ = QStringLiteral("a write to be kept on its own was asked inside a transaction");
        logError(QStringLiteral("[mvdatabase] %1: %2").arg(lastError_, QLatin1String(sql.text())));
        return false;
    }
    if (pageOpen_)
        commitPagePart(); // a failure is the page's: it reports it at its end
    // Makes enterWrite() return at once. Otherwise the page's own thread would open the page's
    // next transaction and this statement would become part of it instead of being committed by
    // itself.
    ownWrite_ = true;
    const bool ok = run(sql, args);
    ownWrite_ = false;
    return ok;
}

Connection::Outcome Connection::attempt(const Sql& sql, const Arg* args, int count)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    enterWrite();
    sqlite3_stmt* st = statement(sql);
    if (!st)
        return Outcome::Failed;
    const int rc = step(st, args, count);
    Outcome out = Outcome::Done;
    if (rc != SQLITE_DONE) {
        // The low byte covers every kind of constraint: SQLITE_CONSTRAINT_PRIMARYKEY is 1555, and
        // 1555 & 0xff is 19, SQLITE_CONSTRAINT.
        out = (rc & 0xff) == SQLITE_CONSTRAINT ? Outcome::Conflict : Outcome::Failed;
        if (out == Outcome::Failed)
            fail("statement", sql);
    }
    release(st);
    return out;
}

bool Connection::rows(const Sql& sql, Args args, Rows* out, int limit)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    sqlite3_stmt* st = statement(sql);
    if (!st)
        return false;
    const SqlCipherApi* api = sqlCipher();
    int rc = bind(st, args.begin(), int(args.size())) ? api->step(st) : SQLITE_MISUSE;
    const int columns = api->column_count(st);
    // The limit counts what `out` already holds, as the list is not cleared here. With limit 1 and
    // an empty list, one row is appended, one more step is made and the loop ends; SQLITE_ROW at
    // that point is still a success.
    while (rc == SQLITE_ROW && (limit < 0 || out->size() < limit)) {
        QStringList row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c) {
            // column_text comes before column_bytes, so that the length is that of the UTF-8 text
            // just produced.
            const auto* p = reinterpret_cast<const char*>(api->column_text(st, c));
            row.append(p ? QString::fromUtf8(p, api->column_bytes(st, c)) : QString());
        }
        out->append(std::move(row));
        rc = api->step(st);
    }
    const bool ok = rc == SQLITE_DONE || rc == SQLITE_ROW;
    if (!ok)
        fail("query", sql);
    api->reset(st);
    api->clear_bindings(st);
    return ok;
}

qint64 Connection::integer(const Sql& sql, Args args, qint64 absent, bool* found)
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (found)
        *found = false;
    sqlite3_stmt* st = statement(sql);
    if (!st)
        return absent;
    const SqlCipherApi* api = sqlCipher();
    qint64 v = absent;
    int rc = bind(st, args.begin(), int(args.size())) ? api->step(st) : SQLITE_MISUSE;
    if (rc == SQLITE_ROW) {
        // A NULL counts as not found: max() over an empty table yields one row holding NULL, and
        // the caller gets `absent`.
        if (api->column_type(st, 0) != SQLITE_NULL) {
            v = api->column_int64(st, 0);
            if (found)
                *found = true;
        }
    } else if (rc != SQLITE_DONE) {
        fail("query", sql);
    }
    api->reset(st);
    api->clear_bindings(st);
    return v;
}

// Unlike integer(), a row whose first column is NULL counts as found here and reads as an empty
// text.
QString Connection::text(const Sql& sql, Args args, bool* found)
{
    Rows r;
    const bool ok = rows(sql, args, &r, 1);
    if (found)
        *found = ok && !r.isEmpty();
    return ok && !r.isEmpty() && !r.first().isEmpty() ? r.first().first() : QString();
}

bool Connection::begin()
{
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not in
    // the middle of the transaction's statements.
    return exec("BEGIN IMMEDIATE;");
}

bool Connection::commit()
{
    return exec("COMMIT;");
}

void Connection::rollback()
{
    // The result is ignored, since SQLite may already have ended the transaction after a serious
    // error. Going round exec() keeps lastError_ at the failure that led here.
    if (db_)
        sqlCipher()->exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
}

int Connection::userVersion()
{
    return int(integer("PRAGMA user_version;", {}, 0));
}

bool Connection::setUserVersion(int v)
{
    const std::string sql = "PRAGMA user_version=" + std::to_string(v) + ";";
    return exec(sql.c_str());
}

bool Connection::beginPage()
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (!db_ || pageOpen_)
        return false;
    // A plain BEGIN takes no lock until the first statement needs one, so an open page that has
    // written nothing does not hold up other connections.
    pageBegun_ = exec("BEGIN;");
    pageOpen_ = pageBegun_;
    pageFailed_ = false;
    pageOwner_ = std::this_thread::get_id();
    return pageOpen_;
}

// Example: the page's thread writes A and B, another thread writes C, then the page's thread
// writes D. C makes A and B commit and then commits by itself; D opens a new transaction, so
// abandonPage() can now undo only D.
void Connection::enterWrite()
{
    if (!pageOpen_ || committingPart_ || ownWrite_ || !db_)
        return;
    if (std::this_thread::get_id() != pageOwner_) {
        // Another thread's write is durable on its own, whatever the page does.
        commitPagePart();
        return;
    }
    if (!pageBegun_)
        pageBegun_ = exec("BEGIN;");
}

// Called with this connection's lock held, and takes pageFirst_'s lock on top of it. Code that
// holds the other lock must not then wait for this one, or the two threads block each other.
// Returns true when there was nothing to commit.
bool Connection::commitPagePart()
{
    bool firstOk = true;
    if (pageFirst_) {
        std::lock_guard<std::recursive_mutex> g(pageFirst_->mutex_);
        // An earlier failed part of the other page counts too, so while that page stays open,
        // later parts here are rolled back as well.
        if (pageFirst_->pageOpen_ && pageFirst_->db_)
            firstOk = pageFirst_->commitPagePart() && !pageFirst_->pageFailed_;
    }
    if (!db_)
        return firstOk;
    if (pageCommitting_) { // part of the page's transaction when one is open
        // The callback's writes come back through enterWrite(). Without this flag, one made on a
        // thread other than the page's would start this function again.
        committingPart_ = true;
        pageCommitting_();
        committingPart_ = false;
    }
    if (!pageBegun_)
        return firstOk;
    pageBegun_ = false;
    // What refers to a part that could not be kept is not kept either.
    if (firstOk && commit())
        return true;
    // A COMMIT that failed can leave the transaction open, and the next BEGIN would then be
    // refused. pageFailed_ stays set for the rest of the page, so endPage() returns false even if
    // later parts succeed.
    rollback();
    pageFailed_ = true;
    return false;
}

bool Connection::endPage()
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (!pageOpen_)
        return false;
    const bool ok = db_ && commitPagePart() && !pageFailed_;
    pageOpen_ = false;
    pageFailed_ = false;
    return ok;
}

// Leaves the page of pageFirst_ alone; that connection has to be ended or abandoned separately.
void Connection::abandonPage()
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (pageOpen_ && pageBegun_)
        rollback();
    pageOpen_ = false;
    pageBegun_ = false;
    pageFailed_ = false;
}

bool Connection::inPage()
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return pageOpen_;
}

bool Connection::pageIsMine()
{
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return pageOpen_ && std::this_thread::get_id() == pageOwner_;
}

Transaction::Transaction(Connection& c) : c_(c), lock_(c.mutex())
{
    // On the page's thread this opens the page's transaction if needed, so that the savepoint lies
    // inside it. On another thread it commits the page's part, since SQLite refuses a BEGIN inside
    // an open transaction. For the same reason a second Transaction opened within a first one
    // outside a page has ok() false.
    c_.enterWrite();
    nested_ = c_.pageIsMine() && c_.pageBegun_;
    ok_ = c_.isOpen() && (nested_ ? c_.exec("SAVEPOINT mvtx;") : c_.begin());
    if (ok_)
        ++c_.transactions_;
}

Transaction::~Transaction()
{
    if (!ok_ || done_)
        return;
    --c_.transactions_;
    if (nested_)
        c_.exec("ROLLBACK TO mvtx; RELEASE mvtx;");
    else
        c_.rollback();
}

bool Transaction::commit()
{
    if (!ok_ || done_)
        return false;
    // Set before the outcome is known: a failed commit is rolled back right here, and the
    // destructor must not do it again.
    done_ = true;
    --c_.transactions_;
    if (nested_) {
        // Releasing a savepoint only hands its changes to the page; they are durable once the
        // page's part is committed, and are lost if that part is rolled back.
        if (c_.exec("RELEASE mvtx;"))
            return true;
        c_.exec("ROLLBACK TO mvtx; RELEASE mvtx;");
        return false;
    }
    if (c_.commit())
        return true;
    c_.rollback();
    return false;
}

} // namespace mvdb
