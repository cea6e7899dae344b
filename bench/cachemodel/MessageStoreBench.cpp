// Storing, paging and keyed look-ups on a conversation of 100,000 messages,
// against the bare containers doing the same work: append with a keyed insert,
// a page found by a binary search over a sorted vector, a hit and a miss of a
// hash under a lock.
#include <benchmark/benchmark.h>

#include <QHash>
#include <QMap>
#include <QMutex>
#include <algorithm>
#include <vector>

#include "cachemodel/MivuModel.h"

namespace {

constexpr qint64 kMessages = 100000;

// Only the key differs from one message to the next. The object is a plain heap allocation, so
// whoever receives it has to see to its release.
DataMessage* message(qint64 localId) {
    return new DataMessage(localId, 1, 0, 1, "text", "", "", "", 0, false, "", "", "", "", "", "", 0, 0, {}, 0, -1,
                           -1, "", {});
}

// A conversation of the process model filled once per target.
void fill(qint64 target) {
    // The library may enter a benchmark function several times while it settles the iteration
    // count, and the model outlives each entry, so the count check keeps a later entry from
    // storing the conversation again. Keys are target * 10000000 + k: target 2 gets 20000001 to
    // 20100000, so targets never share a key.
    MivuModel* m = MivuModel::instance();
    if (m->getCountMessage(target, false) >= kMessages)
        return;
    for (qint64 k = 1; k <= kMessages; ++k)
        m->addMessage(target, false, message(target * 10000000 + k));
}

// Target 1 is used by this benchmark alone, so its appends do not lengthen the conversations that
// the page and look-up benchmarks read.
void BM_AddMessage(benchmark::State& state) {
    const qint64 target = 1;
    fill(target);
    qint64 next = target * 10000000 + kMessages + 1;
    for (auto _ : state)
        MivuModel::instance()->addMessage(target, false, message(next++));
}

void BM_AddMessageBaseline(benchmark::State& state) {
    QMutex lock;
    QMap<qint64, qint64> keys;
    QList<DataMessage*> list;
    for (qint64 k = 1; k <= kMessages; ++k) {
        keys.insert(k, 1);
        list.append(message(k));
    }
    qint64 next = kMessages + 1;
    for (auto _ : state) {
        // The allocation is timed but happens before the lock is taken. Keys only rise, so the
        // check below passes every time and the list ends up owning every message, which the final
        // qDeleteAll relies on.
        DataMessage* m = message(next++);
        QMutexLocker l(&lock);
        if (!keys.contains(m->localId)) {
            keys.insert(m->localId, 1);
            list.append(m);
        }
    }
    qDeleteAll(list);
}

void BM_GetMessagesPage(benchmark::State& state) {
    const qint64 target = 2;
    fill(target);
    const qint64 anchor = target * 10000000 + kMessages / 2;
    bool older = false, newer = false;
    for (auto _ : state)
        benchmark::DoNotOptimize(MivuModel::instance()->getMessages(target, false, true, anchor, 20, &older, &newer, false));
}

void BM_GetMessagesBinarySearchBaseline(benchmark::State& state) {
    QMutex lock;
    std::vector<DataMessage*> list;
    for (qint64 k = 1; k <= kMessages; ++k)
        list.push_back(message(k));
    const qint64 anchor = kMessages / 2;
    for (auto _ : state) {
        QMutexLocker l(&lock);
        QList<DataMessage*> page;
        // The search needs ascending keys, which the filling loop gives. Key 50000 sits at index
        // 49999, so the page takes indexes 49998 down to 49979, keys 49999 to 49980: the anchor
        // itself is left out, and max stops the walk at the list's start.
        const auto at = std::lower_bound(list.begin(), list.end(), anchor,
                                         [](const DataMessage* m, qint64 key) { return m->localId < key; });
        const int index = int(at - list.begin());
        for (int i = index - 1; i >= std::max(0, index - 20); --i)
            page.append(list[i]);
        benchmark::DoNotOptimize(page);
    }
    for (DataMessage* m : list)
        delete m;
}

// One message by key: a hit (the copy the getter hands out) or a miss.
void BM_GetMessage(benchmark::State& state) {
    const bool hit = state.range(0) != 0;
    const qint64 target = 3;
    fill(target);
    // For target 3 the hit is key 30050000; the miss is 30200000, well past the last stored key,
    // 30100000.
    const qint64 key = hit ? target * 10000000 + kMessages / 2 : target * 10000000 + 2 * kMessages;
    for (auto _ : state)
        delete MivuModel::instance()->getMessage(target, false, key);
    state.SetLabel(hit ? "hit" : "miss");
}

void BM_GetMessageBaseline(benchmark::State& state) {
    const bool hit = state.range(0) != 0;
    QMutex lock;
    QHash<qint64, DataMessage*> byKey;
    for (qint64 k = 1; k <= kMessages; ++k)
        byKey.insert(k, message(k));
    const qint64 key = hit ? kMessages / 2 : 2 * kMessages;
    for (auto _ : state) {
        QMutexLocker l(&lock);
        DataMessage* m = byKey.value(key, nullptr);
        // Copy and delete both run under the lock and inside the timing. A miss deletes a null
        // pointer, which does nothing; the stored message stays with the hash until qDeleteAll.
        delete (m ? new DataMessage(*m) : nullptr);
    }
    state.SetLabel(hit ? "hit" : "miss");
    qDeleteAll(byKey);
}

BENCHMARK(BM_AddMessage)->MinTime(0.1);
BENCHMARK(BM_AddMessageBaseline)->MinTime(0.1);
BENCHMARK(BM_GetMessagesPage)->MinTime(0.1);
BENCHMARK(BM_GetMessagesBinarySearchBaseline)->MinTime(0.1);
// Argument 1 measures the hit, 0 the miss.
BENCHMARK(BM_GetMessage)->Arg(1)->Arg(0)->MinTime(0.1);
BENCHMARK(BM_GetMessageBaseline)->Arg(1)->Arg(0)->MinTime(0.1);

} // namespace

BENCHMARK_MAIN();
