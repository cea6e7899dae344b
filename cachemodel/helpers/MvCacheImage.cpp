/*
 * Keeps encoded image bytes in memory under a key made from path and size, and loads a few default
 * pictures once, at construction. The cache methods share one key function and hold lock_ while
 * they touch cache_, whereas mutexInit guards only the creation of the single instance. Bytes are
 * decoded anew on each getImage call.
 */
#include "cachemodel/MvCacheImage.h"

#include <QMutexLocker>

MvCacheImage* MvCacheImage::Instance = nullptr;
QMutex MvCacheImage::mutexInit;

namespace {
QImage scaledResource(const char* path) {
    const QImage image(QString::fromLatin1(path));
    return image.isNull() ? image : image.scaled(36, 36, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
} // namespace

MvCacheImage* MvCacheImage::instance() {
    QMutexLocker guard(&mutexInit);
    if (!Instance)
        Instance = new MvCacheImage();
    return Instance;
}

MvCacheImage::MvCacheImage() {
    imgReplyVoice = QImage(QStringLiteral(":/image/res/reply_icon_voice.png"));
    imgDefault = scaledResource(":/image/res/img_default.png");
    imgRichMsgThumb = scaledResource(":/image/res/richmsg_thumb_default.png");
    imgSticker = scaledResource(":/image/res/sticker_default.png");
    imgAvatarUser = scaledResource(":/image/res/avatar_user_default.svg");
    imgLocation = scaledResource(":/image/res/icon-location-default.png");
}

// The extension is dropped, so a.png and a.jpg at 36 by 36 share the key a@36@36. The path is
// joined after the numbers are filled in, so a percent sign in it cannot act as a placeholder.
QString MvCacheImage::genarateKey(const QString& path, const QSize& size) {
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? path : path.left(dot);
    return base + QStringLiteral("@%1@%2").arg(size.width()).arg(size.height());
}

QImage MvCacheImage::getImage(const QString& path, const QSize& size) {
    QMutexLocker guard(&lock_);
    const auto it = cache_.constFind(genarateKey(path, size));
    return it == cache_.constEnd() ? QImage() : QImage::fromData(it.value());
}

// Checks only that non-null bytes are stored, without decoding them, so getImage can still return
// a null image.
bool MvCacheImage::isExistImage(const QString& path, const QSize& size) {
    QMutexLocker guard(&lock_);
    const auto it = cache_.constFind(genarateKey(path, size));
    return it != cache_.constEnd() && !it.value().isNull();
}

void MvCacheImage::pushCache(const QString& path, const QSize& size, const QByteArray& bytes) {
    QMutexLocker guard(&lock_);
    cache_.insert(genarateKey(path, size), bytes);
}

void MvCacheImage::removeCacheItem(const QString& path, const QSize& size) {
    const QString key = genarateKey(path, size);
    QMutexLocker guard(&lock_);
    cache_.remove(key);
}
