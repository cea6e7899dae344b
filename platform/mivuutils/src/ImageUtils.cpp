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

// ---- the structures a decoder works through, walked before it decodes

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr qint64 kPiece = 64 * 1024;

using Structure = ImageUtils::Structure;

struct StructureBound
{
    const char* format;
    Structure structure;
    qint64 most;
};

// A JPEG decoder adds each marker it keeps (comments, profile pieces) to the
// end of a list it walks from its head, so that their count costs its square
// (its scans, each a pass over blocks, are counted by the decoder itself as
// it decodes: cachemodel/PictureCaps.h). A PNG
// decoder reads and checks every chunk; the walk below visits an icon's PNG
// once per entry that holds it. A GIF's frames and extensions are each walked
// whenever its size or frame count is asked for (an animation's frames are
// further held by the picture caps).
const StructureBound kStructureBounds[] = {
    {"jpeg", Structure::Markers, 1000},
    {"jpeg", Structure::MetadataBytes, ImageUtils::kMaxMetadataBytes},
    {"png", Structure::Chunks, 200000},
    {"png", Structure::MetadataBytes, ImageUtils::kMaxMetadataBytes},
    {"gif", Structure::Frames, 10000},
    {"gif", Structure::Extensions, 20000},
    {"ico", Structure::Entries, 256},
};

quint32 be32(const QByteArray& b, int at)
{
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8) |
           quint32(quint8(b[at + 3]));
}

// Reads a device forward from where it stands, a piece at a time: for walks
// that visit every byte (a JPEG's scans, a GIF's data blocks).
class Stream
{
public:
    explicit Stream(QIODevice& device) : device_(device), start_(device.pos()) {}

    // The next byte, -1 at the end.
    int next()
    {
        if (at_ == buffer_.size() && !fill())
            return -1;
        return quint8(buffer_[at_++]);
    }
    // Skips to the next 0xff, which next() then gives; false at the end.
    bool toMarkerByte()
    {
        for (;;) {
            const void* found = std::memchr(buffer_.constData() + at_, 0xff, size_t(buffer_.size() - at_));
            if (found) {
                at_ = int(static_cast<const char*>(found) - buffer_.constData());
                return true;
            }
            at_ = buffer_.size();
            if (!fill())
                return false;
        }
    }
    void skip(qint64 n)
    {
        if (n <= buffer_.size() - at_) {
            at_ += int(n);
            return;
        }
        start_ += at_ + n;
        buffer_.clear();
        at_ = 0;
        // Past the end the walk ends, as the decoder's reading does.
        ended_ = start_ >= device_.size() || !device_.seek(start_);
    }

private:
    bool fill()
    {
        if (ended_)
            return false;
        start_ += buffer_.size();
        buffer_ = device_.read(kPiece);
        at_ = 0;
        return !buffer_.isEmpty();
    }

    QIODevice& device_;
    qint64 start_; // the device's position of buffer_[0]
    QByteArray buffer_;
    int at_ = 0;
    bool ended_ = false;
};

// Counts a picture's structures against its format's bounds, stopping at the
// first bound passed.
class StructureWalk
{
public:
    // `countMetadata` false walks the user's own picture: its metadata is
    // bounded by its file's size alone, its other structures as any picture's.
    StructureWalk(QIODevice& device, bool countMetadata) : device_(device), countMetadata_(countMetadata) {}

    bool withinBounds()
    {
        const QByteArray signature = device_.read(8);
        if (signature.startsWith("\xff\xd8"))
            return jpegWithinBounds();
        if (signature.startsWith("GIF87a") || signature.startsWith("GIF89a"))
            return gifWithinBounds();
        if (isIcon(signature))
            return iconWithinBounds(quint8(signature[4]) | (quint8(signature[5]) << 8));
        return signature != QByteArray(kPngSignature, 8) || pngWithinBounds();
    }

private:
    static bool isIcon(const QByteArray& head)
    {
        return head.size() >= 6 && head[0] == 0 && head[1] == 0 && (head[2] == 1 || head[2] == 2) && head[3] == 0;
    }

