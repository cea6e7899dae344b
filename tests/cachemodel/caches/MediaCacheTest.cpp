/*
 * Checks the media side of the cache: stickers, GIFs, sending lists, link previews, search answers
 * and friend records. Single-threaded cases pin down which getters take their entry and which keep
 * it, and one case races threads for download marks. The expiry cases move the corrected clock
 * through DeltaScope and hold the local clock still to hit an exact boundary. Records are stored
 * as shared pointers, and weak pointers watch when they are really freed, so a test must give up
 * its own reference before it checks for release.
 */
#include "CacheFixture.h"
#include "cachemodel/CacheRecords.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace cachetest;

namespace {

TEST(MediaCache, AbsentValuesAndSmallTexts) {
    CachePtr c = newCache();
    // Both start at 0, so reading -1 afterwards proves that the getter writes its outputs even
    // when it finds nothing.
    int cat = 0, id = 0;
    c->getStickerIdFromLocalId(5, &cat, &id);
    EXPECT_EQ(cat, -1);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(c->getFileSizeFromLocalId(5), -1);
    EXPECT_EQ(c->getTypeOfStickerCat(5), -1);
    EXPECT_EQ(c->getGroupVal(5, false), 0);
    EXPECT_TRUE(c->getUrlFromLocalId(5).isEmpty());
    EXPECT_TRUE(c->getCacheSearchGif("k").isEmpty());
    EXPECT_EQ(c->getRichContent("l"), nullptr);
    EXPECT_EQ(c->getFaceFriend(5), nullptr);
    EXPECT_EQ(c->findCachedGifDictionary("x"), -1) << "empty dictionary list";

    // Coordinates are joined with a semicolon, while the GIF size below is joined with a comma.
    // Code that splits these texts has to use the matching separator.
    c->setLongLatId(1, "106.7", "10.8");
    EXPECT_EQ(c->getLongLat(1), "106.7;10.8");
    c->cacheGifOrigLinkWH("http://g/1", 320, 240);
    EXPECT_EQ(c->getWHFromGifOrigLink("http://g/1"), "320,240");
    c->cacheSizeGifOrig("g1", 320, 240);
    int w = 0, h = 0;
    c->getSizeGif("g1", &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(320, 240));
    // The outputs still hold 320 and 240 from the call before, so this shows that a miss
    // overwrites them with -1 instead of leaving old sizes behind.
    c->getSizeGif("unknown", &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(-1, -1));
    c->setLocalIdWithStickerId(2, 10, 11);
    c->getStickerIdFromLocalId(2, &cat, &id);
    EXPECT_EQ(std::make_pair(cat, id), std::make_pair(10, 11));

    c->setGroupVal(3, 7, true);
    EXPECT_EQ(c->getGroupVal(3, false), 0) << "the flag chooses a separate table";
    EXPECT_EQ(c->getGroupVal(3, true), 7);
}

TEST(MediaCache, ListsSetsAndTakes) {
    CachePtr c = newCache();
    // The sending files form a list and not a set: a file added twice is listed twice, yet one
    // removal clears both.
    c->setFileSending(4);
    c->setFileSending(4);
    EXPECT_EQ(c->getListFileSending(), (QList<qint64>{4, 4}));
    c->removeFileSending(4);
    EXPECT_FALSE(c->isFileSending()) << "a removal removes every occurrence";
    EXPECT_FALSE(c->isFileSendingWithLocalId(4));

    c->setPhotoIdSending(1);
    EXPECT_TRUE(c->isPhotoSending());
    c->removePhotoIdSending(1);
    EXPECT_FALSE(c->isPhotoSending());

    c->setGifIdAndLocalFile("g", "/a");
    c->setGifIdAndLocalFile("g", "/b");
    // Reading the files of a GIF takes them, newest first, so a caller that needs them again must
    // keep the list.
    EXPECT_EQ(c->getLocalFileFromGifId("g"), (QList<QString>{"/b", "/a"}));
    EXPECT_TRUE(c->getLocalFileFromGifId("g").isEmpty()) << "taken once";

    c->cacheGifIdAndCateId("g", 1);
    c->cacheGifIdAndCateId("g", 2);
    EXPECT_EQ(c->getCateIdFromGifId("g"), (QList<int>{2, 1}));

    c->cacheAvatarGroupRetry(8, "http://a");
    EXPECT_EQ(c->getAvatarRetry(8), "http://a");
    // Storing an empty link replaces the old one, so the retry then reads as having no link.
    c->cacheAvatarGroupRetry(8, "");
    EXPECT_TRUE(c->getAvatarRetry(8).isEmpty());

    c->setGifIdDownloading("g");
    EXPECT_TRUE(c->gifIdIsDownloading("g"));
    c->delGifIdDownloading("g");
    EXPECT_FALSE(c->gifIdIsDownloading("g"));
}

// Jobs listing the same GIFs at once: each GIF is claimed for download by
// exactly one of them, and can be claimed again once its mark is cleared.
TEST(MediaCache, ADownloadMarkIsClaimedOnce) {
    CachePtr c = newCache();
    constexpr int kThreads = 8;
    constexpr int kIds = 3000;
    // One counter for each GIF, all starting at zero. They are atomic because two threads raising
    // the same counter is the very failure this looks for, and it must be counted correctly when
    // it happens.
    std::vector<std::atomic<int>> claims(kIds);
    std::atomic<bool> go{false};
    std::vector<std::thread> jobs;
    for (int t = 0; t < kThreads; ++t)
        jobs.emplace_back([&] {
            // Threads wait here until all have been started. Without this gate an early thread
            // could claim most of the ids before the last one runs, and there would be little
            // contention to observe.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kIds; ++i)
                if (c->claimGifIdDownloading(QString::number(i)))
                    ++claims[i];
        });
    go = true;
    // All threads must have finished before the counters are judged, or a late claim would be
    // missed.
    for (std::thread& j : jobs)
        j.join();
    // Counts GIFs whose claims differ from one, so an unclaimed GIF is caught as well as a doubly
    // claimed one: claims of 1, 0 and 2 would give 2.
    int twice = 0;
    for (const std::atomic<int>& n : claims)
        twice += n.load() != 1;
    EXPECT_EQ(twice, 0) << "GIFs not claimed exactly once";
    EXPECT_TRUE(c->gifIdIsDownloading("0"));
    c->delGifIdDownloading("0");
    EXPECT_TRUE(c->claimGifIdDownloading("0"));
    EXPECT_FALSE(c->claimGifIdDownloading("0"));
}

TEST(MediaCache, DictionaryLookUp) {
    CachePtr c = newCache();
    // Dictionary 7 (cat / meo) before 9 (cat, kitten / none), then 11 with
    // "kitten" among its Vietnamese words.
    c->setListGifDictionaries({{7, {"cat"}, {"meo"}}, {9, {"cat", "kitten"}, {}}, {11, {}, {"kitten", "cho"}}});
    EXPECT_EQ(c->findCachedGifDictionary("cat"), 7) << "the first dictionary in list order wins";
    EXPECT_EQ(c->findCachedGifDictionary("meo"), 7);
    // The word stands in the first list of dictionary 9 and the second list of dictionary 11;
    // position in the list of dictionaries decides, not the kind of word list.
    EXPECT_EQ(c->findCachedGifDictionary("kitten"), 9) << "whichever of its word lists holds it";
    EXPECT_EQ(c->findCachedGifDictionary("cho"), 11);
    EXPECT_EQ(c->findCachedGifDictionary("Cat"), -1) << "letter case counts";
    EXPECT_EQ(c->findCachedGifDictionary("ca"), -1) << "whole words only";
    c->setListGifDictionaries({{3, {"dog"}, {}}});
    EXPECT_EQ(c->findCachedGifDictionary("cat"), -1) << "a new list replaces the old one whole";
    EXPECT_EQ(c->findCachedGifDictionary("dog"), 3);
}

// Runs `check` with the corrected clock's local part standing still: retries
// (a bounded number of times) until the local millisecond did not move while
// `check` ran, so a boundary of exactly N ms can be observed.
template <typename Check> bool withinOneMillisecond(Check check) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The local time is handed to the check, so that it can build records of an exact age from
        // the same millisecond the helper is guarding.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // May run many times, so a check has to set up its records and clock offset again on each
        // call, as both callers do.
        const bool ok = check(before);
        if (QDateTime::currentMSecsSinceEpoch() == before)
            return ok;
    }
    // Giving up is reported as its own failure, so it is not mistaken for a wrong expiry rule.
    ADD_FAILURE() << "the clock never held still for one millisecond";
    return false;
}

