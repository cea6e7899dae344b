// The GIF list job against the fake own GIF service (page sizes, paging up to
// the ceiling, categories, dictionaries, the hand-over of unknown keywords to
// the outside search, the stored links of a category) and the keyword
// dictionary thread.
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "GifFixture.h"
#include "support/EngineState.h"
#include "core/stickers/StickerContext.h"
#include "core/stickers/MivuGetGifDictionaries.h"
#include "core/stickers/MivuGetGifGiphy.h"
#include "core/stickers/MivuGetGifLocal.h"
#include "mvdatabase/DbUtils.h"
#include "support/RecordingTaskFactory.h"
#include "support/RecordingViewQueue.h"

using namespace giftest;

namespace {

void list(int category, const QString& keyword, bool fullPage, bool adaptive = false) {
    MivuGetGifLocal job(category, keyword, fullPage);
    job.setAutoDelete(false);
    job.setAdaptiveLimit(adaptive);
    job.run();
}

// The parameters of every request to `path`, as sent.
QStringList paramsTo(const std::string& path) {
    QStringList out;
    for (const auto& r : requestsTo(*hosts().own, path))
        out << QString::fromStdString(r.params);
    return out;
}

QString param(const QString& params, const char* name) {
    return QJsonDocument::fromJson(params.toUtf8()).object().value(QLatin1String(name)).toString();
}

// Stored GIF ids of a category ("<id>" per row, sorted).
QStringList storedIds(int category) {
    QList<QStringList> rows;
    mivu::DbUtils::instance()->GetAllGifOrigLink(rows);
    QStringList out;
    for (const QStringList& r : rows)
        if (r.value(0) == QString::number(category))
            out << r.value(1);
    out.sort();
    return out;
}

} // namespace

