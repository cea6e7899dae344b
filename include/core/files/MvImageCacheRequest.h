#pragma once
// What the front end asks the image cache for: a picture by local path and/or
// link, its type (which loader and which memory policy), its layout effect and
// its queue. Requests are built by MvImageCacheRequestFactory; their key
// (MD5 of link + local path, plus suffixes of the sticker ids and of the
// effect's size, border, video duration and blur) names the cache entry.
#include <QByteArray>
#include <QMap>
#include <QString>

#include "core/files/MvImageEffect.h"
#include "core/core_export.h"

enum ImageType {
    PinnedImageA = 0,    // still picture, never evicted
    SizeBoundImage = 1,  // still picture, counted as width x height x 4 bytes (50 MiB)
    PinnedImageB = 2,    // still picture, never evicted
    CountBoundImage = 3, // still picture, counted as entries (4)
    StickerImage = 4,    // frame list, never evicted, never downloaded by the cache
    GifImage = 5         // frame list, counted as bytes of frame 0 x frame count (50 MiB)
};

// Pictures that ship as resources of the front end.
enum PredefinedImage {
    ChatBackgroundThumbPhoto = 0,
    ReplyIconVoice = 1,
    RichMessageThumb = 2,
    StickerDefault = 3,
    AvatarUserDefault = 4,
    LocationDefault = 5,
    ImageDefault = 6,
    ImageDefaultLoading = 7,
    ImageDefaultLoadingEn = 8,
    VideoDefault = 9,
    VideoDefaultLoading = 10,
    VideoDefaultLoadingEn = 11,
    RichMessageThumbAlt = 12,
    AvatarUserDefaultSvg = 13,
    AvatarGroupDefaultSvg = 14,
    AvatarStrangerSvg = 15,
    MediaBoxFinal = 16,
    ChatIconAdmin = 17,
    ChatIconAdminSub = 18
};

class MvImageCache;
class MvImageCacheRequestFactory;
class MvImageCacheResponse;

class MIVU_CORE_EXPORT MvImageCacheRequest {
public:
    enum Priority {
        Critical = 0, // started even at the loader limit; newest first
        High = 1,     // within the limit, before Normal; newest first
        Normal = 2    // within the limit when nothing High waits; oldest first
    };

    MvImageCacheRequest();
    // Equal when the keys are equal; nothing else is compared.
    bool operator==(const MvImageCacheRequest& other) const { return requestKey == other.requestKey; }

    QString getRequestKey() const { return requestKey; }
    QString getLocalPath() const { return localPath; }
    QString getLink() const { return link; }
    ImageType getType() const { return type; }
    MvImageEffect getImageEffect() const { return imageEffect; }
    Priority getPriority() const { return priority; }
    bool getIsDownloaded() const { return isDownloaded; }
    QByteArray getByteData() const { return byteData; }

private:
    friend class MvImageCache;
    friend class MvImageCacheRequestFactory;
    friend class MvImageCacheResponse;
    friend struct ImageCacheTestAccess;

    MvImageCacheRequest(const QString& localPath, const QString& folder, const QString& link, const ImageType& type,
                        const MvImageEffect& effect, Priority priority, QString fileNamePrefix, bool isDownloaded);
    MvImageCacheRequest(const QString& localPath, int stickerCategory, int stickerId, const MvImageEffect& effect,
                        Priority priority, bool isDownloaded);

    void setByteData(QByteArray data) { byteData = data; }
    void setIsDownloaded(bool on) { isDownloaded = on; }
    QString generateKey();

    QString requestKey;
    QString localPath;
    QString link;
    ImageType type = SizeBoundImage;
    MvImageEffect imageEffect;
    Priority priority = High;
    bool isDownloaded = false;
    int stickerCategory = -1;
    int stickerId = -1;
    QByteArray byteData;
};

// Builds every request. A process-wide singleton; its table of predefined
// pictures is filled once and never changed.
class MIVU_CORE_EXPORT MvImageCacheRequestFactory {
public:
    static MvImageCacheRequestFactory* instance();

    // A still picture or GIF; an empty local path is named in the cache folder
    // (or `folder`) after the link (".gif" for a GIF).
    MvImageCacheRequest generateARequest(const QString& localPath, const QString& folder, const QString& link,
                                         const ImageType& type, const MvImageEffect& effect,
                                         MvImageCacheRequest::Priority priority, QString fileNamePrefix);
    // A sticker (type 4); an empty local path is the sticker's stored path.
    MvImageCacheRequest generateARequest(const QString& localPath, int stickerCategory, int stickerId,
                                         const MvImageEffect& effect, MvImageCacheRequest::Priority priority);
    // A resource picture; a value outside the table gives an empty key.
    MvImageCacheRequest generateARequest(const PredefinedImage& image, const MvImageEffect& effect,
                                         QString fileNamePrefix);

private:
    MvImageCacheRequestFactory();
    void loadDefaultImagePaths();

    QMap<int, QString> defaultImagePaths_;
};
