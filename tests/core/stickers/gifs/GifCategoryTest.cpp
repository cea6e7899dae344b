// The GIF category thread against the fake own GIF service: cycles, paging,
// names, prefetch jobs (recorded, not run) and the stored-data pass of the
// first cycle over user 42's real databases and data folder. Each test uses a
// category thread object of its own, so each starts in its first cycle.
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <rapidjson/document.h>

#include "GifFixture.h"
#include "core/stickers/StickerContext.h"
#include "core/stickers/MivuGetGifCate.h"
#include "core/stickers/MivuGetGifLocal.h"
#include "mvdatabase/DbUtils.h"
#include "support/RecordingTaskFactory.h"

using namespace giftest;

namespace {

class GifCategories : public GifTest {
protected:
    void SetUp() override {
        GifTest::SetUp();
        StickerContext context;
        context.tasks = &jobs_;
        setStickerContext(context);
        hosts().shelf->setCategoryList({});
    }
    void TearDown() override {
        setStickerContext({});
        hosts().own->clearScript("/api/message/giphy/cates");
        GifTest::TearDown();
    }
    // Each event 1198 as "<id>:<kind>:<icon file or ->:<names joined by |>" entries.
    QList<QStringList> categoryEvents() {
        QList<QStringList> out;
        for (const auto& e : eventsWith(ViewEvent::GifCategories)) {
            QStringList entries;
            for (const gif_category_st& c : e.payloadAs<gif_category_list_event_st>()->categories)
                entries << QStringLiteral("%1:%2:%3:%4")
                               .arg(c.id)
                               .arg(c.kind)
                               .arg(c.iconPath.isEmpty() ? "-" : QFileInfo(c.iconPath).fileName())
                               .arg(c.names.join('|'));
            out << entries;
        }
        return out;
    }
    // The prefetch jobs recorded since the last call, as "<id>:<adaptive>:<download now>".
    QStringList prefetches() {
        QStringList out;
        for (MivuGetGifLocal* j : jobs_.pooledOf<MivuGetGifLocal>())
            out << QStringLiteral("%1:%2:%3").arg(j->pageSize()).arg(j->adaptiveLimit()).arg(j->downloadNow());
        jobs_.clear();
        return out;
    }
    static void writeFile(const QString& path, const QByteArray& bytes = "GIF89a") {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    testsupport::RecordingTaskFactory jobs_;
};

fakeservice::GifCategory category(int id, const std::string& name, int type, std::vector<std::string> keywords = {},
                                  const std::string& enName = std::string()) {
    fakeservice::GifCategory c;
    c.id = id;
    c.name = name;
    c.type = type;
    c.keywords = std::move(keywords);
    c.enName = enName;
    return c;
}

TEST_F(GifCategories, CyclesListPrefetchAndName) {
    auto noIcon = category(503, "Love", 2, {}, "Love");
    noIcon.iconServed = false;
    auto noType = category(504, "Misc", -1, {"x"});
    auto noKeywords = category(505, "Plain", 5);
    noKeywords.hasKeywords = false;
    hosts().shelf->setCategoryList({category(501, "Cats", 5, {"a", "b"}, "Cat"), category(502, "Hot", 2, {"a", "b"}, "a"),
                                    noIcon, noType, noKeywords});
    MivuGetGifCate cate;
    EXPECT_EQ(cate.refreshOnce(), 1);
    // Type 2 first (kind 1), each group in reply order; names composed per
    // item: nothing of the item before carries over (type, keywords, icon).
    const QList<QStringList> first = categoryEvents();
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0], QStringList({"502:1:502.png:Hot|a|b", "503:1:-:Love|Love", "501:0:501.png:Cats|Cat|a|b",
                                     "504:0:504.png:Misc|x", "505:0:505.png:Plain"}));
    EXPECT_TRUE(QFile::exists(dataDir() + "/gif/501/501.png"));
    // One prefetch job per category, sized by the thumbnails on disk and
    // listing instead of downloading.
    EXPECT_EQ(prefetches(), QStringList({"25:1:0", "25:1:0", "25:1:0", "25:1:0", "25:1:0"}));
    QList<QStringList> rows;
    ASSERT_TRUE(mivu::DbUtils::instance()->GetAllGifCate(rows));
    QStringList stored;
    for (const QStringList& r : rows)
        if (r.value(0).toInt() > 500 && r.value(0).toInt() < 600)
            stored << r.join(':');
    stored.sort();
    EXPECT_EQ(stored, QStringList({"501:Cats:1", "502:Hot:2", "503:Love:2", "504:Misc:1", "505:Plain:1"}));

    // Later cycles list again without prefetching; a new category is
    // prefetched then, downloading at once.
    front_.clear();
    hosts().shelf->setCategoryList({category(501, "Cats", 5), category(506, "New", 5)});
    EXPECT_EQ(cate.refreshOnce(), 1);
    EXPECT_EQ(categoryEvents(), QList<QStringList>{QStringList({"501:0:501.png:Cats", "506:0:506.png:New"})});
    EXPECT_EQ(prefetches(), QStringList{"25:0:1"});
}

