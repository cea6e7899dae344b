// Event push and drain from several producers, against a plain mutex and
// vector holding the same events; and the wait/wake path (a consumer blocked
// in a wait, woken by a push), as a round trip between two threads against a
// mutex, condition variable and vector doing the same.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <atomic>

#include "cachemodel/MivuEvent.h"

namespace {

// Producers push; the first thread also drains every 64 pushes, as a polling consumer would.
void BM_EventQueue(benchmark::State& state) {
    static MivuEventQueue* queue = nullptr;
    if (state.thread_index() == 0)
        queue = new MivuEventQueue;
    QList<MivuEvent*> drained;
    int n = 0;
    for (auto _ : state) {
        queue->PushEvent(new MivuEvent(1, false, 1051, nullptr));
        if (state.thread_index() == 0 && ++n % 64 == 0) {
            queue->GetAllEvent(&drained);
            qDeleteAll(drained);
            drained.clear();
        }
    }
    if (state.thread_index() == 0) {
        delete queue; // frees what the last drain missed
        queue = nullptr;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_MutexVectorBaseline(benchmark::State& state) {
    static std::mutex* lock = nullptr;
    static std::vector<MivuEvent*>* events = nullptr;
    if (state.thread_index() == 0) {
        lock = new std::mutex;
        events = new std::vector<MivuEvent*>;
    }
    std::vector<MivuEvent*> drained;
    int n = 0;
    for (auto _ : state) {
        auto* e = new MivuEvent(1, false, 1051, nullptr);
        {
            std::lock_guard<std::mutex> g(*lock);
            events->push_back(e);
        }
        if (state.thread_index() == 0 && ++n % 64 == 0) {
            {
                std::lock_guard<std::mutex> g(*lock);
                drained.swap(*events);
            }
            for (MivuEvent* d : drained)
                delete d;
            drained.clear();
        }
    }
    if (state.thread_index() == 0) {
        for (MivuEvent* d : *events)
            delete d;
        delete events;
        delete lock;
    }
    state.SetItemsProcessed(state.iterations());
}

// A command goes to a consumer blocked in WaitForEvent, which drains it and
// answers on a second queue, on which the caller waits in turn.
void BM_EventQueueWaitWake(benchmark::State& state) {
    MivuEventQueue toConsumer, toCaller;
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        QList<MivuEvent*> got;
        while (!stop.load()) {
            if (!toConsumer.WaitForEvent(1000))
                continue;
            toConsumer.GetAllEvent(&got);
            for (MivuEvent* e : got)
                toCaller.PushEvent(e); // the same event goes back
            got.clear();
        }
    });
    QList<MivuEvent*> back;
    for (auto _ : state) {
        toConsumer.PushEvent(new MivuEvent(1051));
        while (back.isEmpty()) {
            toCaller.WaitForEvent(1000);
            toCaller.GetAllEvent(&back);
        }
        qDeleteAll(back);
        back.clear();
    }
    stop = true;
    toConsumer.Wake();
    consumer.join();
    state.SetItemsProcessed(state.iterations());
}

// The same round trip over two plain queues with a condition variable each.
void BM_WaitWakeBaseline(benchmark::State& state) {
    struct Plain {
        std::mutex lock;
        std::condition_variable ready;
        std::vector<MivuEvent*> events;
        void push(MivuEvent* e) {
            {
                std::lock_guard<std::mutex> g(lock);
                events.push_back(e);
            }
            ready.notify_all();
        }
        // Waits up to 1 s for events and takes them.
        void take(std::vector<MivuEvent*>& out) {
            std::unique_lock<std::mutex> g(lock);
            ready.wait_for(g, std::chrono::seconds(1), [&] { return !events.empty(); });
            out.swap(events);
        }
    };
    Plain toConsumer, toCaller;
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        std::vector<MivuEvent*> got;
        while (!stop.load()) {
            toConsumer.take(got);
            for (MivuEvent* e : got)
                toCaller.push(e);
            got.clear();
        }
    });
    std::vector<MivuEvent*> back;
    for (auto _ : state) {
        toConsumer.push(new MivuEvent(1051));
        while (back.empty())
            toCaller.take(back);
        for (MivuEvent* e : back)
            delete e;
        back.clear();
    }
    stop = true;
    toConsumer.push(new MivuEvent(0)); // ends the consumer's wait
    consumer.join();
    for (auto* queue : {&toConsumer, &toCaller})
        for (MivuEvent* e : queue->events)
            delete e;
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EventQueue)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->MinTime(0.1);
BENCHMARK(BM_MutexVectorBaseline)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->MinTime(0.1);
BENCHMARK(BM_EventQueueWaitWake)->UseRealTime()->MinTime(0.1);
BENCHMARK(BM_WaitWakeBaseline)->UseRealTime()->MinTime(0.1);

} // namespace
