#include "MivuUtils/ImageUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <zlib.h>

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

// ---- metadata a PNG carries

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr qint64 kPiece = 64 * 1024;

quint32 be32(const QByteArray& b, int at)
{
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8) |
           quint32(quint8(b[at + 3]));
}

// Counts a PNG's metadata against the bound: every byte of the chunks kept as
// they are, and what the compressed ones inflate to, inflated only until the
// bound is passed.
class MetadataCount
{
public:
    explicit MetadataCount(QIODevice& device) : device_(device) {}

    bool withinBound()
    {
        const QByteArray signature = device_.read(8);
        if (signature.startsWith("\xff\xd8"))
            return jpegWithinBound();
        if (isIcon(signature))
            return iconWithinBound(quint8(signature[4]) | (quint8(signature[5]) << 8));
        return signature != QByteArray(kPngSignature, 8) || pngWithinBound();
    }

private:
    static bool isIcon(const QByteArray& head)
    {
        return head.size() >= 6 && head[0] == 0 && head[1] == 0 && (head[2] == 1 || head[2] == 2) && head[3] == 0;
    }

    // An icon (or cursor) decodes the PNGs its entries hold: each is counted,
    // against one bound for the file.
    bool iconWithinBound(int entries)
    {
        if (!device_.seek(6))
            return true;
        const QByteArray directory = device_.read(qint64(entries) * 16);
        for (int i = 0; i + 1 <= directory.size() / 16; ++i) {
            const int at = i * 16 + 12;
            const qint64 offset = qint64(quint8(directory[at])) | (qint64(quint8(directory[at + 1])) << 8) |
                                  (qint64(quint8(directory[at + 2])) << 16) | (qint64(quint8(directory[at + 3])) << 24);
            if (device_.seek(offset) && device_.read(8) == QByteArray(kPngSignature, 8) && !pngWithinBound())
                return false;
        }
        return true;
    }

    // A PNG's chunks from just past its signature.
    bool pngWithinBound()
    {
        for (;;) {
            // Every chunk is visited once per entry that holds it: their
            // count is bounded too (a PNG holds a few thousand at most).
            if (++chunks_ > kMaxChunks)
                return false;
            const QByteArray head = device_.read(8);
            if (head.size() < 8)
                return true;
            const quint32 length = be32(head, 0);
            const QByteArray type = head.mid(4, 4);
            if (length > 0x7fffffffu || type == "IEND")
                return true; // the decoder stops there
            const qint64 next = device_.pos() + qint64(length) + 4;
            if (type == "zTXt" || type == "iTXt" || type == "iCCP") {
                if (!countCompressed(type, length))
                    return false;
            } else if (type == "tEXt" || type == "eXIf" || type == "sPLT") {
                if (!add(length))
                    return false;
            }
            if (!device_.seek(next))
                return true;
        }
    }

