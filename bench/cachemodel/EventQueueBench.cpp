// Event push and drain from several producers, against a plain mutex and
// vector holding the same events.
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "MivuEvent.h"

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

BENCHMARK(BM_EventQueue)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->MinTime(0.1);
BENCHMARK(BM_MutexVectorBaseline)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->MinTime(0.1);

} // namespace
