// Image helpers and the interface font, against generated fixtures.
#include "support/TempHome.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/Utils.h"
#include "cachemodel/DefaultFont.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QImage solid(int w, int h, QColor colour = Qt::red) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    return img;
}

// Fills the image from a generator with a fixed seed, so each run gets the same pixels; the
// quint32 arithmetic wraps by design. Noise compresses badly, which makes a change of JPEG quality
// show clearly in the byte count.
QImage noisy(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            img.setPixel(x, y, seed >> 8);
        }
    return img;
}

using mivutest::writeFile;

// A JPEG whose APP1 Exif segment (little-endian TIFF, one IFD0 entry) names
// the orientation.
QByteArray jpegWithOrientation(const QImage& image, quint16 orientation) {
    QByteArray jpeg;
    QBuffer buf(&jpeg);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, "jpg");
    // The lengths are passed explicitly because the literals hold zero bytes, at which a plain C
    // string would end.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    tiff.append("\x01\0", 2);                      // one entry
    tiff.append("\x12\x01\x03\0\x01\0\0\0", 8);    // orientation, SHORT, count 1
    // A SHORT sits at the start of the four-byte value field in little-endian order, so
    // orientation 6 becomes 06 00 00 00. One byte is enough for the small values used here.
    tiff.append(char(orientation));
    tiff.append("\0\0\0", 3);
    tiff.append("\0\0\0\0", 4);                    // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    // The segment length counts its own two bytes but not the marker: 26 bytes of TIFF, 6 of Exif
    // header and 2 give 34. Unlike the TIFF part, it is written high byte first.
    const int len = payload.size() + 2;
    segment.append(char(len >> 8));
    segment.append(char(len & 0xff));
    segment.append(payload);
    // The segment goes straight after the two-byte start marker, ahead of what the encoder wrote.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// These two test the extremes of alpha, so a half-transparent edge pixel satisfies neither. Sample
// points must stay off smoothed edges.
bool opaqueAt(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)) == 255; }
bool clearAt(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)) == 0; }

} // namespace

TEST(DefaultFont, MissingResourcesFailAndTheDatabaseIsMadeOnce) {
    EXPECT_FALSE(DefaultFont::loadCustomFont());
    // The font database is created even though loading fails, and the second call must reuse the
    // same object instead of making another.
    QFontDatabase* first = DefaultFont::fontDB;
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(DefaultFont::loadCustomFont());
    EXPECT_EQ(DefaultFont::fontDB, first);
}