TEST(MediaCache, LinkPreviewsExpireAfterExactlyOneMillionMs) {
    CachePtr c = newCache();
    DeltaScope delta;
    // 24 hours in milliseconds. With such a large offset, an expiry that used the uncorrected
    // local clock would see the records as made in the future and keep them.
    const qint64 base = 86'400'000; // the service runs a day ahead of this machine
    delta.set(base);
    const bool boundaryKept = withinOneMillisecond([&](qint64 localNow) {
        const qint64 now = localNow + base;
        c->setRichContent("at", std::make_shared<RichContent>(now));
        c->setRichContent("future", std::make_shared<RichContent>(now + 2'000'000));
        // The record was made at local time plus base, so with the local clock still its age is
        // now exactly 1,000,000 ms.
        delta.set(base + 1'000'000); // the corrected clock moves on by exactly 1,000,000 ms
        c->delRichContentExpire();
        const bool kept = c->getRichContent("at") != nullptr;
        // Put back so that a retry again starts from the base offset.
        delta.set(base);
        return kept;
    });
    EXPECT_TRUE(boundaryKept) << "a preview exactly 1,000,000 ms old stays";

    std::shared_ptr<const RichContent> reader = c->getRichContent("at");
    // The weak pointer watches the record without keeping it alive; only the reader does that.
    std::weak_ptr<const RichContent> watch = reader;
    // No still clock is needed here: local time passing only makes the record older, and it is
    // already past the limit.
    delta.set(base + 1'000'001);
    c->delRichContentExpire();
    EXPECT_EQ(c->getRichContent("at"), nullptr) << "one millisecond later it goes";
    EXPECT_NE(c->getRichContent("future"), nullptr) << "a creation time in the future stays";
    ASSERT_FALSE(watch.expired()) << "a reader's reference outlives the expiry";
    EXPECT_TRUE(reader->title.isEmpty());
    reader.reset();
    EXPECT_TRUE(watch.expired()) << "and the record is freed with the last reference";

    auto first = std::make_shared<RichContent>(0);
    std::weak_ptr<RichContent> replaced = first;
    // Moved in, so the cache holds the only strong reference. A copy left here would keep the
    // record alive and hide whether the cache lets go.
    c->setRichContent("x", std::move(first));
    c->setRichContent("x", std::make_shared<RichContent>(1));
    EXPECT_TRUE(replaced.expired()) << "a second store releases the first record";
    c->deleteRichContent("x");
    EXPECT_EQ(c->getRichContent("x"), nullptr);
}

