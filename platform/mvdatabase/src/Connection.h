#pragma once
// One SQLCipher connection: opening under a key, the pragmas of every database,
// cached prepared statements and small typed helpers. A connection is guarded by
// its own re-entrant lock so that it can be used from any worker thread; a
// multi-statement operation holds the lock for its whole transaction.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace mvdb {

// One bound value: SQL NULL, a 64-bit integer or a text.
struct Arg {
    enum Kind { Null, Int, Text };
    Kind kind = Null;
    qint64 i = 0;
    QByteArray s;

    Arg() = default;
    Arg(std::nullptr_t) {}
    Arg(int v) : kind(Int), i(v) {}
    Arg(qint64 v) : kind(Int), i(v) {}
    Arg(bool v) : kind(Int), i(v ? 1 : 0) {}
    Arg(const QString& v) : kind(Text), s(v.toUtf8()) {}
    Arg(const char* v) : kind(Text), s(v) {}
};
using Args = std::initializer_list<Arg>;

// Statement text: a literal (its statement is cached by address, cheaply) or a
// built text (cached by content).
struct Sql {
    const char* literal = nullptr;
    const std::string* built = nullptr;
    Sql(const char* s) : literal(s) {}
    Sql(const std::string& s) : built(&s) {}
    const char* text() const { return literal ? literal : built->c_str(); }
};
using Rows = QList<QStringList>;

// Results of Connection::open.
enum OpenResult {
    OpenOk = 0,
    OpenNoLibrary = -3,
    OpenNoFile = -4,   // folder or file could not be created, or the file cannot be opened
    OpenNotDatabase = -5, // wrong key, or not a database at all
    OpenFailed = -6,      // also a damaged file (an empty one, or SQLITE_CORRUPT)
};

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Creates the folder (0700) and the file (0600) when missing, keys the
    // connection and proves the key by reading the schema.
    int open(const QString& path, const QByteArray& key, bool* created);
    void close();
    bool isOpen() const { return db_ != nullptr; }
    std::recursive_mutex& mutex() { return mutex_; }
    QString path() const { return path_; }
    // The engine's message for the last failed statement of this connection.
    QString lastError() const { return lastError_; }
    // Called once per opening, with the engine's message, when a statement
    // fails because the file is damaged or cannot be written (full, read-only,
    // an I/O error): what is asked of this file is then not done.
    void onFileFailure(std::function<void(const QString& error)> f);
    // Whether a statement failed so (damaged, cannot be written) since the
    // file was opened, told or not.
    bool failedSinceOpen() const { return failedSinceOpen_.load(); }

    // Runs statements without parameters (schema, pragmas).
    bool exec(const char* sql);
    // One statement; `changes` receives the number of rows changed.
    bool run(const Sql& sql, Args args = {}, int* changes = nullptr);
    bool run(const Sql& sql, const Arg* args, int count, int* changes = nullptr);
    // One statement that may meet a constraint (a key taken already): such a
    // failure is reported as Conflict and not logged, so the caller can fall
    // back to another statement.
    enum class Outcome { Done, Conflict, Failed };
    Outcome attempt(const Sql& sql, const Arg* args, int count);
    // One statement committed on its own before it returns true, also on the
    // thread of an open page (what the page wrote so far is committed first,
    // as for another thread's write): what it makes can be handed out at
    // once, since no later rollback of the page takes it back. Refused
    // (false) inside a transaction that is not the page's.
    bool runOnItsOwn(const Sql& sql, Args args);
    // Every row as texts (NULL reads as empty); false when the statement failed.
    bool rows(const Sql& sql, Args args, Rows* out, int limit = -1);
    // The first column of the first row; `found` tells whether there was one.
    qint64 integer(const Sql& sql, Args args, qint64 absent, bool* found = nullptr);
    QString text(const Sql& sql, Args args, bool* found = nullptr);

    bool begin();
    bool commit();
    void rollback();

    // A page: one transaction that spans many separate operations of the
    // thread that began it, without holding the lock between them, so that
    // readers and other writers never wait on it. What that thread writes
    // meanwhile is part of it (a Transaction nests as a savepoint). A write
    // from any other thread is its own: the page's writes so far are
    // committed first (those of the connection set by commitPageAfter before
    // this one's), the write runs on its own, and the page goes on in a new
    // transaction. beginPage is false when a page was open already; endPage
    // commits (rolling back on failure) and is false when none was open or a
    // commit of the page failed; abandonPage rolls back what is not committed.
    bool beginPage();
    bool endPage();
    void abandonPage();
    bool inPage();
    // True on the thread that began the open page.
    bool pageIsMine();
    // The page's part of `first` is committed before this connection's part
    // (a page's rows refer to what `first` holds). Set once, before use.
    void commitPageAfter(Connection* first) { pageFirst_ = first; }
    // Runs, with the lock held, just before a part of the page is committed;
    // what it writes is part of that commit. Set once, before use.
    void onPageCommit(std::function<void()> f) { pageCommitting_ = std::move(f); }

    int userVersion();
    bool setUserVersion(int v);

    // Called after every commit of this connection with the number of frames
    // its write-ahead log then holds, on the committing thread with the lock
    // held. Setting it turns SQLite's automatic checkpoint of this connection
    // off: `f` decides where checkpoints run (see Checkpointer).
    void onWalCommit(std::function<void(int frames)> f);
    // A passive checkpoint of this connection's log: what no reader still
    // needs is copied into the file, without waiting on anyone. False when it
    // did not run: another checkpoint held the log (not logged), or it failed.
    // `whole` tells whether every frame of the log is in the file now (the next
    // write then starts the log again from its beginning).
    bool checkpoint(bool* whole = nullptr);

