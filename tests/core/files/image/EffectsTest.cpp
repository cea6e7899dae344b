// The layout routine, its fitting routines and the blur, and the names of
// cached files.
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "ImageTestSupport.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/UtilDir.h"
#include "core/files/MvImageCacheUtils.h"

using namespace imgtest;

namespace {
QImage laidOut(QImage image, MvImageEffect& effect) {
    MvImageCacheUtils::processImageLayout(image, effect);
    return image;
}

// The blur as plainly written: each pass the 7 taps summed per channel with
// the ends repeated, horizontally into a buffer, then vertically.
QImage referenceBlur(QImage image, int level) {
    const int w = image.width(), h = image.height();
    const int weight[7] = {1, 2, 3, 4, 3, 2, 1};
    for (int pass = 0; pass < level; ++pass) {
        std::vector<int> buf(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    int sum = 0;
                    for (int k = -3; k <= 3; ++k)
                        sum += weight[k + 3] * image.constScanLine(y)[4 * qBound(0, x + k, w - 1) + c];
                    buf[(size_t(y) * w + x) * 4 + c] = sum / 16;
                }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    int sum = 0;
                    for (int k = -3; k <= 3; ++k)
                        sum += weight[k + 3] * buf[(size_t(qBound(0, y + k, h - 1)) * w + x) * 4 + c];
                    image.scanLine(y)[4 * x + c] = uchar(sum / 16);
                }
    }
    return image;
}
} // namespace

TEST(ImageLayout, SizesAndResizeModes) {
    struct Case {
        const char* name;
        QSize picture, size;
        MvImageEffect::MvResizeMode mode;
        QSize result, writtenBack;
    };
    const Case cases[] = {
        {"default effect", {100, 50}, {-1, -1}, MvImageEffect::Stretch, {100, 50}, {-1, -1}},
        {"width only", {100, 50}, {200, -1}, MvImageEffect::Stretch, {200, 100}, {200, -1}},
        {"height only", {100, 50}, {-1, 25}, MvImageEffect::Stretch, {50, 25}, {-1, 25}},
        {"zero height", {100, 50}, {-1, 0}, MvImageEffect::Stretch, {100, 50}, {-1, 0}},
        {"zero width", {100, 50}, {0, 100}, MvImageEffect::Stretch, {100, 50}, {0, 100}},
        {"stretch", {100, 50}, {30, 70}, MvImageEffect::Stretch, {30, 70}, {30, 70}},
        {"fit inside lowers the size", {100, 50}, {80, 80}, MvImageEffect::FitInside, {80, 40}, {80, 50}},
        {"fit inside never enlarges", {40, 20}, {400, 400}, MvImageEffect::FitInside, {40, 20}, {40, 20}},
        {"unknown mode fits inside", {100, 50}, {80, 80}, MvImageEffect::MvResizeMode(7), {80, 40}, {80, 50}},
        {"crop centre", {400, 200}, {100, 100}, MvImageEffect::CropCenter, {100, 100}, {100, 100}},
        {"align centre", {40, 20}, {100, 100}, MvImageEffect::AlignCenter, {100, 100}, {100, 100}},
    };
    for (const Case& c : cases) {
        MvImageEffect effect(c.size, QSize(-1, -1), c.mode);
        EXPECT_EQ(laidOut(noisy(c.picture.width(), c.picture.height()), effect).size(), c.result) << c.name;
        EXPECT_EQ(effect.getSize(), c.writtenBack) << c.name;
    }

    // Minimum and maximum, after the size step.
    const struct {
        QSize picture, minSize, maxSize, result;
    } bounds[] = {
        {{50, 100}, {80, 80}, {-1, -1}, {80, 160}},    // too narrow, high enough: to the width
        {{100, 50}, {80, 80}, {-1, -1}, {160, 80}},    // wide enough, too low: to the height
        {{40, 20}, {80, 80}, {-1, -1}, {160, 80}},     // smaller in both, wider than high: to the height
        {{20, 40}, {80, 80}, {-1, -1}, {80, 160}},     // smaller in both, higher than wide: to the width
        {{400, 100}, {-1, -1}, {200, 200}, {200, 50}}, // too wide: to the width
        {{100, 400}, {-1, -1}, {200, 200}, {50, 200}}, // too high: to the height
        {{300, 600}, {-1, -1}, {200, 200}, {100, 200}}, // both too large, higher than wide: to the height
        {{100, 100}, {-1, -1}, {200, 200}, {100, 100}},
    };
    for (const auto& b : bounds) {
        MvImageEffect effect(QSize(-1, -1), b.maxSize);
        effect.setMinSize(b.minSize);
        EXPECT_EQ(laidOut(noisy(b.picture.width(), b.picture.height()), effect).size(), b.result)
            << b.picture.width() << "x" << b.picture.height();
    }
}

