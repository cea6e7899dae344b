#pragma once

#include <QSize>
#include <QString>

class QIODevice;
class QImageReader;

namespace Mivu {
namespace Utility {

class ImageUtils
{
public:
    // The EXIF orientation (1..8) of a JPEG or TIFF file; 0 when the file has none,
    // cannot be read, or holds a value outside 1..8 (all meaning "no correction").
    static int getExifOrientation(const QString& path);
    // The same, read from file content already in memory.
    static int exifOrientationOf(const QByteArray& head);
    // Width and height from the image's header, without decoding the pixels;
    // 0 by 0 when the path is empty or the size cannot be read, and for a
    // drawing from outside or a picture whose header is not bounded (below).
    static QSize getImageSize(const QString& path);
    // True when the reader would take its picture for a drawing (SVG, also
    // compressed; by its name's suffix or by its content) that is not one of
    // the application's own resources. Such a reader must not be asked for a
    // size, let alone read: the size parses the drawing, which decodes every
    // picture it embeds at sizes no header gives.
    static bool isOutsideDrawing(QImageReader& reader);

    // What a picture may carry besides its pixels that a decoder reads and
    // nothing shows: a PNG's text chunks (tEXt, zTXt, iTXt), colour profile
    // (iCCP), EXIF (eXIf) and palette suggestions (sPLT), counted as the
    // decoder holds them (compressed ones inflated, here only up to the
    // bound), also in every PNG an icon or cursor holds; a JPEG's comments
    // before its first scan (turned into text).
    static constexpr qint64 kMaxMetadataBytes = 1024 * 1024;
    // True when the picture on `device`, read from its start, carries at most
    // kMaxMetadataBytes of it; the device's position is put back. A device
    // that cannot be read from its start again (sequential) is false.
    static bool metadataWithinBound(QIODevice* device);
    // True when asking the reader for its picture's header costs a bounded
    // amount: not a drawing from outside, and metadata within the bound.
    // A size, an image count or a read is asked for only then.
    static bool headerIsBounded(QImageReader& reader);
};

} // namespace Utility
} // namespace Mivu
