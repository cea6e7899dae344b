/*
 * Builds the requests that the image cache works on. The constructors settle path, link and effect
 * and then derive a key from them, under which the cache finds stored pictures, waiting listeners
 * and retry times. The factory wraps the constructors and keeps a table that turns a predefined
 * image into a resource path.
 */
#include "core/files/MvImageCacheRequest.h"

#include <QCryptographicHash>
#include <QMutex>

#include "cachemodel/UtilDir.h"
#include "core/files/MvImageCacheUtils.h"

MvImageCacheRequest::MvImageCacheRequest() = default;

// A given local path wins; otherwise one is generated from the folder, link and prefix. The path
// is part of the key, so the same link with two different paths is loaded and stored separately.
MvImageCacheRequest::MvImageCacheRequest(const QString& localPath_, const QString& folder, const QString& link_,
                                         const ImageType& type_, const MvImageEffect& effect, Priority priority_,
                                         QString fileNamePrefix, bool isDownloaded_) {
    localPath = !localPath_.isEmpty()
                    ? localPath_
                    : MvImageCacheUtils::generateLocalPath(folder, link_, fileNamePrefix,
                                                           type_ == GifImage ? QStringLiteral("gif") : QString());
    link = link_;
    type = type_;
    imageEffect = effect;
    priority = priority_;
    isDownloaded = isDownloaded_;
    // Must come last: generateKey reads the link, path and effect set above, and changing them
    // afterwards would leave the old key in place.
    requestKey = generateKey();
}

MvImageCacheRequest::MvImageCacheRequest(const QString& localPath_, int stickerCategory_, int stickerId_,
                                         const MvImageEffect& effect, Priority priority_, bool isDownloaded_) {
    // The stored sticker path takes the sticker id first.
    localPath = !localPath_.isEmpty() ? localPath_ : UtilDir::getStickerFilePath(stickerId_, stickerCategory_);
    stickerCategory = stickerCategory_;
    stickerId = stickerId_;
    type = StickerImage;
    imageEffect = effect;
    priority = priority_;
    isDownloaded = isDownloaded_;
    requestKey = generateKey();
}

// Hashes link and path joined, then adds sticker ids and effect values in a fixed order, leaving
// out those that are unset. A 120 x 90 request with blur level 2 and nothing else set ends in
// @size120,90@blurLevel2. Priority and the downloaded mark are not included, so a request coming
// back from a download still finds its listeners.
QString MvImageCacheRequest::generateKey() {
    const QString s = link + localPath;
    // Tested before any suffix is added: without link and path the key stays empty whatever the
    // effect, and processRequestAsync answers such a request as failed.
    if (s.isEmpty())
        return QString();
    QString key = QString::fromLatin1(QCryptographicHash::hash(s.toLatin1(), QCryptographicHash::Md5).toHex());
    if (stickerCategory != -1)
        key += QStringLiteral("@stickerCategory%1").arg(stickerCategory);
    if (stickerId != -1)
        key += QStringLiteral("@stickerId%1").arg(stickerId);
    const QSize size = imageEffect.getSize();
    if (size.width() >= 1 && size.height() >= 1)
        key += QStringLiteral("@size%1,%2").arg(size.width()).arg(size.height());
    if (imageEffect.getBorderType() != NoBorder)
        key += QStringLiteral("@border%1").arg(int(imageEffect.getBorderType()));
    if (imageEffect.getVideoDuration() != -1)
        key += QStringLiteral("@duration%1").arg(imageEffect.getVideoDuration());
    if (imageEffect.getBlurLevel() != 0)
        key += QStringLiteral("@blurLevel%1").arg(imageEffect.getBlurLevel());
    return key;
}

namespace {
QMutex _mutexInit;
}