TEST(ImageLayout, CropAndAlignKeepTheCentre) {
    // Left half red, right half blue, a green middle band of 100 columns.
    QImage wide(400, 200, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    for (int y = 0; y < 200; ++y)
        for (int x = 150; x < 250; ++x)
            wide.setPixelColor(x, y, Qt::green);
    const QImage cropped = MvImageCacheUtils::resizeAndCropCenter(wide, 100, 100);
    ASSERT_EQ(cropped.size(), QSize(100, 100));
    // Scaled to 200 x 100, the middle 100 columns show: the green band's 50.
    EXPECT_EQ(cropped.pixelColor(50, 50), QColor(Qt::green));
    EXPECT_EQ(cropped.pixelColor(5, 50), QColor(Qt::red));

    // Smaller in both: fitted to the width, centred vertically on transparency.
    const QImage small = MvImageCacheUtils::resizeAndCropCenter(solid(40, 20), 100, 100);
    EXPECT_EQ(qAlpha(small.pixel(50, 10)), 0);
    EXPECT_EQ(small.pixelColor(50, 50), QColor(Qt::red));
    EXPECT_EQ(qAlpha(small.pixel(50, 80)), 0);

    // Align centre: the centred square stretched; a small picture as it is at (30, 40).
    const QImage aligned = MvImageCacheUtils::resizeAndAlignCenter(wide, 100, 100);
    EXPECT_EQ(aligned.pixelColor(50, 50), QColor(Qt::green));
    EXPECT_EQ(aligned.pixelColor(2, 50), QColor(Qt::red));
    const QImage centred = MvImageCacheUtils::resizeAndAlignCenter(solid(40, 20), 100, 100);
    EXPECT_EQ(qAlpha(centred.pixel(29, 50)), 0);
    EXPECT_EQ(centred.pixelColor(30, 40), QColor(Qt::red));
    EXPECT_EQ(centred.pixelColor(69, 59), QColor(Qt::red));
    EXPECT_EQ(qAlpha(centred.pixel(70, 50)), 0);

    EXPECT_TRUE(MvImageCacheUtils::resizeAndCropCenter(QImage(), 10, 10).isNull());
    EXPECT_TRUE(MvImageCacheUtils::resizeAndAlignCenter(QImage(), 10, 10).isNull());
}

TEST(ImageLayout, BlurMatchesThePlainKernel) {
    const QImage picture = noisy(37, 23);
    EXPECT_EQ(MvImageCacheUtils::imageBlur(picture, 2), referenceBlur(picture, 2));

    // A flat picture stays flat; 7 pixels or less on a side is left alone.
    const QImage flat = noisy(1, 1).scaled(20, 20);
    EXPECT_EQ(MvImageCacheUtils::imageBlur(flat, 3), flat);
    const QImage narrow = noisy(7, 100);
    EXPECT_EQ(MvImageCacheUtils::imageBlur(narrow, 1), narrow);
    EXPECT_NE(MvImageCacheUtils::imageBlur(noisy(8, 8), 1), noisy(8, 8));

    // Pictures with alpha are drawn in 3 pixels first, so the edge fades out.
    const QImage faded = MvImageCacheUtils::imageBlur(solid(40, 40), 1);
    EXPECT_EQ(faded.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(qAlpha(faded.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(faded.pixel(20, 20)), 255);

    // In the layout: a quarter of the target width, then back to it; below 4, nothing.
    MvImageEffect blurred(QSize(200, 100), QSize(-1, -1), MvImageEffect::Stretch, NoBorder, -1, 1);
    EXPECT_EQ(laidOut(noisy(400, 200), blurred).size(), QSize(200, 100));
    MvImageEffect tiny(QSize(-1, -1), QSize(-1, -1), MvImageEffect::Stretch, NoBorder, -1, 1);
    EXPECT_TRUE(laidOut(noisy(3, 3), tiny).isNull());
}

TEST(ImageLayout, VideoBadgeAndBorders) {
    auto badged = [](int duration) {
        MvImageEffect effect;
        effect.setVideoDuration(duration);
        return laidOut(solid(120, 120, Qt::darkGray), effect);
    };
    // "mm:ss" of a time of day: an hour wraps to 00:00, a day has no text.
    EXPECT_EQ(badged(3600000), badged(0));
    EXPECT_NE(badged(65000), badged(0));
    EXPECT_NE(badged(86400000), badged(0));
    EXPECT_EQ(badged(86400000), badged(90000000));
    // Without the front end's play button a day's badge draws nothing at all.
    EXPECT_EQ(badged(86400000), solid(120, 120, Qt::darkGray));

    // A picture lower than the text block sits on a half-transparent black canvas.
    MvImageEffect effect;
    effect.setVideoDuration(5000);
    const QImage small = laidOut(solid(20, 20, Qt::blue), effect);
    ASSERT_GT(small.height(), 20);
    EXPECT_EQ(small.width(), 20);
    EXPECT_EQ(qAlpha(small.pixel(10, 0)), 128);
    EXPECT_EQ(small.pixelColor(10, small.height() / 2).blue(), 255);

    MvImageEffect circle(QSize(-1, -1), QSize(-1, -1), MvImageEffect::Stretch, CircleBorder);
    const QImage round = laidOut(solid(60, 40), circle);
    EXPECT_EQ(round.size(), QSize(60, 60));
    EXPECT_EQ(qAlpha(round.pixel(1, 1)), 0);
    EXPECT_EQ(qAlpha(round.pixel(30, 30)), 255);
    MvImageEffect rounded(QSize(-1, -1), QSize(-1, -1), MvImageEffect::Stretch, RoundedBorder);
    rounded.setRoundedBorderRadius(10);
    const QImage corners = laidOut(solid(60, 40), rounded);
    EXPECT_EQ(corners.size(), QSize(60, 40));
    EXPECT_EQ(qAlpha(corners.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(corners.pixel(30, 0)), 255);
}

TEST(ImageCacheNames, ExtensionsNamesAndPaths) {
    const struct {
        const char* link;
        const char* extension;
    } extensions[] = {
        {"http://h/a.b/photo", ""},         // the dot of an earlier segment does not count
        {"a.png", ".png"},                  // no slash at all
        {"http://h/p/a.jpg?w=1", ".jpg?w=1"}, // the query stays
        {"http://h/p/x.tar.gz", ".gz"},
        {"", ""},
    };
    for (const auto& e : extensions)
        EXPECT_EQ(MvImageCacheUtils::generateFileExtension(e.link), QString(e.extension)) << e.link;

    const QString link = QStringLiteral("http://h/p/a.png");
    const QString name = MvImageCacheUtils::generateFileName(link, QString());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(name).hasMatch()) << name.toStdString();
    EXPECT_EQ(MvImageCacheUtils::generateFileName(link, QString()), name);
    EXPECT_EQ(MvImageCacheUtils::generateFileName(link, QStringLiteral("t")), QStringLiteral("t_") + name);

    QTemporaryDir dir;
    EXPECT_EQ(MvImageCacheUtils::generateLocalPath(dir.path(), link, QString(), QStringLiteral("png")),
              dir.path() + "/" + name + ".png");
    EXPECT_EQ(MvImageCacheUtils::generateLocalPath(dir.path(), link, QString(), QStringLiteral(".gif")),
              dir.path() + "/" + name + ".gif");
    EXPECT_EQ(MvImageCacheUtils::generateLocalPath(dir.path(), link, QStringLiteral("t"), QString()),
              dir.path() + "/t_" + name + ".png");
    const QString bare = QStringLiteral("http://h/p/photo");
    EXPECT_TRUE(MvImageCacheUtils::generateLocalPath(dir.path(), bare, QString(), QString())
                    .endsWith(MvImageCacheUtils::generateFileName(bare, QString()) + ".jpg"));

    EXPECT_FALSE(MvImageCacheUtils::isValidImage(QSharedPointer<QImage>()));
    EXPECT_FALSE(MvImageCacheUtils::isValidImage(QSharedPointer<QImage>::create()));
    EXPECT_TRUE(MvImageCacheUtils::isValidImage(QSharedPointer<QImage>::create(solid(1, 1))));
}

TEST(ImageCacheNames, FolderFallsBackAndIsCreated) {
    home();
    QTemporaryDir dir;
    EXPECT_EQ(MvImageCacheUtils::generateDownloadFolder(dir.path()), dir.path());

    MivuModel::instance()->setUrlFolderDownload(QString());
    const QString temp = MvImageCacheUtils::generateDownloadFolder(QString());
    EXPECT_EQ(temp, UtilDir::getHomeDir() + "/temp");
    EXPECT_TRUE(QFileInfo(temp).isDir());

    MivuModel::instance()->setUrlFolderDownload(dir.path());
    EXPECT_EQ(MvImageCacheUtils::generateDownloadFolder(QString()), dir.path() + "/Cache");
    EXPECT_TRUE(QFileInfo(dir.path() + "/Cache").isDir());
    MivuModel::instance()->setUrlFolderDownload(QString());
}
