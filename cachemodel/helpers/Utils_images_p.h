#pragma once
// Inner image helpers shared by the image helpers and the load jobs: the
// QImage forms of the fits (pool threads make no pixmaps) and the caps that
// received media must meet before anything is decoded.
#include <QImage>
#include <QSize>
#include <QString>

namespace mivu_images {

// What readPixmap reads, as an image (no pixmap off the interface thread).
QImage readProbed(const QString& path);
QImage adjustImageHeight(const QImage& image, int width, int height);
QImage adjustSizeImage(const QImage& image, int width, int height);

// Caps for received photos and GIFs, checked on the header before decoding.
// They sit far above real media (a 108-megapixel photo, long GIF stickers)
// and far below what a crafted header could make a job allocate.
constexpr int MaxImageSide = 16384;
constexpr qint64 MaxImagePixels = 120000000;
constexpr int MaxGifSide = 4096;
constexpr int MaxGifFrames = 1000;
constexpr qint64 MaxGifTotalPixels = 1000000000; // frames x screen area

// True when a still image's header size is within the caps; a file whose
// header gives no size passes (the decoder then fails on its own).
bool stillImageWithinCaps(const QString& path);
bool gifWithinCaps(const QSize& screen, int frameCount);

} // namespace mivu_images
