#pragma once
// The control long poll as MivuMain sees it (MivuMain::Poll), the default of
// MivuMain::Services::makeControlPoll / registerControlPoll.
#include "core/session/HTTPLongPollingControlThread.h"
#include "core/state/LongPollHandle.h"

class ControlLongPoll : public ThreadLongPoll<HTTPLongPollingControlThread> {
public:
    // The thread starts from `cursor` (Core's control cursor).
    explicit ControlLongPoll(qint64 cursor);
};

LongPollHandle* makeControlLongPoll(qint64 cursor);
// Tells Core which control thread runs (null: none).
void registerControlLongPoll(LongPollHandle* poll);
