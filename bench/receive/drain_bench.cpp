// Draining a backlog through the message long poll: 21 answers of 500
// messages each from the fake service, read, merged (the server says more
// follow) and dispatched as one batch of message tasks. Baseline: the same 21
// pages fetched with the same transport, each opened and parsed with RapidJSON
// and every value of every message read into texts and numbers, as the
// engine's reader does. Counters: messages per second and the time from the
// first poll to the last message task.
#include <benchmark/benchmark.h>

#include <QString>
#include <QUrl>

#include <rapidjson/document.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUserAgent.h"
#include "core/engine/BatchIntake.h"
#include "core/protocol/MvProtocol.h"
#include "core/receive/MivuChatMsg.h"
#include "core/receive/ReceiveBatch.h"
#include "core/session/HTTPLongPollThread.h"
#include "core/state/TaskFactory.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/World.h"
#include "support/OpenedAnswer.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"

namespace {

constexpr long long kMe = 42;
constexpr int kAnswers = 21;
// A backlog is 21 x 500 = 10,500 messages. Both benchmarks rely on full pages: the drain waits for
// that count, and the baseline steps its cursor by one page size.
constexpr int kPerAnswer = 500;
constexpr int kBacklog = kAnswers * kPerAnswer;

struct Setup {
    mivutest::TempHome home;
    std::unique_ptr<fakeservice::FakeService> host;
    QString server;
};

Setup& setup() {
    // Built on the first call and kept until the process ends, so both benchmarks share one host,
    // one world and one account. Calling it again costs no new setup.
    static Setup* s = [] {
        auto* v = new Setup;
        testsupport::services();
        const fakeservice::FakeService::Options o = testsupport::sessionHostOptions(kMe);
        v->host.reset(new fakeservice::FakeService(o));
        v->host->world().addAccount({kMe, "Me", "8490000001", "", {}, {}});
        // Must equal the baseline's cursor step, or its pages would overlap or leave gaps.
        v->host->world().setPageSize(kPerAnswer);
        v->host->world().setPollHoldMs(200);
        fakeservice::addPollEndpoints(*v->host);
        v->server = QString::fromStdString(v->host->baseUrl()) + "/lp/message";
        Core* core = Core::instance();
        core->setSession(QString::fromLatin1(testsupport::kSession));
        core->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
        core->setTimeoutLpMsg(5);
        core->AddMessageServer(v->server);
        MivuMisc::instance()->setMyId(kMe);
        MivuMisc::instance()->setFirstRequestPolling(false);
        return v;
    }();
    return *s;
}

// A backlog of new one-to-one texts; returns the cursor before it.
long long publishBacklog(int first) {
    fakeservice::World& w = setup().host->world();
    // Taken before the first publish, so that reading from this cursor begins with this backlog
    // and not with what earlier runs put into the shared world.
    const long long before = w.nextId();
    for (int i = 0; i < kBacklog; ++i) {
        // The ids run on from `first`: 1000000 gives 1000000 to 1010499, and the caller moves its
        // counter on by kBacklog so that the next backlog starts at 1010500 and repeats none.
        const std::string id = std::to_string(first + i);
        w.publish(kMe, "msgs",
                  "{\"msgId\":\"" + id + "\",\"cliMsgId\":\"" + id +
                      "\",\"msgType\":\"webchat\",\"uidFrom\":\"7\",\"idTo\":\"42\",\"dName\":\"Partner\","
                      "\"ts\":\"1700000000000\",\"status\":1,\"content\":\"message number " + id + "\"}");
    }
    return before;
}

// Counts the message tasks a dispatch builds and drops every task.
class CountingFactory : public TaskFactory {
public:
    void push(mivu::mt::MsgThread*, mivu::mt::Message* task) override {
        // The type has to be tested before the delete, as the task is owned here and gone
        // afterwards. Tasks of other kinds are freed without being counted.
        const bool message = dynamic_cast<MivuChatMsg*>(task) != nullptr;
        delete task;
        if (!message)
            return;
        std::lock_guard<std::mutex> g(lock);
        // Equality, not >=, takes the time once, at the 10,500th message; a later one would not
        // move it.
        if (++messages == target) {
            last = std::chrono::steady_clock::now();
            done.notify_all();
        }
    }
    bool waitAll(int seconds) {
        std::unique_lock<std::mutex> g(lock);
        // The predicate is checked before sleeping, so a count reached before this call is not
        // missed. False means that the time ran out first.
        return done.wait_for(g, std::chrono::seconds(seconds), [&] { return messages >= target; });
    }
    std::mutex lock;
    std::condition_variable done;
    int messages = 0;
    int target = kBacklog;
    std::chrono::steady_clock::time_point last;
};

int g_nextMessage = 1000000;

void BM_DrainThroughLongPoll(benchmark::State& state) {
    setup();
    double msToLast = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const long long cursor = publishBacklog(g_nextMessage);
        g_nextMessage += kBacklog;
        Core::instance()->setLastActionIdMsg(cursor);
        // Declared in the order in which they point to each other: poll to intake, intake to
        // batch, batch to tasks. They are destroyed in reverse, so none outlives what it uses.
        CountingFactory tasks;
        ReceiveBatch batch;
        batch.setTaskFactory(&tasks);
        BatchIntake intake(&batch);
        HTTPLongPollThread poll;
        poll.setIntake(&intake);
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        poll.start();
        if (!tasks.waitAll(120)) {
            state.SkipWithError("the backlog did not drain");
            break;
        }
        // Uses the moment recorded in push, so the delay in waking this thread is left out.
        // Reading `last` without the lock is fine here: waitAll has seen the full count under it,
        // and `last` is not written again.
        msToLast += std::chrono::duration<double, std::milli>(tasks.last - start).count();

        state.PauseTiming();
        // The poll thread has to end before the objects it reaches go out of scope; that shutdown
        // is kept out of the timing.
        poll.stop();
        poll.wait();
        state.ResumeTiming();
    }
    state.counters["messages_per_s"] =
        benchmark::Counter(double(kBacklog) * state.iterations(), benchmark::Counter::kIsRate);
    // The mean over the iterations; the lower bound of 1 avoids dividing by zero.
    state.counters["ms_to_last_event"] = msToLast / std::max<benchmark::IterationCount>(1, state.iterations());
}

