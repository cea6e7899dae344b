// The decoded size of the still formats OpenCV reads by their signatures and
// Qt's reader here does not (WebP, TIFF), read from their headers alone.
#include "cachemodel/helpers/Utils_images_p.h"

#include <QByteArray>

#include <algorithm>

namespace {

quint64 uintAt(const QByteArray& b, qint64 at, int size, bool little) {
    quint64 v = 0;
    for (int i = 0; i < size; ++i) {
        const quint64 byte = quint8(b[int(at + (little ? size - 1 - i : i))]);
        v = (v << 8) | byte;
    }
    return v;
}

bool has(const QByteArray& b, qint64 at, qint64 size) { return at >= 0 && size >= 0 && at + size <= b.size(); }

// A WebP's picture (a lossy or lossless frame) or canvas (an extended file).
mivu_images::HeaderSize webpSize(const QByteArray& b) {
    mivu_images::HeaderSize s;
    s.format = true;
    if (!has(b, 12, 18))
        return s;
    const QByteArray chunk = b.mid(12, 4);
    if (chunk == "VP8 " && quint8(b[23]) == 0x9d && quint8(b[24]) == 0x01 && quint8(b[25]) == 0x2a) {
        s.width = qint64(uintAt(b, 26, 2, true) & 0x3fff);
        s.height = qint64(uintAt(b, 28, 2, true) & 0x3fff);
    } else if (chunk == "VP8L" && quint8(b[20]) == 0x2f) {
        const quint64 bits = uintAt(b, 21, 4, true);
        s.width = qint64(bits & 0x3fff) + 1;
        s.height = qint64((bits >> 14) & 0x3fff) + 1;
    } else if (chunk == "VP8X") {
        s.width = qint64(uintAt(b, 24, 3, true)) + 1;
        s.height = qint64(uintAt(b, 27, 3, true)) + 1;
    }
    return s;
}

// A TIFF's (or BigTIFF's) first directory, the picture the decoder reads:
// its sides, and its samples and their bits, which set the bytes a pixel takes.
mivu_images::HeaderSize tiffSize(const QByteArray& b, bool little, bool big) {
    mivu_images::HeaderSize s;
    s.format = true;
    const int offsetSize = big ? 8 : 4;
    const int countSize = big ? 8 : 2;
    const int entrySize = big ? 20 : 12;
    if (!has(b, 0, big ? 16 : 8))
        return s;
    const quint64 directory = uintAt(b, big ? 8 : 4, offsetSize, little);
    if (directory > quint64(b.size()) || !has(b, qint64(directory), countSize))
        return s;
    const quint64 entries = uintAt(b, qint64(directory), countSize, little);
    const qint64 first = qint64(directory) + countSize;
    if (entries > quint64(b.size()) || !has(b, first, qint64(entries) * entrySize))
        return s;
    quint64 samples = 1;
    quint64 bits = 1;
    for (quint64 i = 0; i < entries; ++i) {
        const qint64 at = first + qint64(i) * entrySize;
        const quint64 tag = uintAt(b, at, 2, little);
        const quint64 type = uintAt(b, at + 2, 2, little);
        const quint64 count = uintAt(b, at + 4, big ? 8 : 4, little);
        const qint64 value = at + (big ? 12 : 8);
        // SHORT, LONG or LONG8; an array that does not fit the entry is at an offset.
        const int size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (size == 0 || count == 0)
            continue;
        qint64 from = value;
        if (count * quint64(size) > quint64(offsetSize)) {
            const quint64 offset = uintAt(b, value, offsetSize, little);
            if (offset > quint64(b.size()) || !has(b, qint64(offset), size))
                continue;
            from = qint64(offset);
        }
        const quint64 number = uintAt(b, from, size, little);
        if (tag == 256)
            s.width = qint64(std::min<quint64>(number, quint64(1) << 40));
        else if (tag == 257)
            s.height = qint64(std::min<quint64>(number, quint64(1) << 40));
        else if (tag == 258)
            bits = number;
        else if (tag == 277)
            samples = number;
    }
    // At least four channels of at least a byte: the decoder's own buffers
    // hold four bytes a pixel for the narrower kinds.
    const quint64 bytesPerSample = std::max<quint64>(1, (std::min<quint64>(bits, 64) + 7) / 8);
    s.bytesPerPixel = int(std::max<quint64>(4, std::min<quint64>(samples, 64)) * bytesPerSample);
    return s;
}

} // namespace

namespace mivu_images {

HeaderSize webpOrTiffSize(const QByteArray& data) {
    if (data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
        return webpSize(data);
    if (data.startsWith(QByteArray("II*\0", 4)) || data.startsWith(QByteArray("MM\0*", 4)))
        return tiffSize(data, data[0] == 'I', false);
    if (data.startsWith(QByteArray("II+\0", 4)) || data.startsWith(QByteArray("MM\0+", 4)))
        return tiffSize(data, data[0] == 'I', true);
    return HeaderSize();
}

} // namespace mivu_images
