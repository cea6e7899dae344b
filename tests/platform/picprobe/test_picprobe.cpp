/*
 * Checks that image types are told from a file's leading bytes and that the resulting format names
 * suit Qt's image reader. The first test writes small hand-made headers, near misses and
 * unreadable paths, and compares both the enum and the string answer. The second saves real
 * images, strips their extension and feeds the detected name back into a reader.
 */
#include "support/TempHome.h"
#include "PicProbe/PicProbe.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
    return mivutest::writeFile(dir, name, data);
}

// The length is explicit because many headers contain zero bytes, where a QByteArray built from
// the bare pointer would stop.
QByteArray bytes(const char* s, int n) { return QByteArray(s, n); }

} // namespace

TEST(PicProbe, RecognisesEachSignatureAndNothingElse) {
    QTemporaryDir dir;
    const QByteArray pad(40, '\x11');
    // The rejected rows share a prefix with a real format: the newsletter text starts with BM like
    // a bitmap, and the WAVE file with RIFF like WebP, differing only from byte 8. A two- or
    // four-letter match is thus not enough.
    struct Case {
        const char* name;
        QByteArray head;
        PicProbe::ImageFileType type;
        const char* format;
    } cases[] = {
        {"jpeg", bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10) + pad, PicProbe::JPEG, "jpg"},
        {"png", bytes("\x89PNG\r\n\x1A\n", 8) + pad, PicProbe::PNG, "png"},
        {"gif87", QByteArray("GIF87a") + pad, PicProbe::GIF, "gif"},
        {"gif89", QByteArray("GIF89a") + pad, PicProbe::GIF, "gif"},
        {"bmp", bytes("BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00", 18) + pad, PicProbe::BMP, "bmp"},
        {"webp", bytes("RIFF\x24\x00\x00\x00WEBPVP8 ", 16) + pad, PicProbe::WEBP, "webp"},
        {"tiff little-endian", bytes("II*\x00\x08\x00\x00\x00", 8) + pad, PicProbe::TIFF, "tiff"},
        {"tiff big-endian", bytes("MM\x00*\x00\x00\x00\x08", 8) + pad, PicProbe::TIFF, "tiff"},
        {"ico", bytes("\x00\x00\x01\x00\x01\x00\x10\x10", 8) + pad, PicProbe::ICO, "ico"},
        // Near misses and junk.
        {"junk", QByteArray("hello, not an image at all"), PicProbe::Unknown, ""},
        {"empty", QByteArray(), PicProbe::Unknown, ""},
        {"cut gif", QByteArray("GIF8"), PicProbe::Unknown, ""},
        {"riff but wave", bytes("RIFF\x24\x00\x00\x00WAVEfmt ", 16), PicProbe::Unknown, ""},
        {"BM text", QByteArray("BMW owners club newsletter"), PicProbe::Unknown, ""},
        {"ico with no images", bytes("\x00\x00\x01\x00\x00\x00", 6) + pad, PicProbe::Unknown, ""},
        {"cursor", bytes("\x00\x00\x02\x00\x01\x00", 6) + pad, PicProbe::Unknown, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the file name and has no extension, so only the content can
        // give the type.
        const QString path = write(dir, QString::fromLatin1(c.name), c.head);
        EXPECT_EQ(PicProbe::getTypeEnum(path), c.type);
        EXPECT_EQ(PicProbe::getTypeStr(path), QString::fromLatin1(c.format));
    }
    EXPECT_EQ(PicProbe::getTypeEnum(dir.filePath("missing")), 7);
    EXPECT_TRUE(PicProbe::getTypeStr(dir.filePath("missing")).isEmpty());
    EXPECT_EQ(PicProbe::getTypeEnum(dir.path()), 7); // a folder is not readable as an image
    // Opening a FIFO for reading normally blocks until a writer appears. No writer ever comes
    // here, so a plain blocking open would hang the test.
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(PicProbe::getTypeEnum(fifo), 7); // answered without waiting for a writer
}

TEST(PicProbe, FormatNamesDriveTheImageReader) {
    QTemporaryDir dir;
    QImage img(5, 3, QImage::Format_RGB32);
    img.fill(Qt::red);
    // Qt's image formats come partly from plugins, so the set differs between machines and absent
    // ones are skipped.
    const QList<QByteArray> supported = QImageReader::supportedImageFormats();
    for (const char* fmt : {"png", "jpg", "gif", "bmp", "ico", "webp", "tiff"}) {
        if (!supported.contains(fmt))
            continue; // plugin not installed here
        SCOPED_TRACE(fmt);
        const QString path = dir.filePath(QStringLiteral("image.%1").arg(fmt));
        if (!img.save(path, fmt))
            continue; // read-only plugin (gif)
        // The file name says nothing; the content decides.
        const QString plain = dir.filePath(QStringLiteral("noext_%1").arg(fmt));
        ASSERT_TRUE(QFile::rename(path, plain));
        const QString hint = PicProbe::getTypeStr(plain);
        // With an empty format name QImageReader detects the type by itself, and the read below
        // could pass without the hint being tested.
        ASSERT_FALSE(hint.isEmpty());
        QImageReader reader(plain, hint.toUtf8());
        const QImage back = reader.read();
        // Only the size is compared, since JPEG is lossy and the red may change slightly. The
        // sides differ, 5 by 3, so swapped dimensions would be noticed.
        EXPECT_EQ(back.size(), img.size()) << reader.errorString().toStdString();
    }
}