// Opens one answer and reads every value of its messages; the number of
// messages read, or -1 when the answer is not one.
int readAnswer(const QByteArray& body, const QString& key) {
    rapidjson::Document inner;
    if (!testsupport::openAnswer(body.constData(), size_t(body.size()), key, &inner))
        return -1;
    int messages = 0;
    qint64 numbers = 0;
    QString text;
    // Goes through every array under "data" whatever its name, and passes over plain members such
    // as a cursor. An answer with no messages gives 0, which is distinct from the -1 for one that
    // did not open.
    for (const auto& list : inner["data"].GetObject()) {
        if (!list.value.IsArray())
            continue;
        for (const auto& msg : list.value.GetArray()) {
            if (!msg.IsObject())
                continue;
            ++messages;
            for (const auto& v : msg.GetObject()) {
                // Only strings and integers directly in the message are converted; nested objects
                // and arrays are passed over. Of the fields published above, `status` is a number
                // and the rest, `ts` included, are strings.
                if (v.value.IsString())
                    text = QString::fromUtf8(v.value.GetString(), int(v.value.GetStringLength()));
                else if (v.value.IsInt64())
                    numbers += v.value.GetInt64();
            }
        }
    }
    // Keeps the compiler from dropping the conversions, whose results are not used otherwise.
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(numbers);
    return messages;
}

// The same 21 pages through the same transport, each opened and read.
void BM_BaselineFetchPages(benchmark::State& state) {
    setup();
    const QString session = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(testsupport::kSession)));
    const QString key = QString::fromLatin1(testsupport::kCipherKey);
    for (auto _ : state) {
        state.PauseTiming();
        const long long cursor = publishBacklog(g_nextMessage);
        g_nextMessage += kBacklog;
        MvProtocol protocol(-1, 0);
        state.ResumeTiming();
        int read = 0;
        for (int page = 0; page < kAnswers; ++page) {
            protocol.reset();
            // The cursor is computed, not taken from the previous answer: page 0 asks from
            // `cursor`, page 1 from `cursor` + 500, page 20 from `cursor` + 10,000. This holds
            // only while the world numbers messages one by one.
            protocol.setUrl(setup().server + "/?mvpw_type=20&mvpw_ver=60&mvpw_sek=" + session + "&params=" +
                            QString::number(cursor + qint64(page) * kPerAnswer) + ",0");
            protocol.setRawUrl(true);
            if (protocol.perform(10) != 200) {
                state.SkipWithError("a page failed");
                break;
            }
            const int messages = readAnswer(protocol.body(), key);
            if (messages < 0) {
                state.SkipWithError("an answer could not be read");
                break;
            }
            read += messages;
        }
        // Also catches pages that were answered but came back short, as the 21 counts must add up
        // to 10,500.
        if (read != kBacklog)
            state.SkipWithError("the pages did not hold the backlog");
    }
    state.counters["messages_per_s"] =
        benchmark::Counter(double(kBacklog) * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

// Wall-clock time is needed because the drain works on the poll's own thread while the benchmark
// thread sleeps. The fixed 3 iterations bound the growth of the shared world, which gains 10,500
// messages in each.
BENCHMARK(BM_BaselineFetchPages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DrainThroughLongPoll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
