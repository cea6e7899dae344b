/*
 * Feeds hand-built JPEG and TIFF bytes to the ImageUtils orientation readers, and small saved
 * images to its size reader. The helpers nest like the format: put16 and put32 write numbers in a
 * chosen byte order, tiff builds a directory from entries, exif wraps it in a JPEG segment, and
 * jpegWith inserts that into a real encoded image. Any layer can be made wrong on purpose, and the
 * readers must then answer 0 or an empty size.
 */
#include "MivuUtils/ImageUtils.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QtEndian>

#include <vector>

using Mivu::Utility::ImageUtils;

namespace {

// One directory entry, 12 bytes once written: tag 2, type 2, count 4, value 4.
struct IfdEntry
{
    quint16 tag;
    quint16 type; // 2 ASCII, 3 SHORT, 4 LONG
    quint32 count;
    quint32 value;
};

void put16(QByteArray& b, quint16 v, bool little)
{
    // The cast to char keeps the low 8 bits, so 0x0112 becomes 12 01 in little endian and 01 12 in
    // big endian.
    const char bytes[2] = {char(little ? v : v >> 8), char(little ? v >> 8 : v)};
    b.append(bytes, 2);
}

void put32(QByteArray& b, quint32 v, bool little)
{
    put16(b, quint16(little ? v : v >> 16), little);
    put16(b, quint16(little ? v >> 16 : v), little);
}

// A TIFF structure with one IFD at `ifdOffset`; declaredCount may claim more entries than written.
QByteArray tiff(bool little, const std::vector<IfdEntry>& entries, quint32 ifdOffset = 8, int declaredCount = -1)
{
    // The directory is written at byte 8 whatever ifdOffset says, so another offset makes the
    // header point at the wrong place.
    QByteArray b(little ? "II" : "MM");
    put16(b, 42, little);
    put32(b, ifdOffset, little);
    put16(b, quint16(declaredCount < 0 ? int(entries.size()) : declaredCount), little);
    for (const IfdEntry& e : entries) {
        put16(b, e.tag, little);
        put16(b, e.type, little);
        put32(b, e.count, little);
        // In big endian a LONG would put a small value into the last two bytes, where a reader of
        // a SHORT does not look.
        if (e.type == 3) { // a SHORT sits in the first two bytes of the value field
            put16(b, quint16(e.value), little);
            put16(b, 0, little);
        } else {
            put32(b, e.value, little);
        }
    }
    put32(b, 0, little);
    return b;
}

// The length field is big endian whatever the TIFF order, and it counts its own two bytes: a
// payload of 14 gives 16. lengthOverride allows impossible lengths such as 1.
QByteArray segment(uchar marker, const QByteArray& payload, int lengthOverride = -1)
{
    QByteArray s;
    s.append(char(0xFF)).append(char(marker));
    put16(s, quint16(lengthOverride < 0 ? payload.size() + 2 : lengthOverride), false);
    return s + payload;
}

QByteArray exif(const QByteArray& tiffBytes)
{
    // The explicit size 6 keeps the two NUL bytes; without it the QByteArray would end after
    // "Exif".
    return segment(0xE1, QByteArray("Exif\0\0", 6) + tiffBytes);
}

QByteArray plainJpeg()
{
    QImage img(8, 4, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG");
    return out;
}

// The encoder's JPEG with the given segments placed right after its start marker.
QByteArray jpegWith(const QByteArray& segments)
{
    // The first two bytes are the start marker FF D8, which has to stay in front of the inserted
    // segments.
    const QByteArray base = plainJpeg();
    return base.left(2) + segments + base.mid(2);
}

IfdEntry orientation(quint32 v, quint16 type = 3)
{
    return {0x0112, type, 1, v};
}

} // namespace

TEST(ImageUtils, ExifOrientationFromJpegAndTiff)
{
    // Its value points at offset 100, beyond these small TIFF blocks, so the reader has to step
    // over the entry without following it.
    const IfdEntry make{0x010F, 2, 20, 100};
    const struct
    {
        const char* what;
        QByteArray data;
        int expected;
    } cases[] = {
        {"little endian", jpegWith(exif(tiff(true, {orientation(6)}))), 6},
        {"big endian after another tag", jpegWith(exif(tiff(false, {make, orientation(8)}))), 8},
        {"LONG type", jpegWith(exif(tiff(true, {orientation(5, 4)}))), 5},
        {"after a JFIF segment and fill bytes",
         jpegWith(segment(0xE0, QByteArray("JFIF\0\1\1\0\0\1\0\1\0\0", 14)) + QByteArray(3, char(0xFF)) +
                  exif(tiff(false, {orientation(3)}))),
         3},
        {"XMP segment first", jpegWith(segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>") + exif(tiff(true, {orientation(7)}))), 7},
        {"value 9", jpegWith(exif(tiff(true, {orientation(9)}))), 0},
        {"value 0", jpegWith(exif(tiff(true, {orientation(0)}))), 0},
        {"ASCII type", jpegWith(exif(tiff(true, {orientation(6, 2)}))), 0},
        {"no orientation tag", jpegWith(exif(tiff(true, {make}))), 0},
        {"no EXIF", plainJpeg(), 0},
        {"IFD offset past the segment", jpegWith(exif(tiff(true, {orientation(6)}, 4000))), 0},
        {"IFD offset inside the header", jpegWith(exif(tiff(true, {orientation(6)}, 2))), 0},
        {"IFD claims 65535 entries", jpegWith(exif(tiff(true, {make}, 8, 0xFFFF))), 0},
        {"segment length below 2", jpegWith(segment(0xE1, "Exif", 1)), 0},
        {"EXIF after the image data", plainJpeg() + exif(tiff(true, {orientation(6)})), 0},
        {"TIFF file", tiff(false, {orientation(2)}), 2},
        {"text", QByteArray("just some text, not an image"), 0},
        {"empty", QByteArray(), 0},
    };
    mivutest::TempHome home;
    for (const auto& c : cases) {
        EXPECT_EQ(ImageUtils::exifOrientationOf(c.data), c.expected) << c.what;
        const QString p = home.path() + "/img";
        QFile f(p);
        // The same path serves each case, so old bytes must go before a shorter case is written.
        // The close below flushes the data before the path is read.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.data);
        f.close();
        EXPECT_EQ(ImageUtils::getExifOrientation(p), c.expected) << c.what;
    }
    EXPECT_EQ(ImageUtils::getExifOrientation(home.path() + "/missing.jpg"), 0);
    EXPECT_EQ(ImageUtils::getExifOrientation(QString()), 0);
}

TEST(ImageUtils, HostileExifNeverReadsOutOfBounds)
{
    // Every truncation and every single-byte corruption of the head must give a
    // value in 0..8 (run under the address sanitizer to catch stray reads).
    const QByteArray good = jpegWith(exif(tiff(true, {{0x010F, 2, 20, 100}, orientation(6)})));
    // Adds up to 46: start marker 2, segment marker and length 4, Exif header 6, TIFF header 8,
    // entry count 2, two entries of 12. A shorter prefix lacks part of the orientation entry, so 6
    // is accepted from n = 46 on.
    const int head = 2 + 4 + 6 + 8 + 2 + 2 * 12; // through the orientation entry
    for (int n = 0; n <= good.size(); ++n) {
        const int r = ImageUtils::exifOrientationOf(good.left(n));
        EXPECT_TRUE(r == 0 || (r == 6 && n >= head)) << n;
    }
    for (int i = 0; i < head; ++i) {
        // XOR with a nonzero mask always changes the byte: all bits, the top bit or the lowest
        // bit.
        for (const char mask : {char(0xFF), char(0x80), char(0x01)}) {
            QByteArray bad = good;
            bad[i] = char(bad[i] ^ mask);
            const int r = ImageUtils::exifOrientationOf(bad);
            EXPECT_TRUE(r >= 0 && r <= 8) << i;
        }
    }
}

TEST(ImageUtils, ImageSizeFromHeaderOrZero)
{
    mivutest::TempHome home;
    auto save = [&](const QString& name, const QByteArray& data) {
        QFile f(home.path() + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    };
    // Width and height differ, so swapped values would be noticed.
    QImage png(17, 9, QImage::Format_ARGB32);
    png.fill(Qt::red);
    ASSERT_TRUE(png.save(home.path() + "/a.png"));

    // The JPEG tagged with orientation 6 still reports its stored 8 by 4, not the rotated size.
    // Failures give QSize(0, 0), which differs from a default QSize of -1 by -1.
    const struct
    {
        QString path;
        QSize expected;
    } cases[] = {
        {home.path() + "/a.png", QSize(17, 9)},
        {save("b.jpg", jpegWith(exif(tiff(true, {orientation(6)})))), QSize(8, 4)},
        {save("c.png", "\x89PNG\r\n\x1a\n garbage"), QSize(0, 0)},
        {save("d.bin", "not an image at all"), QSize(0, 0)},
        {save("e.jpg", QByteArray()), QSize(0, 0)},
        {home.path() + "/missing.png", QSize(0, 0)},
        {QString(), QSize(0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageUtils::getImageSize(c.path), c.expected) << c.path.toStdString();
}
