#pragma once
// Checkpoints of the user databases' write-ahead logs, taken off the writing
// threads. SQLite's automatic checkpoint runs on the thread whose commit
// crossed the threshold, and a checkpoint syncs the log and the database file
// (two fdatasyncs, 10-100 ms on a busy disk) while that thread waits. Here a
// commit that leaves kWorkerPages frames or more in a log asks a worker of its
// own to run a passive checkpoint on a connection of its own to that file, and
// the writer goes on at once; the next request comes once the log has grown
// by kWorkerPages again, or reached kWorkerPages after it was wholly copied
// (the next write then starts it again from its beginning). A passive checkpoint never waits on readers or
// writers and changes nothing of the durability: synchronous mode and journal
// stay as every connection sets them.
//
// A writer that keeps committing while the worker checkpoints can keep the log
// from ever being fully copied (it restarts only then), so the log would grow:
// a commit that leaves kWriterPages frames or more checkpoints on the writing
// connection itself, as SQLite would have done, which bounds the log. So does
// every commit at kWorkerPages while no worker runs (before start, after stop,
// or when the worker's connection could not be opened).
//
// The worker's connections are opened on its thread the first time a file
// needs a checkpoint (opening a keyed file derives the key: tens of
// milliseconds), and closed by stop(), which joins the worker. The databases'
// own last connection closes after it and leaves the file whole, with the log
// checkpointed and removed.
#include "Connection.h"
#include "mvdatabase/DbUtils.h"

#include <QByteArray>
#include <QStringList>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace mvdb {

class Checkpointer {
public:
    static constexpr int kWorkerPages = 1000; // SQLite's own automatic threshold
    static constexpr int kWriterPages = 4 * kWorkerPages;

    Checkpointer();
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // Starts the worker for the files `paths` (in DbUtils::Db order) under
    // `key`, which it keeps until stop() wipes it.
    void start(const QStringList& paths, const QByteArray& key);
    // Ends the worker after the checkpoint it runs, joins it and closes its
    // connections. Commits that come later checkpoint on their own connection.
    void stop();

    // A commit on `writer` (database `db`) left `frames` frames in its log;
    // called on the committing thread with the writer's lock held.
    void committed(int db, int frames, Connection& writer);

    // Checkpoints the worker completed since the process started.
    int workerRuns() const { return runs_.load(); }

private:
    class Worker;
    void run(int db);

    static constexpr int kDbs = mivu::DbUtils::DbCount;
    std::mutex mutex_; // guards worker_, paths_ and key_ against start and stop
    std::unique_ptr<Worker> worker_;
    QStringList paths_;
    QByteArray key_;
    std::array<std::atomic<bool>, kDbs> pending_{};
    // The log's frames at the last request, at the last commit, and at the
    // last commit before a checkpoint found it wholly copied (-1: none since
    // it started again); mutex_.
    std::array<int, kDbs> askedAt_{};
    std::array<int, kDbs> lastFrames_{};
    std::array<int, kDbs> wholeAt_{};
    std::atomic<int> runs_{0};
    // The worker's own: its connections and the files it could not open.
    std::array<Connection, kDbs> conns_;
    std::array<std::atomic<bool>, kDbs> unusable_{};
};

} // namespace mvdb
