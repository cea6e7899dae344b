// Received text messages applied from parsed tasks to the model, the messages
// database and the view events, in batches of 1, 100 and 1,000, against a
// baseline that only inserts the same rows into the same database, a batch in
// one transaction as the engine writes a dispatched page. Real
// encrypted databases in a temporary home; the view queue is drained after
// every batch. Counter: messages per second (items_per_second).
#include <benchmark/benchmark.h>

#include <Logger/Logger.h>

#include <QList>

#include <malloc.h>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/MivuMisc.h"
#include "core/receive/MivuChatMsg.h"
#include "core/receive/ReceiveServices.h"
#include "support/StateTestHome.h"
#include "core/state/TaskFactory.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "mvutils/mt.h"

namespace {

constexpr qint64 kPartner = 424242;

// Drops queued follow-up work (newest-page loads, cursor rows), so the batch
// alone is measured.
class DroppingTasks : public TaskFactory {
public:
    void push(mivu::mt::MsgThread*, mivu::mt::Message* task) override { delete task; }
    void startOnPool(QRunnable*) override {}
};

bool setUp() {
    static const bool ready = [] {
        Mivu::Log::Logger::LOG_CORE = false;
        if (statetest::openUserDatabases() != 0)
            return false;
        MivuMisc::instance()->setMyId(statetest::kUserId);
        static DroppingTasks tasks;
        ReceiveServices s;
        s.isValidUser = [](qint64) { return true; };
        s.name = [](qint64) { return QStringLiteral("Partner"); };
        s.tasks = &tasks;
        setReceiveServices(s);
        return true;
    }();
    return ready;
}

qint64 g_nextMsgId = 1;

void drainView() {
    QList<MivuEvent*> events;
    MivuViewEvent::instance()->GetAllEvent(&events);
    qDeleteAll(events);
}

void BM_ApplyTextBatch(benchmark::State& state) {
    if (!setUp()) {
        state.SkipWithError("databases not opened");
        return;
    }
    const int batch = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QList<MivuChatMsg*> tasks;
        const qint64 now = MvTimeUtilities::currentMSecsSinceEpoch();
        for (int i = 0; i < batch; ++i) {
            const qint64 id = g_nextMsgId++;
            auto* m = new MivuChatMsg(1, kPartner, 0, id, id, now, QStringLiteral("Partner"),
                                      QStringLiteral("message number %1 of the batch").arg(i), QString(), QString(),
                                      -1, -1, 0, id, 1, {}, {});
            m->setNeedSeen(false);
            m->setLastInBatch(i == batch - 1);
            m->setPageBounds(i == 0, i == batch - 1); // one dispatched page
            m->setBatchLastActionId(id + batch);
            tasks << m;
        }
        state.ResumeTiming();
        for (MivuChatMsg* m : tasks) {
            m->Handle();
            delete m;
        }
        drainView();
        state.PauseTiming();
        MivuModel::instance()->clearMessages(kPartner, false);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_InsertRowsBaseline(benchmark::State& state) {
    if (!setUp()) {
        state.SkipWithError("databases not opened");
        return;
    }
    const int batch = int(state.range(0));
    const int chatId = MivuMisc::instance()->getChatId(kPartner + 1, false);
    for (auto _ : state) {
        mivu::DbUtils::instance()->beginWritePage(); // one transaction, as a page is written
        for (int i = 0; i < batch; ++i) {
            const qint64 id = g_nextMsgId++;
            MessageRow r;
            r.contentType = 1;
            r.chatId = chatId;
            r.senderId = kPartner + 1;
            r.localId = MivuModel::instance()->getLocalId();
            r.msgId = id;
            r.cliMsgId = id;
            r.time = id;
            r.body = QStringLiteral("message number %1 of the batch").arg(i);
            mivu::DbUtils::instance()->InsertMessage(r);
        }
        mivu::DbUtils::instance()->endWritePage();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

// Heap in use (malloc's own count, not the resident size: freed memory the
// allocator keeps does not count).
qint64 heapInUse() {
    return qint64(mallinfo2().uordblks) + qint64(mallinfo2().hblkhd);
}

// What keeping a received short text costs: 30,000 texts of one conversation
// applied in pages of 1,000 as the engine applies them, the view queue
// drained; heap in use after against before, per message. The breakdown
// replays, with fresh ids, the per-message entries of the identifier cache
// the task makes, and takes the conversation's messages out of the model;
// "rest" is what neither explains (database caches, event and string pools).
void BM_RetainedPerText(benchmark::State& state) {
    if (!setUp()) {
        state.SkipWithError("databases not opened");
        return;
    }
    constexpr int kMessages = 30000;
    constexpr int kPage = 1000;
    constexpr qint64 kConversation = kPartner + 2;
    auto apply = [&](int count) {
        for (int first = 0; first < count; first += kPage) {
            const qint64 now = MvTimeUtilities::currentMSecsSinceEpoch();
            for (int i = 0; i < kPage; ++i) {
                const qint64 id = g_nextMsgId++;
                MivuChatMsg m(1, kConversation, 0, id, id, now, QStringLiteral("Partner"),
                              QStringLiteral("short text %1").arg(id), QString(), QString(), -1, -1, 0, id, 1, {}, {});
                m.setPageBounds(i == 0, i == kPage - 1);
                m.setLastInBatch(i == kPage - 1);
                m.setBatchLastActionId(id + kPage);
                m.Handle();
            }
            drainView();
        }
    };
    for (auto _ : state) {
        apply(2 * kPage); // warm: database page caches, statement caches, pools
        malloc_trim(0);
        const qint64 before = heapInUse();
        apply(kMessages);
        const qint64 after = heapInUse();
        MivuModel::instance()->clearMessages(kConversation, false);
        const qint64 model = after - heapInUse();
        // The identifier cache's entries of a received text, replayed.
        MivuCache* cache = MivuCache::instance();
        const qint64 beforeIds = heapInUse();
        for (int i = 0; i < kMessages; ++i) {
            const qint64 id = g_nextMsgId++;
            cache->setReceivedMsgId(id);
            cache->setLocalIdMsgId(id, id);
            cache->setMsgIdNeedSeen(id, id);
            cache->cacheCliMsgIdWithLocalId(id, id);
            MivuModel::instance()->setMessageAckStatus(id, 0);
        }
        const qint64 ids = heapInUse() - beforeIds;
        const double total = double(after - before) / kMessages;
        state.counters["bytes_per_msg"] = total;
        state.counters["model_bytes"] = double(model) / kMessages;
        state.counters["id_cache_bytes"] = double(ids) / kMessages;
        state.counters["rest_bytes"] = total - double(model + ids) / kMessages;
    }
}

} // namespace

BENCHMARK(BM_RetainedPerText)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertRowsBaseline)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyTextBatch)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