    // A JPEG's comments before its first scan, which the decoder turns into
    // text (its other markers are kept as bytes, at the cost of a copy).
    bool jpegWithinBound()
    {
        if (!device_.seek(2))
            return true;
        for (int markers = 0; markers < 65536; ++markers) {
            QByteArray head = device_.read(2);
            while (head.size() == 2 && quint8(head[0]) == 0xff && quint8(head[1]) == 0xff)
                head = head.mid(1) + device_.read(1); // fill bytes before a marker
            if (head.size() < 2 || quint8(head[0]) != 0xff)
                return true;
            const quint8 marker = quint8(head[1]);
            if (marker == 0xda || marker == 0xd9)
                return true; // the first scan or the end
            if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01)
                continue; // markers without a length
            const QByteArray length = device_.read(2);
            if (length.size() < 2)
                return true;
            const qint64 size = (qint64(quint8(length[0])) << 8) | quint8(length[1]);
            if (marker == 0xfe && !add(size))
                return false;
            if (size < 2 || !device_.seek(device_.pos() + size - 2))
                return true;
        }
        return false; // more markers than any picture has
    }

    bool add(qint64 bytes)
    {
        total_ += bytes;
        return total_ <= ImageUtils::kMaxMetadataBytes;
    }

    // zTXt and iCCP: a name, its end, the method, then the compressed text.
    // iTXt: a name, its end, a flag (compressed or not), the method, a
    // language and a translated name each ended by a zero, then the text.
    bool countCompressed(const QByteArray& type, quint32 length)
    {
        const QByteArray lead = device_.peek(qMin<qint64>(length, 1024));
        int at = lead.indexOf('\0');
        if (at < 0)
            return add(length);
        bool compressed = true;
        if (type == "iTXt") {
            if (at + 2 >= lead.size())
                return add(length);
            compressed = lead[at + 1] != 0;
            const int language = lead.indexOf('\0', at + 3);
            const int translated = language < 0 ? -1 : lead.indexOf('\0', language + 1);
            if (translated < 0)
                return add(length);
            at = translated;
        } else {
            at += 1; // the method
        }
        const qint64 textStart = at + 1;
        if (!add(textStart))
            return false;
        const qint64 textLength = qint64(length) - textStart;
        if (!compressed)
            return add(textLength);
        if (!device_.seek(device_.pos() + textStart))
            return add(textLength);
        return inflateCounted(textLength);
    }

    // Inflates `length` bytes of the device, counting what comes out; stops
    // once the bound is passed, at the stream's end or at a fault (where the
    // decoder stops too).
    bool inflateCounted(qint64 length)
    {
        z_stream stream;
        std::memset(&stream, 0, sizeof stream);
        if (inflateInit(&stream) != Z_OK)
            return add(length);
        QByteArray out(int(kPiece), Qt::Uninitialized);
        bool within = true;
        int status = Z_OK;
        while (within && status == Z_OK && length > 0) {
            const QByteArray in = device_.read(qMin(length, kPiece));
            if (in.isEmpty())
                break;
            length -= in.size();
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
            stream.avail_in = uInt(in.size());
            while (within && status == Z_OK && stream.avail_in > 0) {
                stream.next_out = reinterpret_cast<Bytef*>(out.data());
                stream.avail_out = uInt(out.size());
                status = inflate(&stream, Z_NO_FLUSH);
                if (status == Z_BUF_ERROR)
                    status = Z_OK; // no progress possible with this input: the next piece
                within = add(qint64(out.size()) - stream.avail_out);
                if (stream.avail_out != 0 && status == Z_OK)
                    break; // everything of this piece is out
            }
        }
        inflateEnd(&stream);
        return within;
    }

    static constexpr int kMaxChunks = 200000;

    QIODevice& device_;
    qint64 total_ = 0;
    int chunks_ = 0;
};

// Runs `read` on the reader's source from its start: its own file, or its
// device when that can seek (put back where it was afterwards); `otherwise`
// when there is no such source.
template <typename Read> bool fromStart(QImageReader& reader, bool otherwise, Read read)
{
    if (!reader.fileName().isEmpty()) {
        QFile file(reader.fileName());
        return file.open(QIODevice::ReadOnly) ? read(file) : otherwise;
    }
    QIODevice* device = reader.device();
    if (!device || !device->isOpen() || device->isSequential())
        return otherwise;
    const qint64 at = device->pos();
    const bool outcome = device->seek(0) ? read(*device) : otherwise;
    device->seek(at);
    return outcome;
}

} // namespace

bool ImageUtils::metadataWithinBound(QIODevice* device)
{
    if (!device || !device->isOpen() || device->isSequential())
        return false;
    const qint64 at = device->pos();
    const bool within = device->seek(0) && MetadataCount(*device).withinBound();
    device->seek(at);
    return within;
}

bool ImageUtils::headerIsBounded(QImageReader& reader)
{
    if (isOutsideDrawing(reader))
        return false;
    // A reader with no source reads nothing.
    const bool sourceless = reader.fileName().isEmpty() && !reader.device();
    return sourceless ||
           fromStart(reader, false, [](QIODevice& device) { return MetadataCount(device).withinBound(); });
}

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
    if (!headerIsBounded(reader))
        return QSize(0, 0);
    const QSize size = reader.size();
    return size.isValid() && !size.isEmpty() ? size : QSize(0, 0);
}

} // namespace Utility
} // namespace Mivu