TEST(ImageHelpers, GifHeaderSize) {
    QTemporaryDir dir;
    // The ten bytes are the six-byte signature plus width and height, low byte first: 40 01 is
    // 0x0140 = 320 and f0 00 is 240.
    QByteArray gif("GIF89a\x40\x01\xf0\x00", 10);
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    solid(3, 3).save(&b, "png");
    // Nine bytes lack the last byte of the height, so the size is refused. The 65535 case catches
    // bytes read as signed char, which would give a negative size.
    struct Case { const char* name; QString path; QSize expected; } cases[] = {
        {"nine bytes", writeFile(dir, "short.gif", gif.left(9)), QSize(-1, -1)},
        {"png", writeFile(dir, "a.png", png), QSize(-1, -1)},
        {"empty path", QString(), QSize(-1, -1)},
        {"missing", dir.filePath("none.gif"), QSize(-1, -1)},
        {"gif89a", writeFile(dir, "a.gif", gif), QSize(320, 240)},
        {"gif87a 65535", writeFile(dir, "b.gif", QByteArray("GIF87a\xff\xff\xff\xff", 10)), QSize(65535, 65535)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utils::getSizeGif(c.path), c.expected) << c.name;
}

TEST(ImageHelpers, EncodingQualityOnlyForUpperCaseJpg) {
    // The format name is case-sensitive here: JPG selects a higher quality than jpg, so changing
    // the case at a call changes the size of the data.
    const QImage img = noisy(64, 64);
    const QByteArray high = Utils::getImageData(img, "JPG");
    const QByteArray normal = Utils::getImageData(img, "jpg");
    ASSERT_FALSE(high.isEmpty());
    ASSERT_FALSE(normal.isEmpty());
    EXPECT_GT(high.size(), normal.size());
    // Encoding the same image twice gives identical bytes, so the size difference above comes from
    // the format name alone.
    EXPECT_EQ(Utils::getImageData(img, "jpg"), normal);
    EXPECT_TRUE(Utils::getImageData(QImage(), "PNG").isEmpty());
    EXPECT_TRUE(Utils::getImageData(img, "no-such-format").isEmpty());
    EXPECT_TRUE(Utils::isValidImageData(Utils::getImageData(img, "PNG")));
    EXPECT_FALSE(Utils::isValidImageData(QByteArray("not an image")));
}

TEST(ImageHelpers, ReadImageTurnsUprightReadPixmapDoesNot) {
    QTemporaryDir dir;
    // Orientation 6 asks for a quarter turn, so readImage swaps 40 x 20 to 20 x 40 while
    // readPixmap returns the stored size.
    const QString path = writeFile(dir, "photo.jpg", jpegWithOrientation(solid(40, 20, Qt::blue), 6));
    EXPECT_EQ(Utils::readImage(path).size(), QSize(20, 40));
    EXPECT_EQ(Utils::readPixmap(path).size(), QSize(40, 20));
    EXPECT_EQ(Utils::getImageFormat(path), QStringLiteral("jpg"));
    EXPECT_TRUE(Utils::readImage(dir.filePath("missing.jpg")).isNull());
}

TEST(ImageHelpers, TextFieldExtraction) {
    // The marker is found in either case. The value ends at the closing quote or the ampersand, or
    // at the end of the text if that is missing: src="open gives open. Without a marker the result
    // is empty.
    struct Case { QString html, url, src, img; } cases[] = {
        {"<img SRC=\"a.png\" x>", "http://x/?imgurl=b.jpg&w=1", "a.png", "b.jpg"},
        {"src=\"open", "http://x/?IMGURL=tail", "open", "tail"},
        {"no marker", "http://x/?q=1", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utils::getImageFromHtml(c.html), c.src) << c.html.toStdString();
        EXPECT_EQ(Utils::getImageFromUrl(c.url), c.img) << c.url.toStdString();
    }
}

TEST(ImageHelpers, FitsIntoABox) {
    const QImage wide = solid(500, 100);
    // The scale is 200 / 500 = 0.4, so the height becomes 40 and (200 - 40) / 2 = 80 clear rows
    // lie above it.
    const QImage fit = Utils::adjustSizeImage(wide, 200, 200).toImage();
    ASSERT_EQ(fit.size(), QSize(200, 200));
    EXPECT_TRUE(clearAt(fit, 100, 79));  // 200 x 40 centred: rows 80..119
    EXPECT_TRUE(opaqueAt(fit, 100, 80));
    EXPECT_TRUE(opaqueAt(fit, 100, 119));
    EXPECT_TRUE(clearAt(fit, 100, 120));

    // Here the height of 100 is kept instead of shrinking to 40, which leaves (200 - 100) / 2 = 50
    // clear rows above. The source is one solid colour, so this does not show how the width is
    // brought to 200.
    const QImage strip = Utils::adjustImageHeight(wide, 200, 200).toImage();
    ASSERT_EQ(strip.size(), QSize(200, 200));
    EXPECT_TRUE(clearAt(strip, 100, 49)); // 200 x 100 strip: rows 50..149
    EXPECT_TRUE(opaqueAt(strip, 100, 50));
    EXPECT_TRUE(opaqueAt(strip, 100, 149));
    EXPECT_TRUE(clearAt(strip, 100, 150));

    EXPECT_EQ(Utils::adjustSizeImage(solid(800, 400), 200, 200).size(), QSize(200, 200));
    EXPECT_EQ(Utils::adjustImageHeight(solid(800, 400), 100, 50).size(), QSize(100, 50));
    EXPECT_TRUE(Utils::adjustSizeImage(QImage(), 10, 10).isNull());

    QImage crop = solid(300, 100);
    // The function changes its argument in place; 300 x 100 becomes a 50 x 50 square.
    Utils::scaleAndCropCenter(crop, 50);
    EXPECT_EQ(crop.size(), QSize(50, 50));
}

TEST(ImageHelpers, RoundedAndGroupAvatars) {
    const QImage a = solid(80, 80, Qt::red), b = solid(80, 80, Qt::green), c = solid(80, 80, Qt::blue);
    const QRgb badge = QColor("#7ABFE7").rgb();

    const QImage one = Utils::getRoundedImage(QList<QImage>{a}, 60, -1);
    ASSERT_EQ(one.size(), QSize(60, 60));
    EXPECT_TRUE(opaqueAt(one, 30, 30));
    EXPECT_TRUE(clearAt(one, 0, 0));

    // This repeats the layout arithmetic: int(120 / 3.414...) = 35. The badge is sampled at x = 4
    // + 17 - 11 = 10, y = 60 - 17 = 43, and the image at (43, 17). A change in the layout has to
    // be made here too.
    const int t = int(2.0 * 60 / 3.414213562373);
    // A null second image is accepted when the count is 2, and the badge takes its place. A null
    // first image is not, as the table below shows.
    const QImage pair = Utils::getRoundedImage(QList<QImage>{a, QImage()}, 60, 2);
    ASSERT_EQ(pair.size(), QSize(60, 60));
    EXPECT_EQ(pair.pixel(4 + t / 2 - t / 3, 60 - t / 2), badge) << "badge at the bottom left";
    EXPECT_EQ(qRed(pair.pixel(60 - t / 2, t / 2)), 255) << "image at the top right";

    // With s = 29 the sample lies at x = 31 + 14 - 9 = 36, y = 31 + 14 = 45. It is a third of the
    // cell left of the centre, away from where a number in the middle would cover the badge
    // colour.
    const int half = 30, s = 60 / 2 - 1;
    const QImage many = Utils::getRoundedImage(QList<QImage>{a, b, c}, 60, 7);
    ASSERT_EQ(many.size(), QSize(60, 60));
    EXPECT_EQ(many.pixel(half + 1 + s / 2 - s / 3, half + 1 + s / 2), badge) << "count badge at the bottom right";

    // The count, not the list length, selects the layout, so a list too short for its count must
    // give a null image rather than a read past the end.
    struct Null { const char* name; QList<QImage> images; int count; } nulls[] = {
        {"count 0", {a}, 0},
        {"null third of three", {a, b, QImage()}, 3},
        {"null first of two", {QImage(), b}, 2},
        {"list shorter than four", {a, b}, 4},
        {"list shorter than the badge layout", {a, b}, 5},
        {"empty list", {}, 1},
    };
    for (const Null& n : nulls)
        EXPECT_TRUE(Utils::getRoundedImage(n.images, 60, n.count).isNull()) << n.name;

    // This overload rounds one image by a radius: with 10, the corner is clear and the middle of
    // the 80 x 80 source stays opaque.
    const QImage corners = Utils::getRoundedImage(a, 10);
    EXPECT_TRUE(clearAt(corners, 0, 0));
    EXPECT_TRUE(opaqueAt(corners, 40, 40));
}

TEST(ImageHelpers, DragPictureShortensLongNames) {
    // One character over the limit: 31 letters are cut to 30 and three dots are added, and that
    // shortened text is the widest line.
    const QString longName(31, QLatin1Char('w'));
    // The font must match the one the helper draws with, or the computed width and height will not
    // agree.
    const QFontMetrics fm(DefaultFont(11, DefaultFont::Bold));
    const QImage img = Utils::drawImageToDrag({longName, "b"}, Qt::white, QPixmap());
    const int maxw = fm.horizontalAdvance(longName.left(30) + "...");
    // Each of the two names takes the font height plus 5, with 5 more for the whole picture. A
    // font height of 14 would give 2 x 19 + 5 = 43.
    EXPECT_EQ(img.size(), QSize(maxw + 20, 2 * (fm.height() + 5) + 5));
    EXPECT_TRUE(Utils::drawImageToDrag({}, Qt::white, QPixmap()).isNull());

    QPixmap icon(16, 16);
    icon.fill(Qt::blue);
    const QImage single = Utils::drawImageToDrag({"name"}, Qt::white, icon);
    EXPECT_EQ(single.size(), QSize(16 + fm.horizontalAdvance("name") + 25, 16 + 10));
}

TEST(ImageHelpers, PhotoThumbnails) {
    QTemporaryDir dir;
    const QString big = dir.filePath("big.png");
    ASSERT_TRUE(solid(1000, 500, Qt::green).save(big));
    const QImage still = QImage::fromData(Utils::getThumbData(big, -1, false));
    // The longer side is brought to 338, so 500 shrinks by 0.338 to 169. In the tall picture the
    // height is the longer side, and the width becomes 400 x 338 / 900, about 150.
    EXPECT_EQ(still.size(), QSize(338, 169));
    const QImage tall = QImage::fromData(Utils::getThumbData([&] {
        const QString p = dir.filePath("tall.png");
        solid(400, 900).save(p);
        return p;
    }(), -1, false));
    EXPECT_EQ(tall.height(), 338);
    EXPECT_NEAR(tall.width(), 150, 1); // aspect kept

    // The play badge draws the duration: different durations, different pictures.
    const QByteArray a = Utils::getThumbData(big, 65000, false);
    const QByteArray b = Utils::getThumbData(big, 0, false);
    EXPECT_TRUE(Utils::isValidImageData(a));
    EXPECT_NE(a, b);
    // A duration of -1 gives the plain thumbnail. Comparing decoded pictures shows that the badge
    // changed pixels and not just the encoding.
    EXPECT_NE(QImage::fromData(a), still);

    // A clear corner needs a format with an alpha channel, so the rounded form is read back as
    // PNG.
    const QImage rounded = QImage::fromData(Utils::getThumbData(big, -1, true), "PNG");
    ASSERT_FALSE(rounded.isNull());
    EXPECT_TRUE(clearAt(rounded, 0, 0));
    EXPECT_TRUE(Utils::getThumbData(dir.filePath("missing.png"), 1000, false).isEmpty());
}

TEST(ImageHelpers, GifThumbnailSteps) {
    // A size of -1 x -1 brings the 80 x 80 picture to 200 x 200. 300 x 250 stays as it is, and
    // 1000 x 300 shrinks to width 338, where 300 x 0.338 = 101.4.
    struct Case { QSize image; int w, h; QSize expected; } cases[] = {
        {{100, 50}, 100, 50, {338, 169}},   // 200 x 100, then 400 x 200, then width 338
        {{80, 80}, -1, -1, {200, 200}},
        {{300, 250}, 300, 250, {300, 250}},
        {{1000, 300}, 1000, 300, {338, 101}},
    };
    for (const Case& c : cases) {
        const QImage out = QImage::fromData(Utils::getThumbGifData(solid(c.image.width(), c.image.height()), c.w,
                                                                   c.h, false));
        // The width is exact, while the height follows from the aspect ratio and may round either
        // way.
        EXPECT_EQ(out.width(), c.expected.width()) << c.w << "x" << c.h;
        EXPECT_NEAR(out.height(), c.expected.height(), 1) << c.w << "x" << c.h;
    }
    EXPECT_TRUE(Utils::getThumbGifData(QImage(), 10, 10, true).isEmpty());
}

TEST(ImageHelpers, OverlaysAndTiles) {
    const QImage tile = Utils::getImageThumbLoadDefaultGiphy(4, 3, 0.5f);
    EXPECT_EQ(tile.size(), QSize(4, 3));
    // 0.5 x 255 = 127.5 is cut to 127 here. The test of getImageTransparent below accepts either
    // rounding.
    EXPECT_EQ(qAlpha(tile.pixel(0, 0)), 127);

    // The logo sits flush in the bottom left corner, so its blue covers columns 0 to 4 and column
    // 6 still shows the red picture.
    const QImage marked = Utils::markLogoOnImage(solid(20, 20, Qt::red), solid(5, 4, Qt::blue));
    EXPECT_EQ(marked.pixel(0, 19), QColor(Qt::blue).rgb());
    EXPECT_EQ(marked.pixel(6, 19), QColor(Qt::red).rgb());
    EXPECT_TRUE(Utils::markLogoOnImage(QImage(), solid(2, 2)).isNull());

    EXPECT_NEAR(qAlpha(Utils::getImageTransparent(solid(4, 4), 0.5).pixel(1, 1)), 128, 1);
    // The margin is (20 - 10) / 2 = 5, so pixel 5 is the first one covered.
    const QImage centred = Utils::getAlignCenterPixmap(solid(10, 10), 20, 20).toImage();
    EXPECT_TRUE(clearAt(centred, 4, 4));
    EXPECT_TRUE(opaqueAt(centred, 5, 5));
}

TEST(ImageHelpers, SeasonalCoverFollowsTheCorrectedClock) {
    // The cases sit on season borders: 1 February is already spring, 30 November is still autumn
    // and 1 December is winter.
    struct Case { int month, day; const char* cover; } cases[] = {
        {1, 15, ":/image/res/cover_winter.png"}, {2, 1, ":/image/res/cover_spring.png"},
        {6, 1, ":/image/res/cover_summer.png"},  {11, 30, ":/image/res/cover_autumn.png"},
        {12, 1, ":/image/res/cover_winter.png"},
    };
    for (const Case& c : cases) {
        const qint64 local = QDateTime::currentMSecsSinceEpoch();
        const QDateTime target(QDate(2026, c.month, c.day), QTime(12, 0), Qt::LocalTime);
        // Passing the present local time with a chosen target shifts the corrected clock to that
        // date. Noon keeps the day clear of midnight while the test runs.
        MvTimeUtilities::update(local, target.toMSecsSinceEpoch());
        EXPECT_EQ(Utils::getCoverDefault(), QString::fromLatin1(c.cover)) << c.month << "/" << c.day;
    }
    // The correction lasts beyond this test, so an equal pair sets the difference back to zero for
    // the tests that follow.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    MvTimeUtilities::update(now, now);
}

TEST(ImageHelpers, SvgAndAvatarReading) {
    QTemporaryDir dir;
    const QString svg = writeFile(dir, "r.svg",
                                  "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'>"
                                  "<rect width='4' height='4' fill='#ff0000'/></svg>");
    // The square drawing fills the 20 x 10 target. A missing file gives a transparent picture of
    // the requested size, not a null one, so callers cannot detect the failure with isNull.
    const QImage drawn = Utils::getImageFromSvg(svg, 20, 10);
    ASSERT_EQ(drawn.size(), QSize(20, 10));
    EXPECT_EQ(drawn.pixel(10, 5), QColor(Qt::red).rgb());
    const QImage blank = Utils::getImageFromSvg(dir.filePath("missing.svg"), 6, 6);
    ASSERT_EQ(blank.size(), QSize(6, 6));
    EXPECT_TRUE(clearAt(blank, 3, 3));

    const QString png = dir.filePath("avatar.dat"); // the extension does not decide the format
    ASSERT_TRUE(solid(7, 7).save(png, "png"));
    EXPECT_EQ(Utils::getAvatarImage(png).size(), QSize(7, 7));
}
