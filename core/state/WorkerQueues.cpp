/*
 * Gives every worker queue class listed here its access point: an instance() that only asks
 * WorkerQueueAccess for the object of its own type. The template argument must name the class
 * being defined, because it alone selects the object. The choice between local() and heap()
 * settles how that object ends, so changing it for a queue also changes what may still use the
 * queue while the process exits.
 */
#include "core/state/WorkerQueues.h"

using mivu::mt::WorkerQueueAccess;

// Function-local statics, destroyed at process exit (after Core::Destroy has
// joined their threads); the text queue is created with new and kept.
HTTPQueueSend* HTTPQueueSend::instance() { return WorkerQueueAccess::local<HTTPQueueSend>(); }
HTTPQueueReceive* HTTPQueueReceive::instance() { return WorkerQueueAccess::local<HTTPQueueReceive>(); }
MivuMainQueue* MivuMainQueue::instance() { return WorkerQueueAccess::local<MivuMainQueue>(); }
MivuCommonQueue* MivuCommonQueue::instance() { return WorkerQueueAccess::local<MivuCommonQueue>(); }
HTTPPhotoThread* HTTPPhotoThread::instance() { return WorkerQueueAccess::local<HTTPPhotoThread>(); }
MivuChatMsgThread* MivuChatMsgThread::instance() { return WorkerQueueAccess::local<MivuChatMsgThread>(); }
MivuDeliveredMsgThread* MivuDeliveredMsgThread::instance() {
    return WorkerQueueAccess::local<MivuDeliveredMsgThread>();
}
// With no static destructor to end it, this queue stays a live object for code that reaches it
// late in process exit.
HTTPTextThread* HTTPTextThread::instance() { return WorkerQueueAccess::heap<HTTPTextThread>(); }
RichMessageThread* RichMessageThread::instance() { return WorkerQueueAccess::local<RichMessageThread>(); }
MivuUpdateInfoThread* MivuUpdateInfoThread::instance() { return WorkerQueueAccess::local<MivuUpdateInfoThread>(); }
HTTPAckThread* HTTPAckThread::instance() { return WorkerQueueAccess::local<HTTPAckThread>(); }
AvatarThreadHandle* AvatarThreadHandle::instance() { return WorkerQueueAccess::local<AvatarThreadHandle>(); }
MivuDeleteThread* MivuDeleteThread::instance() { return WorkerQueueAccess::local<MivuDeleteThread>(); }
HTTPStickerThread* HTTPStickerThread::instance() { return WorkerQueueAccess::local<HTTPStickerThread>(); }
MivuRetry* MivuRetry::instance() { return WorkerQueueAccess::local<MivuRetry>(); }
