/*
 * Recognises an image format from the first bytes of a file or buffer, ignoring the file's
 * extension. A path is reduced to a short head, which runs through a chain of signature tests
 * where the first match wins, and the resulting enum value can then be mapped to a format name. No
 * state is kept between calls.
 */
#include "PicProbe/PicProbe.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Must cover the longest test in typeOfHeader: the BMP check reads bytes 14 to 17 and so needs 18.
constexpr int kHeadSize = 32;

// The length is passed explicitly because some signatures contain zero bytes, where strlen would
// stop early.
bool startsWith(const QByteArray& head, const char* sig, int n) {
    return head.size() >= n && std::equal(sig, sig + n, head.constData());
}

// Does no bounds check: the caller must have made sure that at + 4 bytes exist.
quint32 le32(const QByteArray& b, int at) {
    const auto* p = reinterpret_cast<const uchar*>(b.constData() + at);
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 le16(const QByteArray& b, int at) {
    const auto* p = reinterpret_cast<const uchar*>(b.constData() + at);
    return quint16(p[0] | p[1] << 8);
}

} // namespace

PicProbe::ImageFileType PicProbe::typeOfHeader(const QByteArray& head) {
    if (startsWith(head, "\xFF\xD8\xFF", 3))
        return JPEG;
    if (startsWith(head, "\x89PNG\r\n\x1A\n", 8))
        return PNG;
    if (startsWith(head, "GIF87a", 6) || startsWith(head, "GIF89a", 6))
        return GIF;
    if (head.size() >= 12 && startsWith(head, "RIFF", 4) && head.mid(8, 4) == "WEBP")
        return WEBP;
    if (startsWith(head, "II*\0", 4) || startsWith(head, "MM\0*", 4))
        return TIFF;
    // BMP: "BM", then after the 14-byte file header a known info-header size.
    if (head.size() >= 18 && startsWith(head, "BM", 2)) {
        // Two letters alone would also match plain text beginning with "BM", hence this second
        // test. Bytes 28 00 00 00 at offset 14 read as 40 and are accepted.
        switch (le32(head, 14)) {
        case 12: case 40: case 52: case 56: case 64: case 108: case 124:
            return BMP;
        default:
            break;
        }
    }
    // ICO: reserved 0, type 1, at least one image.
    if (head.size() >= 6 && startsWith(head, "\0\0\1\0", 4) && le16(head, 4) > 0)
        return ICO;
    return Unknown;
}

QString PicProbe::formatName(ImageFileType type) {
    switch (type) {
    case JPEG: return QStringLiteral("jpg");
    case PNG: return QStringLiteral("png");
    case GIF: return QStringLiteral("gif");
    case BMP: return QStringLiteral("bmp");
    case WEBP: return QStringLiteral("webp");
    case TIFF: return QStringLiteral("tiff");
    case ICO: return QStringLiteral("ico");
    case Unknown: break;
    }
    return QString();
}

PicProbe::ImageFileType PicProbe::getTypeEnum(const QString& path) {
    QFile file(path);
    // Regular files only: opening a FIFO would block.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return Unknown;
    // A shorter file yields fewer bytes, which is fine since each test checks the size first.
    return typeOfHeader(file.read(kHeadSize));
}

QString PicProbe::getTypeStr(const QString& path) { return formatName(getTypeEnum(path)); }
