#pragma once
// The control long poll as MivuMain sees it (MivuMain::Poll), the default of
// MivuMain::Services::makeControlPoll / registerControlPoll.
#include "core/state/LongPollHandle.h"

class HTTPLongPollingControlThread;

class ControlLongPoll : public LongPollHandle {
public:
    // The thread starts from `cursor` (Core's control cursor).
    explicit ControlLongPoll(qint64 cursor);
    // Stops the loop and waits for its thread: the stop also ends the poll in
    // progress, so the thread is never destroyed while it runs.
    ~ControlLongPoll() override;

    void start() override;
    void stop() override;
    void quit() override;
    bool wait(int ms) override;
    bool isStopped() const override;
    qint64 lastPollSeconds() const override;

    HTTPLongPollingControlThread* thread() const { return thread_; }

private:
    HTTPLongPollingControlThread* thread_;
};

LongPollHandle* makeControlLongPoll(qint64 cursor);
// Tells Core which control thread runs (null: none).
void registerControlLongPoll(LongPollHandle* poll);
