#pragma once
// A tiny GIF writer for fixtures (Qt reads GIF but cannot write it). Frames
// use a 4-colour palette; the LZW stream sends a clear code every two pixels,
// so every code stays 3 bits wide and no compression is needed.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace giftest {

// Palette: 0 black, 1 red, 2 green, 3 blue.
struct GifSpec {
    int width = 8;
    int height = 8;
    int frames = 2;
    int delayCs = 5;          // frame delay in hundredths of a second
    int screenWidth = -1;     // logical screen; -1: the frame size
    int screenHeight = -1;
};

inline void put16(QByteArray& out, int v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

inline QByteArray lzwPixels(int count, int colour) {
    QByteArray data;
    quint32 acc = 0;
    int bits = 0;
    auto code = [&](int c) {
        acc |= quint32(c) << bits;
        bits += 3;
        while (bits >= 8) {
            data.append(char(acc & 0xff));
            acc >>= 8;
            bits -= 8;
        }
    };
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            code(4); // clear
        code(colour);
    }
    code(5); // end of information
    if (bits > 0)
        data.append(char(acc & 0xff));
    return data;
}

inline QByteArray makeGif(const GifSpec& s) {
    QByteArray out("GIF89a");
    put16(out, s.screenWidth < 0 ? s.width : s.screenWidth);
    put16(out, s.screenHeight < 0 ? s.height : s.screenHeight);
    out.append(char(0x81)); // global palette of 4 colours
    out.append('\0');
    out.append('\0');
    const unsigned char palette[] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    out.append(reinterpret_cast<const char*>(palette), sizeof palette);
    for (int f = 0; f < s.frames; ++f) {
        out.append("\x21\xf9\x04\x00", 4); // graphic control: delay
        put16(out, s.delayCs);
        out.append("\x00\x00", 2);
        out.append(',');
        put16(out, 0);
        put16(out, 0);
        put16(out, s.width);
        put16(out, s.height);
        out.append('\0');
        out.append(char(2)); // LZW minimum code size
        const QByteArray lzw = lzwPixels(s.width * s.height, 1 + f % 3);
        for (int at = 0; at < lzw.size(); at += 255) {
            const QByteArray block = lzw.mid(at, 255);
            out.append(char(block.size()));
            out.append(block);
        }
        out.append('\0');
    }
    out.append(';');
    return out;
}

inline bool writeGif(const QString& path, const GifSpec& spec) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(makeGif(spec)) >= 0;
}

} // namespace giftest
