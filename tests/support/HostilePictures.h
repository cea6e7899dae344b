#pragma once
// Pictures whose headers understate what their decoder allocates or reads,
// made in memory: a GIF whose logical screen is far larger than its one 1 x 1
// frame, or has a side of 0 that the decoder takes from its frames, or whose
// frames pass its screen; an icon whose 16 x 16 entry holds a large PNG; a
// 10 x 10 drawing (SVG) embedding such a GIF; a small PNG carrying many
// compressed text chunks, a small JPEG many comments; and small pictures
// holding many of what a decoder works through once each (a JPEG's scans or
// markers, a PNG's chunks, a GIF's frames or extensions, an icon's entries).
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QVector>

namespace hostilepictures {

inline QByteArray le16(int v) {
    QByteArray b(2, 0);
    b[0] = char(v & 0xff);
    b[1] = char((v >> 8) & 0xff);
    return b;
}
inline QByteArray le32(int v) { return le16(v & 0xffff) + le16((v >> 16) & 0xffff); }

inline QByteArray be32(quint32 v) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (24 - 8 * i)) & 0xff);
    return b;
}

// A GIF with a logical screen of w x h and `frames` frames of frameW x frameH
// at (left, top), each holding a few pixels only.
inline QByteArray gif(int w, int h, int frameW, int frameH, int frames = 1, int left = 0, int top = 0) {
    QByteArray b("GIF89a");
    b += le16(w) + le16(h) + QByteArray("\x80\x00\x00\x00\x00\x00\xff\xff\xff", 9);
    for (int i = 0; i < frames; ++i) {
        b += ',' + le16(left) + le16(top) + le16(frameW) + le16(frameH) + QByteArray(1, '\0');
        b += QByteArray("\x02\x02\x44\x01\x00", 5);
    }
    return b + ';';
}

// A GIF with a logical screen of w x h and one 1 x 1 frame.
inline QByteArray gif(int w, int h) { return gif(w, h, 1, 1); }

// A black-and-white PNG of w x h (it compresses to almost nothing).
inline QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_Mono);
    image.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
}

// A 1 x 1 PNG carrying `chunks` compressed text chunks of `type` (zTXt or
// iTXt), each inflating to `inflated` bytes, before its pixels or after them.
inline QByteArray pngWithText(const QByteArray& type, int chunks, int inflated, bool afterPixels) {
    const QByteArray plain = png(1, 1);
    const QByteArray compressed = qCompress(QByteArray(inflated, ' '), 9).mid(4); // the zlib stream alone
    const QByteArray data = type == "iTXt" ? QByteArray("Comment\0\1\0\0\0", 12) + compressed
                                           : QByteArray("Comment\0\0", 9) + compressed;
    QByteArray text;
    for (int i = 0; i < chunks; ++i)
        text += pngChunk(type, data);
    // After the signature and the header chunk, or before the closing chunk.
    const int at = afterPixels ? plain.size() - 12 : 8 + 25;
    return plain.left(at) + text + plain.mid(at);
}

// A 1 x 1 JPEG carrying `comments` comments of 64 KiB before its pixels.
inline QByteArray jpegWithComments(int comments) {
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray plain;
    QBuffer buffer(&plain);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    QByteArray text;
    for (int i = 0; i < comments; ++i)
        text += QByteArray("\xff\xfe\xff\xff", 4) + QByteArray(65533, 'c');
    return plain.left(2) + text + plain.mid(2);
}

// An icon whose one directory entry says 16 x 16 and holds `inner`.
inline QByteArray icon(const QByteArray& inner) {
    return le16(0) + le16(1) + le16(1) + QByteArray("\x10\x10\x00\x00", 4) + le16(1) + le16(32) + le32(inner.size()) +
           le32(22) + inner;
}

// A 10 x 10 drawing embedding the GIF `picture`, padded to `padTo` bytes
// inside a comment.
inline QByteArray drawing(const QByteArray& picture, int padTo = 0) {
    const QByteArray head = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                            "width=\"10\" height=\"10\"><image width=\"10\" height=\"10\" "
                            "xlink:href=\"data:image/gif;base64," +
                            picture.toBase64() + "\"/><!--";
    const QByteArray tail = "--></svg>";
    return head + QByteArray(qMax(0, padTo - head.size() - tail.size()), 'x') + tail;
}

