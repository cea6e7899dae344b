// The load jobs that the dispatchers hand to the thread pool.
#include "cachemodel/BackgroundWorker.h"
#include "cachemodel/GiphyRecords.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvCacheImage.h"
#include "cachemodel/PictureCaps.h"
#include "cachemodel/Utils.h"
#include "cachemodel/helpers/Utils_images_p.h"
#include "core/protocol/ProtocolCodes.h"

#include <PicProbe/PicProbe.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

// Values sent to the view. StatusFileOnly and StatusFrame can share 1 because they travel in
// different events, LocalFile and GifFrame.
enum Status { StatusDone = 0, StatusFileOnly = 1, StatusFrame = 1, StatusFailed = 3, StatusStored = 5 };

// Callers pass -1 and false for events tied to no conversation. The payload may be null, as the
// language job shows, and callers do not delete it afterwards.
void push(qint64 id, bool isGroup, int code, base_event_st* payload) {
    MivuViewEvent::instance()->PushEvent(new MivuEvent(id, isGroup, code, payload));
}

// Raises a dispatcher's running count for the life of a job.
template <typename D>
struct RunningCount {
    RunningCount() { D::instance()->modifyCountThread(true); }
    // Runs on each return path, so no early exit can keep a slot. Lowering the count also pokes
    // the dispatcher, which may be asleep at its limit. The jobs declare this object first, so it
    // goes last, after their final event.
    ~RunningCount() { D::instance()->modifyCountThread(false); }
    // A copy would lower the count twice for one raise.
    RunningCount(const RunningCount&) = delete;
    RunningCount& operator=(const RunningCount&) = delete;
};

