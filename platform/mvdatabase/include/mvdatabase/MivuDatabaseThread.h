#pragma once
// The database thread: runs queued database tasks one at a time, in push order.
// A QuitMessage pushed onto its queue sets its stop flag; tasks queued before
// the quit, and any pushed while the thread drains its queue, are still carried
// out before the thread ends. Once the queue is drained for good, a task pushed
// through this class runs at once on the pushing thread, after every earlier one.
#include <mvutils/mt.h>

#include <QList>
#include <mutex>
#include <QString>

// One column and value of a queued query: type 0 int, 1 64-bit integer, 2 text.
struct _mivu_data {
    int type = 0;
    QString column;
    qint64 number = 0;
    QString text;
};

class CreateData {
public:
    static _mivu_data doCreate(int type, const QString& column, qint64 value);
    static _mivu_data doCreate(int type, const QString& column, const QString& value);
    static _mivu_data doCreate(int type, const QString& column, const char* value);
};

class MivuDatabaseThread : public mivu::mt::MsgThread {
public:
    static MivuDatabaseThread* instance();
    // Starts the thread once; later calls do nothing.
    void doStart();
    bool isRunning() const;
    void Run() override;
    // Ends the thread through its queue (the tasks queued before the quit
    // still run) and joins it; false when it did not end within `wait`, and
    // is then left running. True at once when it never started or has ended.
    bool stopAndJoin(std::chrono::milliseconds wait);

    // Queues the task, or runs it at once when the thread has drained its queue
    // and ended (see above). Before the thread starts, tasks wait in the queue.
    void PushMessage(mivu::mt::Ptr task);
    void PushMessage(mivu::mt::Message* task) { PushMessage(mivu::mt::Ptr(task)); }
    // Like PushMessage, but a task offered before the thread starts runs at once
    // too: the asynchronous writes of MivuDbUtils.
    void runOrQueue(mivu::mt::Ptr task);

private:
    MivuDatabaseThread() = default;
    mivu::mt::Ptr takeOrClose();

    std::recursive_mutex gate_; // orders the last drain with pushes that arrive meanwhile
    bool closed_ = false; // the queue is drained for good: tasks run at once
};

// UPDATE <table> SET <set> WHERE <where> in the named database file ("mivu_settings.db").
class MivuUpdateQuery : public mivu::mt::Message {
public:
    MivuUpdateQuery(const QString& table, const QString& database);
    void setData(const QList<_mivu_data>& set, const QList<_mivu_data>& where);
    void Handle() override;

private:
    QString table_, database_;
    QList<_mivu_data> set_, where_;
};

// DELETE FROM <table> WHERE <conditions>; a query without conditions is refused.
class MivuDeleteQuery : public mivu::mt::Message {
public:
    MivuDeleteQuery(const QString& table, const QString& database);
    void setData(const QList<_mivu_data>& where);
    void Handle() override;

private:
    QString table_, database_;
    QList<_mivu_data> where_;
};
