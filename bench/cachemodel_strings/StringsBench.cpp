// Language-text look-up against a plain hash look-up of the same texts, and
// the old way of copying the whole language map on every look-up.
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/StringHelper.h"

#include <QHash>

#include <benchmark/benchmark.h>

namespace {

constexpr int kTexts = 800; // about the size of a real language file

QMap<int, QString> makeTexts(const char* prefix) {
    QMap<int, QString> texts;
    for (int i = 0; i < kTexts; ++i)
        texts.insert(i, QStringLiteral("%1 text number %2").arg(prefix).arg(i));
    return texts;
}

void loadOnce() {
    static const bool loaded = [] {
        MivuModel::instance()->insertLanguageMap(1033, makeTexts("en"));
        MivuModel::instance()->insertLanguageMap(1066, makeTexts("vi"));
        MivuSetting::instance()->setLanguage(1066);
        return true;
    }();
    (void)loaded;
}

void BM_GetAppString(benchmark::State& state) {
    loadOnce();
    int id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(StringHelper::getAppString(id));
        id = (id + 37) % kTexts;
    }
}
BENCHMARK(BM_GetAppString);

// Baseline: the texts of one language in a plain hash, no lock.
void BM_PlainHashLookup(benchmark::State& state) {
    QHash<int, QString> texts;
    const QMap<int, QString> source = makeTexts("vi");
    for (auto it = source.begin(); it != source.end(); ++it)
        texts.insert(it.key(), it.value());
    int id = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(texts.value(id));
        id = (id + 37) % kTexts;
    }
}
BENCHMARK(BM_PlainHashLookup);

// What a look-up costs when it copies the whole map first and the copy is then detached.
void BM_CopyWholeMapPerLookup(benchmark::State& state) {
    loadOnce();
    int id = 0;
    for (auto _ : state) {
        QMap<int, QMap<int, QString>> all = MivuModel::instance()->getAllLanguageText();
        benchmark::DoNotOptimize(all[1066].value(id));
        id = (id + 37) % kTexts;
    }
}
BENCHMARK(BM_CopyWholeMapPerLookup);

} // namespace

BENCHMARK_MAIN();
