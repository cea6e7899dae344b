#pragma once
// The core's worker queues. Each is one thread that runs the tasks pushed onto
// it one at a time, in the order pushed, and deletes each after its Handle:
//
//   HTTPQueueSend::instance()->PushMessage(new SomeTask(...)); // the queue owns it
//
// Polling queues run every queued task (also tasks behind the quit task) before
// their thread ends; the blocking queues never run tasks behind the quit task.
// An idle queue sleeps until a push wakes it (the bound below only limits one
// wait), so a started idle engine does not wake up. doStart starts a queue once
// and never again after Destroy; Destroy pushes a quit task and joins, and must
// not be called on the queue's own thread.
#include "core/core_export.h"
#include "mvutils/WorkerQueue.h"

namespace mivu {
namespace mt {
// Upper bound of one idle wait of a polling queue; a push ends it at once.
constexpr unsigned kIdleWaitMs = 2000;
// The retry queue runs its tasks once a second (pushes do not hasten them).
constexpr unsigned kRetryPeriodMs = 1000;
} // namespace mt
} // namespace mivu

// One queue class on the worker-queue template; instance() lives in the
// library, so the front end and the core share one queue.
#define MIVU_WORKER_QUEUE(Name, Export, Loop, Ms)                                                  \
    class Export Name : public mivu::mt::WorkerQueue<Name, mivu::mt::QueueLoop::Loop, Ms> {         \
    public:                                                                                         \
        static Name* instance();                                                                    \
                                                                                                    \
    private:                                                                                        \
        friend struct mivu::mt::WorkerQueueAccess;                                                  \
        Name() = default;                                                                           \
        ~Name() override = default;                                                                 \
    }

// General requests, and tasks the front end queues itself.
MIVU_WORKER_QUEUE(HTTPQueueSend, MIVU_CORE_EXPORT, Polling, mivu::mt::kIdleWaitMs);
// Received control actions and history loads; blocking.
MIVU_WORKER_QUEUE(HTTPQueueReceive, , Blocking, mivu::mt::kIdleWaitMs);
// Profiles, friend lists, group changes, sticker categories.
MIVU_WORKER_QUEUE(MivuMainQueue, , Polling, mivu::mt::kIdleWaitMs);
// Group updates, conversation and message deletion, link previews.
MIVU_WORKER_QUEUE(MivuCommonQueue, , Polling, mivu::mt::kIdleWaitMs);
// Photo and GIF sends.
MIVU_WORKER_QUEUE(HTTPPhotoThread, , Polling, mivu::mt::kIdleWaitMs);
// Processing of received messages.
MIVU_WORKER_QUEUE(MivuChatMsgThread, , Polling, mivu::mt::kIdleWaitMs);
// Delivery and seen receipts of received messages.
MIVU_WORKER_QUEUE(MivuDeliveredMsgThread, , Polling, mivu::mt::kIdleWaitMs);
// Text sends, recalls, call signalling, keep-alive; created with new, never deleted.
MIVU_WORKER_QUEUE(HTTPTextThread, , Polling, mivu::mt::kIdleWaitMs);
// Link-preview fetches for the front end, apart from the sends.
MIVU_WORKER_QUEUE(RichMessageThread, , Polling, mivu::mt::kIdleWaitMs);
// Seen and delivered acknowledgements.
MIVU_WORKER_QUEUE(HTTPAckThread, , Polling, mivu::mt::kIdleWaitMs);
// Profile and group refreshes, mutes, contact actions, page follows, the
// language; pauses between bursts of group requests run on it (MivuSleep).
// Blocking: the tasks queued before its stop still run, none after it.
MIVU_WORKER_QUEUE(MivuUpdateInfoThread, , Blocking, mivu::mt::kIdleWaitMs);
// Avatar and cover downloads.
MIVU_WORKER_QUEUE(AvatarThreadHandle, MIVU_CORE_EXPORT, Polling, mivu::mt::kIdleWaitMs);
// Started and stopped with the others; nothing queues on it.
MIVU_WORKER_QUEUE(MivuDeleteThread, , Polling, mivu::mt::kIdleWaitMs);
// A group's shared media: the list and remove tasks the front end queues.
MIVU_WORKER_QUEUE(HTTPMediaStoreThread, MIVU_CORE_EXPORT, Polling, mivu::mt::kIdleWaitMs);
// Only what the front end queues; the front end starts and stops it.
MIVU_WORKER_QUEUE(HTTPStickerThread, MIVU_CORE_EXPORT, Polling, mivu::mt::kIdleWaitMs);
// Retried file work, once a second; started with Start(0) by the download stack,
// stopped by Destroy (stop flag, last drain, join).
MIVU_WORKER_QUEUE(MivuRetry, , Retry, mivu::mt::kRetryPeriodMs);