// A progressive JPEG of w x h (about ten scans).
inline QByteArray progressiveJpeg(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    return bytes;
}

// Where each scan of a JPEG lies: its start-of-scan marker up to the next
// marker (stuffed bytes and restarts inside its data skipped).
inline QVector<QPair<int, int>> jpegScans(const QByteArray& jpeg) {
    QVector<QPair<int, int>> scans;
    const auto* d = reinterpret_cast<const uchar*>(jpeg.constData());
    const int n = jpeg.size();
    int at = 2;
    while (at + 4 <= n && d[at] == 0xff && d[at + 1] != 0xd9) {
        const int segmentEnd = at + 2 + ((d[at + 2] << 8) | d[at + 3]);
        if (d[at + 1] != 0xda) {
            at = segmentEnd;
            continue;
        }
        int end = segmentEnd;
        while (end + 1 < n &&
               !(d[end] == 0xff && d[end + 1] != 0 && (d[end + 1] < 0xd0 || d[end + 1] > 0xd7)))
            ++end;
        scans.append({at, end});
        at = end;
    }
    return scans;
}

// A small progressive JPEG whose second scan (one that ends with a run of
// empty blocks) is repeated until it holds `scans` scans: the decoder passes
// over every block once more for each. `beforeRepeats` goes just before the
// repeated scans.
inline QByteArray jpegWithScans(int scans, const QByteArray& beforeRepeats = QByteArray()) {
    const QByteArray plain = progressiveJpeg(32, 32);
    const QVector<QPair<int, int>> spans = jpegScans(plain);
    const QPair<int, int> second = spans.at(1);
    const QByteArray scan = plain.mid(second.first, second.second - second.first);
    QByteArray out = plain.left(second.second) + beforeRepeats;
    for (int i = spans.size(); i < scans; ++i)
        out += scan;
    return out + plain.mid(second.second);
}

// `jpeg` with `segment` just after its start marker.
inline QByteArray afterJpegStart(const QByteArray& jpeg, const QByteArray& segment) {
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// A GIF of `frames` 1 x 1 frames with the extension `extension` (its
// introducer, label and blocks) before the first.
inline QByteArray gifAfterExtension(int frames, const QByteArray& extension) {
    const QByteArray plain = gif(1, 1, 1, 1, frames);
    const int firstFrame = 13 + 6;
    return plain.left(firstFrame) + extension + plain.mid(firstFrame);
}

// A small progressive JPEG carrying `comments` one-byte comments before its
// first marker.
inline QByteArray jpegWithManyComments(int comments) {
    const QByteArray plain = progressiveJpeg(32, 32);
    QByteArray text;
    for (int i = 0; i < comments; ++i)
        text += QByteArray("\xff\xfe\x00\x03x", 5);
    return plain.left(2) + text + plain.mid(2);
}

// A 1 x 1 PNG carrying `chunks` empty chunks of a kind no decoder knows.
inline QByteArray pngWithChunks(int chunks) {
    const QByteArray plain = png(1, 1);
    const QByteArray empty = pngChunk("prVt", QByteArray());
    QByteArray more;
    for (int i = 0; i < chunks; ++i)
        more += empty;
    return plain.left(8 + 25) + more + plain.mid(8 + 25);
}

// A 1 x 1 GIF carrying `extensions` empty comment extensions before its one
// frame.
inline QByteArray gifWithExtensions(int extensions) {
    const QByteArray plain = gif(1, 1);
    QByteArray more;
    for (int i = 0; i < extensions; ++i)
        more += QByteArray("\x21\xfe\x00", 3);
    const int firstFrame = 13 + 6;
    return plain.left(firstFrame) + more + plain.mid(firstFrame);
}

// An icon whose `entries` directory entries (16 x 16) all hold one 16 x 16 PNG.
inline QByteArray iconWithEntries(int entries) {
    const QByteArray inner = png(16, 16);
    QByteArray out = le16(0) + le16(1) + le16(entries);
    for (int i = 0; i < entries; ++i)
        out += QByteArray("\x10\x10\x00\x00", 4) + le16(1) + le16(32) + le32(inner.size()) +
               le32(6 + 16 * entries);
    return out + inner;
}

} // namespace hostilepictures
