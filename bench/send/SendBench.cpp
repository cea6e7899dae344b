// 200 text sends queued on the text queue at once: sends per second and the
// latency from queueing each send to its status event (1049), p50 and p99.
// Baseline in the same run: the bare service call of the same request, each
// followed by one encrypted row insert, as a send stores its row.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

#include "core/state/Core.h"
#include "fakeservice/FakeService.h"
#include "cachemodel/MivuEvent.h"
#include "core/state/MivuMisc.h"
#include "MivuUtils/AESUtils.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/WorkerQueues.h"
#include "config/Config.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceCall.h"
#include "core/send/HTTPChatSend.h"
#include "core/send/SendRecords.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"

namespace {

// Times two ways of sending the same text message: direct service calls with a row insert after
// each, and jobs pushed to the text queue. Both benchmarks go through setup(), whose first call
// starts the fake service, points the client at it, opens the databases and starts the queue. The
// queued benchmark fills the queue from the main thread, then drains the shared event list on that
// same thread and matches status events to sends by local id. main tears down the queue before the
// database.
constexpr int kSends = 200;
constexpr int kWaitMs = 30000;

// The service comes first because its base URL goes into the client's settings. The queue starts
// last, once the keys, the user id and the databases are in place. Session key, cipher key and
// signing constant must match on both sides.
struct Setup {
    QTemporaryDir dir;
    std::unique_ptr<fakeservice::FakeService> http;
    Setup() {
        fakeservice::FakeService::Options o;
        o.sessionKey = "bench-session";
        o.cipherKey = "k";
        o.signingConstant = "Bn7#q1z";
        http.reset(new fakeservice::FakeService(o));
        http->api("/api/message/sms", [](const fakeservice::ApiCall&) {
            return fakeservice::ApiAnswer{0, "", "{\"msgId\":\"1\"}"};
        });
        Mivu::Config::setOverride("service/api_base", QString::fromStdString(http->baseUrl()));
        Mivu::Config::setOverride("service/sign_constant", QStringLiteral("Bn7#q1z"));
        MvProtocolConfig::instance()->setSessionKey(QStringLiteral("bench-session"));
        MvProtocolConfig::instance()->setCustomDns(false);
        MivuCore::Request::ServiceMapManager::getInstance()->setChatTextUrl(QString::fromStdString(http->baseUrl()));
        Core::instance()->setEncryptKey(QStringLiteral("k"));
        MivuMisc::instance()->setMyId(42);
        mivu::DbUtils* db = mivu::DbUtils::instance();
        const QString f = dir.path();
        db->SetDbPath({f + "/c.db", f + "/s.db", f + "/m.db", f + "/ci.db", f + "/g.db"});
        const QString local = QStringLiteral("local-key");
        db->setKey(Mivu::Utility::AESUtils::encryptLocal(local, QStringLiteral("db-key")), local);
        db->Init(false, 42);
        HTTPTextThread::instance()->doStart();
    }
};

// Built on the first call and shared by both benchmarks. They call it ahead of their timed loops,
// so its cost stays out of the results.
Setup& setup() {
    static Setup s;
    return s;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

// One row as a send stores it, in a conversation no send of the run uses.
bool insertRow(qint64 localId) {
    MessageRow row;
    row.contentType = 1;
    row.body = QStringLiteral("hello");
    row.chatId = 999999;
    row.senderId = 42;
    row.time = QDateTime::currentMSecsSinceEpoch();
    row.msgId = localId;
    row.localId = localId;
    return mivu::DbUtils::instance()->InsertMessage(row);
}

void BM_ServiceCallBaseline(benchmark::State& state) {
    setup();
    const QString key = QStringLiteral("k");
    const QString base = QString::fromStdString(setup().http->baseUrl());
    // Static, so a repetition goes on with fresh ids; starting at 2^50 keeps them far from the
    // small ids of the queued sends.
    static qint64 rowId = qint64(1) << 50;
    for (auto _ : state) {
        for (int i = 0; i < kSends; ++i) {
            ServiceRequest req = ServiceRequest::api(
                base, ApiPath::MESSAGE_SMS,
                QStringLiteral("{\"toid\":\"5\",\"message\":\"hello\",\"clientId\":\"%1\",\"type\":\"0\"}").arg(i), key);
            req.shared = true;
            benchmark::DoNotOptimize(callService(req, key));
            if (!insertRow(++rowId)) {
                state.SkipWithError("an insert failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kSends);
}

// Local ids of the whole process: a repetition that started again at 1
// would reuse ids whose status already rose, and no status event would come.
qint64 nextLocal = 1;

void BM_QueuedTextSends(benchmark::State& state) {
    setup();
    std::vector<double> latencies;
    for (auto _ : state) {
        QHash<qint64, qint64> queuedAt;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kSends; ++i) {
            auto* t = new HTTPChatSend;
            t->setToId(5);
            t->setMessage(QStringLiteral("hello"));
            t->setLocalId(nextLocal);
            // Stamped before the push, so the latency includes the push itself. The id moves on
            // only here, after setLocalId has used it.
            queuedAt.insert(nextLocal++, clock.nsecsElapsed());
            HTTPTextThread::instance()->PushMessage(t);
        }
        int done = 0;
        while (done < kSends && clock.elapsed() < kWaitMs) {
            MivuViewEvent::instance()->WaitForEvent(100);
            QList<MivuEvent*> events;
            MivuViewEvent::instance()->GetAllEvent(&events);
            // One stamp serves the whole batch. Events raised while the sends were still being
            // pushed also wait for this point, and that wait counts in their latency.
            const qint64 now = clock.nsecsElapsed();
            for (MivuEvent* e : events) {
                if (e->getCommand() == 1049)
                    if (auto* s = dynamic_cast<message_status_st*>(e->getEvent()); s && queuedAt.contains(s->localId)) {
                        // take() removes the id, so a second status event for the same send is not
                        // counted again. Nanoseconds become milliseconds: 2500000 gives 2.5.
                        latencies.push_back((now - queuedAt.take(s->localId)) / 1e6);
                        ++done;
                    }
                // Every drained event is freed here, whatever its command, so its payload must not
                // be used after this.
                delete e;
            }
        }
        if (done < kSends)
            state.SkipWithError("status events missing");
    }
    state.SetItemsProcessed(state.iterations() * kSends);
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
}

} // namespace

BENCHMARK(BM_ServiceCallBaseline)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// Wall time is needed because the main thread mostly waits while the sends run elsewhere; its CPU
// time would miss them.
BENCHMARK(BM_QueuedTextSends)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    HTTPTextThread::instance()->Destroy();
    mivu::DbUtils::instance()->Destroy(); // joins the checkpoint worker
    return 0;
}
