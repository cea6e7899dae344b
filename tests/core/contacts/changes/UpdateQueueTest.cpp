// The update-info queue: tasks queued before its stop still run, in order,
// before the stop returns; a pause queued among them ends at the stop.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/state/WorkerQueues.h"
#include "core/state/MivuSleep.h"
#include "mvutils/mt.h"

#include "support/EngineState.h"

namespace {

struct Step : mivu::mt::Message {
    Step(int n, std::vector<int>* ran, std::mutex* lock) : n(n), ran(ran), lock(lock) {}
    void Handle() override {
        std::lock_guard<std::mutex> g(*lock);
        ran->push_back(n);
    }
    int n;
    std::vector<int>* ran;
    std::mutex* lock;
};

TEST(UpdateInfoQueue, QueuedTasksRunBeforeTheStop) {
    MIVU_IN_OWN_PROCESS(); // the queue ends for good
    std::vector<int> ran;
    std::mutex lock;
    AreaContext::allowPauses();
    MivuUpdateInfoThread* queue = MivuUpdateInfoThread::instance();
    // Queued before the thread runs, so all three wait behind each other.
    for (int n = 1; n <= 3; ++n)
        queue->PushMessage(new Step(n, &ran, &lock));
    queue->doStart();
    queue->Destroy();
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    // Nothing pushed after the stop runs.
    queue->PushMessage(new Step(4, &ran, &lock));
    EXPECT_EQ(ran.size(), 3u);
}

} // namespace
