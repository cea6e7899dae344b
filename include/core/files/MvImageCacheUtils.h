#pragma once
// Static helpers of the image cache: the layout routine every cached picture
// passes through (blur, size, minimum and maximum, video badge, border), its
// two fitting routines and the blur, the validity test of a decoded picture,
// and the naming of cached files. Re-entrant; they keep nothing between calls.
#include <QImage>
#include <QSharedPointer>
#include <QString>

#include "core/files/MvImageEffect.h"
#include "core/core_export.h"

class MIVU_CORE_EXPORT MvImageCacheUtils {
public:
    MvImageCacheUtils() = default;
    MvImageCacheUtils& operator=(const MvImageCacheUtils&) = default;

    // A non-empty folder as it is; else the download folder's "/Cache", else
    // the home folder's "/temp". Its last level is created when missing.
    static QString generateDownloadFolder(const QString& folder);
    // The link's last path segment from its last "." on (dot and any query
    // kept); empty when that segment has no dot.
    static QString generateFileExtension(const QString& link);
    // MD5 of the link's Latin-1 bytes in lower-case hex, after "prefix_" when
    // a prefix is given.
    static QString generateFileName(const QString& link, QString prefix);
    // <prefix_><md5><extension>: the name of a link's cached file; an
    // extension without a dot gets one, an empty one is the link's own, else
    // ".jpg".
    static QString generateCacheFileName(const QString& link, const QString& prefix, QString extension);
    // <folder>/ and the cached file's name (generateCacheFileName).
    static QString generateLocalPath(const QString& folder, const QString& link, QString prefix, QString extension);
    static bool isValidImage(QSharedPointer<QImage> image);

    // Lays the picture out as the effect says; writes the size it used back
    // into the effect. A picture that cannot be used comes out null.
    static void processImageLayout(QImage& image, MvImageEffect& effect);
    // Covers width x height keeping the centre; a picture smaller in both
    // sides is fitted instead (transparent strip). Null in, null out.
    static QImage resizeAndCropCenter(QImage image, int width, int height);
    // The picture centred on a transparent width x height canvas (the centred
    // square stretched to it when the picture covers it). Null in, null out.
    static QImage resizeAndAlignCenter(QImage image, int width, int height);
    // `level` passes of a separable 7-tap triangular blur (1 2 3 4 3 2 1).
    static QImage imageBlur(QImage image, int level);

private:
    // One 32-bit pixel with each byte in its own 16-bit lane, memory order
    // from the lowest lane up, so one addition sums four channels.
    static quint64 blurGetColors(const unsigned char* pixel);
};
