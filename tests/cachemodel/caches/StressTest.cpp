// Mixed look-ups, stores and expiries from 8 threads on one cache and one
// model. Run under ThreadSanitizer (-DMIVU_SANITIZE=thread) to see races; the
// counts checked here catch lost or doubled updates in any build.
#include "CacheFixture.h"
#include "cachemodel/CacheRecords.h"
#include "cachemodel/MvTimeUtilities.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace cachetest;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 1500;

// Values built from key belong to one thread alone, since i stays below 100000 (thread 3 in round
// 5 gets 300005), so their look-ups can be checked at once. Ids and links built only from i are
// shared by all threads, and a look-up of those may meet another thread's value.
void cacheRound(MivuCache& c, int t, int i, std::atomic<int>& firstSeen) {
    const qint64 key = qint64(t) * 100000 + i;
    c.setLocalIdMsgId(key + 1, key);
    EXPECT_EQ(c.getMsgIdFromLocalId(key), key + 1);
    if (!c.isCliMsgIdDuplicate(1, i)) // every thread offers the same ids
        ++firstSeen;
    // Threads store 0 to 7 for the same id in no fixed order. The final check expects 7 for id 5,
    // so a lower status that arrives late must not replace a higher one.
    c.setMsgIdWithStatus(i, t);
    c.cacheStatusMessage(i, t);
    c.setReceivedMsgId(i);
    c.setMsgIdAndChatId(t, key);

    const QString link = QString("http://l/%1").arg(i % 64);
    const qint64 now = MvTimeUtilities::currentMSecsSinceEpoch();
    auto preview = std::make_shared<RichContent>(now - (i % 3) * 1'000'000);
    preview->title = link;
    c.setRichContent(link, std::move(preview));
    if (auto held = c.getRichContent(link)) {
        EXPECT_TRUE(held->title.startsWith("http://l/")) << "a held record stays whole";
    }
    c.cacheSearchGif(
        link, std::make_shared<gif_search_cache_st>(gif_search_cache_st{now - (i % 2) * 8'000'000, link}));
    c.getCacheSearchGif(link);
    c.setFaceFriend(i % 16, std::make_shared<QString>(link));
    if (auto f = std::static_pointer_cast<const QString>(c.getFaceFriend(i % 16))) {
        EXPECT_FALSE(f->isEmpty());
    }
    // Thread t cleans up in rounds t, t + 32, t + 64 and so on, between the other threads'
    // look-ups. This is why the shared look-ups above test for null before they read a record.
    if (i % 32 == t) {
        c.delRichContentExpire();
        c.delCacheSearchGif();
        c.deleteFaceFriend(i % 16);
        c.setListGifDictionaries({{i, {"en"}, {"vi"}}});
    }
    c.findCachedGifDictionary("VI");
    c.setFileSending(key);
    c.removeFileSending(key);
    c.setGifIdAndLocalFile("g", link);
    c.getLocalFileFromGifId("g");
}

void modelRound(MivuModel& m, int t, int i) {
    const QString keyword = QString("kw%1").arg(i % 4);
    const QString id = QString::number(i % 40);
    m.addGiphy(keyword, std::make_shared<thumb_gif_link>(thumb_gif_link{t, i, id, "/t/" + id}));
    // Both "/t/" from the store and "/u/" from another thread's updateUrlGiphy pass this check.
    for (const GiphyRef& r : m.getListGiphys(keyword, -1, 0))
        EXPECT_TRUE(r->thumbPath.startsWith("/")) << "a paged record stays whole";
    if (i % 8 == t) {
        m.updateUrlGiphy(keyword, id, "/u/" + id);
        m.clearGiphy(keyword, id);
    }
    m.addNewStickerCat(i % 5, 0, false, "", "", "", "", "", {"a"});
    m.downloadDoneStickerId(i % 5, {"b", "c"});
    if (StickerCatRef cat = m.getStickerId(i % 5)) {
        EXPECT_FALSE(cat->files.isEmpty());
    }

    // The job number is private to the thread, so exact results hold: two frames plus one make 3,
    // and the later exit value 2 replaces the 1.
    const qint64 job = qint64(t) * 100000 + i;
    m.setExitThreadLoadGif(job, 1);
    m.setGifLoading(0, job, QString(), 0);
    m.setPixmapsGifMsg(job, {"f1", "f2"});
    m.updatePixmapGifMsg(job, {"f3"});
    m.setExitThreadLoadGif(job, 2);
    EXPECT_EQ(m.takePixmapsGifMsg(job).size(), 3);
    EXPECT_EQ(m.takeExitThreadLoadGif(job), 2);
    m.removeGifLoading(0, job, QString(), 0);
    m.setThumbImage(i, "x");
    m.getThumbImage(i, nullptr);
    m.getDefaultUserAvatarImage(16 + i % 3);
}

TEST(CacheStress, EightThreadsMixLookUpsStoresAndExpiries) {
    CachePtr c = newCache();
    ModelPtr m = newModel();
    std::atomic<int> firstSeen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; the cache, model and counter are
        // shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                cacheRound(*c, t, i, firstSeen);
                modelRound(*m, t, i);
            }
        });
    }
    // The counts below are final only once every thread has ended.
    for (std::thread& th : threads)
        th.join();

    EXPECT_EQ(firstSeen.load(), kRounds) << "each client id was new to exactly one caller";
    EXPECT_EQ(c->getStatusOfMsgId(5), kThreads - 1) << "the highest status wins";
    // Chat 3 is filled by thread 3 alone, one distinct key per round.
    EXPECT_EQ(c->getMsgIdFromChatId(3).size(), kRounds);
    EXPECT_FALSE(c->isFileSending());
    EXPECT_FALSE(m->getGifLoading(0, 5, QString(), 0));
}

} // namespace
