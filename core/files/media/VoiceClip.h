#pragma once
// Received voice clips on disk: AMR-NB files kept scrambled with the clip key
// (the database key set at sign-in), a byte-wise XOR with the key repeated
// from the start of every 500-byte block. This is an obfuscation that keeps a
// clip from being played by just opening the file, not encryption: the key is
// short, repeats and is known to every part of the engine. Scrambling twice
// gives the clear clip back. While a clip is being rewritten a marker file
// "<clip>.mivu" exists beside it.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QIODevice;

namespace voiceclip {

constexpr int kBlockBytes = 500;
// The key is used as a C string in a 512-byte buffer: at most 511 bytes.
constexpr int kMaxKeyBytes = 511;
constexpr char kAmrHeader[] = "#!AMR\n";
constexpr int kAmrHeaderBytes = 6;
constexpr int kFrameMs = 20;
constexpr int kFrameSamples = 160;
constexpr int kSampleRate = 8000;

// out[i] = block[i] ^ key[i % keyLength] for i < n; `out` may be `block`.
// Returns n. A key of length 0 copies the block unchanged.
int xorBlock(const char* block, int n, const char* key, int keyLength, char* out);

// The clip key: the stored database key opened under the per-run key text,
// as 8-bit bytes, cut at the first NUL and at 511 bytes. Empty when it does
// not open.
QByteArray clipKey(const QString& storedKey, const QString& keyText);

// The marker file of a clip.
QString markerPath(const QString& clipPath);

// Scrambles (or unscrambles) `in` into `out`, block by block from the start
// of `in`. False when a read or write fails.
bool scrambleStream(QIODevice& in, QIODevice& out, const QByteArray& key);

// Rewrites the clip in place through its marker file, replaced over the clip
// by one rename. With an empty key the clip stays clear (the caller logs).
// False when the clip or the marker cannot be opened, or the rename fails.
bool scrambleFile(const QString& clipPath, const QByteArray& key);

// Payload bytes of an AMR-NB frame by its header byte.
int amrPayloadBytes(unsigned char header);

// Duration in ms of a clear AMR-NB clip (whole frames x 20), -1 when the file
// does not open or lacks the header.
int clipDurationMs(const QString& path);

} // namespace voiceclip
