#pragma once
// A long-poll thread as the start-up controller drives it: started once the
// friend list is loaded, watched by the watchdog, stopped at exit and
// sign-out. The session area makes the message and control polls; the
// controller (MivuMain::Poll) holds them through this interface.
#include <QtGlobal>

#include "core/core_export.h"

class MIVU_CORE_EXPORT LongPollHandle {
public:
    virtual ~LongPollHandle() = default;
    virtual void start() = 0;
    // Asks the loop to end (its transfer is also ended by the exiting state).
    virtual void stop() = 0;
    // Leaves the thread's event loop.
    virtual void quit() = 0;
    // Waits up to `ms` for the thread to end; true when it has.
    virtual bool wait(int ms) = 0;
    // True while the loop does not run (before its start, and once it ended).
    virtual bool isStopped() const = 0;
    // When the last poll request returned (seconds since 1970).
    virtual qint64 lastPollSeconds() const = 0;
};
