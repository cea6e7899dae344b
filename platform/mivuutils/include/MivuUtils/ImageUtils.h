#pragma once

#include <QSize>
#include <QString>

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
    // 0 by 0 when the path is empty or the size cannot be read.
    static QSize getImageSize(const QString& path);
};

} // namespace Utility
} // namespace Mivu
