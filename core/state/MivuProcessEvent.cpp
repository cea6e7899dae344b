#include "core/state/MivuProcessEvent.h"

#include <QCoreApplication>
#include <QList>
#include <climits>
#include <cstdlib>

#include "core/state/CommandTable.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/state/TaskFactory.h"

namespace {
// An idle wait has no time limit: a push onto the control queue ends it, and
// so does stopAndWait (a wake that comes before the wait ends the next one).
constexpr unsigned long kIdleWaitMs = ULONG_MAX;
// How long process exit waits for a running handler before leaving the thread.
constexpr int kExitWaitMs = 3000;

TaskFactory& defaultFactory() {
    static TaskFactory* const f = new TaskFactory; // used until exit
    return *f;
}

void stopAtExit() { MivuProcessEvent::instance()->stopAndWait(kExitWaitMs); }
} // namespace

MivuProcessEvent* MivuProcessEvent::instance() {
    // Created with new and never deleted: a thread that outlives its bounded
    // wait at exit never runs on a destroyed object. The loop is stopped when
    // the application object goes (before static destruction), else at exit.
    static MivuProcessEvent* const dispatcher = [] {
        auto* d = new MivuProcessEvent;
        qAddPostRoutine(stopAtExit);
        std::atexit(stopAtExit);
        return d;
    }();
    return dispatcher;
}

MivuProcessEvent::MivuProcessEvent()
    : lastPhotoTimeMs_(MvTimeUtilities::currentMSecsSinceEpoch()), table_(new CommandTable) {
    installCommandFamilies(*table_);
}

MivuProcessEvent::~MivuProcessEvent() { delete table_; }

CommandTable& MivuProcessEvent::commands() { return *table_; }

TaskFactory& MivuProcessEvent::tasks() {
    TaskFactory* f = factory_.load();
    return f ? *f : defaultFactory();
}

void MivuProcessEvent::setTaskFactory(TaskFactory* factory) { factory_.store(factory); }

bool MivuProcessEvent::stopAndWait(int timeoutMs) {
    stop_.stop();
    MivuControlEvent::instance()->Wake();
    if (QThread::currentThread() == this)
        return false;
    const bool ended = wait(static_cast<unsigned long>(timeoutMs < 0 ? 0 : timeoutMs));
    if (ended)
        stop_.rearm(); // a later start() runs the loop again
    return ended;
}

bool MivuProcessEvent::pause(int ms) {
    return !stop_.waitFor(ms);
}

void MivuProcessEvent::run() {
    MivuControlEvent* const control = MivuControlEvent::instance();
    while (!stop_.stopRequested()) {
        GetEvent();
        if (stop_.stopRequested())
            break;
        control->WaitForEvent(kIdleWaitMs);
    }
}

void MivuProcessEvent::GetEvent() {
    MivuControlEvent* const control = MivuControlEvent::instance();
    QList<MivuEvent*> batch;
    control->GetAllEvent(&batch, /*holdUntilHandled=*/true);
    if (batch.isEmpty())
        return;
    CommandContext context{tasks(), *MivuViewEvent::instance(), &MvTimeUtilities::currentMSecsSinceEpoch, this};
    for (MivuEvent* command : qAsConst(batch)) {
        if (!command)
            continue;
        if (auto handler = table_->find(command->getCommand()))
            (*handler)(*command, context);
        else
            table_->reportUnhandled(command->getCommand());
    }
    // Until here a command of the batch still counts as queued (a sign-out
    // behind a command that keeps this thread busy ends the session's steps
    // from its push on, not only once its turn comes).
    control->BatchHandled();
    qDeleteAll(batch); // each command with its payload, after the whole batch
}
