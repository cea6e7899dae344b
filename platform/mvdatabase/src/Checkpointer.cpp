#include "Checkpointer.h"
#include "DbLog.h"

#include <mvutils/WorkerQueue.h>

#include <QFileInfo>

namespace mvdb {

class Checkpointer::Worker
    : public mivu::mt::WorkerQueue<Checkpointer::Worker, mivu::mt::QueueLoop::Polling> {
public:
    Worker() = default;
};

Checkpointer::Checkpointer() = default;

Checkpointer::~Checkpointer()
{
    stop();
}

void Checkpointer::start(const QStringList& paths, const QByteArray& key)
{
    stop();
    std::lock_guard<std::mutex> g(mutex_);
    paths_ = paths;
    key_ = key;
    for (int db = 0; db < kDbs; ++db) {
        pending_[db] = false;
        unusable_[db] = false;
        askedAt_[db] = 0;
        lastFrames_[db] = 0;
        wholeAt_[db] = -1;
    }
    worker_.reset(new Worker);
    worker_->doStart();
}

void Checkpointer::stop()
{
    std::unique_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> g(mutex_);
        worker = std::move(worker_);
    }
    if (!worker)
        return;
    worker->Destroy(); // runs what is queued, then joins
    worker.reset();
    for (Connection& c : conns_)
        c.close();
    std::lock_guard<std::mutex> g(mutex_);
    key_.fill('\0');
    key_.clear();
    paths_.clear();
}

void Checkpointer::committed(int db, int frames, Connection& writer)
{
    if (db < 0 || db >= kDbs)
        return;
    bool writerTakesIt = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // The log started again from its beginning: it shrank, or it holds no
        // more frames than when it was last wholly copied (a log that went on
        // would hold more).
        if (frames < lastFrames_[db] || frames <= wholeAt_[db]) {
            askedAt_[db] = 0;
            wholeAt_[db] = -1;
        }
        lastFrames_[db] = frames;
        if (frames < kWorkerPages)
            return;
        writerTakesIt = frames >= kWriterPages || !worker_ || unusable_[db].load();
        if (!writerTakesIt && frames >= askedAt_[db] + kWorkerPages && !pending_[db].exchange(true)) {
            askedAt_[db] = frames;
            worker_->PushMessage(new mivu::mt::FunctionTask([this, db] { run(db); }));
        }
    }
    if (writerTakesIt)
        writer.checkpoint();
}

void Checkpointer::run(int db)
{
    // Cleared first: a commit while this runs asks for the next one.
    pending_[db] = false;
    Connection& c = conns_[db];
    if (!c.isOpen()) {
        if (unusable_[db].load())
            return;
        bool created = false;
        if (db >= paths_.size() || c.open(paths_[db], key_, &created) != OpenOk) {
            logError(QStringLiteral("[mvdatabase] %1 cannot be opened for checkpoints; its writers take them")
                         .arg(db < paths_.size() ? QFileInfo(paths_[db]).fileName() : QString::number(db)));
            unusable_[db] = true;
            return;
        }
    }
    bool whole = false;
    if (!c.checkpoint(&whole))
        return;
    if (whole) {
        // The next write transaction begun from now on starts the log again
        // (one begun before goes on appending to it).
        std::lock_guard<std::mutex> g(mutex_);
        wholeAt_[db] = lastFrames_[db];
    }
    ++runs_;
}

} // namespace mvdb