    bool add(const char* format, Structure structure, qint64 n = 1)
    {
        qint64& count = counts_[int(structure)];
        count += n;
        const qint64 most = ImageUtils::structureBound(format, structure);
        return most < 0 || count <= most;
    }

    // An icon (or cursor) decodes the PNGs its entries hold: each is walked,
    // their chunks and metadata counted against one bound for the file.
    bool iconWithinBounds(int entries)
    {
        if (!add("ico", Structure::Entries, entries))
            return false;
        if (!device_.seek(6))
            return true;
        const QByteArray directory = device_.read(qint64(entries) * 16);
        for (int i = 0; i + 1 <= directory.size() / 16; ++i) {
            const int at = i * 16 + 12;
            const qint64 offset = qint64(quint8(directory[at])) | (qint64(quint8(directory[at + 1])) << 8) |
                                  (qint64(quint8(directory[at + 2])) << 16) | (qint64(quint8(directory[at + 3])) << 24);
            if (device_.seek(offset) && device_.read(8) == QByteArray(kPngSignature, 8) && !pngWithinBounds())
                return false;
        }
        return true;
    }

    // A PNG's chunks from just past its signature.
    bool pngWithinBounds()
    {
        for (;;) {
            const QByteArray head = device_.read(8);
            if (head.size() < 8)
                return true;
            if (!add("png", Structure::Chunks))
                return false;
            const quint32 length = be32(head, 0);
            const QByteArray type = head.mid(4, 4);
            if (length > 0x7fffffffu || type == "IEND")
                return true; // the decoder stops there
            const qint64 next = device_.pos() + qint64(length) + 4;
            if (type == "zTXt" || type == "iTXt" || type == "iCCP") {
                if (!countCompressed(type, length))
                    return false;
            } else if (type == "tEXt" || type == "eXIf" || type == "sPLT") {
                if (!addMetadata("png", length))
                    return false;
            }
            if (!device_.seek(next))
                return true;
        }
    }

    // A JPEG's markers from just past its start, as its decoder finds them:
    // past a marker's segment, and past a scan's coded data, it skips to the
    // next 0xff not followed by 0 (a stuffed byte), a restart or 0xff (fill).
    // Comments before the first scan are turned into text: they count as
    // metadata.
    bool jpegWithinBounds()
    {
        if (!device_.seek(2))
            return true;
        Stream stream(device_);
        bool scanned = false;
        for (;;) {
            if (!stream.toMarkerByte())
                return true;
            stream.next();
            int marker = stream.next();
            while (marker == 0xff)
                marker = stream.next();
            if (marker < 0 || marker == 0xd9 || marker == 0xd8)
                return true; // the end (a second start ends the decoder too)
            if (marker == 0 || (marker >= 0xd0 && marker <= 0xd7))
                continue; // coded data or a restart
            if (!add("jpeg", Structure::Markers))
                return false;
            if (marker == 0x01)
                continue; // without a length
            const int high = stream.next(), low = stream.next();
            if (low < 0)
                return true;
            // A length below 2 (the length field counts itself) holds
            // nothing: the decoder reads on just past the length field (an
            // application segment, a comment, a line count) or fails there,
            // so the walk reads on from there too.
            const qint64 body = qMax<qint64>(((qint64(high) << 8) | low) - 2, 0);
            if (marker == 0xda) {
                scanned = true;
            } else if (marker == 0xfe && !scanned && !addMetadata("jpeg", body + 2)) {
                return false;
            }
            stream.skip(body);
        }
    }

