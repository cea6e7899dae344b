#pragma once
// Inner image helpers shared by the image helpers and the load jobs: the
// QImage forms of the fits (pool threads make no pixmaps).
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <functional>

namespace mivu_images {

// The reader's picture when it is within the picture caps (PictureCaps), a
// null image otherwise; the reader reads its header once for both.
QImage readWithinCaps(QImageReader& reader);
// Decodes the reader's picture (its caps already met): a JPEG by the bounded
// decoder (PictureCaps::kMaxJpegPasses, `maxBytes` decoded
// and kept beside), which `stop` ends between two of its steps; any other
// format by the reader (PictureDecode.cpp).
QImage readBounded(QImageReader& reader, qint64 maxBytes, const std::function<bool()>& stop);
// Clears what PictureCaps::lastJpegCount says, for a check that refuses
// before anything decodes.
void forgetJpegCount();
// What readPixmap reads, as an image (no pixmap off the interface thread).
QImage readProbed(const QString& path);
QImage adjustImageHeight(const QImage& image, int width, int height);
QImage adjustSizeImage(const QImage& image, int width, int height);

// The size a WebP or TIFF picture decodes to, read from its header alone
// (Utils_headers.cpp): OpenCV decodes both, Qt's reader here neither. `format`
// is false for any other picture; sides of 0 for a header that gives none.
struct HeaderSize {
    bool format = false;
    qint64 width = 0;
    qint64 height = 0;
    int bytesPerPixel = 4; // at most, as decoded
};
HeaderSize webpOrTiffSize(const QByteArray& data);

} // namespace mivu_images
