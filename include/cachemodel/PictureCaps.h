#pragma once
// The caps a picture from outside must meet before anything decodes it, read
// from its header: the one check of every decoder of such pictures (the
// model's image helpers and load jobs, the engine's image cache).
#include <QtGlobal>

#include <functional>

#include "cachemodel/cachemodel_export.h"

class QByteArray;
class QImage;
class QImageReader;
class QSize;
class QString;

namespace PictureCaps {

// A still picture: at most 16384 px a side, "download/max_megapixels"
// million pixels (40 by default) and 4 bytes a pixel of that decoded (the
// size the reader decodes to: a PNG of 16 bits a sample takes 8 bytes a
// pixel). An animation (GIF): its screen at most 4096 px a side, at most 1000
// frames and 4 * 10^8 bytes decoded over all frames (4 bytes a pixel of its
// canvas for each).
constexpr int kMaxStillSide = 16384;
constexpr int kMaxBytesPerPixel = 4;
constexpr int kMaxAnimationSide = 4096;
constexpr int kMaxAnimationFrames = 1000;
constexpr qint64 kMaxAnimationBytes = 400000000;
MIVU_CACHEMODEL_EXPORT qint64 maxPixels();

// What a JPEG's decoder may do, counted by the decoder itself as it reads the
// scans in, whatever their coding (an arithmetic-coded scan of a few bytes
// makes it work through every block as a Huffman one of megabytes does): the
// blocks it decodes, summed over its scans, at most 12 passes over the
// picture's blocks (an ordinary progressive picture takes about 5 or 6, one
// decoded in one scan 1). Past that the decode stops and the picture is
// refused; what the decoder keeps beside the picture is held to the
// picture's own bound in bytes.
constexpr int kMaxJpegPasses = 12;
// What the last JPEG decode on the calling thread counted: the scans it read
// in, the passes over the picture's blocks, and whether it was refused by
// that bound (or the bytes) or stopped by its caller.
struct JpegCount {
    int scans = 0;
    double passes = 0;
    bool refused = false;
    bool stopped = false;
};
MIVU_CACHEMODEL_EXPORT JpegCount lastJpegCount();

// Decodes the reader's picture, its caps met: a JPEG by the bounded decoder
// above (at the reader's scaled size, when one is set), any other format by
// the reader. Null when it cannot be read or is refused.
MIVU_CACHEMODEL_EXPORT QImage read(QImageReader& reader);
// The still caps on the reader, then read(): null past them.
MIVU_CACHEMODEL_EXPORT QImage readStill(QImageReader& reader);
// For the photo send and the conversion: `data` checked (rasterDataWithinCaps,
// or ownRasterDataWithinCaps when `own`) and decoded by the same reader, so
// that the size checked is the one decoded; `stop` ends a JPEG's decode
// between two of its steps. The user's own WebP or TIFF is read by no reader
// here: null, with `otherDecoder` set when its header is within the own caps.
MIVU_CACHEMODEL_EXPORT QImage decodeRaster(const QByteArray& data, bool own, const std::function<bool()>& stop,
                                           bool* otherDecoder);

// True when a still picture of this size may be decoded; an invalid size (a
// header that gives none) passes, and the decoder then fails on its own.
MIVU_CACHEMODEL_EXPORT bool stillWithinCaps(const QSize& size);
// The same for the picture a reader, a file or bytes hold, read from the
// headers the decoder follows: the size it allocates (a GIF's canvas: its
// logical screen, a side of 0 taken from the frames as the decoder takes it,
// and no smaller than any frame's extent; an icon's embedded PNG), whatever
// the reader reports. A drawing (SVG) is refused, as the pictures it embeds
// are decoded at sizes its header does not give (the application's own
// resources excepted, Mivu::Utility::ImageUtils::isOutsideDrawing); so is a
// picture holding more of what its decoder works through once each than its
// format's bound (text and metadata, a JPEG's scans and markers, a PNG's
// chunks, a GIF's frames and extensions, an icon's entries:
// ImageUtils::structureBound), and a reader whose source cannot be read
// again from its start. Nothing is asked of the reader before that.
MIVU_CACHEMODEL_EXPORT bool stillWithinCaps(QImageReader& reader);
MIVU_CACHEMODEL_EXPORT bool stillFileWithinCaps(const QString& path);
MIVU_CACHEMODEL_EXPORT bool stillDataWithinCaps(const QByteArray& data);
// For a decoder that reads formats by their signatures (OpenCV's): true only
// for a format both it and the check read, whose header gave a size within
// the caps (BMP, JPEG, PNG, PBM, PGM, PPM).
MIVU_CACHEMODEL_EXPORT bool rasterDataWithinCaps(const QByteArray& data);
// For the user's own picture (a photo sent or converted from a file of
// theirs, not one from outside), which keeps what the photo send decodes: any
// format OpenCV reads whose header gives its size before decoding (the ones
// above, WebP and TIFF), whatever metadata it carries, up to OpenCV's own side
// limit and 2^28 pixels, at most a gigabyte decoded (a TIFF's samples and
// their bits count).
constexpr int kMaxOwnSide = 1 << 20;
constexpr qint64 kMaxOwnPixels = qint64(1) << 28;
MIVU_CACHEMODEL_EXPORT bool ownRasterDataWithinCaps(const QByteArray& data);
// An animation's screen (or frame) size and frame count.
MIVU_CACHEMODEL_EXPORT bool animationWithinCaps(const QSize& screen, int frames);
// Counts the bytes an animation's frames decode to as they are read, against
// kMaxAnimationBytes: take() is false once a frame passes it, and the
// caller stops reading (a null frame counts nothing).
class MIVU_CACHEMODEL_EXPORT AnimationBudget {
public:
    bool take(const QImage& frame);

private:
    qint64 bytes_ = 0;
};
// The still checks, then the animation's caps on what its decoder allocates
// for every frame (a GIF's canvas, as above) and its frame count (the
// reader's, or the frames found in the file when more).
MIVU_CACHEMODEL_EXPORT bool animationWithinCaps(QImageReader& reader);

} // namespace PictureCaps