MvImageCacheRequestFactory* MvImageCacheRequestFactory::instance() {
    static MvImageCacheRequestFactory* factory = nullptr;
    // Covers both the test and the construction, so simultaneous first calls get the same factory,
    // with its path table already filled.
    QMutexLocker hold(&_mutexInit);
    if (!factory)
        factory = new MvImageCacheRequestFactory; // kept until the process ends
    return factory;
}

MvImageCacheRequestFactory::MvImageCacheRequestFactory() { loadDefaultImagePaths(); }

void MvImageCacheRequestFactory::loadDefaultImagePaths() {
    static const struct {
        PredefinedImage image;
        const char* path;
    } table[] = {
        {ChatBackgroundThumbPhoto, ":/image/res/chat_bg_thumb_photo.png"},
        {ReplyIconVoice, ":/image/res/reply_icon_voice.png"},
        {RichMessageThumb, ":/image/res/richmsg_thumb_default.png"},
        {StickerDefault, ":/image/res/sticker_default.png"},
        {AvatarUserDefault, ":/image/res/avatar_user_default.png"},
        {LocationDefault, ":/image/res/icon-location-default.png"},
        {ImageDefault, ":/image/res/img_default.png"},
        {ImageDefaultLoading, ":/image/res/img_default_loading.png"},
        {ImageDefaultLoadingEn, ":/image/res/img_default_loading_en.png"},
        {VideoDefault, ":/image/res/video_default.png"},
        {VideoDefaultLoading, ":/image/res/video_default_loading.png"},
        {VideoDefaultLoadingEn, ":/image/res/video_default_loading_en.png"},
        {RichMessageThumbAlt, ":/image/res/richmsg_thumb_default.png"},
        {AvatarUserDefaultSvg, ":/image/res/avatar_user_default.svg"},
        {AvatarGroupDefaultSvg, ":/image/res/avatar_group_default.svg"},
        {AvatarStrangerSvg, ":/image/res/avatar_stranger.svg"},
        {MediaBoxFinal, ":/image/res/media_box_final.png"},
        {ChatIconAdmin, ":/image/res/chat_icon_admin.png"},
        {ChatIconAdminSub, ":/image/res/chat_icon_admin_sub.png"},
    };
    // Two images may share a path, as RichMessageThumb and RichMessageThumbAlt do; with equal
    // effects their requests get the same key and share one cache entry.
    for (const auto& row : table)
        defaultImagePaths_.insert(row.image, QString::fromLatin1(row.path));
}

MvImageCacheRequest MvImageCacheRequestFactory::generateARequest(const QString& localPath, const QString& folder,
                                                                 const QString& link, const ImageType& type,
                                                                 const MvImageEffect& effect,
                                                                 MvImageCacheRequest::Priority priority,
                                                                 QString fileNamePrefix) {
    // Not marked as downloaded, so a first load that fails can still lead to a download from the
    // link.
    return MvImageCacheRequest(localPath, folder, link, type, effect, priority, fileNamePrefix, false);
}

MvImageCacheRequest MvImageCacheRequestFactory::generateARequest(const QString& localPath, int stickerCategory,
                                                                 int stickerId, const MvImageEffect& effect,
                                                                 MvImageCacheRequest::Priority priority) {
    return MvImageCacheRequest(localPath, stickerCategory, stickerId, effect, priority, false);
}

MvImageCacheRequest MvImageCacheRequestFactory::generateARequest(const PredefinedImage& image,
                                                                 const MvImageEffect& effect,
                                                                 QString fileNamePrefix) {
    const QString path = defaultImagePaths_.value(int(image));
    // No path and no link: an empty key, which the cache answers as a failure.
    if (path.isEmpty()) {
        MvImageCacheRequest none;
        none.imageEffect = effect;
        return none;
    }
    // With a path but no link, a failed load is final at once, since onLoadFailed has nothing to
    // download. The prefix has no effect here, because the constructor uses it just for generated
    // paths.
    return MvImageCacheRequest(path, QString(), QString(), SizeBoundImage, effect, MvImageCacheRequest::High,
                               fileNamePrefix, false);
}
