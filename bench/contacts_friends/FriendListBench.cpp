// The friend list after sign-in with 5,000 friends: the request through the
// fake service (HTTP on 127.0.0.1) to the loaded state, with the per-friend
// tasks, the close friends and the contact rows finished and the view queue
// drained; against reading the same opened answer alone (parse and key
// table). The contact rows of the list written in one transaction are
// measured on their own. Counters: friends per second, peak resident memory.
#include <benchmark/benchmark.h>

#include <Logger/Logger.h>

#include <QCoreApplication>
#include <QList>
#include <chrono>
#include <future>
#include <sys/resource.h>

#include "cachemodel/MivuEvent.h"
#include "core/state/Core.h"
#include "core/contacts/HTTPGetListFriend.h"
#include "core/engine/MivuMain.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/WorkerQueues.h"
#include "core/contacts/FriendRecords.h"
#include "support/StateTestHome.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/World.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDatabaseThread.h"
#include "mvdatabase/Records.h"
#include "support/ServiceHarness.h"
#include "support/ProfileHost.h"

namespace {

// The number sets both the load and the check: setUp accepts the service only if the probe returns
// exactly this many friends.
constexpr int kFriends = 5000;
// Ids run without gaps from here, 7000000 to 7004999, so setUp can fetch each account again by
// counting.
constexpr long long kFirstFriend = 7000000;

fakeservice::FakeService* g_host = nullptr;
std::string g_answer; // the opened data of the friend list, as the engine reads it

// The work sits in the initialiser of a local static, so it runs once per process and its result
// is kept. After a failure the later benchmarks skip as well instead of trying again. Each
// benchmark calls this first, so any of them can be run alone with a filter.
bool setUp() {
    static const bool ready = [] {
        Mivu::Log::Logger::LOG_CORE = false;
        g_host = contactstest::startProfileHost(fakeservice::Account());
        if (!g_host)
            return false;
        fakeservice::World& world = g_host->world();
        std::vector<long long> ids;
        for (int i = 0; i < kFriends; ++i) {
            fakeservice::Account a;
            a.id = kFirstFriend + i;
            a.name = "Friend number " + std::to_string(i);
            a.userName = "friend" + std::to_string(i);
            a.avatar = "http://photo.example/avatar/" + std::to_string(a.id) + ".jpg";
            // Covers and status texts are left empty in a pattern, so that records of different
            // shapes are loaded: friend 1 has both, friend 2 only a status, friend 3 only a cover,
            // and friend 0 neither.
            a.cover = i % 2 ? "http://photo.example/cover/" + std::to_string(a.id) + ".jpg" : std::string();
            a.statusText = i % 3 ? "status of " + std::to_string(i) : std::string();
            a.dob = 631152000 + i * 86400LL;
            a.gender = i % 2;
            a.lastActionTime = 1700000000000LL + i;
            a.lastUpdateTime = 1700000000000LL + i;
            world.addAccount(a);
            ids.push_back(a.id);
        }
        world.addFriends(statetest::kUserId, ids);
        world.addCloseFriends(statetest::kUserId, {kFirstFriend, kFirstFriend + 1});
        // Started once here, because BM_LoadFriendList flushes this queue after every load.
        MivuMainQueue::instance()->doStart();
        // The baseline's input: the same answer the endpoint gives, opened.
        HTTPGetListFriend probe;
        // The probe only shows that the service answers in full: its error code and list size
        // decide the result below. The baseline's text is not taken from it but built by hand from
        // the accounts of the world.
        probe.setNeedProcess(false);
        probe.Handle();
        g_answer = "{\"error_code\":0,\"error_message\":\"\",\"data\":[";
        for (int i = 0; i < kFriends; ++i) {
            fakeservice::Account a;
            world.account(kFirstFriend + i, &a);
            // The comma goes before every record but the first, which keeps the array valid. Ids
            // and action times are written as quoted strings, gender and birth date as bare
            // numbers. No quotes are added around the jsonText values, so that function has to
            // supply them.
            g_answer += std::string(i ? "," : "") + "{\"userId\":\"" + std::to_string(a.id) +
                        "\",\"username\":" + fakeservice::jsonText(a.userName) +
                        ",\"displayName\":" + fakeservice::jsonText(a.name) +
                        ",\"mivuName\":" + fakeservice::jsonText(a.name) +
                        ",\"avatar\":" + fakeservice::jsonText(a.avatar) +
                        ",\"gender\":" + std::to_string(a.gender) + ",\"dob\":" + std::to_string(a.dob) +
                        ",\"isFr\":1,\"lastActionTime\":\"" + std::to_string(a.lastActionTime) +
                        "\",\"isActive\":1,\"isValid\":1,\"isActivePC\":1}";
        }
        g_answer += "]}";
        return probe.getErrorCode() == 0 && int(probe.getListFriend().size()) == kFriends;
    }();
    return ready;
}

// The events taken from the queue belong to the caller and are deleted here. Without this they
// would pile up from one iteration to the next and raise the memory figure.
void drainView() {
    QList<MivuEvent*> events;
    MivuViewEvent::instance()->GetAllEvent(&events);
    qDeleteAll(events);
}

// Linux gives ru_maxrss in kilobytes, so 204800 becomes 200 MB. It is the high-water mark of the
// whole process and does not fall again: the fake service and benchmarks run earlier are part of
// it.
double peakResidentMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

void BM_LoadFriendList(benchmark::State& state) {
    if (!setUp()) {
        state.SkipWithError("fake service or databases not ready");
        return;
    }
    for (auto _ : state) {
        // Cleared before each request, so that the check after Handle can't pass on the flag left
        // by the iteration before.
        MivuMain::instance()->SetStateLoadFriend(false);
        HTTPGetListFriend request;
        request.Handle();
        if (!MivuMain::instance()->isFriendListLoaded()) {
            state.SkipWithError("the friend list did not load");
            return;
        }
        // Flushing is part of the timed loop: the tasks a load leaves behind count towards its own
        // time and do not run into the next iteration.
        contactstest::flushQueue(MivuMainQueue::instance(), 60);
        if (MivuDatabaseThread::instance()->isRunning())
            contactstest::flushQueue(MivuDatabaseThread::instance(), 60);
        drainView();
    }
    state.SetItemsProcessed(state.iterations() * kFriends);
    state.counters["peak_rss_mb"] = peakResidentMb();
}

void BM_ParseFriendAnswerBaseline(benchmark::State& state) {
    if (!setUp()) {
        state.SkipWithError("fake service or databases not ready");
        return;
    }
    for (auto _ : state) {
        // The document and the records are made and freed inside the loop, so the baseline's time
        // includes their allocation and deletion.
        rapidjson::Document doc;
        doc.Parse(g_answer.c_str());
        QList<_friend*> list;
        friendrecords::readFriends(doc, &list);
        benchmark::DoNotOptimize(list.size());
        qDeleteAll(list);
    }
    state.SetItemsProcessed(state.iterations() * kFriends);
}

void BM_WriteContactRows(benchmark::State& state) {
    if (!setUp()) {
        state.SkipWithError("fake service or databases not ready");
        return;
    }
    // Parsing and conversion stay outside the timed loop, which leaves only the database write to
    // be measured.
    rapidjson::Document doc;
    doc.Parse(g_answer.c_str());
    QList<_friend*> list;
    friendrecords::readFriends(doc, &list);
    // The rows are held by value, so the friends they were made from can be deleted before the
    // first write.
    QList<_base_contact> rows;
    for (const _friend* f : list)
        rows << *f;
    qDeleteAll(list);
    for (auto _ : state)
        benchmark::DoNotOptimize(mivu::DbUtils::instance()->InsertOrUpdateContactList(rows));
    state.SetItemsProcessed(state.iterations() * kFriends);
}

// Real time is needed because part of the load runs on other threads, whose work the processor
// time of this thread would not show. The parse baseline stays on one thread and does without it.
BENCHMARK(BM_LoadFriendList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ParseFriendAnswerBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteContactRows)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// An application object, as in the front end (the engine's timers and
// application-thread calls expect one).
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
