// Four producers push small tasks that one thread drains: the worker queue
// against a plain mutex-and-vector queue with a condition variable.
#include "mvutils/WorkerQueue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kProducers = 4;
// Four producers make 20,000 tasks per iteration, the step by which the targets below grow.
constexpr int kPerProducer = 5000;

// Holds a reference, so the counter must outlive every queued task.
struct Count : mivu::mt::Message {
    std::atomic<long>& n;
    explicit Count(std::atomic<long>& c) : n(c) {}
    void Handle() override { n.fetch_add(1, std::memory_order_relaxed); }
};

class BenchQueue : public mivu::mt::WorkerQueue<BenchQueue, mivu::mt::QueueLoop::Polling, 10> {
public:
    // Destroy runs here, while the derived object is still whole, rather than being left to the
    // base destructor.
    ~BenchQueue() override { Destroy(); }
};

// Runs push from four threads at once, so it must allow concurrent calls. It returns after all
// have joined, which keeps the captured references valid; starting the threads is part of the time
// in both benchmarks.
template <class Push>
void produce(Push push) {
    std::vector<std::thread> ts;
    for (int p = 0; p < kProducers; ++p)
        ts.emplace_back([&] {
            for (int i = 0; i < kPerProducer; ++i)
                push();
        });
    for (auto& t : ts)
        t.join();
}

void waitCount(const std::atomic<long>& n, long target) {
    while (n.load(std::memory_order_acquire) < target)
        std::this_thread::yield();
}

void BM_WorkerQueue(benchmark::State& state) {
    BenchQueue q;
    q.doStart();
    std::atomic<long> n{0};
    // Cumulative, since the counter is never reset: the first iteration waits for 20,000, the
    // second for 40,000.
    long target = 0;
    for (auto _ : state) {
        target += kProducers * kPerProducer;
        produce([&] { q.PushMessage(new Count(n)); });
        waitCount(n, target);
    }
    state.SetItemsProcessed(state.iterations() * kProducers * kPerProducer);
}

// Baseline: a vector under a mutex; the consumer swaps it out and runs the batch.
class PlainQueue {
public:
    PlainQueue() : consumer_([this] { run(); }) {}
    ~PlainQueue() {
        {
            // Setting the flag under the lock keeps the consumer from missing it between testing
            // the condition and going to sleep.
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
        }
        cv_.notify_one();
        consumer_.join();
    }
    void push(std::unique_ptr<mivu::mt::Message> msg) {
        {
            std::lock_guard<std::mutex> l(m_);
            items_.push_back(std::move(msg));
        }
        cv_.notify_one();
    }

private:
    void run() {
        std::vector<std::unique_ptr<mivu::mt::Message>> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> l(m_);
                cv_.wait(l, [this] { return stop_ || !items_.empty(); });
                // Stopping waits for an empty list, so tasks pushed before destruction still run.
                if (stop_ && items_.empty())
                    return;
                // batch is empty at this point, so producers get back an empty vector whose
                // capacity is kept. Tasks then run without the lock.
                batch.swap(items_);
            }
            for (auto& m : batch)
                m->Handle();
            batch.clear();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<mivu::mt::Message>> items_;
    bool stop_ = false;
    // Declared last so that the mutex, condition, list and flag exist before the thread starts
    // using them.
    std::thread consumer_;
};

void BM_MutexVectorBaseline(benchmark::State& state) {
    std::atomic<long> n{0};
    // Declared after the counter, so its destructor joins the consumer before the counter goes
    // away.
    PlainQueue q;
    long target = 0;
    for (auto _ : state) {
        target += kProducers * kPerProducer;
        produce([&] { q.push(std::make_unique<Count>(n)); });
        waitCount(n, target);
    }
    state.SetItemsProcessed(state.iterations() * kProducers * kPerProducer);
}

} // namespace

// Wall time is used because the work happens on threads other than the measuring one.
BENCHMARK(BM_MutexVectorBaseline)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_WorkerQueue)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK_MAIN();
