// Requests and their keys, the factory's three forms, responses and frame lists.
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "ImageTestSupport.h"
#include "cachemodel/UtilDir.h"
#include "core/files/MvImageCacheUtils.h"

using namespace imgtest;

namespace {
MvImageCacheRequestFactory* factory() { return MvImageCacheRequestFactory::instance(); }

// Path and link stay fixed while the effect varies, so two keys from here can differ only by what
// the effect adds.
QString keyOf(const MvImageEffect& effect, const QString& link = QStringLiteral("http://h/p/a.png")) {
    return request(QStringLiteral("/tmp/a.png"), link, SizeBoundImage, effect).getRequestKey();
}
} // namespace

TEST(ImageCacheRequest, KeysCarryTheEffectsThatChangeThePicture) {
    const QString base = keyOf(MvImageEffect());
    // With a default effect the key is the bare 32-digit lowercase hex part. The cases below
    // append their suffix to it, so the test stops here if it is malformed.
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(base).hasMatch()) << base.toStdString();

    // A field left at its default adds nothing; the others follow in the order size, border,
    // duration, blur level. A size needs both sides, so 100 by -1 adds nothing. Duration 0 does
    // count, as its default is -1, and a negative blur level is written with its sign.
    const struct {
        MvImageEffect effect;
        const char* suffix;
    } cases[] = {
        {MvImageEffect(QSize(100, 100)), "@size100,100"},
        {MvImageEffect(QSize(200, 200)), "@size200,200"},
        {MvImageEffect(QSize(100, -1)), ""},
        {MvImageEffect(QSize(-1, -1), QSize(-1, -1), MvImageEffect::Stretch, CircleBorder), "@border1"},
        {MvImageEffect(QSize(-1, -1), QSize(-1, -1), MvImageEffect::Stretch, NoBorder, 0), "@duration0"},
        {MvImageEffect(QSize(-1, -1), QSize(-1, -1), MvImageEffect::Stretch, NoBorder, -1, 3), "@blurLevel3"},
        {MvImageEffect(QSize(50, 60), QSize(-1, -1), MvImageEffect::Stretch, RoundedBorder, 65000, -2),
         "@size50,60@border2@duration65000@blurLevel-2"},
        // Not part of the key: mode, bounds, gray scale, fade-in, radius.
        {MvImageEffect(QSize(-1, -1), QSize(300, 300), MvImageEffect::CropCenter, NoBorder, -1, 0, true,
                       MvImageEffect::NoFadeIn, 9),
         ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyOf(c.effect), base + c.suffix) << c.suffix;

    // Type, priority and the downloaded flag do not enter it; link first, then path.
    EXPECT_EQ(request("/tmp/a.png", "http://h/p/a.png", CountBoundImage, MvImageEffect(), MvImageCacheRequest::Normal)
                  .getRequestKey(),
              base);
    EXPECT_TRUE(request(QStringLiteral("/tmp/a.png"), QString()) == request(QStringLiteral("/tmp/a.png")));
    // Link and path are joined with no separator before the key is made: "y" then "x" gives "yx",
    // the same as an empty link with path "yx".
    EXPECT_TRUE(request(QString("x"), QString("y")).getRequestKey() ==
                request(QString("yx"), QString()).getRequestKey());
}