private:
    friend class Transaction;
    sqlite3_stmt* statement(const Sql& sql);
    sqlite3_stmt* prepare(const char* text);
    bool bind(sqlite3_stmt* st, const Arg* args, int count);
    void fail(const char* what, const Sql& sql);
    // Binds and steps to the end; the SQLite result of the last step.
    int step(sqlite3_stmt* st, const Arg* args, int count);
    // Resets a stepped statement and clears its bindings.
    void release(sqlite3_stmt* st);

    sqlite3* db_ = nullptr;
    QString path_;
    QString lastError_;
    std::recursive_mutex mutex_;
    // Before a write: the page thread's next write opens the page's next
    // transaction; another thread's write first commits the page's part.
    void enterWrite();
    // Commits what the page wrote so far (after `pageFirst_`'s part); false
    // when that failed (the part is rolled back and the page will report it).
    bool commitPagePart();

    bool pageOpen_ = false;   // a page is open
    bool pageBegun_ = false;  // its current transaction is open in SQLite
    bool pageFailed_ = false; // a part of it could not be committed
    bool committingPart_ = false; // the commit hook is writing: no further split
    bool ownWrite_ = false;       // runOnItsOwn is writing outside the page
    int transactions_ = 0;        // Transactions open (the lock's thread's)
    std::thread::id pageOwner_;
    Connection* pageFirst_ = nullptr;
    std::function<void()> pageCommitting_;
    bool failureTold_ = false;
    std::atomic<bool> failedSinceOpen_{false};
    std::function<void(int)> walCommitted_;
    std::function<void(const QString&)> fileFailed_;
    std::unordered_map<const char*, sqlite3_stmt*> literalCache_;
    std::unordered_map<std::string, sqlite3_stmt*> builtCache_;
};

// Holds a connection's lock and a transaction; rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Connection& c);
    ~Transaction();
    bool ok() const { return ok_; }
    bool commit();

private:
    Connection& c_;
    std::lock_guard<std::recursive_mutex> lock_;
    bool ok_ = false;
    bool done_ = false;
    bool nested_ = false; // a savepoint inside the open page of this thread
};

} // namespace mvdb
