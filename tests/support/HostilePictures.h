#pragma once
// Pictures whose headers understate what their decoder allocates or reads,
// made in memory: a GIF whose logical screen is far larger than its one 1 x 1
// frame, or has a side of 0 that the decoder takes from its frames, or whose
// frames pass its screen; an icon whose 16 x 16 entry holds a large PNG; a
// 10 x 10 drawing (SVG) embedding such a GIF; a small PNG carrying many
// compressed text chunks, a small JPEG many comments; and small pictures
// holding many of what a decoder works through once each (a JPEG's scans or
// markers, a PNG's chunks, a GIF's frames or extensions, an icon's entries);
// JPEGs made by the JPEG library itself (arithmetic coding, scans of one's
// own), a PNG of 16 bits a sample made row by row, and PGM/PBM headers whose
// comment ends in a carriage return.
#include <jpeglib.h>
#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QVector>

#include <csetjmp>
#include <cstdlib>
#include <vector>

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

// A JPEG of side x side made by the JPEG library: grey (one component),
// colour (three, chroma halved both ways) or CMYK (four), of one grey value (`uniform`, it
// codes to almost nothing) or a gradient, arithmetic-coded or Huffman-coded,
// progressive by the library's own scans (`dcThenAc` false) or by two scans,
// all the DC coefficients and then all the AC ones of every block, the
// second repeated until the picture holds `scans` scans (each a pass over
// every block). Empty when the library refuses.
struct JpegShape {
    int side = 64;
    bool colour = false;
    bool cmyk = false;
    bool uniform = true;
    bool arithmetic = true;
    bool dcThenAc = true;
    int scans = 2;
};

inline QByteArray libraryJpeg(const JpegShape& shape) {
    struct Failure {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    };
    jpeg_compress_struct info;
    Failure failure;
    info.err = jpeg_std_error(&failure.pub);
    failure.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Failure*>(c->err)->jump, 1); };
    unsigned char* out = nullptr;
    unsigned long size = 0;
    static jpeg_scan_info script[2];
    std::vector<JSAMPLE> row(size_t(shape.side) * 4);
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        return QByteArray();
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(shape.side);
    info.image_height = JDIMENSION(shape.side);
    info.input_components = shape.cmyk ? 4 : shape.colour ? 3 : 1;
    info.in_color_space = shape.cmyk ? JCS_CMYK : shape.colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    info.arith_code = shape.arithmetic ? TRUE : FALSE;
    info.optimize_coding = shape.arithmetic ? FALSE : TRUE;
    if (shape.dcThenAc && !shape.colour && !shape.cmyk) {
        script[0] = jpeg_scan_info{1, {0, 0, 0, 0}, 0, 0, 0, 0};
        script[1] = jpeg_scan_info{1, {0, 0, 0, 0}, 1, 63, 0, 0};
        info.scan_info = script;
        info.num_scans = 2;
    } else {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        for (int x = 0; x < shape.side; ++x)
            for (int c = 0; c < info.input_components; ++c)
                row[size_t(x * info.input_components + c)] =
                    JSAMPLE(shape.uniform ? 128 : (x * 255 / shape.side + c * 40 + y) & 0xff);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    QByteArray plain(reinterpret_cast<const char*>(out), int(size));
    jpeg_destroy_compress(&info);
    std::free(out);
    if (!shape.dcThenAc || shape.colour || shape.cmyk || shape.scans <= 2)
        return plain;
    const QVector<QPair<int, int>> spans = jpegScans(plain);
    const QPair<int, int> ac = spans.at(1);
    const QByteArray scan = plain.mid(ac.first, ac.second - ac.first);
    QByteArray more;
    for (int i = 2; i < shape.scans; ++i)
        more += scan;
    return plain.left(ac.second) + more + plain.mid(ac.second);
}

// The arithmetic-coded progressive JPEG of one grey, 6000 x 6000 (36 MP),
// whose AC scan is repeated to 100 scans: some 1,300 bytes.
inline QByteArray arithmeticScansJpeg(int side = 6000, int scans = 100) {
    JpegShape shape;
    shape.side = side;
    shape.scans = scans;
    return libraryJpeg(shape);
}

// A PNG of w x h, RGBA of 16 bits a sample, `noisy` or all zeros, made row
// by row (never held decoded).
inline QByteArray deepPng(int w, int h, bool noisy = false) {
    QByteArray header = be32(quint32(w)) + be32(quint32(h));
    header += QByteArray("\x10\x06\x00\x00\x00", 5);
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray row(1 + w * 8, '\0');
    QByteArray compressed;
    QByteArray piece(1 << 16, Qt::Uninitialized);
    for (int y = 0; y <= h; ++y) {
        if (noisy && y < h)
            for (int i = 1; i < row.size(); ++i)
                row[i] = char((i * 7 + y * 13) & 0xff);
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = y < h ? uInt(row.size()) : 0;
        const int flush = y < h ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(piece.data());
            z.avail_out = uInt(piece.size());
            deflate(&z, flush);
            compressed += piece.left(piece.size() - int(z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", compressed) +
           pngChunk("IEND", QByteArray());
}

// A PGM (`kind` "P5") or PBM ("P4") whose header comment ends in a carriage
// return and goes on to a line saying `hiddenW` x `hiddenH`, before the line
// of 10 x 10 and that picture's pixels: a reader that ends the comment at the
// carriage return reads the hidden size, one that ends it at the line feed
// reads 10 x 10.
inline QByteArray pnmWithCrComment(const char* kind, int hiddenW, int hiddenH) {
    const bool bits = QByteArray(kind) == "P4";
    QByteArray b = QByteArray(kind) + "\n# made by hand\r" + QByteArray::number(hiddenW) + " " +
                   QByteArray::number(hiddenH) + "\n10 10\n" + (bits ? "" : "255\n");
    return b + QByteArray(bits ? 20 : 100, char(0x40));
}

} // namespace hostilepictures
