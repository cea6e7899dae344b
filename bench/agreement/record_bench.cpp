// The fake service's record of an account (World::accountRecord), which the
// scenario asks for after every run: an account that sent 4,101 texts, each
// answered, delivered and seen, with its stream given to its client. Baseline:
// the same stream served to the client once (one poll from its start, the
// whole stream in one answer), which reads every entry of it once under the
// same lock. Counter: sends per second of the record.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "fakeservice/World.h"

namespace {

using fakeservice::World;

constexpr long long kUser = 1001, kContact = 1002;
constexpr int kSends = 4101;
constexpr int kReceiptBatch = 100;

struct Setup {
    std::unique_ptr<World> world = std::make_unique<World>();
    std::string userSession;
};

// The user's texts, their receipts in batches as a reading contact reports
// them, and the whole stream given to the user's client, whose next poll
// presents the cursor past it.
Setup makeSetup() {
    return [] {
        Setup made;
        World& w = *made.world;
        w.addAccount({kUser, "An"});
        w.addAccount({kContact, "Binh"});
        const fakeservice::Session user = w.login(kUser);
        const fakeservice::Session contact = w.login(kContact);
        std::vector<long long> batch;
        for (int i = 0; i < kSends; ++i) {
            batch.push_back(w.route(user, kContact, false, "webchat", "\"text " + std::to_string(i) + "\"",
                                    std::to_string(1000000 + i)));
            if (int(batch.size()) == kReceiptBatch || i + 1 == kSends) {
                w.receipts(contact, batch, false);
                w.receipts(contact, batch, true);
                batch.clear();
            }
        }
        w.setPageSize(1 << 20);
        const std::atomic<bool> cancel{false};
        fakeservice::MessagePage page;
        w.pollMessages(user.key, 0, 0, 0, cancel, &page);
        fakeservice::MessagePage next;
        w.pollMessages(user.key, page.lastActionId, page.lastActionIdOther, 0, cancel, &next);
        made.userSession = user.key;
        return made;
    }();
}

// One account for each benchmark: the baseline's polls move its cursor.
Setup& recorded() {
    static Setup a = makeSetup();
    return a;
}
Setup& served() {
    static Setup a = makeSetup();
    return a;
}

void BM_AccountRecord(benchmark::State& state) {
    World& w = *recorded().world;
    for (auto _ : state)
        benchmark::DoNotOptimize(w.accountRecord(kUser));
    state.counters["sends/s"] = benchmark::Counter(double(kSends) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AccountRecord)->Unit(benchmark::kMillisecond);

void BM_Baseline_StreamServedOnce(benchmark::State& state) {
    Setup& a = served();
    const std::atomic<bool> cancel{false};
    for (auto _ : state) {
        fakeservice::MessagePage page;
        benchmark::DoNotOptimize(a.world->pollMessages(a.userSession, 0, 0, 0, cancel, &page));
    }
    state.counters["sends/s"] = benchmark::Counter(double(kSends) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Baseline_StreamServedOnce)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