    // A GIF's blocks from its start: the frames and extensions, each with
    // its data sub-blocks.
    bool gifWithinBounds()
    {
        if (!device_.seek(0))
            return true;
        Stream stream(device_);
        stream.skip(10);
        const int flags = stream.next();
        stream.skip(2 + ((flags & 0x80) ? 3 * (qint64(2) << (flags & 7)) : 0));
        const auto skipSubBlocks = [&stream] {
            for (int length = stream.next(); length > 0; length = stream.next())
                stream.skip(length);
        };
        for (;;) {
            const int kind = stream.next();
            if (kind == '!') {
                if (!add("gif", Structure::Extensions))
                    return false;
                // The decoder reads a graphic control or application
                // extension's first block by its size even when that is 0
                // (which elsewhere ends the blocks), then its sub-blocks.
                const int label = stream.next();
                if (label == 0xf9 || label == 0xff) {
                    const int first = stream.next();
                    if (first < 0)
                        return true;
                    stream.skip(first);
                }
            } else if (kind == ',') {
                if (!add("gif", Structure::Frames))
                    return false;
                stream.skip(8);
                const int local = stream.next();
                stream.skip(((local & 0x80) ? 3 * (qint64(2) << (local & 7)) : 0) + 1);
            } else {
                return true; // the trailer, the end, or what the decoder does not know
            }
            skipSubBlocks();
        }
    }

    bool addMetadata(const char* format, qint64 bytes)
    {
        return !countMetadata_ || add(format, Structure::MetadataBytes, bytes);
    }

    // zTXt and iCCP: a name, its end, the method, then the compressed text.
    // iTXt: a name, its end, a flag (compressed or not), the method, a
    // language and a translated name each ended by a zero, then the text.
    bool countCompressed(const QByteArray& type, quint32 length)
    {
        const QByteArray lead = device_.peek(qMin<qint64>(length, 1024));
        int at = lead.indexOf('\0');
        if (at < 0)
            return addMetadata("png", length);
        bool compressed = true;
        if (type == "iTXt") {
            if (at + 2 >= lead.size())
                return addMetadata("png", length);
            compressed = lead[at + 1] != 0;
            const int language = lead.indexOf('\0', at + 3);
            const int translated = language < 0 ? -1 : lead.indexOf('\0', language + 1);
            if (translated < 0)
                return addMetadata("png", length);
            at = translated;
        } else {
            at += 1; // the method
        }
        if (!countMetadata_)
            return true; // nothing to inflate
        const qint64 textStart = at + 1;
        if (!addMetadata("png", textStart))
            return false;
        const qint64 textLength = qint64(length) - textStart;
        if (!compressed)
            return addMetadata("png", textLength);
        if (!device_.seek(device_.pos() + textStart))
            return addMetadata("png", textLength);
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
            return addMetadata("png", length);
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
                within = addMetadata("png", qint64(out.size()) - stream.avail_out);
                if (stream.avail_out != 0 && status == Z_OK)
                    break; // everything of this piece is out
            }
        }
        inflateEnd(&stream);
        return within;
    }

    QIODevice& device_;
    const bool countMetadata_;
    qint64 counts_[int(Structure::Entries) + 1] = {};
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

qint64 ImageUtils::structureBound(const char* format, Structure structure)
{
    for (const StructureBound& b : kStructureBounds)
        if (b.structure == structure && std::strcmp(b.format, format) == 0)
            return b.most;
    return -1;
}

bool ImageUtils::structureWithinBounds(QIODevice* device)
{
    if (!device || !device->isOpen() || device->isSequential())
        return false;
    const qint64 at = device->pos();
    const bool within = device->seek(0) && StructureWalk(*device, true).withinBounds();
    device->seek(at);
    return within;
}

namespace {
// The walk over the reader's source; a reader with no source reads nothing.
bool walkedWithinBounds(QImageReader& reader, bool countMetadata)
{
    const bool sourceless = reader.fileName().isEmpty() && !reader.device();
    return sourceless || fromStart(reader, false, [countMetadata](QIODevice& device) {
               return StructureWalk(device, countMetadata).withinBounds();
           });
}
} // namespace

bool ImageUtils::headerIsBounded(QImageReader& reader)
{
    return !isOutsideDrawing(reader) && walkedWithinBounds(reader, true);
}

bool ImageUtils::ownHeaderIsBounded(QImageReader& reader)
{
    return !isOutsideDrawing(reader) && walkedWithinBounds(reader, false);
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
