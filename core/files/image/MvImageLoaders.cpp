#include "core/files/image/MvImageLoaders.h"
#include "core/state/CheckerHandOver.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cmath>

#include "MivuUtils/ImageUtils.h"
#include "MivuUtils/JsonUtils.h"
#include "cachemodel/PictureCaps.h"
#include "cachemodel/Utils.h"
#include "core/files/MvImageCacheUtils.h"
#include "core/files/image/ImageCacheSupport.h"

using namespace MivuImageCache;

namespace {
const char kLoaderTag[] = "[MvImgLoader]";

bool fileExists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

// Decodes a still picture within the caps; a null image otherwise.
QImage readStill(QImageReader& reader) { return PictureCaps::readStill(reader); }

// The size to decode a JPEG at when the layout's result does not depend on
// the picture's own size (a given size, stretched, cropped or aligned), or
// invalid to decode it as it is. JPEG's decoder scales while it decodes; its
// half, quarter and eighth are the fast scales (the other eighths cost more
// than the whole decode). The smallest of them is taken that covers that size,
// or, for a stretch or a crop, that covers one side and falls short of the
// other by at most an eighth: the layout then enlarges it by that much, which
// shows less than the cost of a full decode and its scaling down. One covered
// side keeps a crop covering (a picture smaller in both sides would be fitted);
// an aligned picture must cover both, as its placing depends on that.
QSize decodeSize(const QSize& stored, const MvImageEffect& effect) {
    const QSize target = effect.getSize();
    const MvImageEffect::MvResizeMode mode = effect.getResizeMode();
    if (target.width() < 1 || target.height() < 1 || stored.width() < 1 || stored.height() < 1 ||
        (mode != MvImageEffect::Stretch && mode != MvImageEffect::CropCenter && mode != MvImageEffect::AlignCenter))
        return QSize();
    const auto covers = [&target](const QSize& s) {
        return s.width() >= target.width() && s.height() >= target.height();
    };
    const auto nearlyCovers = [&target, mode](const QSize& s) {
        return mode != MvImageEffect::AlignCenter && (s.width() >= target.width() || s.height() >= target.height()) &&
               qint64(s.width()) * 8 >= qint64(target.width()) * 7 &&
               qint64(s.height()) * 8 >= qint64(target.height()) * 7;
    };
    if (!covers(stored))
        return QSize();
    for (int divisor : {8, 4, 2}) {
        const QSize smaller(stored.width() / divisor, stored.height() / divisor);
        if (covers(smaller) || nearlyCovers(smaller))
            return smaller;
    }
    return QSize();
}

// Decodes within the caps; a JPEG at the size the effect needs when that is
// smaller. Other formats decode whole (a reader that cannot scale as it
// decodes would decode whole and scale once more before the layout).
QImage readFor(QImageReader& reader, const MvImageEffect& effect) {
    if (!stillWithinCaps(reader))
        return QImage();
    if (reader.format() == "jpeg") {
        const QSize size = decodeSize(reader.size(), effect);
        if (size.isValid())
            reader.setScaledSize(size);
    }
    return PictureCaps::read(reader);
}

// A file read as Utils::readImage reads it (by content, turned upright by its
// orientation); one that needs no turn is decoded at the effect's size.
QImage readFile(const QString& path, const MvImageEffect& effect) {
    QImageReader reader(path);
    if (!stillWithinCaps(reader))
        return QImage();
    if (Mivu::Utility::ImageUtils::getExifOrientation(path) > 1)
        return Utils::readImage(path);
    reader.setDecideFormatFromContent(true);
    return readFor(reader, effect);
}

QSharedPointer<QByteArray> encodePng(const QImage& image) {
    return QSharedPointer<QByteArray>::create(Utils::getImageData(image, QStringLiteral("PNG")));
}

// How many frames to read: a still picture read as an animation has one.
int frameCountOf(QImageReader& reader) {
    const int count = reader.imageCount();
    return count > 0 ? count : (reader.canRead() ? 1 : 0);
}
} // namespace

// ---- still pictures