TEST(ImageCacheRequest, LocalPathsFromTheLink) {
    home();
    const QString folder = MvImageCacheUtils::generateDownloadFolder(QString());
    const QString link = QStringLiteral("http://h/p/a.png");
    const QString name = MvImageCacheUtils::generateFileName(link, QString());
    // The extension comes from the link, unless the type is GifImage, which forces .gif over the
    // link's .png. A link with no extension gets .jpg.
    EXPECT_EQ(request(QString(), link).getLocalPath(), folder + "/" + name + ".png");
    EXPECT_EQ(request(QString(), link, GifImage).getLocalPath(), folder + "/" + name + ".gif");
    EXPECT_TRUE(request(QString(), QStringLiteral("http://h/p/photo")).getLocalPath().endsWith(".jpg"));
    // A given folder replaces the default download folder, and the last argument goes before the
    // file name with an underscore.
    EXPECT_EQ(factory()
                  ->generateARequest(QString(), QStringLiteral("/some/folder"), link, SizeBoundImage, MvImageEffect(),
                                     MvImageCacheRequest::High, QStringLiteral("t"))
                  .getLocalPath(),
              "/some/folder/t_" + name + ".png");
    // A path given by the caller wins; the link is then not used to build one.
    EXPECT_EQ(request(QStringLiteral("/given.png"), link).getLocalPath(), QStringLiteral("/given.png"));
}

TEST(ImageCacheRequest, StickersAndPredefinedPictures) {
    home();
    UtilDir::setMyUserId(77);
    // The category (7) comes before the sticker id (12) here, while getStickerFilePath below takes
    // the id first.
    const MvImageCacheRequest sticker =
        factory()->generateARequest(QString(), 7, 12, MvImageEffect(), MvImageCacheRequest::High);
    EXPECT_EQ(sticker.getType(), StickerImage);
    EXPECT_EQ(sticker.getLocalPath(), UtilDir::getStickerFilePath(12, 7));
    EXPECT_FALSE(sticker.getLocalPath().isEmpty());
    EXPECT_TRUE(sticker.getRequestKey().endsWith("@stickerCategory7@stickerId12")) << sticker.getRequestKey().toStdString();
    EXPECT_TRUE(sticker.getLink().isEmpty());

    const MvImageEffect effect(QSize(40, 40));
    const MvImageCacheRequest thumb = factory()->generateARequest(RichMessageThumb, effect, QString());
    EXPECT_EQ(thumb.getLocalPath(), QStringLiteral(":/image/res/richmsg_thumb_default.png"));
    // Both thumbnail values give the same key under the same effect.
    EXPECT_EQ(thumb.getRequestKey(), factory()->generateARequest(RichMessageThumbAlt, effect, QString()).getRequestKey());
    EXPECT_EQ(factory()->generateARequest(AvatarStrangerSvg, effect, QString()).getLocalPath(),
              QStringLiteral(":/image/res/avatar_stranger.svg"));
    // A number with no predefined picture gives an entirely empty key, without even the @size40,40
    // its effect would add.
    EXPECT_TRUE(factory()->generateARequest(PredefinedImage(19), effect, QString()).getRequestKey().isEmpty());
    EXPECT_TRUE(MvImageCacheRequest().getRequestKey().isEmpty());
}

TEST(ImageCacheResponse, FreshResponsesAndFrameLists) {
    const MvImageCacheResponse fresh;
    EXPECT_EQ(fresh.getStatus(), MvImageCacheResponse::Invalid);
    EXPECT_EQ(fresh.getRetryTime(), 0);
    EXPECT_FALSE(fresh.getImage());
    EXPECT_FALSE(fresh.getFrameList());

    MvAnimationFrameList list;
    // Frames are "a" at 0, "b" at 10 and "c" at 20, so content and duration both tell which frame
    // is left.
    for (int i = 0; i < 3; ++i)
        list.addFrame(MvAnimationFrame(QSharedPointer<QByteArray>::create(1, char('a' + i)), 10 * i));
    // Indexes just outside the valid 0 to 2, here -1 and 3, are ignored and leave the list as it
    // is.
    list.removeFrame(-1);
    list.removeFrame(list.size());
    EXPECT_EQ(list.size(), 3);
    // Removing "b" closes the gap: "c" moves from index 2 to 1 and keeps its duration of 20.
    list.removeFrame(1);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(*list.getFrame(1).getImage(), QByteArray("c"));
    EXPECT_EQ(list.getFrame(1).getDuration(), 20);
    list.clear();
    EXPECT_EQ(list.size(), 0);
    EXPECT_FALSE(MvAnimationFrame().getImage());
}
