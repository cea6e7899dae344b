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

    // The structures a decoder does work for once each, whatever the
    // picture's pixels; how many of each a picture may hold is bounded per
    // format (structureBound), counted by one walk over its bytes before
    // anything decodes it.
    enum class Structure {
        MetadataBytes, // the metadata above, in bytes
        Markers,       // a JPEG's markers (restarts inside its scans aside)
        Chunks,        // a PNG's chunks, summed over every PNG an icon holds
        Frames,        // a GIF's frames
        Extensions,    // a GIF's extension blocks
        Entries,       // an icon's (or cursor's) directory entries
    };
    // The most of `structure` a picture of `format` ("jpeg", "png", "gif",
    // "ico") may hold; -1 when that format's is not bounded (its decoder's
    // work follows its pixels and bytes only, as for BMP, PBM/PGM/PPM,
    // XBM and XPM).
    static qint64 structureBound(const char* format, Structure structure);
    // True when the picture on `device`, read from its start, holds no more
    // of any structure than its format's bounds; the device's position is
    // put back. A device that cannot be read from its start again
    // (sequential) is false.
    static bool structureWithinBounds(QIODevice* device);
    // True when asking the reader for its picture costs a bounded amount:
    // not a drawing from outside, and its structures within their bounds
    // (so that its header and, the picture caps met, its decode are too). A
    // size, an image count or a read is asked for only then.
    static bool headerIsBounded(QImageReader& reader);
    // The same for the user's own picture, whose metadata only its file's
    // size bounds: every other structure is held to its format's bound.
    static bool ownHeaderIsBounded(QImageReader& reader);
};

} // namespace Utility
} // namespace Mivu