TEST_F(GifCategories, PagingIsBounded) {
    std::vector<fakeservice::GifCategory> many;
    for (int i = 0; i < 30; ++i)
        many.push_back(category(600 + i, "C" + std::to_string(i), 5));
    hosts().shelf->setCategoryList(many);
    MivuGetGifCate cate;
    // "has_more" on the first page: the next page at offset 25; each page its own event.
    EXPECT_EQ(cate.refreshOnce(), 2);
    auto offsets = [] {
        QStringList out;
        for (const auto& r : requestsTo(*hosts().own, "/api/message/giphy/cates")) {
            rapidjson::Document d;
            d.Parse(r.params.c_str());
            out << QString::fromStdString(d["offset"].GetString() + std::string("/") + d["limit"].GetString());
        }
        return out;
    };
    EXPECT_EQ(offsets(), QStringList({"0/25", "25/25"}));
    // Nothing stored yet: only the pages.
    const QList<QStringList> pages = categoryEvents();
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[0].size(), 25);
    EXPECT_EQ(pages[1].size(), 5);

    // A service that always says more: paging stops at a page without categories.
    hosts().own->clearRequests();
    fakeservice::Script more;
    more.more = true;
    hosts().own->script("/api/message/giphy/cates", more);
    EXPECT_EQ(cate.refreshOnce(), 2);
    EXPECT_EQ(offsets().size(), 3);
}

TEST_F(GifCategories, StopEndsTheWaitBetweenCycles) {
    hosts().shelf->setCategoryList({category(701, "One", 5)});
    Core::instance()->setIntervalUpdateAll(3600);
    MivuGetGifCate cate;
    cate.start();
    mivutest::RecordedEvent e;
    ASSERT_TRUE(front_.waitFor(ViewEvent::GifCategories, 20000, &e));
    cate.stop();
    EXPECT_TRUE(cate.isFinished());
    // Kept: a stopped thread started again ends without a cycle.
    hosts().own->clearRequests();
    cate.start();
    cate.wait(5000);
    EXPECT_TRUE(requestsTo(*hosts().own, "/api/message/giphy/cates").empty());
}

// What earlier runs stored comes back in the first cycle: links, most-used
// GIFs, stored categories and their thumbnails; with the service's answer a
// category it no longer lists is dropped, without it everything is shown.
TEST_F(GifCategories, StoredDataComesBack) {
    struct Case {
        const char* name;
        bool network;
    };
    for (const Case& c : {Case{"the service lists 801 and 803", true}, Case{"no network", false}}) {
        front_.clear();
        mivu::DbUtils* db = mivu::DbUtils::instance();
        db->InsertNewGifCate(801, "Old", 2);
        db->InsertNewGifCate(802, "Gone", 1);
        db->InsertNewGifCate(803, "Empty", 1);
        db->InsertNewGifOrigLink("s123", "http://127.0.0.1:1/s123.gif", "http://127.0.0.1:1/s123t.gif", 801);
        db->InsertNewGifOrigLink("s456", "http://127.0.0.1:1/s456.gif", "http://127.0.0.1:1/s456t.gif", 802);
        const QString f801 = dataDir() + "/gif/801/";
        for (const char* name : {"a.gif.tmp.3", "b.tmp", "icon.png", "s123_thumb.gif", "s999_thumb.gif", "notes.txt"})
            writeFile(f801 + name);
        writeFile(dataDir() + "/gif/802/s456_thumb.gif");
        QDir().mkpath(dataDir() + "/gif/803");
        hosts().shelf->setCategoryList({category(801, "Old", 2), category(803, "Empty", 5)});
        if (!c.network) {
            fakeservice::Script down;
            down.status = 503;
            hosts().own->script("/api/message/giphy/cates", down);
        }
        MivuGetGifCate cate;
        cate.refreshOnce();

        QStringList left = QDir(f801).entryList(QDir::Files);
        left.sort();
        // The service's icon of a listed category is fetched beside.
        EXPECT_EQ(left, c.network ? QStringList({"801.png", "icon.png", "notes.txt", "s123_thumb.gif"})
                                  : QStringList({"icon.png", "notes.txt", "s123_thumb.gif"}))
            << c.name;
        EXPECT_EQ(QDir(dataDir() + "/gif/802").exists(), !c.network) << c.name;
        // The stored categories with thumbnails first, then the service's page.
        const QList<QStringList> shown = categoryEvents();
        ASSERT_FALSE(shown.isEmpty()) << c.name;
        EXPECT_EQ(shown[0], c.network ? QStringList{"801:1:icon.png:Old"}
                                      : QStringList({"801:1:icon.png:Old", "802:0:-:Gone"}))
            << c.name;
        EXPECT_EQ(shown.size(), c.network ? 2 : 1) << c.name;
        QStringList thumbLists;
        for (const auto& e : eventsWith(ViewEvent::GifThumbList)) {
            const auto* p = e.payloadAs<gif_thumb_list_event_st>();
            QStringList ids;
            for (const GiphyRef& t : p->thumbs)
                ids << t->gifId;
            thumbLists << p->keyword + "=" + ids.join(',');
        }
        EXPECT_TRUE(thumbLists.contains("Old=s123")) << c.name;
        EXPECT_TRUE(thumbLists.contains("Empty=")) << c.name;
        EXPECT_EQ(thumbLists.contains("Gone=s456"), !c.network) << c.name;
        EXPECT_EQ(MivuCache::instance()->getGifOrigLinkFromIdGif("s123"), "http://127.0.0.1:1/s123.gif");
        hosts().own->clearScript("/api/message/giphy/cates");
        jobs_.clear();
        QDir(dataDir() + "/gif/801").removeRecursively();
        QDir(dataDir() + "/gif/802").removeRecursively();
    }
}

