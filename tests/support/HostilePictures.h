#pragma once
// Pictures whose headers understate what their decoder allocates or reads,
// made in memory: a GIF whose logical screen is far larger than its one 1 x 1
// frame, or has a side of 0 that the decoder takes from its frames, or whose
// frames pass its screen; an icon whose 16 x 16 entry holds a large PNG; a
// 10 x 10 drawing (SVG) embedding such a GIF; a small PNG carrying many
// compressed text chunks, a small JPEG many comments.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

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

} // namespace hostilepictures