// Stretches to exactly the given size: a 100 x 50 image fitted to 65 x 65 loses its proportions.
QImage fitted(const QImage& image, int width, int height) {
    return QImage(image).scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// ---- image job

ImageLoadItem::ImageLoadItem(qint64 conversationId, bool isGroup, qint64 localId, const QString& path,
                             int videoDuration, bool rounded)
    : conversationId(conversationId), rounded(rounded), isGroup(isGroup), localId(localId), path(path),
      videoDuration(videoDuration) {}

// The QRunnable base starts fresh and takes nothing from the source, not even its auto-delete
// setting. A new field has to be added here and in the assignment below.
ImageLoadItem::ImageLoadItem(const ImageLoadItem& o)
    : QRunnable(), conversationId(o.conversationId), rounded(o.rounded), isGroup(o.isGroup), localId(o.localId),
      path(o.path), videoDuration(o.videoDuration), loadThumb(o.loadThumb), size(o.size) {}

ImageLoadItem& ImageLoadItem::operator=(const ImageLoadItem& o) {
    conversationId = o.conversationId;
    rounded = o.rounded;
    isGroup = o.isGroup;
    localId = o.localId;
    path = o.path;
    videoDuration = o.videoDuration;
    loadThumb = o.loadThumb;
    size = o.size;
    return *this;
}

// Works in one of two modes. With loadThumb it puts a scaled PNG of the file into the image cache
// under path and size; otherwise it makes sure that the model holds a valid thumbnail for localId.
// Both end with a LocalFile event that carries the status.
void ImageLoadItem::run() {
    RunningCount<BackgroundWorker> count;
    MivuModel* model = MivuModel::instance();
    int status = StatusDone;
    if (loadThumb) {
        MvCacheImage* cache = MvCacheImage::instance();
        // An image already cached for this path and size is not decoded again, and the status
        // stays StatusDone.
        if (!cache->isExistImage(path, size)) {
            const QImage image = mivu_images::readProbed(path);
            if (Utils::isValidImage(image)) {
                const QImage fit = mivu_images::adjustSizeImage(image, size.width(), size.height());
                cache->pushCache(path, size, Utils::getImageData(fit, QStringLiteral("PNG")));
            } else {
                status = StatusFailed;
            }
        }
        push(conversationId, isGroup, ViewEvent::LocalFile, new local_file_event_st(localId, status, QString(), QString()));
        return;
    }

    QByteArray stored;
    // A stored thumbnail is kept only if it still passes as image data; an empty or damaged one is
    // built anew.
    if (!model->getThumbImage(localId, &stored) || stored.isEmpty() || !Utils::isValidImageData(stored)) {
        // The caps are checked before anything is decoded. A file past them gives empty bytes,
        // which lead to the StatusFailed branch below.
        const bool withinCaps = PictureCaps::stillFileWithinCaps(path);
        const QByteArray bytes = withinCaps ? Utils::getThumbData(path, videoDuration, rounded) : QByteArray();
        if (Utils::isValidImageData(bytes)) {
            // Stored before the event goes out, so a receiver that asks the model finds the
            // thumbnail.
            model->setThumbImage(localId, bytes);
        } else if (withinCaps && videoDuration < 0 && Utils::fileExist(path)) {
            // The file exists but yields no thumbnail, and videoDuration is negative: the view is
            // told to do without one, and this does not count as a failure.
            push(conversationId, isGroup, ViewEvent::NoThumbnail, new local_path_event_st(localId, path, videoDuration));
            model->setMessageDownloadStatus(localId, 1);
            status = StatusFileOnly;
        } else {
            status = StatusFailed;
            // These bytes are not a valid image, so the check at the top rejects them and a later
            // job for this message tries again.
            model->setThumbImage(localId, bytes);
        }
    }
    push(conversationId, isGroup, ViewEvent::LocalFile, new local_file_event_st(localId, status, QString(), QString()));
    // Takes back the mark that addLoadImage set when the job was queued. It comes last, when the
    // result is stored and announced.
    model->setThumbReading(localId, false);
}

// ---- GIF job

GifLoadItem::GifLoadItem(bool thumbFirst, int kind, int width, int height, int index, qint64 key, qint64 jobId,
                         const QString& name, const QString& path)
    : thumbFirst(thumbFirst), kind(kind), width(width), height(height), index(index), key(key), jobId(jobId),
      name(name), path(path) {}

// Path and size are not compared, so a new request for the same place replaces a queued one even
// if it asks for another file or size.
bool GifLoadItem::sameGif(qint64 k, int kd, const QString& n, int i) const {
    return key == k && index == i && kind == kd && name == n;
}

// Decodes an animation frame by frame and hands it to the model. Kinds 1 and 2, and kind 0 with up
// to two frames, gather everything and publish once at the end. A longer kind 0 is streamed: with
// 10 frames, one GifFrames event follows the first two and eight GifFrame events follow, one for
// each further frame.
void GifLoadItem::run() {
    RunningCount<LoaderMedia> count;
    MivuModel* model = MivuModel::instance();
    // Has to run before every return below: it drops the job's exit state and the loading mark set
    // on queueing, which would otherwise outlive the job.
    auto finish = [&] {
        model->takeExitThreadLoadGif(jobId);
        model->removeGifLoading(kind, key, name, index);
    };
    auto framesEvent = [&](int status, int frameCount) {
        return new gif_frames_event_st(key, kind, name, index, status, frameCount, jobId);
    };

    QImageReader reader(path, PicProbe::getTypeStr(path).toUtf8());
    // Counting frames decodes none (a refusal reports the count too).
    const int frameCount = reader.imageCount();
    // A crafted header must not make the job decode gigabytes: check first,
    // on what the decoder allocates for every frame.
    const bool withinCaps = PictureCaps::animationWithinCaps(reader);

    // Gives the view a still picture before the longer decoding starts. It reads the file by path,
    // so the reader above stays at its first frame.
    if (withinCaps && thumbFirst && kind == 0) {
        const QImage image = mivu_images::readProbed(path);
        model->setPixmapThumbGif(path, Utils::getThumbGifData(image, width, height, true));
        push(-1, false, ViewEvent::GifThumbnail, new gif_thumb_event_st(path, 0));
    }

    QList<QByteArray> frames;
    QList<int> delays;
    int status = StatusFailed;
    if (withinCaps && frameCount > 0) {
        const bool streamed = kind == 0 && frameCount > 2;
        PictureCaps::AnimationBudget budget;
        bool failed = false;
        for (int i = 0; i < frameCount; ++i) {
            // State 2 asks the job to stop; addItemLoader starts it at 1. It is polled before each
            // frame, and the frames and delays already published for this job are taken out of the
            // model again.
            if (model->isExitThreadLoadGif(jobId) == 2) {
                model->takePixmapsGifMsg(jobId);
                model->takeDelaysGifMsg(jobId);
                finish();
                return;
            }
            QImage image = PictureCaps::read(reader);
            // The frames decoded are counted as they come: past the budget
            // nothing more is decoded, and the job fails (a streamed one that
            // has shown its first frames ends with them). So does a first
            // frame that could not be decoded or was refused.
            if ((image.isNull() && i == 0) || !budget.take(image)) {
                if (streamed && i >= 2) {
                    finish();
                    return;
                }
                failed = true;
                // The lists are emptied so that the switch below stores no partial animation
                // beside StatusFailed.
                frames.clear();
                delays.clear();
                break;
            }
            if (kind == 1 || kind == 2) {
                // Without a positive width and height the frame keeps its own size.
                if (width > 0 && height > 0 && image.size() != QSize(width, height))
                    image = width == height ? mivu_images::adjustSizeImage(image, width, height)
                                            : mivu_images::adjustImageHeight(image, width, height);
                frames.append(Utils::getImageData(image, QStringLiteral("PNG")));
                // Asked after the read, so the delay belongs to the frame just decoded and both
                // lists stay in step.
                delays.append(reader.nextImageDelay());
            } else if (kind == 0) {
                const QByteArray bytes = Utils::getThumbGifData(image, width, height, true);
                if (!streamed || i < 2) {
                    frames.append(bytes);
                    delays.append(reader.nextImageDelay());
                    // The first two frames are published together, data before event. From here
                    // on, frames go straight to the model and no longer into the local lists.
                    if (streamed && i == 1) {
                        model->setPixmapsGifMsg(jobId, frames);
                        model->setDelaysGifMsg(jobId, delays);
                        push(-1, false, ViewEvent::GifFrames, framesEvent(StatusStored, frameCount));
                    }
                } else {
                    const bool ok = model->updatePixmapGifMsg(jobId, {bytes});
                    model->updateDelaysGifMsg(jobId, {reader.nextImageDelay()});
                    // When the model does not take the frame, the job ends without a further
                    // event.
                    if (!ok) {
                        finish();
                        return;
                    }
                    push(-1, false, ViewEvent::GifFrame, framesEvent(StatusFrame, 0));
                }
            }
        }
        // The model already has the whole animation. Going on to the switch would store the lists
        // again, and they hold just the first two frames.
        if (streamed && !failed) {
            finish();
            return;
        }
        status = failed ? StatusFailed : StatusStored;
    }

    // The key under which the result is stored depends on the kind: job id, index or name. A
    // refused or empty animation also comes through here, with empty lists and StatusFailed.
    switch (kind) {
    case 0:
        model->setPixmapsGifMsg(jobId, frames);
        model->setDelaysGifMsg(jobId, delays);
        break;
    case 1:
        model->setPixmapsGifPreview(index, frames);
        model->setDelaysGifPreview(index, delays);
        break;
    case 2:
        model->setPixmapsGiphy(name, frames);
        model->setDelaysGiphy(name, delays);
        break;
    default:
        // An unknown kind stores and announces nothing, but its marks are still cleared.
        finish();
        return;
    }
    push(-1, false, ViewEvent::GifFrames, framesEvent(status, frameCount));
    finish();
}

// ---- language job

void LanguageItem::run() {
    RunningCount<BackgroundWorker> count;
    MivuModel* model = MivuModel::instance();
    // Loads the language that is not the current one: 1066 gives 1033, and any other value gives
    // 1066.
    const int language = model->getLanguageFromRegistry() == 1066 ? 1033 : 1066;
    model->insertLanguageMap(language, Utils::readALanguageFile(language));
    push(-1, false, ViewEvent::LanguageLoaded, nullptr);
}

// ---- suggested sticker job

QString SuggestStickerItem::normalisePath(QString path) {
    // Turns backslashes into slashes and cuts the extension, scanning from the end. The mark is
    // the last dot, or 0 if a separator comes first, so a dot in a folder name is left alone. For
    // example, C:\x\a.b.png has its mark at 8 and becomes C:/x/a.b. A dot at position 0 cuts
    // nothing.
    int mark = -1;
    for (int i = path.size() - 1; i >= 0; --i) {
        const QChar c = path.at(i);
        if (c == QLatin1Char('\\'))
            path[i] = QLatin1Char('/');
        if (mark < 0 && c == QLatin1Char('.'))
            mark = i;
        else if (mark < 0 && (c == QLatin1Char('/') || c == QLatin1Char('\\')))
            mark = 0;
    }
    if (mark > 0)
        path.truncate(mark);
    return path;
}

namespace {

// Frame durations and the key frame from a sticker folder's "metadata";
// -1 (the first frame) when the file is missing or not a JSON object.
int readStickerMetadata(const QDir& folder, QList<int>& delays) {
    QFile file(folder.absoluteFilePath(QStringLiteral("metadata")));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    file.close();
    if (!doc.isObject())
        return -1;
    const QJsonObject top = doc.object();
    for (const QJsonValue& v : top.value(QStringLiteral("duration")).toArray())
        delays.append(v.toInt(0));
    // The index counts from 0 and the file names from 1, so run adds 1; an object without this
    // entry gives 0, the first frame.
    return top.value(QStringLiteral("fkey")).toInt(0);
}

} // namespace

// Looks for the sticker in three places in turn: a folder of numbered PNG files, then path.png,
// then path.gif. The folder gives just its key frame, a file gives its whole animation. Every
// outcome ends in one StickerLoaded event.
void SuggestStickerItem::run() {
    RunningCount<BackgroundWorker> count;
    MivuModel* model = MivuModel::instance();
    if (path.isEmpty()) {
        push(-1, false, ViewEvent::StickerLoaded, new sticker_load_event_st(QString(), false));
        return;
    }
    // From here on the normalised path is also the key in the model and in the event, so it can
    // differ from the string that was requested.
    path = normalisePath(path);
    auto done = [&](std::unique_ptr<suggest_sticker_item> item) {
        // Read before the move, which leaves item empty. A null item means failure and is
        // announced without touching the model.
        const bool loaded = item != nullptr;
        if (item)
            model->addSuggestStickerItem(path, std::move(item));
        push(-1, false, ViewEvent::StickerLoaded, new sticker_load_event_st(path, loaded));
    };

    QList<QByteArray> frames;
    QList<int> delays;
    QImage preview;
    const QDir folder(path);
    if (folder.exists()) {
        const int keyIndex = readStickerMetadata(folder, delays);
        const QString key = folder.absoluteFilePath(QStringLiteral("%1.png").arg(keyIndex < 0 ? 1 : keyIndex + 1));
        QImageReader keyReader(key);
        QImage image = mivu_images::readWithinCaps(keyReader);
        if (Utils::isValidImage(image)) {
            // Made from the image before it is resized, so the preview is scaled once and not
            // twice.
            preview = fitted(image, 65, 65);
            if (width > 0 && height > 0 && image.size() != QSize(width, height))
                image = fitted(image, width, height);
            frames.append(Utils::getImageData(image, QStringLiteral("PNG")));
            if (delays.isEmpty())
                delays = {300};
            done(std::make_unique<suggest_sticker_item>(path, frames, delays, preview, image.width(),
                                                        image.height(), qMax(keyIndex, 0), false));
            return;
        }
    }

    // The folder may have supplied delays although its key frame could not be read. Left in, they
    // would shift the file's delays against its frames.
    delays.clear();
    // Each frame's delay as the file states it (a movie player's delay would
    // already have the decoding time taken off).
    QImageReader reader(path + QStringLiteral(".png"));
    if (!reader.canRead())
        reader.setFileName(path + QStringLiteral(".gif"));
    // Nothing past the caps is decoded: neither a frame nor the canvas a GIF
    // allocates for each.
    const int frameCount = PictureCaps::animationWithinCaps(reader) && reader.canRead() ? reader.imageCount() : 0;
    PictureCaps::AnimationBudget budget;
    for (int i = 0; i < frameCount; ++i) {
        QImage image = PictureCaps::read(reader);
        // An unreadable frame ends the loop, but the frames before it are kept and shown.
        if (image.isNull())
            break;
        if (!budget.take(image)) {
            frames.clear(); // nothing past the budget is shown
            break;
        }
        if (preview.isNull())
            preview = fitted(image, 65, 65);
        if (width > 0 && height > 0 && image.size() != QSize(width, height))
            image = fitted(image, width, height);
        frames.append(Utils::getImageData(image, QStringLiteral("PNG")));
        delays.append(reader.nextImageDelay());
    }
    // Reached when there is no readable file, when the caps refuse it, when its first frame fails
    // or when the budget runs out.
    if (frames.isEmpty()) {
        done(nullptr);
        return;
    }
    done(std::make_unique<suggest_sticker_item>(path, frames, delays, preview, -1, -1, 0, true));
}
