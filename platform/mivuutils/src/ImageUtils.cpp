#include "MivuUtils/ImageUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cstring>

namespace Mivu {
namespace Utility {

namespace {

// Enough for the markers before the EXIF segment and the segment itself (at most 64 KB).
constexpr qint64 kHeadBytes = 256 * 1024;
constexpr int kMaxSegments = 512;
constexpr quint16 kOrientationTag = 0x0112;

// Bounds-checked reads over the file head; every offset is checked before use.
class Bytes
{
public:
    explicit Bytes(const QByteArray& data) : d_(reinterpret_cast<const uchar*>(data.constData())), n_(data.size()) {}
    qint64 size() const { return n_; }
    bool has(qint64 pos, qint64 len) const { return pos >= 0 && len >= 0 && pos <= n_ - len; }
    uchar at(qint64 pos) const { return d_[pos]; }
    quint16 u16(qint64 pos, bool little) const
    {
        return little ? quint16(d_[pos] | d_[pos + 1] << 8) : quint16(d_[pos] << 8 | d_[pos + 1]);
    }
    quint32 u32(qint64 pos, bool little) const
    {
        const quint32 a = u16(pos, little), b = u16(pos + 2, little);
        return little ? (b << 16 | a) : (a << 16 | b);
    }

private:
    const uchar* d_;
    qint64 n_;
};

int normalized(quint32 v)
{
    return v >= 1 && v <= 8 ? int(v) : 0;
}

// A TIFF structure in [base, end): byte order, 42, then the first IFD's entries.
int orientationInTiff(const Bytes& b, qint64 base, qint64 end)
{
    if (!b.has(base, 8) || end - base < 8)
        return 0;
    bool little;
    if (b.at(base) == 'I' && b.at(base + 1) == 'I')
        little = true;
    else if (b.at(base) == 'M' && b.at(base + 1) == 'M')
        little = false;
    else
        return 0;
    if (b.u16(base + 2, little) != 42)
        return 0;
    const qint64 ifd = base + qint64(b.u32(base + 4, little));
    if (ifd < base + 8 || ifd + 2 > end)
        return 0;
    const int count = b.u16(ifd, little);
    for (int i = 0; i < count; ++i) {
        const qint64 entry = ifd + 2 + qint64(i) * 12;
        if (entry + 12 > end)
            break;
        if (b.u16(entry, little) != kOrientationTag)
            continue;
        const quint16 type = b.u16(entry + 2, little);
        if (b.u32(entry + 4, little) < 1)
            return 0;
        if (type == 3) // SHORT, stored in the first two bytes of the value field
            return normalized(b.u16(entry + 8, little));
        if (type == 4) // LONG
            return normalized(b.u32(entry + 8, little));
        return 0;
    }
    return 0;
}

} // namespace

int ImageUtils::exifOrientationOf(const QByteArray& head)
{
    const Bytes b(head);
    if (!b.has(0, 4))
        return 0;
    if ((b.at(0) == 'I' && b.at(1) == 'I') || (b.at(0) == 'M' && b.at(1) == 'M'))
        return orientationInTiff(b, 0, b.size());
    if (b.at(0) != 0xFF || b.at(1) != 0xD8)
        return 0;

    qint64 pos = 2;
    for (int seg = 0; seg < kMaxSegments; ++seg) {
        if (!b.has(pos, 2) || b.at(pos) != 0xFF)
            return 0;
        while (b.has(pos + 1, 1) && b.at(pos + 1) == 0xFF) // fill bytes before a marker
            ++pos;
        if (!b.has(pos, 2))
            return 0;
        const uchar marker = b.at(pos + 1);
        pos += 2;
        if (marker == 0xDA || marker == 0xD9) // image data or end: no EXIF before it
            return 0;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue; // markers without a length
        if (!b.has(pos, 2))
            return 0;
        const qint64 len = b.u16(pos, false);
        if (len < 2)
            return 0;
        const qint64 body = pos + 2;
        const qint64 end = std::min(pos + len, b.size());
        if (marker == 0xE1 && end - body >= 6 && std::memcmp(head.constData() + body, "Exif\0\0", 6) == 0)
            return orientationInTiff(b, body + 6, end);
        pos += len;
    }
    return 0;
}

int ImageUtils::getExifOrientation(const QString& path)
{
    if (path.isEmpty())
        return 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return exifOrientationOf(file.read(kHeadBytes));
}

bool ImageUtils::isOutsideDrawing(QImageReader& reader)
{
    const QString path = reader.fileName();
    if (path.startsWith(QLatin1String(":/")) || path.startsWith(QLatin1String("qrc:")))
        return false;
    if (!path.isEmpty()) {
        if (QFileInfo(path).suffix().toLower().startsWith(QLatin1String("svg")))
            return true;
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && QImageReader::imageFormat(&file).startsWith("svg");
    }
    QIODevice* device = reader.device();
    if (!device || (!device->isOpen() && !device->open(QIODevice::ReadOnly)))
        return false; // nothing to read, nothing drawn
    if (device->isSequential())
        return QImageReader::imageFormat(device).startsWith("svg");
    const qint64 at = device->pos();
    const bool drawing = device->seek(0) && QImageReader::imageFormat(device).startsWith("svg");
    device->seek(at);
    return drawing;
}

QSize ImageUtils::getImageSize(const QString& path)
{
    if (path.isEmpty())
        return QSize(0, 0);
    QImageReader reader(path);
    if (isOutsideDrawing(reader))
        return QSize(0, 0);
    const QSize size = reader.size();
    return size.isValid() && !size.isEmpty() ? size : QSize(0, 0);
}

} // namespace Utility
} // namespace Mivu
