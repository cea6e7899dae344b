#pragma once
// The command dispatcher: the one consumer of the control queue. Its thread
// takes every pending command in one pass, runs each command code's handler in
// order on its own thread, and deletes the whole batch afterwards. Codes without
// a handler (also codes outside 1003..1277) are dropped. An idle dispatcher
// sleeps until a command is pushed.
#include <QThread>
#include <QtGlobal>
#include <atomic>

#include "core/core_export.h"
#include "mvutils/StopToken.h"

class CommandTable;
class TaskFactory;

class MIVU_CORE_EXPORT MivuProcessEvent : public QThread {
    Q_OBJECT
public:
    // The process-wide dispatcher, created on first call; the thread is started
    // by its user (start()). Before static destruction it is stopped and waited
    // for (bounded), so it never runs against destroyed objects.
    static MivuProcessEvent* instance();

    // The handlers by command code (filled by the command families).
    CommandTable& commands();
    // Through which handlers build and queue their tasks; `factory` replaces the
    // default one (not owned; null restores the default).
    TaskFactory& tasks();
    void setTaskFactory(TaskFactory* factory);

    // Time of the last photo task queued (ms on the corrected clock).
    qint64 lastPhotoTimeMs() const { return lastPhotoTimeMs_.load(); }
    void setLastPhotoTimeMs(qint64 ms) { lastPhotoTimeMs_.store(ms); }

    // Ends the loop after the running pass and waits up to `timeoutMs` for the
    // thread; true when it is not running. A pause in progress ends at once.
    bool stopAndWait(int timeoutMs);

    // A pause a command asks for (photo spacing, for instance): waits up to
    // `ms`, ended at once by stopAndWait; false when the stop ended it.
    bool pause(int ms);

signals:
    void doStartupWindow(bool on);
    void doExitMivu();
    void doLogoutMivu(bool onoff);
    void doSetSaveSession(bool onoff);
    void doProcessError(int errorCode);
    void doSessionTimeout();

public slots:
    // One pass over the control queue.
    void GetEvent();

protected:
    void run() override;

private:
    MivuProcessEvent();
    ~MivuProcessEvent() override;

    std::atomic<qint64> lastPhotoTimeMs_;
    mivu::mt::StopToken stop_; // ends the loop and every pause
    std::atomic<TaskFactory*> factory_{nullptr};
    CommandTable* table_;
};
