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
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/MivuChatMsg.h"
#include "core/receive/UnreadTasks.h"
#include "core/send/SendSteps.h"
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

// A burst of 1,000 sends, each answered with its server id and then seen by
// the partner (one seen receipt a send, as a partner reading along gives),
// into a conversation that already holds `history` of the user's messages,
// all seen; a fresh conversation each repetition. The cost of the burst
// should not grow with the history: a receipt touches only what it can change.
void BM_SeenBurstIntoHistory(benchmark::State& state) {
    if (!setUp()) {
        state.SkipWithError("databases not opened");
        return;
    }
    static qint64 nextPartner = kPartner + 1000;
    const int history = int(state.range(0));
    constexpr int kBurst = 1000;
    MivuModel* model = MivuModel::instance();
    // A send answered with its server id, as the send's answer links it.
    auto send = [model](int chatId, int status) {
        const qint64 id = g_nextMsgId++;
        const qint64 localId = model->getLocalId();
        sendsteps::linkIds(id, id, localId, chatId, true);
        model->setMessageAckStatus(localId, status);
    };
    for (auto _ : state) {
        state.PauseTiming();
        const qint64 partner = nextPartner++;
        const int chatId = MivuMisc::instance()->getChatId(partner, false);
        for (int i = 0; i < history; ++i)
            send(chatId, SendStatus::Seen);
        // The history's last receipts: the first records each message's
        // status, the next finds nothing left to change.
        MivuUserSeens(partner, false).Handle();
        MivuUserSeens(partner, false).Handle();
        drainView();
        state.ResumeTiming();
        for (int i = 0; i < kBurst; ++i) {
            send(chatId, SendStatus::Sent);
            MivuUserSeens(partner, false).Handle();
        }
        drainView();
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

// Heap in use (malloc's own count, not the resident size: freed memory the
// allocator keeps does not count).
qint64 heapInUse() {
    return qint64(mallinfo2().uordblks) + qint64(mallinfo2().hblkhd);
}

// What the encrypted-database library holds (its page and statement caches),
// from the copy the engine loaded; 0 before that.
qint64 databaseMemory() {
    using MemoryUsed = long long (*)();
    static const MemoryUsed used = [] {
        void* lib = dlopen("libsqlcipher.so.0", RTLD_NOW | RTLD_NOLOAD);
        return lib ? reinterpret_cast<MemoryUsed>(dlsym(lib, "sqlite3_memory_used")) : nullptr;
    }();
    return used ? used() : 0;
}

constexpr int kRetainedMessages = 30000;
constexpr int kRetainedPage = 1000;
constexpr int kRetainedWarm = 2 * kRetainedPage;

// Applies `count` short texts of `conversation` in pages as the engine applies
// them, the view queue drained after every page.
void applyTexts(qint64 conversation, int count) {
    for (int first = 0; first < count; first += kRetainedPage) {
        const qint64 now = MvTimeUtilities::currentMSecsSinceEpoch();
        for (int i = 0; i < kRetainedPage; ++i) {
            const qint64 id = g_nextMsgId++;
            MivuChatMsg m(1, conversation, 0, id, id, now, QStringLiteral("Partner"),
                          QStringLiteral("short text %1").arg(id), QString(), QString(), -1, -1, 0, id, 1, {}, {});
            m.setNeedSeen(false); // as the batch dispatcher builds every task
            m.setPageBounds(i == 0, i == kRetainedPage - 1);
            m.setLastInBatch(i == kRetainedPage - 1);
            m.setBatchLastActionId(id + kRetainedPage);
            m.Handle();
        }
        drainView();
    }
}

// The per-message entries the engine's id tables get for a received text
// (the cache's received flag and links, the model's key register), for
// `count` fresh messages.
void replayIds(int count) {
    MivuCache* cache = MivuCache::instance();
    MivuModel* model = MivuModel::instance();
    for (int i = 0; i < count; ++i) {
        const qint64 id = g_nextMsgId++;
        const qint64 localId = model->getLocalId();
        cache->setReceivedMsgId(id);
        cache->setLocalIdMsgId(id, localId);
        cache->setMsgIdNeedSeen(id, localId);
        cache->cacheCliMsgIdWithLocalId(id, localId);
        model->cacheMsgIdToTargetIdIsGroup(localId, kPartner, false);
    }
}

} // namespace

// One measurement of BM_RetainedPerText, run in a process of its own so that
// every repetition sees what a freshly signed-in engine keeps (the id tables
// of an earlier repetition would otherwise still be there, at another size).
// "apply": 2,000 texts of another conversation warm the database, statement
// and event pools, then 30,000 texts of one conversation are applied; prints
// the heap kept per message, what taking that conversation out of the model
// gives back, and the database library's own growth, per message.
// "ids": the same number of messages replayed into the id tables alone; prints
// what the measured 30,000 add to them, per message.
int retainedChild(const char* mode) {
    const QByteArray which(mode);
    double figures[3] = {0, 0, 0};
    if (which == "apply") {
        if (!setUp())
            return 1;
        applyTexts(kPartner + 3, kRetainedWarm);
        malloc_trim(0);
        const qint64 before = heapInUse();
        const qint64 dbBefore = databaseMemory();
        applyTexts(kPartner + 2, kRetainedMessages);
        const qint64 after = heapInUse();
        const qint64 dbAfter = databaseMemory();
        MivuModel::instance()->clearMessages(kPartner + 2, false);
        figures[0] = double(after - before) / kRetainedMessages;
        figures[1] = double(after - heapInUse()) / kRetainedMessages;
        figures[2] = double(dbAfter - dbBefore) / kRetainedMessages;
    } else if (which == "ids") {
        replayIds(kRetainedWarm);
        malloc_trim(0);
        const qint64 before = heapInUse();
        replayIds(kRetainedMessages);
        figures[0] = double(heapInUse() - before) / kRetainedMessages;
    } else {
        return 2;
    }
    std::printf("%.3f %.3f %.3f\n", figures[0], figures[1], figures[2]);
    std::fflush(stdout);
    return 0;
}

namespace {

// Runs this program again in `mode` and reads its figures.
bool runRetainedChild(const char* mode, double out[3]) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    self[n] = 0;
    const std::string command = std::string("'") + self + "' --retained-child=" + mode;
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return false;
    char line[256] = {0};
    const bool read = std::fgets(line, sizeof line, child) != nullptr;
    const int status = pclose(child);
    return read && status == 0 && std::sscanf(line, "%lf %lf %lf", &out[0], &out[1], &out[2]) == 3;
}

// What keeping a received short text costs: heap kept by a fresh engine after
// 30,000 texts of one conversation, per message (see retainedChild). The
// breakdown: the model's records of the conversation with their texts, list
// and key index; the id tables' per-message entries; the database library's
// caches; "rest" is what none of them explains (event and string pools).
void BM_RetainedPerText(benchmark::State& state) {
    for (auto _ : state) {
        double applied[3], ids[3];
        if (!runRetainedChild("apply", applied) || !runRetainedChild("ids", ids)) {
            state.SkipWithError("measuring process failed");
            return;
        }
        state.counters["bytes_per_msg"] = applied[0];
        state.counters["model_bytes"] = applied[1];
        state.counters["id_tables_bytes"] = ids[0];
        state.counters["database_bytes"] = applied[2];
        state.counters["rest_bytes"] = applied[0] - applied[1] - ids[0] - applied[2];
    }
}

} // namespace

BENCHMARK(BM_RetainedPerText)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertRowsBaseline)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyTextBatch)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeenBurstIntoHistory)->Arg(0)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);
