#pragma once
// Pictures whose headers understate what their decoder allocates, made in
// memory: a GIF whose logical screen is far larger than its one 1 x 1 frame,
// an icon whose 16 x 16 entry holds a large PNG, and a 10 x 10 drawing (SVG)
// embedding such a GIF.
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

// A GIF with a logical screen of w x h and one 1 x 1 frame.
inline QByteArray gif(int w, int h) {
    QByteArray b("GIF89a");
    b += le16(w) + le16(h) + QByteArray("\x80\x00\x00\x00\x00\x00\xff\xff\xff", 9);
    b += ',' + le16(0) + le16(0) + le16(1) + le16(1) + QByteArray(1, '\0');
    return b + QByteArray("\x02\x02\x44\x01\x00", 5) + ';';
}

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