TEST(MediaCache, GifAnswersExpireAfterTwoHoursAndReplaceWithoutLeak) {
    CachePtr c = newCache();
    DeltaScope delta;
    delta.set(0);
    const bool boundaryKept = withinOneMillisecond([&](qint64 localNow) {
        c->cacheSearchGif("cats",
                          std::make_shared<gif_search_cache_st>(gif_search_cache_st{localNow, "[1]"}));
        // Two hours are 2 * 60 * 60 * 1000 = 7,200,000 ms, and an answer of exactly that age is
        // still kept.
        delta.set(7'200'000);
        c->delCacheSearchGif();
        const bool kept = c->getCacheSearchGif("cats") == "[1]";
        delta.set(0);
        return kept;
    });
    EXPECT_TRUE(boundaryKept) << "an answer exactly 7,200,000 ms old stays";
    delta.set(7'200'001);
    c->delCacheSearchGif();
    EXPECT_TRUE(c->getCacheSearchGif("cats").isEmpty());

    delta.set(0);
    auto first = std::make_shared<gif_search_cache_st>(gif_search_cache_st{0, "old"});
    std::weak_ptr<gif_search_cache_st> watch = first;
    c->cacheSearchGif("dogs", std::move(first));
    c->cacheSearchGif("dogs", std::make_shared<gif_search_cache_st>(gif_search_cache_st{0, "new"}));
    EXPECT_TRUE(watch.expired()) << "the replaced answer is released";
    EXPECT_EQ(c->getCacheSearchGif("dogs"), "new");
    // A null answer is accepted and reads back as empty text, the same as a search that was not
    // cached.
    c->cacheSearchGif("dogs", nullptr);
    EXPECT_TRUE(c->getCacheSearchGif("dogs").isEmpty());
}

TEST(MediaCache, FriendRecordsAreSharedNotBorrowed) {
    struct Contact {
        qint64 uid;
        QString name;
    };
    CachePtr c = newCache();
    auto record = std::make_shared<Contact>(Contact{7, "An"});
    std::weak_ptr<Contact> watch = record;
    c->setFaceFriend(7, record);
    record.reset(); // the maker lets go
    // The cache hands out the record as a pointer to const void, so only the caller knows the real
    // type. The shared pointer still destroys it as a Contact, because the deleter was fixed when
    // the record was made.
    std::shared_ptr<const void> held = c->getFaceFriend(7);
    c->deleteFaceFriend(7);
    EXPECT_EQ(c->getFaceFriend(7), nullptr);
    ASSERT_FALSE(watch.expired()) << "the holder keeps it alive";
    // Casting back shares the same ownership, and it is valid only because the stored record
    // really is a Contact.
    EXPECT_EQ(std::static_pointer_cast<const Contact>(held)->name, "An");
    held.reset();
    EXPECT_TRUE(watch.expired());
}

} // namespace