namespace {
// Marks the end of a loader's thread for the thread checker: the loader is
// deleted on the cache's thread afterwards.
struct EndOfRun {
    const void* loader;
    ~EndOfRun() { checker::handOff(loader); }
};
} // namespace

MvImageLoader::~MvImageLoader() { checker::takeOver(this); }
MvStickerLoader::~MvStickerLoader() { checker::takeOver(this); }
MvGifLoader::~MvGifLoader() { checker::takeOver(this); }

MvImageLoader::MvImageLoader(const MvImageCacheRequest& r) : request(r) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

QSharedPointer<QImage> MvImageLoader::loadImage() {
    const QByteArray bytes = request.getByteData();
    const QString path = request.getLocalPath();
    QImage image;
    if (!bytes.isEmpty()) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        image = readFor(reader, request.getImageEffect());
        if (!Utils::isValidImage(image)) {
            debugLog("{} Downloaded image isn't valid - Link: {}, Path: {}", kLoaderTag, request.getLink(), path);
            return QSharedPointer<QImage>();
        }
    } else if (fileExists(path)) {
        image = readFile(path, request.getImageEffect());
        if (!Utils::isValidImage(image)) {
            debugLog("{} Local existed but not valid - Path: {}, Url: {}", kLoaderTag, path, request.getLink());
            return QSharedPointer<QImage>();
        }
    } else {
        if (request.getIsDownloaded())
            debugLog("{} File is downloaded but not existed - Path: {}, Url: {}", kLoaderTag, path,
                     request.getLink());
        return QSharedPointer<QImage>::create();
    }
    MvImageEffect effect = request.getImageEffect();
    MvImageCacheUtils::processImageLayout(image, effect);
    return QSharedPointer<QImage>::create(image);
}

void MvImageLoader::run() {
    const EndOfRun end{this};
    runLoaderStartHook(request);
    const QSharedPointer<QImage> image = loadImage();
    MvImageCacheResponse response;
    response.setRequest(request);
    if (MvImageCacheUtils::isValidImage(image)) {
        response.setImage(image);
        response.setStatus(request.getIsDownloaded() ? MvImageCacheResponse::LoadedAfterDownload
                                                     : MvImageCacheResponse::LoadedFromFile);
        emit imageLoaded(response);
    } else {
        emit imageLoadFailed(response);
    }
}

// ---- stickers

MvStickerLoader::MvStickerLoader(const MvImageCacheRequest& r)
    : request(r), frames(QSharedPointer<MvAnimationFrameList>::create()) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void MvStickerLoader::addFrame(QImage image, int duration) {
    MvImageEffect effect = request.getImageEffect();
    MvImageCacheUtils::processImageLayout(image, effect);
    frames->addFrame(MvAnimationFrame(encodePng(image), duration));
}

void MvStickerLoader::loadFolder(const QString& folder) {
    QList<int> durations;
    int fkey = 0;
    QFile metadata(folder + QStringLiteral("/metadata"));
    if (metadata.open(QIODevice::ReadOnly)) {
        rapidjson::Document doc;
        Mivu::Utility::JsonUtils::parseJsonUtf8(doc, metadata.readAll());
        if (doc.IsObject()) {
            // A whole number within int's range; 0 otherwise.
            const auto whole = [](const rapidjson::Value* v) {
                if (!v || !v->IsNumber())
                    return 0;
                const double d = v->GetDouble();
                return d >= -2147483648.0 && d <= 2147483647.0 && d == std::trunc(d) ? int(d) : 0;
            };
            const auto list = doc.FindMember("duration");
            if (list != doc.MemberEnd() && list->value.IsArray())
                for (const rapidjson::Value& v : list->value.GetArray())
                    durations.append(whole(&v));
            const auto key = doc.FindMember("fkey");
            fkey = whole(key == doc.MemberEnd() ? nullptr : &key->value);
        } else {
            fkey = -1;
        }
    }
    fkey = qMax(fkey, 0);

    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    const int n = entries.size();
    const int start = fkey < n ? fkey : 0;
    QList<int> order;
    for (int i = start; i < n; ++i)
        order.append(i);
    for (int i = 0; i < start; ++i)
        order.append(i);
    for (int i : order) {
        QImageReader reader(folder + QLatin1Char('/') + entries.at(i));
        const QImage image = readStill(reader);
        if (!Utils::isValidImage(image))
            continue;
        const int duration = i < durations.size() ? durations.at(i) : (durations.isEmpty() ? 300 : durations.last());
        addFrame(image, duration);
    }
}

