/*
 * Scrambles or unscrambles a clip on disk and measures the playing time of a clear one.
 * scrambleFile streams the clip through xorBlock into the marker file, then renames that over the
 * clip. The same pass serves both directions. clipDurationMs reads the frames as they stand, so a
 * scrambled clip must be unscrambled first.
 */
#include "core/files/media/VoiceClip.h"

#include <QFile>
#include <cstdio>
#include <cstring>

#include "MivuUtils/AESUtils.h"
#include "mvutils/Steps.h"

namespace voiceclip {

int xorBlock(const char* block, int n, const char* key, int keyLength, char* out) {
    if (n <= 0)
        return 0;
    if (keyLength <= 0) {
        if (out != block)
            std::memmove(out, block, size_t(n));
        return n;
    }
    for (int i = 0, k = 0; i < n; ++i) {
        out[i] = char(block[i] ^ key[k]);
        if (++k == keyLength)
            k = 0;
    }
    return n;
}

QByteArray clipKey(const QString& storedKey, const QString& keyText) {
    // Going through c_str() is what ends the key at its first NUL.
    QByteArray key = Mivu::Utility::AESUtils::decryptData(keyText, storedKey).toStdString().c_str();
    if (key.size() > kMaxKeyBytes)
        key.truncate(kMaxKeyBytes);
    return key;
}

QString markerPath(const QString& clipPath) { return clipPath + QStringLiteral(".mivu"); }

bool scrambleStream(QIODevice& in, QIODevice& out, const QByteArray& key) {
    char block[kBlockBytes];
    for (;;) {
        // The key restarts with each read: with a 7-byte key, byte 500 meets key[0], not key[3].
        // Undoing needs the same read boundaries.
        const qint64 n = in.read(block, kBlockBytes);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        xorBlock(block, int(n), key.constData(), key.size(), block);
        if (out.write(block, n) != n)
            return false;
    }
}

bool scrambleFile(const QString& clipPath, const QByteArray& key) {
    QFile clip(clipPath);
    if (!clip.open(QIODevice::ReadOnly))
        return false;
    const QString marker = markerPath(clipPath);
    QFile out(marker);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The flush brings out a failed buffered write while the old clip is still in place.
    const bool written = scrambleStream(clip, out, key) && out.flush();
    out.close();
    clip.close();
    mivu::steps::pass("clip scrambled");
    // One rename replaces the clip: at no moment is there neither a clip nor
    // its marker, and a failed write leaves the clear clip as it was.
    if (!written || ::rename(QFile::encodeName(marker).constData(), QFile::encodeName(clipPath).constData()) != 0) {
        QFile::remove(marker);
        return false;
    }
    return true;
}

int amrPayloadBytes(unsigned char header) {
    static constexpr int kSizes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
    // Bits 3 to 6 pick the size: 0x3C gives index 7, so 31 bytes follow the header.
    return kSizes[(header >> 3) & 0x0F];
}

int clipDurationMs(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    if (f.read(kAmrHeaderBytes) != QByteArray(kAmrHeader, kAmrHeaderBytes))
        return -1;
    qint64 frames = 0;
    char header = 0;
    char payload[32];
    while (f.getChar(&header)) {
        const int n = amrPayloadBytes(static_cast<unsigned char>(header));
        // A frame cut off by the end of the file is not counted; one without payload still adds
        // its 20 ms.
        if (n > 0 && f.read(payload, n) != n)
            break;
        ++frames;
    }
    return int(frames * kFrameMs);
}

} // namespace voiceclip
