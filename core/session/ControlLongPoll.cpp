#include "core/session/ControlLongPoll.h"

#include "core/state/Core.h"

ControlLongPoll::ControlLongPoll(qint64 cursor) { thread_.setLastActionId(cursor); }

LongPollHandle* makeControlLongPoll(qint64 cursor) { return new ControlLongPoll(cursor); }

void registerControlLongPoll(LongPollHandle* poll) {
    auto* control = dynamic_cast<ControlLongPoll*>(poll);
    Core::instance()->setLongPollingControlThread(control ? control->thread() : nullptr);
}