void MvStickerLoader::loadAnimation(const QString& base) {
    for (const QString& path : {base + QStringLiteral(".png"), base + QStringLiteral(".gif")}) {
        QImageReader reader(path);
        if (!fileExists(path) || !reader.canRead())
            continue;
        if (!animationWithinCaps(reader))
            return;
        const int count = frameCountOf(reader);
        PictureCaps::AnimationBudget budget;
        for (int i = 0; i < count; ++i) {
            const QImage image = PictureCaps::read(reader);
            if (image.isNull())
                break;
            if (!budget.take(image)) {
                frames->clear(); // nothing past the budget is shown
                return;
            }
            const int delay = reader.nextImageDelay();
            addFrame(image, delay);
        }
        return;
    }
}

void MvStickerLoader::run() {
    const EndOfRun end{this};
    runLoaderStartHook(request);
    QString base = request.getLocalPath();
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = base.lastIndexOf(QLatin1Char('/'));
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot > slash && dot > 0)
        base.truncate(dot);
    if (!base.isEmpty() && QFileInfo(base).isDir())
        loadFolder(base);
    else if (!base.isEmpty())
        loadAnimation(base);

    MvImageCacheResponse response;
    response.setRequest(request);
    if (frames->size() > 0) {
        response.setFrameList(frames);
        emit stickerLoaded(response);
    } else {
        emit stickerLoadFailed(response);
    }
}

// ---- GIFs

MvGifLoader::MvGifLoader(const MvImageCacheRequest& r)
    : request(r), frames(QSharedPointer<MvAnimationFrameList>::create()) {
    response.setRequest(request);
    response.setFrameList(frames);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

MvImageCacheResponse MvGifLoader::snapshot() {
    MvImageCacheResponse copy = response;
    copy.setFrameList(QSharedPointer<MvAnimationFrameList>::create(*frames));
    return copy;
}

void MvGifLoader::readFrames(QImageReader& reader) {
    const int count = reader.imageCount();
    PictureCaps::AnimationBudget budget;
    for (int i = 0; i < count; ++i) {
        QImage image = PictureCaps::read(reader);
        if (image.isNull() && i == 0) {
            emit loadFailed(snapshot()); // not one frame decoded (or refused)
            return;
        }
        if (image.isNull())
            break; // the rest of a partial download
        if (!budget.take(image)) {
            emit loadFailed(snapshot()); // nothing more is decoded
            return;
        }
        const int delay = reader.nextImageDelay();
        MvImageEffect effect = request.getImageEffect();
        MvImageCacheUtils::processImageLayout(image, effect);
        frames->addFrame(MvAnimationFrame(encodePng(image), delay));
        emit progressUpdated(snapshot());
    }
    emit loadCompleted(snapshot());
}

void MvGifLoader::run() {
    const EndOfRun end{this};
    runLoaderStartHook(request);
    const QString path = request.getLocalPath();
    const QByteArray bytes = request.getByteData();
    const QString link = request.getLink();
    if (fileExists(path)) {
        QImageReader reader(path);
        if (animationWithinCaps(reader) && reader.imageCount() >= 1) {
            response.setIsDownloaded(true);
            readFrames(reader);
            return;
        }
        debugLog("Image error: {} - {}", 1001, link);
        emit loadFailed(snapshot());
        return;
    }
    if (bytes.isEmpty()) {
        if (request.getIsDownloaded())
            debugLog("Image error: {} - {}", 1002, link);
        emit loadFailed(snapshot());
        return;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (animationWithinCaps(reader) && reader.imageCount() >= 1) {
        readFrames(reader);
        return;
    }
    debugLog("Image error: {} - {}", 1001, link);
    emit loadFailed(snapshot());
}
