// Corrected now against a raw read of the machine's clock.
#include <benchmark/benchmark.h>

#include <QDateTime>

#include "cachemodel/MvTimeUtilities.h"

namespace {

void BM_CorrectedNow(benchmark::State& state) {
    MvTimeUtilities::currentMSecsSinceEpoch(); // the model exists before timing
    for (auto _ : state)
        benchmark::DoNotOptimize(MvTimeUtilities::currentMSecsSinceEpoch());
}

void BM_RawClockBaseline(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(QDateTime::currentMSecsSinceEpoch());
}

BENCHMARK(BM_CorrectedNow)->Threads(1)->Threads(8)->MinTime(0.1);
BENCHMARK(BM_RawClockBaseline)->Threads(1)->Threads(8)->MinTime(0.1);

} // namespace