TEST_F(GifCategories, MostUsedLimits) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 day = 86400000;
    mivu::DbUtils* db = mivu::DbUtils::instance();
    auto clear = [db] {
        QList<QStringList> rows;
        db->GetAllGifMostUsed(rows);
        for (const QStringList& r : rows)
            db->DeleteGifIdMostUsed(r.value(1));
    };
    auto recent = [this](const QString& id) { return dataDir() + "/gif/recent/" + id + "_thumb.gif"; };
    struct Case {
        const char* name;
        int rows;
        int oldFrom; // rows from this one (1-based) were last used 8 days ago; 0: none
        int shown;
        int kept;
    };
    const Case cases[] = {
        {"70 rows, 61 to 70 a week old", 70, 61, 60, 60},
        {"120 rows used today", 120, 0, 60, 100},
    };
    for (const Case& c : cases) {
        clear();
        front_.clear();
        for (int i = 1; i <= c.rows; ++i) {
            const QString id = QStringLiteral("mu%1").arg(i);
            writeFile(recent(id));
            const qint64 used = c.oldFrom && i >= c.oldFrom ? now - 8 * day - i : now - i;
            db->UpdateGifClicked(0, id, "http://127.0.0.1:1/" + id, "http://127.0.0.1:1/hd" + id, i, used);
        }
        MivuGetGifCate cate;
        cate.loadMostUsedGifs();
        const auto events = eventsWith(ViewEvent::GifRecent);
        ASSERT_EQ(events.size(), 1) << c.name;
        const auto* p = events[0].payloadAs<gif_recent_event_st>();
        EXPECT_EQ(p->thumbPaths.size(), c.shown) << c.name;
        EXPECT_EQ(p->thumbPaths.value(0), recent("mu1")) << c.name;
        EXPECT_EQ(p->clickCounts.value(0), 1) << c.name;
        QList<QStringList> rows;
        ASSERT_TRUE(db->GetAllGifMostUsed(rows));
        EXPECT_EQ(rows.size(), c.kept) << c.name;
        EXPECT_EQ(QFile::exists(recent(QStringLiteral("mu%1").arg(c.rows))), c.kept == c.rows) << c.name;
        EXPECT_TRUE(QFile::exists(recent("mu60"))) << c.name;
    }

    // Row checks: a thumbnail taken from the category folder, an empty url
    // deleted with its thumbnail, a missing thumbnail deleted, and a copy
    // that fails (the recent name is taken by a folder) skipped: nothing deleted.
    clear();
    front_.clear();
    writeFile(dataDir() + "/gif/12/fromcat_thumb.gif");
    db->UpdateGifClicked(12, "fromcat", "http://127.0.0.1:1/a", "", 3, now - 1);
    writeFile(recent("nourl"));
    db->UpdateGifClicked(0, "nourl", "", "", 3, now - 2);
    db->UpdateGifClicked(0, "nothumb", "http://127.0.0.1:1/b", "", 3, now - 3);
    writeFile(dataDir() + "/gif/13/blocked_thumb.gif");
    QDir().mkpath(recent("blocked"));
    db->UpdateGifClicked(13, "blocked", "http://127.0.0.1:1/c", "", 3, now - 4);
    MivuGetGifCate cate;
    cate.loadMostUsedGifs();
    const auto events = eventsWith(ViewEvent::GifRecent);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].payloadAs<gif_recent_event_st>()->thumbPaths, QList<QString>{recent("fromcat")});
    QList<QStringList> rows;
    ASSERT_TRUE(db->GetAllGifMostUsed(rows));
    QStringList ids;
    for (const QStringList& r : rows)
        ids << r.value(1);
    ids.sort();
    EXPECT_EQ(ids, QStringList({"blocked", "fromcat"}));
    EXPECT_FALSE(QFile::exists(recent("nourl")));
    EXPECT_TRUE(QFile::exists(dataDir() + "/gif/13/blocked_thumb.gif"));
    QDir(recent("blocked")).removeRecursively();
}

} // namespace