TEST_F(GifTest, PageSizes) {
    hosts().shelf->setKeyword("size-short", {});
    hosts().shelf->setKeyword("size-full", {});
    struct Case {
        const char* name;
        int category;
        const char* keyword;
        bool fullPage;
        bool adaptive;
        int onDisk;
        const char* params;
    };
    const Case cases[] = {
        {"keyword search", -1, "size-short", false, false, 0, R"({"keyword":"size-short","offset":"0","limit":"2"})"},
        {"full keyword page", -1, "size-full", true, false, 0, R"({"keyword":"size-full","offset":"0","limit":"25"})"},
        {"category", 31, "Size31", false, false, 60, R"({"cate_id":"31","offset":"0","limit":"25"})"},
        {"adaptive, 60 on disk", 32, "Size32", false, true, 60, R"({"cate_id":"32","offset":"0","limit":"75"})"},
        {"adaptive, 25 on disk", 33, "Size33", false, true, 25, R"({"cate_id":"33","offset":"0","limit":"25"})"},
        {"adaptive, 26 on disk", 34, "Size34", false, true, 26, R"({"cate_id":"34","offset":"0","limit":"50"})"},
        {"adaptive, 76 on disk", 35, "Size35", false, true, 76, R"({"cate_id":"35","offset":"0","limit":"100"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hosts().own->clearRequests();
        MivuCache::instance()->setCateIdAndTotalFileLocal(c.category, c.onDisk);
        list(c.category, QString::fromLatin1(c.keyword), c.fullPage, c.adaptive);
        const QStringList sent = paramsTo(c.category == -1 ? "/api/message/giphy/search" : "/api/message/giphy/gifs");
        EXPECT_EQ(sent, QStringList{QString::fromLatin1(c.params)});
    }
}

// Pages at offsets 0 to 100 with "has_more" said on every one; the page at
// 100 offers no more. A further command asks nothing: it shows the page kept
// from before, or only says that no more follow when none is kept.
TEST_F(GifTest, CategoryPagesUpToTheCeiling) {
    const auto all = items("pg", 150);
    hosts().shelf->setCategory(40, all);
    addGifFiles(*hosts().own, all);
    fakeservice::Script always;
    always.more = true;
    hosts().own->script("/api/message/giphy/gifs", always);
    for (int i = 0; i < 6; ++i) {
        list(40, QStringLiteral("Pages40"), false);
        settle(); // a GIF still downloading is not started again
    }
    QStringList offsets;
    for (const QString& p : paramsTo("/api/message/giphy/gifs"))
        offsets << param(p, "offset");
    EXPECT_EQ(offsets, (QStringList{"0", "25", "50", "75", "100"}));
    QStringList expected;
    for (int page = 0; page < 6; ++page)
        expected << "1185:25" << "1206" << (page < 4 ? "1207:1" : "1207:0");
    EXPECT_EQ(listEvents(QStringLiteral("Pages40")), expected);
    EXPECT_EQ(downloads(QStringLiteral("Pages40")).filter(":ok").size(), 150);
    EXPECT_EQ(requestsTo(*hosts().own, "/gifs/pg120/normal.gif").size(), 1u) << "the kept page's files are there";

    MivuCache::instance()->cacheKeyWordOffset(QStringLiteral("Past43"), 125);
    list(43, QStringLiteral("Past43"), false);
    EXPECT_EQ(listEvents(QStringLiteral("Past43")), QStringList{"1207:0"});
    EXPECT_EQ(paramsTo("/api/message/giphy/gifs").size(), 5);
    EXPECT_TRUE(QFileInfo::exists(dataDir() + "/gif/40/pg0_thumb.gif"));
    EXPECT_EQ(storedIds(40).size(), 125);
    EXPECT_EQ(MivuCache::instance()->getCateIdFromGifId("pg7"), QList<int>{40});
}

// Category 0 is asked for by id, its thumbnails sit in "gif/0", its links are
// cached as a search's and no row is written.
TEST_F(GifTest, CategoryZeroIsCachedLikeASearch) {
    auto zero = items("zero", 2);
    hosts().shelf->setCategory(0, zero);
    addGifFiles(*hosts().own, zero);
    list(0, QStringLiteral("Zero"), false);
    EXPECT_EQ(paramsTo("/api/message/giphy/gifs"), QStringList{R"({"cate_id":"0","offset":"0","limit":"25"})"});
    EXPECT_EQ(downloads(QStringLiteral("Zero")), (QStringList{"zero0:ok", "zero1:ok"}));
    EXPECT_TRUE(QFileInfo::exists(dataDir() + "/gif/0/zero1_thumb.gif"));
    EXPECT_EQ(MivuCache::instance()->getGifOrigLinkFromIdGif("zero1"),
              QString::fromStdString(hosts().own->baseUrl() + "/gifs/zero1/original.gif"));
    EXPECT_TRUE(storedIds(0).isEmpty());
}

TEST_F(GifTest, FailuresEndTheList) {
    fakeservice::Script refused;
    refused.errorCode = 212;
    hosts().own->script("/api/message/giphy/gifs", refused);
    list(41, QStringLiteral("Refused41"), false);
    EXPECT_EQ(listEvents(QStringLiteral("Refused41")), (QStringList{"1206", "1207:0"}));
    fakeservice::Script down;
    down.status = 503;
    hosts().own->script("/api/message/giphy/gifs", down);
    list(42, QStringLiteral("Down42"), false);
    EXPECT_EQ(listEvents(QStringLiteral("Down42")), (QStringList{"1206", "1207:0"}));
    EXPECT_TRUE(hosts().outside->requests().empty()) << "only a keyword goes to the outside search";
    EXPECT_EQ(MivuCache::instance()->getOffsetFromKeyWord("Down42"), 0) << "a failed page moves nothing on";
}

// The sticker area's context carries what its jobs start and show: with a
// recording task factory and a private view queue, a refused list shows its
// end there, and a keyword the service does not know has its outside search
// recorded, not started. The front end's queue gets none of it.
TEST_F(GifTest, JobsAndEventsGoThroughTheStickerContext) {
    testsupport::RecordingTaskFactory tasks;
    testsupport::RecordingViewQueue view;
    StickerContext context;
    context.tasks = &tasks;
    context.view = &view;
    setStickerContext(context);
    fakeservice::Script refused;
    refused.errorCode = 212;
    hosts().own->script("/api/message/giphy/gifs", refused);
    list(43, QStringLiteral("Refused43"), false);
    hosts().shelf->setTranslation("khong-ro-ctx", "unknown thing ctx");
    list(-1, QStringLiteral("khong-ro-ctx"), true);
    setStickerContext({});

    EXPECT_EQ(view.takeCodes(), (QList<int>{ViewEvent::GifListEnd, ViewEvent::GifListMore}));
    const auto outside = tasks.pooledOf<MivuGetGifGiphy>();
    EXPECT_EQ(outside.size(), 1u);
    EXPECT_EQ(tasks.pooledCount(), 1u);
    settle();
    EXPECT_TRUE(requestsTo(*hosts().outside, "/v1/gifs/search").empty());
    front_.drain();
    EXPECT_TRUE(front_.events().isEmpty());
}

// A keyword the service does not know goes to the outside search with the
// service's translation; the next command goes there at once.
TEST_F(GifTest, UnknownKeywordGoesToTheOutsideSearch) {
    hosts().shelf->setTranslation("khong-ro", "unknown thing");
    hosts().gifs->set("unknown+thing", {"out1", "out2"});
    list(-1, QStringLiteral("khong-ro"), true);
    settle();
    EXPECT_EQ(paramsTo("/api/message/giphy/search"),
              QStringList{R"({"keyword":"khong-ro","offset":"0","limit":"25"})"})
        << "no translation: the keyword itself";
    EXPECT_TRUE(MivuCache::instance()->getKeyENFromKeyVN("khong-ro").isEmpty()) << "and none is cached";
    EXPECT_TRUE(MivuCache::instance()->isKeyWordSearchGiphy("khong-ro"));
    const auto outside = requestsTo(*hosts().outside, "/v1/gifs/search");
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_NE(outside[0].target.find("q=unknown+thing&"), std::string::npos) << outside[0].target;
    EXPECT_NE(outside[0].target.find("&limit=25&"), std::string::npos);
    EXPECT_EQ(listEvents(QStringLiteral("khong-ro")), (QStringList{"1206", "1207:0"}))
        << "only the outside search's events";
    EXPECT_EQ(downloads(QStringLiteral("khong-ro")), (QStringList{"out1:ok", "out2:ok"}));

    list(-1, QStringLiteral("khong-ro"), false);
    settle();
    EXPECT_EQ(paramsTo("/api/message/giphy/search").size(), 1) << "no second request to the own service";
    EXPECT_EQ(requestsTo(*hosts().outside, "/v1/gifs/search").size(), 2u);
}

// Stored links follow a category's pages; only a complete first page (no more
// after it) removes links of the category that it does not list.
TEST_F(GifTest, StoredLinksArePrunedOnlyAfterACompleteList) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    MivuCache* cache = MivuCache::instance();
    hosts().shelf->setCategory(50, items("pr", 30));
    hosts().shelf->setCategory(51, items("whole", 3));
    for (int category : {50, 51}) {
        const QString gone = QStringLiteral("gone%1").arg(category);
        ASSERT_TRUE(db->InsertNewGifOrigLink(gone, "http://o/gone.gif", "http://t/gone.gif", category));
        cache->setCateIdAndOldGiftId(category, gone); // as restored at start-up
        cache->setCateIdAndOldGiftId(category, category == 50 ? QStringLiteral("pr3") : QStringLiteral("whole1"));
    }
    list(50, QStringLiteral("Prune50"), false); // offset 0, more follow
    list(50, QStringLiteral("Prune50"), false); // offset 25, a partial page
    EXPECT_TRUE(storedIds(50).contains("gone50"));
    EXPECT_EQ(storedIds(50).size(), 31);

    list(51, QStringLiteral("Prune51"), false); // the whole category in one page
    EXPECT_EQ(storedIds(51), (QStringList{"whole0", "whole1", "whole2"}));
}

