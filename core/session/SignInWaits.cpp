/*
 * Reaches the two sign-in wait queues through WorkerQueueAccess and ends them by pushing onto each
 * a QuitMessage built with that same queue.
 */
#include "core/session/SignInWaits.h"

using mivu::mt::WorkerQueueAccess;

WaitScanThread* WaitScanThread::instance() { return WorkerQueueAccess::local<WaitScanThread>(); }
WaitConfirmThread* WaitConfirmThread::instance() { return WorkerQueueAccess::local<WaitConfirmThread>(); }

void endSignInWaitQueues() {
    WaitScanThread::instance()->PushMessage(new mivu::mt::QuitMessage(WaitScanThread::instance()));
    WaitConfirmThread::instance()->PushMessage(new mivu::mt::QuitMessage(WaitConfirmThread::instance()));
}
