// The profile directory under load: name look-ups from 1, 4 and 16 threads
// over 10,000 profiles while a writer applies friend batches of 400 answered
// profiles, against a plain hash under a read-write lock doing the same
// (look-ups of a copied name, batches replacing 400 profiles); and the time
// one batch of 400 holds the directory's locks, against the baseline's.
#include <benchmark/benchmark.h>

#include <QHash>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "cachemodel/MivuEvent.h"
#include "core/contacts/ProfileControl.h"

namespace {

using Mivu::Controls::ProfileControl;
using Mivu::Controls::ProfileResponseData;

constexpr int kProfiles = 10000;
constexpr qint64 kFirstId = 1000000;

ProfileResponseData* answered(qint64 id, int round) {
    auto* p = new ProfileResponseData(id, QStringLiteral("Friend %1 %2").arg(id).arg(round & 1), QString(),
                                      QStringLiteral("http://photo.mivu.example/a/%1.jpg").arg(id), QString(),
                                      QString(), QStringLiteral("feed"), QString(), QStringLiteral("u%1").arg(id), 1, 1,
                                      0, 1);
    p->setMivuName(p->displayName());
    return p;
}

QSet<qint64> allIds() {
    QSet<qint64> ids;
    for (int i = 0; i < kProfiles; ++i)
        ids.insert(kFirstId + i);
    return ids;
}

// Drains the view queue; the ids of the last friend batch asked for, if any.
QList<qint64> drainBatch() {
    QList<MivuEvent*> events;
    MivuViewEvent::instance()->GetAllEvent(&events);
    QList<qint64> ids;
    for (MivuEvent* e : events) {
        if (auto* f = dynamic_cast<profile_fetch_event_st*>(e->getEvent()))
            if (f->isFriendBatch) {
                ids.clear();
                for (const auto& r : f->requests)
                    ids << r.first;
            }
        delete e;
    }
    return ids;
}

// The directory, filled once with 10,000 friends.
ProfileControl* directory() {
    static ProfileControl* d = [] {
        ProfileControl* p = ProfileControl::instance();
        QList<ProfileResponseData*> list;
        for (int i = 0; i < kProfiles; ++i)
            list << answered(kFirstId + i, 0);
        p->setFriends(list);
        drainBatch();
        return p;
    }();
    return d;
}

// One friend batch of 400 answered; starts a synchronisation when none runs.
QList<qint64> g_batch;
int g_round = 0;
// Returns the seconds the answer call took (it holds the locks throughout).
double applyDirectoryBatch() {
    ProfileControl* d = directory();
    if (g_batch.isEmpty()) {
        d->setFriends(allIds());
        g_batch = drainBatch();
    }
    QList<ProfileResponseData*> profiles;
    for (qint64 id : g_batch)
        profiles << answered(id, g_round);
    ++g_round;
    const auto start = std::chrono::steady_clock::now();
    d->onRequestFriendsCompleted(g_batch, profiles, 0);
    const std::chrono::duration<double> held = std::chrono::steady_clock::now() - start;
    g_batch = drainBatch();
    return held.count();
}

// The baseline: a plain hash of profiles under a read-write lock.
struct Baseline {
    std::shared_mutex lock;
    QHash<qint64, ProfileResponseData*> profiles;
    int next = 0;
    Baseline() {
        for (int i = 0; i < kProfiles; ++i)
            profiles.insert(kFirstId + i, answered(kFirstId + i, 0));
    }
    QString name(qint64 id) {
        std::shared_lock<std::shared_mutex> hold(lock);
        const ProfileResponseData* p = profiles.value(id, nullptr);
        return p ? p->displayName() : QString();
    }
    // Returns the seconds the write lock was held.
    double applyBatch() {
        QList<ProfileResponseData*> fresh;
        for (int i = 0; i < 400; ++i)
            fresh << answered(kFirstId + (next + i) % kProfiles, next);
        const auto start = std::chrono::steady_clock::now();
        {
            std::unique_lock<std::shared_mutex> hold(lock);
            for (ProfileResponseData* p : fresh) {
                ProfileResponseData*& slot = profiles[p->userId()];
                delete slot;
                slot = p;
            }
            next = (next + 400) % kProfiles;
        }
        const std::chrono::duration<double> held = std::chrono::steady_clock::now() - start;
        return held.count();
    }
};
Baseline& baseline() {
    static Baseline* b = new Baseline;
    return *b;
}

// The writer applying batches while the readers run: 1 the directory, 2 the baseline.
class Writer {
public:
    void start(int target) {
        std::lock_guard<std::mutex> hold(lock_);
        if (running_++ == 0) {
            target_ = target;
            stop_ = false;
            thread_ = std::thread([this] { run(); });
        }
    }
    void stop() {
        std::unique_lock<std::mutex> hold(lock_);
        if (--running_ > 0)
            return;
        stop_ = true;
        hold.unlock();
        thread_.join();
    }
    std::atomic<long> batches{0};

private:
    void run() {
        for (int n = 0; n < 1000000; ++n) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (stop_)
                    return;
            }
            if (target_ == 1)
                applyDirectoryBatch();
            else
                baseline().applyBatch();
            ++batches;
        }
    }
    std::mutex lock_;
    std::thread thread_;
    int running_ = 0;
    int target_ = 0;
    bool stop_ = false;
};
Writer g_writer;

// Every reader thread starts the writer with the first and ends it with the last.
void BM_DirectoryLookupWhileBatchesApply(benchmark::State& state) {
    ProfileControl* d = directory();
    g_writer.start(1);
    const long before = g_writer.batches.load();
    qint64 i = state.thread_index() * 7919;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d->getName(kFirstId + (i % kProfiles)));
        i += 13;
    }
    state.counters["batches"] = double(g_writer.batches.load() - before);
    g_writer.stop();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectoryLookupWhileBatchesApply)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_RwLockHashLookupBaseline(benchmark::State& state) {
    Baseline& b = baseline();
    g_writer.start(2);
    const long before = g_writer.batches.load();
    qint64 i = state.thread_index() * 7919;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.name(kFirstId + (i % kProfiles)));
        i += 13;
    }
    state.counters["batches"] = double(g_writer.batches.load() - before);
    g_writer.stop();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RwLockHashLookupBaseline)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// One friend batch of 400 answered profiles: the call holds the directory's
// locks from start to end, so its time is the lock hold time.
void BM_DirectoryBatchOf400(benchmark::State& state) {
    directory();
    for (auto _ : state)
        state.SetIterationTime(applyDirectoryBatch());
    state.SetItemsProcessed(state.iterations() * 400);
}
BENCHMARK(BM_DirectoryBatchOf400)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RwLockHashBatchOf400Baseline(benchmark::State& state) {
    Baseline& b = baseline();
    for (auto _ : state)
        state.SetIterationTime(b.applyBatch());
    state.SetItemsProcessed(state.iterations() * 400);
}
BENCHMARK(BM_RwLockHashBatchOf400Baseline)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