// Dictionaries over two pages into the cache, their look-up precedence, and
// a keyword found in one searched by dictionary id without translation.
TEST_F(GifTest, DictionariesAndTheirSearches) {
    std::vector<fakeservice::GifDictionary> dicts = {{7, {"cat"}, {"meo"}}, {9, {"cat", "kitten"}, {}}};
    fakeservice::GifDictionary orphan;
    orphan.hasId = false;
    orphan.en = {"orphan"};
    dicts.push_back(orphan);
    for (int i = 0; i < 27; ++i)
        dicts.push_back({100 + i, {"en" + std::to_string(i)}, {"vi" + std::to_string(i)}});
    hosts().shelf->setDictionaries(dicts);
    MivuCache* cache = MivuCache::instance();

    EXPECT_EQ(MivuGetGifDictionaries::instance()->refreshOnce(), 2);
    EXPECT_EQ(paramsTo("/api/message/giphy/dicts"),
              (QStringList{R"({"offset":"0","limit":"25"})", R"({"offset":"25","limit":"25"})"}));
    EXPECT_EQ(cache->findCachedGifDictionary("cat"), 7);
    EXPECT_EQ(cache->findCachedGifDictionary("meo"), 7);
    EXPECT_EQ(cache->findCachedGifDictionary("kitten"), 9);
    EXPECT_EQ(cache->findCachedGifDictionary("Cat"), -1);
    EXPECT_EQ(cache->findCachedGifDictionary("orphan"), -1) << "an item without id is dropped";
    EXPECT_EQ(cache->findCachedGifDictionary("vi26"), 126) << "the second page";

    // A failed cycle keeps the list; so does a page refused by the service.
    fakeservice::Script down;
    down.status = 500;
    hosts().own->script("/api/message/giphy/dicts", down);
    MivuGetGifDictionaries::instance()->refreshOnce();
    fakeservice::Script refused;
    refused.errorCode = 7;
    hosts().own->script("/api/message/giphy/dicts", refused);
    MivuGetGifDictionaries::instance()->refreshOnce();
    EXPECT_EQ(cache->findCachedGifDictionary("vi26"), 126);

    // A service that always says "has_more" is read until a page adds nothing.
    fakeservice::Script always;
    always.more = true;
    hosts().own->script("/api/message/giphy/dicts", always);
    hosts().own->clearRequests();
    EXPECT_EQ(MivuGetGifDictionaries::instance()->refreshOnce(), 3);
    hosts().own->clearScript("/api/message/giphy/dicts");

    hosts().shelf->setDictionaryGifs(9, items("kit", 2));
    hosts().own->clearRequests();
    list(-1, QStringLiteral("kitten"), true);
    EXPECT_EQ(paramsTo("/api/message/giphy/gifsbydict"), QStringList{R"({"dict_id":"9","offset":"0","limit":"25"})"});
    EXPECT_TRUE(paramsTo("/api/message/giphy/search").isEmpty());
    EXPECT_TRUE(hosts().translate->requests().empty()) << "a dictionary word needs no translation";
    EXPECT_EQ(listEvents(QStringLiteral("kitten")), (QStringList{"1185:2", "1206", "1207:0"}));

    // A cycle reads at most 40 pages, however many the service offers.
    std::vector<fakeservice::GifDictionary> many;
    for (int i = 0; i < 1100; ++i)
        many.push_back({2000 + i, {"many" + std::to_string(i)}, {}});
    hosts().shelf->setDictionaries(many);
    EXPECT_EQ(MivuGetGifDictionaries::instance()->refreshOnce(), MivuGetGifDictionaries::kMaxPages);
    EXPECT_EQ(cache->findCachedGifDictionary("many999"), 2999);
    EXPECT_EQ(cache->findCachedGifDictionary("many1000"), -1);
}

// The thread reads the dictionaries when started and ends promptly on stop,
// although its next cycle is an hour away. The stop is kept for good: a
// process of its own.
TEST_F(GifTest, DictionaryThreadStops) {
    MIVU_IN_OWN_PROCESS();
    Core::instance()->setIntervalUpdateAll(3600);
    MivuGetGifDictionaries* thread = MivuGetGifDictionaries::instance();
    thread->start();
    for (int i = 0; i < 500 && requestsTo(*hosts().own, "/api/message/giphy/dicts").empty(); ++i)
        QThread::msleep(10);
    ASSERT_FALSE(requestsTo(*hosts().own, "/api/message/giphy/dicts").empty());
    thread->stop();
    EXPECT_TRUE(thread->isFinished());
    EXPECT_TRUE(thread->stopRequested());
}
