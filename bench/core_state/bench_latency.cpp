// Latency from a push to the work running on the other thread:
//   control queue -> dispatcher handler, and task -> Handle on a polling queue,
// each against a baseline hand-off (a condition variable between two threads)
// in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/state/CommandTable.h"
#include "cachemodel/MivuEvent.h"
#include "core/state/MivuProcessEvent.h"
#include "core/state/WorkerQueues.h"

namespace {

std::atomic<int> g_ran{0};

// Spins until the consumer has run `target` items (bounded).
bool awaitRan(int target) {
    for (long spins = 0; spins < 2000000000L; ++spins) {
        if (g_ran.load(std::memory_order_acquire) >= target)
            return true;
        std::this_thread::yield();
    }
    return false;
}

struct Bump : mivu::mt::Message {
    void Handle() override { g_ran.fetch_add(1, std::memory_order_release); }
};

void BM_CommandToHandler(benchmark::State& state) {
    MivuProcessEvent* d = MivuProcessEvent::instance();
    d->commands().set(1003, [](const MivuEvent&, CommandContext&) { g_ran.fetch_add(1, std::memory_order_release); });
    if (!d->isRunning())
        d->start();
    g_ran = 0;
    int sent = 0;
    for (auto _ : state) {
        MivuControlEvent::instance()->PushEvent(new MivuEvent(1003));
        if (!awaitRan(++sent)) {
            state.SkipWithError("dispatcher did not run the handler");
            break;
        }
    }
    d->stopAndWait(5000);
}
BENCHMARK(BM_CommandToHandler)->UseRealTime();

void BM_TaskToHandle(benchmark::State& state) {
    HTTPQueueSend* q = HTTPQueueSend::instance();
    q->doStart();
    g_ran = 0;
    int sent = 0;
    for (auto _ : state) {
        q->PushMessage(new Bump);
        if (!awaitRan(++sent)) {
            state.SkipWithError("queue did not run the task");
            break;
        }
    }
}
BENCHMARK(BM_TaskToHandle)->UseRealTime();

// Baseline: the bare hand-off of one item to a waiting thread.
void BM_BaselineConditionVariable(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    int pending = 0;
    bool quit = false;
    std::thread consumer([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [&] { return pending > 0 || quit; });
            if (quit)
                return;
            pending = 0;
            g_ran.fetch_add(1, std::memory_order_release);
        }
    });
    g_ran = 0;
    int sent = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(m);
            ++pending;
        }
        cv.notify_one();
        if (!awaitRan(++sent)) {
            state.SkipWithError("consumer stalled");
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m);
        quit = true;
    }
    cv.notify_one();
    consumer.join();
}
BENCHMARK(BM_BaselineConditionVariable)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
