#pragma once
// Inner image helpers shared by the image helpers and the load jobs: the
// QImage forms of the fits (pool threads make no pixmaps).
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

namespace mivu_images {

// The reader's picture when it is within the picture caps (PictureCaps), a
// null image otherwise; the reader reads its header once for both.
QImage readWithinCaps(QImageReader& reader);
// What readPixmap reads, as an image (no pixmap off the interface thread).
QImage readProbed(const QString& path);
QImage adjustImageHeight(const QImage& image, int width, int height);
QImage adjustSizeImage(const QImage& image, int width, int height);

} // namespace mivu_images
