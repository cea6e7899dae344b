#pragma once
// Encoded images kept in memory under a key of file path and display size,
// and the six default pictures shown while a picture is missing.
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QSize>
#include <QString>

#include "cachemodel/cachemodel_export.h"

class MIVU_CACHEMODEL_EXPORT MvCacheImage {
public:
    static MvCacheImage* instance();

    // The bytes under (path, size) decoded; null when absent or undecodable.
    QImage getImage(const QString& path, const QSize& size);
    // True when an entry with non-null bytes exists.
    bool isExistImage(const QString& path, const QSize& size);
    // Stores the bytes unchanged, replacing an older entry. No size limit.
    void pushCache(const QString& path, const QSize& size, const QByteArray& bytes);
    void removeCacheItem(const QString& path, const QSize& size);

    // Loaded once from the program's resources; a missing resource stays null.
    QImage imgRichMsgThumb;
    QImage imgSticker;
    QImage imgDefault;
    QImage imgReplyVoice;
    QImage imgAvatarUser;
    QImage imgLocation;

private:
    MvCacheImage();
    MvCacheImage(const MvCacheImage&) = delete;
    MvCacheImage& operator=(const MvCacheImage&) = delete;
    friend struct MvCacheImageAccess; // tests of the key
    // Path without its extension + "@width@height" ("a/b.jpg", 10 x 1 -> "a/b@10@1").
    static QString genarateKey(const QString& path, const QSize& size);

    QHash<QString, QByteArray> cache_;
    QMutex lock_;
    static MvCacheImage* Instance;
    static QMutex mutexInit;
};
