/*
 * Exercises the GIF and sticker side of MivuModel: keyword lists and their paging, download
 * states, search words, sticker categories and suggestions. Every test builds its own model
 * through newModel, so nothing stored by one test reaches another. Ownership is checked from
 * outside: a weak_ptr shows whether the model let go of a record, and a record read before a
 * change shows that its holder is left undisturbed.
 */
#include "CacheFixture.h"

#include <QStringListModel>

#include <gtest/gtest.h>

using namespace cachetest;

namespace {

// The thumb path follows from the id ("x" gives "/thumb/x"), so a test can tell an untouched
// record from an updated one.
std::shared_ptr<thumb_gif_link> gif(const QString& id) {
    return std::make_shared<thumb_gif_link>(thumb_gif_link{-1, -1, id, "/thumb/" + id});
}

QStringList idsOf(const QList<GiphyRef>& page) {
    QStringList ids;
    for (const GiphyRef& r : page)
        ids.append(r->gifId);
    return ids;
}

// Both ends are included: range(40, 44) gives five ids.
QStringList range(int from, int to) {
    QStringList ids;
    for (int i = from; i <= to; ++i)
        ids.append(QString::number(i));
    return ids;
}

TEST(Giphy, KeywordsIgnoreCaseAndRepeatsAreDropped) {
    ModelPtr m = newModel();
    auto second = gif("a");
    std::weak_ptr<thumb_gif_link> dropped = second;
    m->addGiphy("Cats", gif("a"));
    // Moved, not copied: a strong reference left in the test would keep the record alive and the
    // expiry check below would fail.
    m->addGiphy("CATS", std::move(second));
    // A null record adds no entry; the list read below still holds just "a".
    m->addGiphy("cats", nullptr);
    EXPECT_TRUE(dropped.expired()) << "the repeat is released";
    EXPECT_EQ(idsOf(m->getListGiphys("cAtS", -1, 0)), QStringList{"a"});
}

TEST(Giphy, PagesOfTwentyInInsertionOrder) {
    ModelPtr m = newModel();
    for (int i = 0; i < 45; ++i)
        m->addGiphy("dog", gif(QString::number(i)));
    // `start` is the index of the last item already read, so a page begins one after it: 19 gives
    // 20 to 39, and -1 begins at 0. Limits 0 and 7 both give pages of up to twenty, while -1 gives
    // the whole rest. A start at or past the last index, 44 here, gives an empty page.
    const struct {
        int start, limit;
        QStringList expected;
    } cases[] = {
        {-1, 0, range(0, 19)}, {19, 7, range(20, 39)}, {39, 0, range(40, 44)},
        {44, 0, {}},           {9, -1, range(10, 44)}, {60, -1, {}},
    };
    for (const auto& t : cases)
        EXPECT_EQ(idsOf(m->getListGiphys("dog", t.start, t.limit)), t.expected) << t.start << "," << t.limit;
    EXPECT_TRUE(m->getListGiphys("none", -1, 0).isEmpty());
}

TEST(Giphy, RemovalAndUpdateNeverReachAHolder) {
    ModelPtr m = newModel();
    for (const char* id : {"x", "y", "z"})
        m->addGiphy("k", gif(id));
    const QList<GiphyRef> page = m->getListGiphys("k", -1, 0);
    // The upper-case key must reach the list stored under "k".
    m->updateUrlGiphy("K", "x", "/new/x");
    m->clearGiphy("k", "y");
    EXPECT_EQ(idsOf(m->getListGiphys("k", -1, 0)), (QStringList{"x", "z"})) << "order kept";
    EXPECT_EQ(m->getListGiphys("k", -1, 0).at(0)->thumbPath, "/new/x");
    EXPECT_EQ(page.at(0)->thumbPath, "/thumb/x") << "a holder keeps the record it read";
    EXPECT_EQ(page.at(1)->gifId, "y") << "a removed record lives while held";

    // After the key is cleared, `page` still owns "z", so the watch must not expire.
    std::weak_ptr<const thumb_gif_link> watch = page.at(2);
    m->clearGiphyKey("k");
    EXPECT_TRUE(m->getListGiphys("k", -1, -1).isEmpty());
    EXPECT_FALSE(watch.expired());
}

TEST(Giphy, StatesWordsAndDownloadLists) {
    ModelPtr m = newModel();
    EXPECT_EQ(m->getGiphyDownloadStatus("unknown"), 4);
    m->setGiphyDownloadStatus("/a.gif", 3);
    EXPECT_EQ(m->getGiphyDownloadStatus("/a.gif"), 3);

    m->addToWordListSearchGiphy({"pear", "apple"});
    m->addToWordListSearchGiphy({"APPLE", "fig", "fig"});
    // "APPLE" matches a word of the earlier call and is dropped, while "fig" given twice within
    // one call stays twice; the result comes out sorted.
    EXPECT_EQ(m->getWordListSearchGiphy()->stringList(), (QStringList{"apple", "fig", "fig", "pear"}));

    auto first = std::make_shared<gif_detail_st>(gif_detail_st{1, 1, 1, "g1", "u1"});
    auto dropped = std::make_shared<gif_detail_st>(gif_detail_st{2, 2, 1, "g2", "u2"});
    std::weak_ptr<gif_detail_st> watch = dropped;
    m->setListRequestDownloadGif(7, {first});
    // The second list for the same id is refused. Its record was moved into the argument, so it
    // dies with the call unless the model keeps it.
    m->setListRequestDownloadGif(7, {std::move(dropped)});
    ASSERT_EQ(m->getListRequestDownload(7).size(), 1);
    EXPECT_EQ(m->getListRequestDownload(7).at(0)->gifId, "g1") << "the first list stays";
    EXPECT_TRUE(watch.expired()) << "the dropped list's records are released";
    EXPECT_TRUE(m->getListRequestDownload(8).isEmpty());
}

TEST(Giphy, StickerCategoriesAreSnapshots) {
    ModelPtr m = newModel();
    m->downloadDoneStickerId(1, {"a"});
    EXPECT_EQ(m->getStickerId(1), nullptr) << "an unknown id is ignored";
    m->addNewStickerCat(1, 2, false, "t1", "t2", "t3", "t4", "t5", {"old.png"});
    const StickerCatRef before = m->getStickerId(1);
    m->downloadDoneStickerId(1, {"new.png"});
    const StickerCatRef done = m->getStickerId(1);
    EXPECT_TRUE(done->downloaded);
    EXPECT_EQ(done->files, QStringList{"new.png"});
    EXPECT_FALSE(before->downloaded) << "a reader's record is never changed under it";
    EXPECT_EQ(before->files, QStringList{"old.png"});
    m->delStickerCat(1);
    // The entry itself outlives the deletion: only its downloaded flag is reset.
    EXPECT_FALSE(m->getStickerId(1)->downloaded);
    EXPECT_EQ(m->getStickerId(1)->files, QStringList{"new.png"}) << "deleting keeps the file list";
    EXPECT_EQ(m->getStickerId(1)->text5, "t5");
}

TEST(Giphy, SuggestionKeysListsAndItems) {
    ModelPtr m = newModel();
    m->addKeySuggestSticker("Hi");
    m->addKeySuggestSticker("HEYA");
    // An empty key must not count, or the shortest length would be 0 instead of the 2 of "Hi".
    m->addKeySuggestSticker("");
    int shortest = 0, longest = 0;
    m->getMinMaxCharacterInKey(shortest, longest);
    EXPECT_EQ(std::make_pair(shortest, longest), std::make_pair(2, 4));
    EXPECT_TRUE(m->getKeySuggestSticker("hi"));
    m->clearListKeySuggestSticker();
    EXPECT_FALSE(m->getKeySuggestSticker("hi"));
    m->getMinMaxCharacterInKey(shortest, longest);
    EXPECT_EQ(std::make_pair(shortest, longest), std::make_pair(2, 4)) << "lengths survive clearing";

    m->addListSuggestSticker("HaPpY", {"A", "", "B"});
    EXPECT_EQ(m->getListSuggestSticker("happy"), (QStringList{"A", "B"}));
    m->addListSuggestSticker("happy", {"C"});
    // An empty list leaves the stored one alone, whereas the non-empty {"C"} replaced it.
    m->addListSuggestSticker("happy", {});
    EXPECT_EQ(m->getListSuggestSticker("happy"), QStringList{"C"});
    m->clearAllListSuggestSticker();
    EXPECT_TRUE(m->getListSuggestSticker("happy").isEmpty());

    // Items differ only in keyFrame, which tells below which of the two was kept.
    auto item = [](int keyFrame) {
        return std::make_unique<suggest_sticker_item>("/s", QList<QByteArray>{}, QList<int>{}, QImage(), -1,
                                                      -1, keyFrame, true);
    };
    m->addSuggestStickerItem("/s", item(1));
    m->addSuggestStickerItem("/s", item(2));
    // Taking hands the item to the caller and removes it from the model, so a second take gives
    // null.
    std::unique_ptr<suggest_sticker_item> taken = m->takeSuggestStickerItem("/s");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->keyFrame, 2) << "the second item replaced the first";
    EXPECT_EQ(m->takeSuggestStickerItem("/s"), nullptr);
}

} // namespace
