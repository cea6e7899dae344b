#include "core/session/ControlLongPoll.h"

#include <climits>

#include "core/state/Core.h"
#include "core/session/HTTPLongPollingControlThread.h"

ControlLongPoll::ControlLongPoll(qint64 cursor) : thread_(new HTTPLongPollingControlThread) {
    thread_->setLastActionId(cursor);
}

ControlLongPoll::~ControlLongPoll() {
    thread_->stop();
    wait(-1);
    delete thread_;
}

void ControlLongPoll::start() { thread_->start(QThread::InheritPriority); }
void ControlLongPoll::stop() { thread_->stop(); }
void ControlLongPoll::quit() { thread_->quit(); }
// The run ends under the thread's lock, which isStopped() takes: taken after
// Qt's wait (which the thread checker cannot see), it orders the run's last
// steps before whatever follows the join here.
bool ControlLongPoll::wait(int ms) {
    const bool ended = thread_->wait(ms < 0 ? ULONG_MAX : (unsigned long)ms);
    if (ended)
        thread_->isStopped();
    return ended;
}
bool ControlLongPoll::isStopped() const { return thread_->isStopped(); }
qint64 ControlLongPoll::lastPollSeconds() const { return thread_->lastPollSeconds(); }

LongPollHandle* makeControlLongPoll(qint64 cursor) { return new ControlLongPoll(cursor); }

void registerControlLongPoll(LongPollHandle* poll) {
    auto* control = dynamic_cast<ControlLongPoll*>(poll);
    Core::instance()->setLongPollingControlThread(control ? control->thread() : nullptr);
}
