#pragma once
// The queues of the two sign-in waits: WaitScanThread runs the QR scan wait,
// WaitConfirmThread the phone confirmation wait. Each runs one wait at a time
// and blocks while empty. A successful sign-in ends both (endSignInWaitQueues:
// a quit task, no join), so a wait queued after it never runs; Destroy at exit
// stops and joins them.
#include "core/state/WorkerQueues.h"

MIVU_WORKER_QUEUE(WaitScanThread, MIVU_CORE_EXPORT, Blocking, mivu::mt::kIdleWaitMs);
MIVU_WORKER_QUEUE(WaitConfirmThread, MIVU_CORE_EXPORT, Blocking, mivu::mt::kIdleWaitMs);

// Pushes a quit task onto both wait queues without waiting for them.
MIVU_CORE_EXPORT void endSignInWaitQueues();
