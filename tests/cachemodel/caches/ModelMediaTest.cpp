/*
 * Checks how the model keeps GIF frames and delays, load states, thumbnails, default avatars and
 * group avatar texts. Most cases follow one key through set, append, read and take, because the
 * rules depend on what was stored before. The thumbnail window and file cases add messages first
 * and then look at what an update changed in them. Each test makes its own model. Several steps
 * rely on the one before, so reordering them changes what is being shown.
 */
#include "CacheFixture.h"

#include <gtest/gtest.h>

using namespace cachetest;

namespace {

// Builds a message in which only the id, type, thumbnail path and extra value vary; the other
// arguments are fillers. It returns a raw pointer that the tests pass straight to addMessage and
// do not delete themselves.
DataMessage* message(qint64 localId, int type, const QString& thumbPath = QString(), int extra = 0) {
    return new DataMessage(localId, 7, 0, type, "t", "p", thumbPath, "", extra, false, "", "", "", "", "", "",
                           0, 0, {}, 0, -1, -1, "", {});
}

const QList<QByteArray> kTwoFrames{"f1", "f2"};

TEST(ModelMedia, FrameAndDelayRules) {
    ModelPtr m = newModel();
    m->setPixmapsGifMsg(1, {});
    m->setPixmapsGifMsg(1, kTwoFrames);
    EXPECT_EQ(m->getPixmapsGifMsg(1), kTwoFrames) << "an empty stored list is replaced";
    m->setPixmapsGifMsg(1, {"other"});
    EXPECT_EQ(m->getPixmapsGifMsg(1), kTwoFrames) << "a non-empty one is kept";
    // An append works only on a non-empty stored list, and the return value tells whether it
    // happened. The take then gives the joined frames f1, f2, f3 and removes them, so the next
    // append is refused.
    EXPECT_TRUE(m->updatePixmapGifMsg(1, {"f3"}));
    EXPECT_EQ(m->takePixmapsGifMsg(1), (QList<QByteArray>{"f1", "f2", "f3"}));
    EXPECT_TRUE(m->takePixmapsGifMsg(1).isEmpty()) << "a second take answers empty";
    EXPECT_FALSE(m->updatePixmapGifMsg(1, {"f4"})) << "no append after the take";
    EXPECT_TRUE(m->getPixmapsGifMsg(1).isEmpty());

    m->setPixmapsGifMsg(2, {});
    EXPECT_TRUE(m->takePixmapsGifMsg(2).isEmpty());
    EXPECT_TRUE(m->updatePixmapGifMsg(2, {"x"}) == false) << "an empty entry takes no appends";
    m->setPixmapsGifMsg(2, kTwoFrames);
    EXPECT_EQ(m->getPixmapsGifMsg(2), kTwoFrames) << "the empty entry stayed and was replaced";

    // Appending delays to a message without any does nothing, so the first delays have to come
    // from the setter; after that 30 joins 10 and 20.
    m->updateDelaysGifMsg(3, {10});
    EXPECT_TRUE(m->getDelaysGifMsg(3).isEmpty());
    m->setDelaysGifMsg(3, {10, 20});
    m->updateDelaysGifMsg(3, {30});
    EXPECT_EQ(m->getDelaysGifMsg(3), (QList<int>{10, 20, 30}));
    // Clears the frames and delays of messages in one go. The previews stored below live through
    // the same call and are still there to be taken.
    m->clearMap();
    EXPECT_TRUE(m->getDelaysGifMsg(3).isEmpty());
    EXPECT_TRUE(m->getPixmapsGifMsg(2).isEmpty());

    m->setPixmapsGifPreview(0, kTwoFrames);
    m->setDelaysGifPreview(0, {5});
    m->setPixmapsGiphy("cat", kTwoFrames);
    m->setDelaysGiphy("cat", {5});
    m->clearMap();
    EXPECT_EQ(m->takePixmapsGifPreview(0), kTwoFrames) << "previews go only by take";
    EXPECT_EQ(m->takeDelaysGifPreview(0), QList<int>{5});
    m->clearAllCacheGiphy();
    EXPECT_TRUE(m->takePixmapsGiphy("cat").isEmpty());
    EXPECT_TRUE(m->takeDelaysGiphy("cat").isEmpty());
}

TEST(ModelMedia, StopFlagsAndLoadingRegistry) {
    ModelPtr m = newModel();
    // State 1 marks a running load and 2 asks it to stop. The request is accepted only after a 1,
    // so one that comes too early is lost and not remembered for the next load.
    m->setExitThreadLoadGif(1, 2);
    EXPECT_EQ(m->isExitThreadLoadGif(1), 0) << "a stop without a running load is ignored";
    m->setExitThreadLoadGif(1, 1);
    m->setExitThreadLoadGif(1, 3);
    EXPECT_EQ(m->isExitThreadLoadGif(1), 1) << "other states change nothing";
    m->setExitThreadLoadGif(1, 2);
    EXPECT_EQ(m->isExitThreadLoadGif(1), 2);
    m->setExitThreadLoadGif(1, 1);
    EXPECT_EQ(m->isExitThreadLoadGif(1), 1) << "a 1 cancels the stop request";
    // The take returns the state and forgets it, so the second call answers 0 as if no load had
    // been there.
    EXPECT_EQ(m->takeExitThreadLoadGif(1), 1);
    EXPECT_EQ(m->takeExitThreadLoadGif(1), 0);

    // Each kind reads one argument only.
    const struct {
        int kind;
        qint64 key;
        QString name;
        int index;
    } cases[] = {{0, 11, "ignored", 99}, {1, 99, "ignored", 4}, {2, 99, "Cat.gif", 99}};
    // Kind 0 is found by key, kind 1 by index and kind 2 by name. Registering twice and removing
    // once leaves nothing, so the registry does not count how many loads use an entry.
    for (const auto& t : cases) {
        m->setGifLoading(t.kind, t.key, t.name, t.index);
        m->setGifLoading(t.kind, t.key, t.name, t.index);
        // Change every argument the kind does not read.
        EXPECT_TRUE(m->getGifLoading(t.kind, t.kind == 0 ? t.key : t.key + 1, t.kind == 2 ? t.name : "noise",
                                     t.kind == 1 ? t.index : t.index + 1))
            << t.kind;
        m->removeGifLoading(t.kind, t.key, t.name, t.index);
        EXPECT_FALSE(m->getGifLoading(t.kind, t.key, t.name, t.index))
            << "one entry, removed once: " << t.kind;
    }
    m->setGifLoading(2, 0, "Cat.gif", 0);
    EXPECT_FALSE(m->getGifLoading(2, 0, "cat.gif", 0)) << "names compare exactly";
    // An unknown kind is ignored, so setting it leaves nothing that could be found.
    m->setGifLoading(5, 1, "x", 1);
    EXPECT_FALSE(m->getGifLoading(5, 1, "x", 1));
}

TEST(ModelMedia, ThumbnailsAndSmallValues) {
    ModelPtr m = newModel();
    m->setPixmapThumbGif("/a.gif", "png");
    EXPECT_EQ(m->takePixmapThumbGif("/a.gif"), "png");
    EXPECT_EQ(m->takePixmapThumbGif("/a.gif"), "png") << "the GIF thumbnail take keeps the entry";

    // A null output pointer is allowed and asks only whether a thumbnail exists.
    EXPECT_FALSE(m->getThumbImage(1, nullptr));
    m->setThumbImage(1, "jpg");
    EXPECT_TRUE(m->getThumbImage(1, nullptr));
    // On a miss the output keeps its earlier content, so callers must go by the returned bool.
    QByteArray out = "untouched";
    EXPECT_FALSE(m->getThumbImage(2, &out));
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(m->getThumbImage(1, &out));
    EXPECT_EQ(out, "jpg");
    m->delThumbImage(1);
    EXPECT_FALSE(m->getThumbImage(1, nullptr));

    // A missing local path is a null string, while a missing URL is empty but not null. Code that
    // tests isNull gets different answers from the two.
    EXPECT_TRUE(m->getThumbFileLocal(1).isNull());
    EXPECT_FALSE(m->getThumbFileUrl(1).isNull());
    EXPECT_TRUE(m->getThumbFileUrl(1).isEmpty());
    EXPECT_FALSE(m->getThumbReading(1));
    EXPECT_EQ(m->getShareFileProgress(1), -1);
    EXPECT_EQ(m->getShareFileAction(1), -1);
    EXPECT_EQ(m->getVoiceDuration(1), 0);
    // Progress is stored as given, without limiting it to a range, and -3 cannot be confused with
    // the -1 for no progress.
    m->cacheShareFileProgress(1, -3);
    EXPECT_EQ(m->getShareFileProgress(1), -3);
}

// A conversation of 30 messages, local ids 1 (oldest) to 30 (newest): the
// 27th newest is local id 4.
class ThumbWindow : public ::testing::Test {
protected:
    // Runs before each test of this class on a fresh model. Every message gets thumbnail bytes,
    // texts included, so a purge that ignored the message type would be noticed. The extra value
    // is 1000 plus the id, which ties a returned value to its message.
    void SetUp() override {
        for (qint64 id = 1; id <= 30; ++id) {
            int type = 1; // text
            if (id == 4 || id == 2 || id == 30)
                type = 32; // photo
            if (id == 29)
                type = 34; // video clip
            m->addMessage(5, false, message(id, type, QString("/thumb/%1").arg(id), 1000 + int(id)));
            m->setThumbImage(id, "bytes");
        }
    }
    ModelPtr m = newModel();
};

TEST_F(ThumbWindow, FindsOnlyAmongThe26NewestAndPurgesBeyond) {
    QString path = "untouched";
    int value = 0;
    // The 26 newest messages are ids 5 to 30, so photo 2 exists but is out of reach, and the path
    // stays unwritten.
    EXPECT_FALSE(m->updateThumbImages(5, false, 2, false, path, value));
    EXPECT_EQ(path, "untouched");
    EXPECT_TRUE(m->getThumbImage(4, nullptr)) << "without purge the walk stops at the 27th newest";
    EXPECT_TRUE(m->getThumbImage(2, nullptr));

    EXPECT_TRUE(m->updateThumbImages(5, false, 29, false, path, value));
    EXPECT_EQ(path, "/thumb/29");
    EXPECT_EQ(value, 1029) << "a video clip hands out its value";
    // The wanted photo is the newest message, yet the purge still reaches ids 4 and 2, so finding
    // the match does not end the walk. The value falls from the clip's 1029 to -1, as a photo has
    // none to give.
    EXPECT_TRUE(m->updateThumbImages(5, false, 30, true, path, value));
    EXPECT_EQ(path, "/thumb/30");
    EXPECT_EQ(value, -1);
    EXPECT_FALSE(m->getThumbImage(4, nullptr)) << "purged beyond the window";
    EXPECT_FALSE(m->getThumbImage(2, nullptr));
    EXPECT_TRUE(m->getThumbImage(3, nullptr)) << "a text message's entry is not touched";
    EXPECT_TRUE(m->getThumbImage(30, nullptr));

    EXPECT_FALSE(m->updateThumbImages(6, false, 30, true, path, value)) << "unknown conversation";
}

TEST(ModelMedia, GifThumbAndShareFileData) {
    ModelPtr m = newModel();
    m->addMessage(5, true, message(1, 47));
    m->addMessage(5, true, message(2, 1));
    // The return value does not tell whether the message changed, so the messages are read back to
    // see the effect.
    EXPECT_FALSE(m->updateThumbGif(5, true, 1, "/gif/thumb.png"));
    EXPECT_FALSE(m->updateThumbGif(5, true, 2, "/gif/other.png"));
    // The caller owns what getMessage returns, hence the unique_ptr.
    std::unique_ptr<DataMessage> gif(m->getMessage(5, true, 1));
    std::unique_ptr<DataMessage> text(m->getMessage(5, true, 2));
    ASSERT_TRUE(gif && text);
    EXPECT_EQ(gif->text4, "/gif/thumb.png") << "changed although the answer is false";
    EXPECT_TRUE(text->text4.isEmpty()) << "only GIF messages take the path";

    // The size is 4294967301, too large for the 32-bit field, which keeps 5. The cast comes before
    // the shift because shifting a plain int by 32 is undefined.
    m->updateShareFileData(5, true, 2, FileChecksum("sum"), FileLink("http://f"), (qint64(1) << 32) + 5);
    // Fetched again, because this checks what the model now holds and not the object read before
    // the update.
    std::unique_ptr<DataMessage> file(m->getMessage(5, true, 2));
    EXPECT_EQ(file->extra, 5) << "the low 32 bits of the size";
    EXPECT_EQ(file->fileLink, "http://f");
    EXPECT_EQ(file->checksum, "sum");
}

TEST(ModelMedia, DefaultAvatarsAreBuiltOncePerWidth) {
    ModelPtr m = newModel();
    const QImage first = m->getDefaultUserAvatarImage(48);
    ASSERT_FALSE(first.isNull()) << "the test resource provides the user avatar";
    EXPECT_EQ(first.size(), QSize(48, 48));
    // The corner lies outside the circle and must be fully transparent, while the centre pixel
    // must be opaque.
    EXPECT_EQ(first.pixelColor(0, 0).alpha(), 0) << "cut into a circle";
    EXPECT_EQ(first.pixelColor(24, 24).alpha(), 255);
    // Equal cache keys mean both images share the same pixel data, so the second call did not draw
    // the avatar again.
    EXPECT_EQ(m->getDefaultUserAvatarImage(48).cacheKey(), first.cacheKey()) << "the stored copy";
    EXPECT_EQ(m->getDefaultUserAvatarImage(20).width(), 20);
    EXPECT_TRUE(m->getDefaultGroupAvatarImage(48).isNull()) << "a missing resource gives a null image";
    EXPECT_TRUE(m->getLogoGiphy().isNull());
    // An alpha of 51 out of 255 is 20 percent opacity.
    EXPECT_EQ(m->defaultImages().giphyPlaceholder[1].pixelColor(0, 0).alpha(), 51);
}

TEST(ModelMedia, GroupAvatarTexts) {
    ModelPtr m = newModel();
    EXPECT_EQ(m->getGroupAvatarLink(9), "");
    // A null QString also equals an empty text, so the comparison above cannot tell them apart and
    // this check is needed.
    EXPECT_FALSE(m->getGroupAvatarLink(9).isNull());
    m->addGroup(9, "g", 3, {1, 2, 3}, "", 0, "/local", "http://old");
    m->updateAvatarLink(9, "");
    EXPECT_EQ(m->getGroupAvatarLink(9), "http://old") << "an empty link keeps the old one";
    m->updateAvatarLink(9, "http://new");
    m->updateAvatarLocal(9, "/new");
    EXPECT_EQ(m->getGroupAvatarLink(9), "http://new");
    EXPECT_EQ(m->getGroupAvatarLocal(9), "/new");
    // The members were passed as 1, 2, 3 with creator 3, so the model reorders them. Reading with
    // value(0) gives 0 for an empty list instead of an invalid access.
    EXPECT_EQ(m->getGroupListMember(9).value(0), 3) << "the creator stands first";
    m->updateAvatarLink(10, "http://x"); // unknown: nothing happens
    EXPECT_EQ(m->getGroupAvatarLink(10), "");
}

} // namespace
