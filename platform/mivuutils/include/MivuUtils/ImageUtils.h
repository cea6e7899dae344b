#pragma once

#include <QSize>
#include <QString>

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
    // drawing from outside (below).
    static QSize getImageSize(const QString& path);
    // True when the reader would take its picture for a drawing (SVG, also
    // compressed; by its name's suffix or by its content) that is not one of
    // the application's own resources. Such a reader must not be asked for a
    // size, let alone read: the size parses the drawing, which decodes every
    // picture it embeds at sizes no header gives.
    static bool isOutsideDrawing(QImageReader& reader);
};

} // namespace Utility
} // namespace Mivu
