// GIF keyword dictionaries and GIF list pages.
// - Look-ups: 1,000 keywords (hits spread over the list, and misses) in 1,000
//   cached dictionaries through MivuCache, against a plain hash of the same
//   words doing the same look-ups.
// - Pages: an opened page of 100 GIFs read by the list parser (items, links,
//   the caches it fills), against a bare RapidJSON parse of the same page
//   that reads every value.
#include <benchmark/benchmark.h>

#include <QHash>
#include <QStringList>

#include <rapidjson/document.h>

#include "cachemodel/CacheRecords.h"
#include "cachemodel/MivuCache.h"
#include "core/stickers/GifReply.h"

namespace {

constexpr int kDictionaries = 1000;
constexpr int kLookUps = 1000;

QList<_gif_dictionaries> dictionaries() {
    QList<_gif_dictionaries> out;
    for (int i = 0; i < kDictionaries; ++i) {
        _gif_dictionaries d;
        d.id = i;
        d.enKeywords = QStringList{QStringLiteral("english%1").arg(i), QStringLiteral("word%1").arg(i)};
        d.viKeywords = QStringList{QStringLiteral("tieng%1").arg(i), QStringLiteral("tu%1").arg(i)};
        out << d;
    }
    return out;
}

// Every fourth keyword misses; the others hit Vietnamese and English words
// of dictionaries all over the list.
QStringList keywords() {
    QStringList out;
    for (int i = 0; i < kLookUps; ++i) {
        const int d = (i * 7919) % kDictionaries;
        out << (i % 4 == 3 ? QStringLiteral("missing%1").arg(i)
                           : i % 2 ? QStringLiteral("tu%1").arg(d) : QStringLiteral("english%1").arg(d));
    }
    return out;
}

void BM_DictionaryLookUp_Cache(benchmark::State& state) {
    MivuCache* cache = MivuCache::instance();
    cache->setListGifDictionaries(dictionaries());
    const QStringList words = keywords();
    for (auto _ : state) {
        int sum = 0;
        for (const QString& w : words)
            sum += cache->findCachedGifDictionary(w);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookUps);
}
BENCHMARK(BM_DictionaryLookUp_Cache);

void BM_DictionaryLookUp_PlainHash(benchmark::State& state) {
    QHash<QString, int> index;
    for (const _gif_dictionaries& d : dictionaries())
        for (const QStringList* list : {&d.viKeywords, &d.enKeywords})
            for (const QString& w : *list)
                if (!index.contains(w))
                    index.insert(w, d.id);
    const QStringList words = keywords();
    for (auto _ : state) {
        int sum = 0;
        for (const QString& w : words)
            sum += index.value(w, -1);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookUps);
}
BENCHMARK(BM_DictionaryLookUp_PlainHash);

QString page() {
    QString items;
    for (int i = 0; i < 100; ++i) {
        if (i)
            items += QLatin1Char(',');
        items += QStringLiteral("{\"id\":\"gif%1\",\"normal\":{\"width\":200,\"height\":150,\"url\":"
                                "\"https://gifs.example/%1/normal.gif\"},\"original\":{\"width\":480,\"height\":"
                                "360,\"url\":\"https://gifs.example/%1/original.gif\"}}")
                     .arg(i);
    }
    return QStringLiteral("{\"error_code\":0,\"error_message\":\"\",\"has_more\":1,\"data_list\":[") + items +
           QStringLiteral("]}");
}

void BM_ParsePage_Parser(benchmark::State& state) {
    const QString text = page();
    for (auto _ : state) {
        gifreply::GifListParser parser;
        benchmark::DoNotOptimize(parser.parseDocument(text));
        benchmark::DoNotOptimize(parser.items().size());
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ParsePage_Parser);

void readAll(const rapidjson::Value& v, size_t& sum) {
    if (v.IsObject()) {
        for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
            sum += it->name.GetStringLength();
            readAll(it->value, sum);
        }
    } else if (v.IsArray()) {
        for (auto it = v.Begin(); it != v.End(); ++it)
            readAll(*it, sum);
    } else if (v.IsString()) {
        sum += QString::fromUtf8(v.GetString(), int(v.GetStringLength())).size();
    } else if (v.IsInt()) {
        sum += size_t(v.GetInt());
    }
}

void BM_ParsePage_BareParse(benchmark::State& state) {
    const QString text = page();
    for (auto _ : state) {
        // The same conversion of the text the parser makes.
        const QByteArray utf8 = text.toUtf8();
        rapidjson::Document doc;
        doc.Parse(utf8.constData(), size_t(utf8.size()));
        size_t sum = 0;
        readAll(doc, sum);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ParsePage_BareParse);

} // namespace

BENCHMARK_MAIN();
