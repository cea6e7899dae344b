#include "mvdatabase/MivuDatabaseThread.h"
#include "mvdatabase/DbUtils.h"

#include "DbLog.h"

#include <exception>

_mivu_data CreateData::doCreate(int type, const QString& column, qint64 value)
{
    _mivu_data d;
    d.type = type;
    d.column = column;
    d.number = value;
    return d;
}

_mivu_data CreateData::doCreate(int type, const QString& column, const QString& value)
{
    _mivu_data d;
    d.type = type;
    d.column = column;
    d.text = value;
    return d;
}

_mivu_data CreateData::doCreate(int type, const QString& column, const char* value)
{
    return doCreate(type, column, QString::fromUtf8(value));
}

MivuDatabaseThread* MivuDatabaseThread::instance()
{
    // Kept until exit, so that a thread still running at exit never sees it destroyed.
    static MivuDatabaseThread* self = new MivuDatabaseThread;
    return self;
}

void MivuDatabaseThread::doStart()
{
    Start();
}

bool MivuDatabaseThread::isRunning() const
{
    return IsStarted() && !IsFinished() && !IsStopped();
}

bool MivuDatabaseThread::stopAndJoin(std::chrono::milliseconds wait)
{
    if (!IsStarted() || IsFinished())
        return true;
    PushMessage(new mivu::mt::QuitMessage(this));
    if (!WaitFinished(wait))
        return false;
    Join();
    return true;
}

namespace {
void runTask(mivu::mt::Ptr task)
{
    try {
        task->Handle();
    } catch (const std::exception& e) {
        mvdb::logError(QStringLiteral("[mvdatabase] queued task failed: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        mvdb::logError(QStringLiteral("[mvdatabase] queued task failed"));
    }
}
} // namespace

void MivuDatabaseThread::Run()
{
    while (!IsStopped())
        runTask(queue_.GetMsg());
    // Writes queued behind the quit task, or pushed while it drains, are still
    // carried out in push order.
    while (mivu::mt::Ptr task = takeOrClose())
        runTask(task);
}

// The next queued task; with none left the queue is closed in the same step, so
// a push either lands before this (and is drained) or runs at once after it.
mivu::mt::Ptr MivuDatabaseThread::takeOrClose()
{
    std::lock_guard<std::recursive_mutex> g(gate_);
    mivu::mt::Ptr task = queue_.PeekMsg();
    if (!task)
        closed_ = true;
    return task;
}

void MivuDatabaseThread::PushMessage(mivu::mt::Ptr task)
{
    if (!task)
        return;
    std::unique_lock<std::recursive_mutex> g(gate_);
    if (!closed_) {
        queue_.PushMessage(std::move(task));
        return;
    }
    // Held while it runs: tasks run at once keep their order among themselves.
    runTask(task);
}

void MivuDatabaseThread::runOrQueue(mivu::mt::Ptr task)
{
    if (!task)
        return;
    {
        std::unique_lock<std::recursive_mutex> g(gate_);
        if (!IsStarted() || closed_) {
            runTask(task);
            return;
        }
    }
    PushMessage(std::move(task));
}

MivuUpdateQuery::MivuUpdateQuery(const QString& table, const QString& database) : table_(table), database_(database)
{
}

void MivuUpdateQuery::setData(const QList<_mivu_data>& set, const QList<_mivu_data>& where)
{
    set_ = set;
    where_ = where;
}

void MivuUpdateQuery::Handle()
{
    mivu::DbUtils::instance()->runUpdate(database_, table_, set_, where_);
}

MivuDeleteQuery::MivuDeleteQuery(const QString& table, const QString& database) : table_(table), database_(database)
{
}

void MivuDeleteQuery::setData(const QList<_mivu_data>& where)
{
    where_ = where;
}

void MivuDeleteQuery::Handle()
{
    mivu::DbUtils::instance()->runDelete(database_, table_, where_);
}
