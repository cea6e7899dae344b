#pragma once
// The caps a picture from outside must meet before anything decodes it, read
// from its header: the one check of every decoder of such pictures (the
// model's image helpers and load jobs, the engine's image cache).
#include <QtGlobal>

#include "cachemodel/cachemodel_export.h"

class QByteArray;
class QImageReader;
class QSize;
class QString;

namespace PictureCaps {

// A still picture: at most 16384 px a side and "download/max_megapixels"
// million pixels (40 by default). An animation (GIF): its screen at most
// 4096 px a side, at most 1000 frames and 10^9 pixels over all frames.
constexpr int kMaxStillSide = 16384;
constexpr int kMaxAnimationSide = 4096;
constexpr int kMaxAnimationFrames = 1000;
constexpr qint64 kMaxAnimationPixels = 1000000000;
MIVU_CACHEMODEL_EXPORT qint64 maxPixels();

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
// The still checks, then the animation's caps on what its decoder allocates
// for every frame (a GIF's canvas, as above) and its frame count (the
// reader's, or the frames found in the file when more).
MIVU_CACHEMODEL_EXPORT bool animationWithinCaps(QImageReader& reader);

} // namespace PictureCaps
