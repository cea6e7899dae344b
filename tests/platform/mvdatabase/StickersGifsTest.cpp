// Sticker categories, most-used stickers and the three GIF tables.
#include "DbTestEnv.h"

#include <mvdatabase/MivuDbUtils.h>

using namespace mvdbtest;

// Categories are keyed by number, -1 included, and come back as 13 strings. The checks use index 6
// for the name, 10 for the sticker list and 11 for the type.
TEST_F(DbTest, StickerCategoriesAndMostUsed)
{
    EXPECT_TRUE(db()->GetStickerCat(-1).isEmpty());
    ASSERT_TRUE(db()->NewStickerCat(-1, 16, "DEFAULT", "DEFAULT", "DEFAULT", "DEFAULT", "DEFAULT", 0, "DEFAULT", 0));
    ASSERT_TRUE(db()->UpdateListStickerId(-1, QStringLiteral("a.png,b.png"), 0, 0));
    // Making sure the category exists again keeps its sticker list.
    ASSERT_TRUE(db()->NewStickerCat(-1, 16, "DEFAULT", "DEFAULT", "DEFAULT", "DEFAULT", "DEFAULT", 0, "DEFAULT", 0));
    QStringList cat = db()->GetStickerCat(-1);
    ASSERT_EQ(cat.size(), 13);
    EXPECT_EQ(cat[10], QStringLiteral("a.png,b.png"));

    ASSERT_TRUE(db()->NewStickerCat(12, 30, "/s/12/i.png", "/s/12/p.png", "/s/12/t.png", "/s/12", "Cats", 0, "src", 2));
    // This goes through a static MivuDbUtils call, yet the 7 is read back below through db(), so
    // both must work on the same data.
    ASSERT_TRUE(MivuDbUtils::UpdateStickerType(12, 7));
    ASSERT_TRUE(db()->InsertStickerClicked(QStringLiteral("/s/12/1.png"), 3, 12, 1000));
    ASSERT_TRUE(db()->InsertStickerClicked(QStringLiteral("/s/12/2.png"), 5, 12, 900));
    ASSERT_TRUE(db()->InsertStickerClicked(QStringLiteral("/s/13/1.png"), 3, 13, 2000));
    // A sticker path has one row: this click replaces the count 3 with 4 instead of adding a
    // second row.
    ASSERT_TRUE(db()->InsertStickerClicked(QStringLiteral("/s/12/1.png"), 4, 12, 3000)); // clicked again
    // Highest count first, whatever the click time: 2.png leads with 5 although its time, 900, is
    // the oldest.
    const QList<QStringList> expected = {{"/s/12/2.png", "5"}, {"/s/12/1.png", "4"}, {"/s/13/1.png", "3"}};
    EXPECT_EQ(db()->GetListStickerMostUsed().mid(0, 3), expected);

    // Deleting the downloaded stickers keeps the category; the full delete removes it and its most-used rows.
    ASSERT_TRUE(db()->DeleteStickerCat(12));
    cat = db()->GetStickerCat(12);
    ASSERT_EQ(cat.size(), 13);
    EXPECT_EQ(cat[6], QStringLiteral("Cats"));
    EXPECT_EQ(cat[11], QStringLiteral("7"));
    EXPECT_TRUE(cat[10].isEmpty());
    // Category 13 is cleared first, so the empty most-used list below shows that the full delete
    // of 12 took both of its rows.
    ASSERT_TRUE(db()->DeleteStickerMostUsed(13));
    ASSERT_TRUE(db()->DeleteFullStickerCat(12));
    EXPECT_TRUE(db()->GetStickerCat(12).isEmpty());
    EXPECT_TRUE(db()->GetListStickerMostUsed().isEmpty());
    EXPECT_TRUE(db()->UpdateListStickerId(99, QStringLiteral("x"), 0, 0)); // absent: nothing
    EXPECT_TRUE(db()->GetStickerCat(99).isEmpty());
}

TEST_F(DbTest, GifCategoriesLinksAndMostUsed)
{
    ASSERT_TRUE(db()->InsertNewGifCate(1, QStringLiteral("funny"), 2));
    ASSERT_TRUE(db()->InsertNewGifCate(2, QStringLiteral("cats"), 1));
    // Id 1 again: the title is replaced and there are still two rows.
    ASSERT_TRUE(db()->InsertNewGifCate(1, QStringLiteral("funny!"), 2));
    QList<QStringList> rows;
    ASSERT_TRUE(db()->GetAllGifCate(rows));
    EXPECT_EQ(rows, (QList<QStringList>{{"1", "funny!", "2"}, {"2", "cats", "1"}}));

    ASSERT_TRUE(db()->InsertNewGifOrigLink("g1", "http://o/g1", "http://t/g1", 1));
    ASSERT_TRUE(db()->InsertNewGifOrigLink("g2", "http://o/g2", "http://t/g2", 1));
    ASSERT_TRUE(db()->DelGifInvalid(1, "g1"));
    ASSERT_TRUE(db()->DelGifInvalid(2, "g2")); // other category: stays
    // The same list is passed in again without being cleared. The exact comparison holds only if
    // the call drops the earlier rows.
    ASSERT_TRUE(db()->GetAllGifOrigLink(rows));
    // The category comes first in the result, although the insert takes the GIF id first.
    EXPECT_EQ(rows, (QList<QStringList>{{"1", "g2", "http://o/g2", "http://t/g2"}}));

    ASSERT_TRUE(db()->UpdateGifClicked(1, "g2", "http://t/g2", "http://hd/g2", 1, 1000));
    ASSERT_TRUE(db()->UpdateGifClicked(2, "g3", "http://t/g3", "http://hd/g3", 4, 3000));
    ASSERT_TRUE(db()->UpdateGifClicked(1, "g2", "http://t/g2", "http://hd/g2", 2, 5000));
    ASSERT_TRUE(db()->GetAllGifMostUsed(rows));
    // The second click on g2 replaced count 1 with 2 and time 1000 with 5000. Rows are not ordered
    // by count, as g3 has 4 and comes second. The count also stands before the last link here,
    // while UpdateGifClicked takes it after.
    EXPECT_EQ(rows, (QList<QStringList>{{"1", "g2", "http://t/g2", "2", "http://hd/g2", "5000"},
                                        {"2", "g3", "http://t/g3", "4", "http://hd/g3", "3000"}}));
    // The GIF id alone is enough here, with no category, and the g3 row stays.
    ASSERT_TRUE(MivuDbUtils::DeleteGifIdMostUsed("g2"));
    ASSERT_TRUE(db()->GetAllGifMostUsed(rows));
    EXPECT_EQ(rows.size(), 1);
}
