// The identifier and link caches under load: the repeat check of client
// message ids against a linear scan of a list per user, and a mix of
// look-ups, stores and expiries from 1 and 8 threads against plain maps doing
// the same operations behind one mutex.
#include <benchmark/benchmark.h>

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>

#include <memory>

#include "cachemodel/CacheRecords.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MvTimeUtilities.h"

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

// The same six operations on plain maps of the same kinds behind one mutex:
// the two-way id maps, the status that only rises, the received set, the
// link records made when absent and swept for expiry every 256 rounds.
void BM_CacheMixOneMapBaseline(benchmark::State& state) {
    static QMutex lock;
    static QMap<qint64, qint64> msgIdByLocalId, localIdByMsgId;
    static QMap<qint64, int> statusOfMsg;
    static QSet<qint64> received;
    static QMap<QString, std::shared_ptr<const RichContent>> richContent;
    const qint64 base = qint64(state.thread_index()) * 1'000'000;
    qint64 i = 0;
    for (auto _ : state) {
        const qint64 key = base + (i & 1023);
        {
            QMutexLocker l(&lock);
            msgIdByLocalId.insert(key, key + 1);
            localIdByMsgId.insert(key + 1, key);
        }
        {
            QMutexLocker l(&lock);
            benchmark::DoNotOptimize(msgIdByLocalId.value(key, -1));
        }
        {
            QMutexLocker l(&lock);
            if (statusOfMsg.value(key, -8) < int(i & 3))
                statusOfMsg.insert(key, int(i & 3));
        }
        {
            QMutexLocker l(&lock);
            benchmark::DoNotOptimize(received.contains(key));
        }
        const QString link = QString::number(i & 63);
        std::shared_ptr<const RichContent> found;
        {
            QMutexLocker l(&lock);
            found = richContent.value(link);
        }
        if (!found) {
            auto record = std::make_shared<RichContent>(MvTimeUtilities::currentMSecsSinceEpoch());
            QMutexLocker l(&lock);
            richContent.insert(link, std::move(record));
        }
        if ((i & 255) == 0) {
            QMutexLocker l(&lock);
            for (auto it = richContent.begin(); it != richContent.end();)
                it = MvTimeUtilities::currentMSecsSinceEpoch() - it.value()->fetchedAt > 1'000'000
                         ? richContent.erase(it)
                         : std::next(it);
        }
        ++i;
    }
    state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_CacheMixOneMapBaseline)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
