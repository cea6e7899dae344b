// The identifier and link caches under load: the repeat check of client
// message ids against a linear scan of a list per user, and a mix of
// look-ups, stores and expiries from 1 and 8 threads against one plain map
// behind one mutex.
#include <benchmark/benchmark.h>

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>

#include "CacheRecords.h"
#include "MivuCache.h"
#include "MvTimeUtilities.h"

namespace {

// ---- repeat check of client message ids ----
void BM_CliMsgIdDuplicate(benchmark::State& state) {
    const qint64 ids = state.range(0);
    const qint64 user = 1'000'000 + ids; // one user per size
    MivuCache* c = MivuCache::instance();
    for (qint64 k = 0; k < ids; ++k)
        c->setCliMsgIdOfUserId(user, k);
    qint64 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c->isCliMsgIdDuplicate(user, i));
        i = (i + 7919) % ids; // every probe is a repeat: the whole set stays the same size
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CliMsgIdDuplicate)->Arg(1000)->Arg(100000);

void BM_CliMsgIdDuplicateListScanBaseline(benchmark::State& state) {
    const qint64 ids = state.range(0);
    QMutex lock;
    QHash<qint64, QList<qint64>> perUser;
    for (qint64 k = 0; k < ids; ++k)
        perUser[1].append(k);
    qint64 i = 0;
    for (auto _ : state) {
        QMutexLocker l(&lock);
        benchmark::DoNotOptimize(perUser.value(1).contains(i));
        i = (i + 7919) % ids;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CliMsgIdDuplicateListScanBaseline)->Arg(1000)->Arg(100000);

// ---- mixed look-ups, stores and expiries ----
void BM_CacheMix(benchmark::State& state) {
    MivuCache* c = MivuCache::instance();
    const qint64 base = qint64(state.thread_index()) * 1'000'000;
    qint64 i = 0;
    for (auto _ : state) {
        const qint64 key = base + (i & 1023);
        c->setLocalIdMsgId(key + 1, key);
        benchmark::DoNotOptimize(c->getMsgIdFromLocalId(key));
        c->setMsgIdWithStatus(key, int(i & 3));
        benchmark::DoNotOptimize(c->isMsgReceived(key));
        const QString link = QString::number(i & 63);
        if (!c->getRichContent(link))
            c->setRichContent(link, std::make_shared<RichContent>(MvTimeUtilities::currentMSecsSinceEpoch()));
        if ((i & 255) == 0)
            c->delRichContentExpire();
        ++i;
    }
    state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_CacheMix)->Threads(1)->Threads(8)->UseRealTime();

void BM_CacheMixOneMapBaseline(benchmark::State& state) {
    static QMutex lock;
    static QMap<qint64, qint64> map;
    const qint64 base = qint64(state.thread_index()) * 1'000'000;
    qint64 i = 0;
    for (auto _ : state) {
        const qint64 key = base + (i & 1023);
        for (int op = 0; op < 6; ++op) {
            QMutexLocker l(&lock);
            if (op & 1)
                benchmark::DoNotOptimize(map.value(key + op));
            else
                map.insert(key + op, i);
        }
        ++i;
    }
    state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_CacheMixOneMapBaseline)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
