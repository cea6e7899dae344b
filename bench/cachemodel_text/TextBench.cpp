// Emoticon conversion of message-sized texts and name search over a contact
// list. Baselines: one case-insensitive replacement pass over the same text,
// and a plain case-insensitive substring test over the same names.
#include "cachemodel/Utils.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <malloc.h>

namespace {

QString messageText(int bytes) {
    const QString piece = QString::fromUtf8("Chào bạn :) hẹn gặp lúc 8-) nhé /-heart & <ok> ");
    QString text;
    while (text.toUtf8().size() < bytes)
        text += piece;
    return text;
}

QStringList contactNames(int count) {
    const char* first[] = {"Nguyễn", "Trần", "Lê", "Phạm", "Hoàng", "Vũ", "Đặng", "Bùi"};
    const char* middle[] = {"Văn", "Thị", "Đức", "Ngọc", "Minh"};
    const char* last[] = {"An", "Bình", "Châu", "Dũng", "Hà", "Khánh", "Long", "Mai", "Nam", "Phúc", "Quân"};
    QStringList names;
    for (int i = 0; i < count; ++i) {
        QString n = QString::fromUtf8(last[i % 11]);
        if (i % 3 >= 1)
            n = QString::fromUtf8(middle[i % 5]) + " " + n;
        if (i % 3 == 2)
            n = QString::fromUtf8(first[i % 8]) + " " + n;
        names << n;
    }
    return names;
}

void BM_TypedToDisplayHtml(benchmark::State& state) {
    const QString text = messageText(int(state.range(0)));
    for (auto _ : state) {
        QString t = text;
        Utils::ReplaceTextToEmoticons(t, true);
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EncodedRoundTrip(benchmark::State& state) {
    const QString text = messageText(int(state.range(0)));
    for (auto _ : state) {
        QString t = text;
        Utils::ReplaceTextToEncodedEmoticons(t);
        Utils::DecodeEmoticons(t);
        Utils::ReplaceEmoticonsToText(t);
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BaselineOneReplacePass(benchmark::State& state) {
    const QString text = messageText(int(state.range(0)));
    for (auto _ : state) {
        QString t = text;
        t.replace(QStringLiteral(":)"), QStringLiteral("<img/>"), Qt::CaseInsensitive);
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_NameContains(benchmark::State& state) {
    const QStringList names = contactNames(10000);
    const QString keyword = QString::fromUtf8(state.range(0) == 1 ? "an" : "ng van an");
    for (auto _ : state) {
        int hits = 0;
        for (const QString& name : names) {
            QString n = name;
            float score = 0;
            hits += Utils::nameContains(n, keyword, score, false);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * names.size());
}

void BM_BaselineSubstring(benchmark::State& state) {
    const QStringList names = contactNames(10000);
    const QString keyword = QStringLiteral("an");
    for (auto _ : state) {
        int hits = 0;
        for (const QString& name : names)
            hits += name.contains(keyword, Qt::CaseInsensitive);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * names.size());
}

}  // namespace

BENCHMARK(BM_BaselineOneReplacePass)->Arg(1024)->Arg(10240);
BENCHMARK(BM_TypedToDisplayHtml)->Arg(1024)->Arg(10240);
BENCHMARK(BM_EncodedRoundTrip)->Arg(1024)->Arg(10240);
BENCHMARK(BM_BaselineSubstring);
BENCHMARK(BM_NameContains)->Arg(1)->Arg(3);

// glibc returns the top of the heap to the system once more than 128 KB are
// free there, and the texts of 10 KB (their copies, the shadow, the result)
// pass that line on every call, so every call would fault its pages in anew.
// Fixed thresholds keep page faults from deciding the figures, for both sides.
int main(int argc, char** argv) {
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
