#pragma once
// Inner image helpers shared by the image helpers and the load jobs: the
// QImage forms of the fits (pool threads make no pixmaps).
#include <QImage>
#include <QSize>
#include <QString>

namespace mivu_images {

// What readPixmap reads, as an image (no pixmap off the interface thread).
QImage readProbed(const QString& path);
QImage adjustImageHeight(const QImage& image, int width, int height);
QImage adjustSizeImage(const QImage& image, int width, int height);

} // namespace mivu_images
