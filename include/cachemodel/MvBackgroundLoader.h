#pragma once
// A worker queue the front end starts, feeds with its own tasks and stops:
// one background thread runs the queued tasks one after another, in push order.
// doStart starts the thread once (never again after Destroy); Destroy queues a
// quit task and returns when every task queued before it has run. An idle
// loader sleeps until a push wakes it.
#include <mvutils/WorkerQueue.h>

#include "cachemodel/cachemodel_export.h"

namespace mivu::model {
// Upper bound of one idle wait; a push ends it at once.
constexpr unsigned kBackgroundLoaderIdleMs = 2000;
} // namespace mivu::model

class MIVU_CACHEMODEL_EXPORT MvBackgroundLoader
    : public mivu::mt::WorkerQueue<MvBackgroundLoader, mivu::mt::QueueLoop::Polling,
                                   mivu::model::kBackgroundLoaderIdleMs> {
public:
    // One loader for every binary that loads this library.
    static MvBackgroundLoader* instance();

private:
    friend struct mivu::mt::WorkerQueueAccess;
    MvBackgroundLoader() = default;
    ~MvBackgroundLoader() override = default;
};
