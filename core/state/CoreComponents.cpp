#include "core/state/CoreComponents.h"

#include <algorithm>

#include "core/WorkerQueues.h"

namespace {
template <class Q>
void startQueue() {
    Q::instance()->doStart();
}
template <class Q>
void stopQueue() {
    Q::instance()->Destroy();
}
#define MIVU_QUEUE_ROW(Q, start, stop, owner) {#Q, start, stop, owner, &startQueue<Q>, &stopQueue<Q>}

std::vector<const CoreComponent*> ordered(int CoreComponent::*step) {
    std::vector<const CoreComponent*> rows;
    for (const CoreComponent& c : coreComponents())
        if (c.*step > 0)
            rows.push_back(&c);
    std::stable_sort(rows.begin(), rows.end(),
                     [step](const CoreComponent* a, const CoreComponent* b) { return a->*step < b->*step; });
    return rows;
}
} // namespace

const std::vector<CoreComponent>& coreComponents() {
    static const std::vector<CoreComponent> rows = {
        MIVU_QUEUE_ROW(HTTPQueueReceive, 1, 1, "Core"),
        MIVU_QUEUE_ROW(HTTPQueueSend, 2, 2, "Core"),
        MIVU_QUEUE_ROW(MivuMainQueue, 3, 3, "Core"),
        MIVU_QUEUE_ROW(MivuCommonQueue, 4, 4, "Core"),
        MIVU_QUEUE_ROW(HTTPPhotoThread, 5, 5, "Core"),
        MIVU_QUEUE_ROW(MivuChatMsgThread, 6, 6, "Core"),
        MIVU_QUEUE_ROW(MivuDeliveredMsgThread, 7, 7, "Core"),
        MIVU_QUEUE_ROW(HTTPTextThread, 8, 8, "Core"),
        MIVU_QUEUE_ROW(HTTPAckThread, 9, 9, "Core"),
        MIVU_QUEUE_ROW(AvatarThreadHandle, 10, 11, "Core"),
        MIVU_QUEUE_ROW(MivuDeleteThread, 11, 10, "Core"),
        // Started and stopped by the front end.
        MIVU_QUEUE_ROW(HTTPStickerThread, 0, 0, "front end"),
        // Started with the download stack and stopped by it.
        MIVU_QUEUE_ROW(MivuRetry, 0, 0, "download stack"),
    };
    return rows;
}

std::vector<const CoreComponent*> coreStartOrder() { return ordered(&CoreComponent::startStep); }
std::vector<const CoreComponent*> coreStopOrder() { return ordered(&CoreComponent::stopStep); }

void startCoreComponents() {
    for (const CoreComponent* c : coreStartOrder())
        c->start();
}

void stopCoreComponents() {
    for (const CoreComponent* c : coreStopOrder())
        c->stop();
}
