#include "core/session/ControlLongPoll.h"

#include <climits>

#include "core/state/Core.h"
#include "core/session/HTTPLongPollingControlThread.h"
#include "core/state/CheckerHandOver.h"

ControlLongPoll::ControlLongPoll(qint64 cursor) : thread_(new HTTPLongPollingControlThread) {
    thread_->setLastActionId(cursor);
}

ControlLongPoll::~ControlLongPoll() {
    thread_->stop();
    thread_->wait();
    delete thread_;
}

void ControlLongPoll::start() { thread_->start(QThread::InheritPriority); }
void ControlLongPoll::stop() { thread_->stop(); }
void ControlLongPoll::quit() { thread_->quit(); }
bool ControlLongPoll::wait(int ms) {
    if (!thread_->wait(ms < 0 ? ULONG_MAX : (unsigned long)ms))
        return false;
    // Qt's wait is unseen by the thread checker: what the run did before its
    // end is ordered before whatever follows (the exit's destruction of the
    // transport's statics among them).
    checker::takeOver(thread_);
    return true;
}
bool ControlLongPoll::isStopped() const { return thread_->isStopped(); }
qint64 ControlLongPoll::lastPollSeconds() const { return thread_->lastPollSeconds(); }

LongPollHandle* makeControlLongPoll(qint64 cursor) { return new ControlLongPoll(cursor); }

void registerControlLongPoll(LongPollHandle* poll) {
    auto* control = dynamic_cast<ControlLongPoll*>(poll);
    Core::instance()->setLongPollingControlThread(control ? control->thread() : nullptr);
}
