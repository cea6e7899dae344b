/*
 * Serves pictures, GIF frames and stickers from memory, else from a loader thread, else from a
 * download followed by another load. Listeners wait under the request's key, so several of them
 * share one load, and onLoadMore turns queued requests into a limited number of loader threads.
 * Results come through a mailbox to the cache's thread, which stores them and answers the
 * listeners, or starts a download whose end queues the request again. A key that failed is refused
 * for a growing pause. Where evictionLock and storeLock are both needed, evictionLock comes first.
 */
#include "core/files/MvImageCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "core/files/MvDownloadManager.h"
#include "core/files/MvImageCacheUtils.h"
#include "core/files/PriorityQueues.h"
#include "core/files/image/ImageCacheSupport.h"
#include "core/files/image/MvImageLoaders.h"
#include "core/state/CoreComponents.h"

using MivuImageCache::debugLog;
using MivuImageCache::nowMs;

namespace {
const char kCacheTag[] = "[MvImgCache]";

// Core::Destroy ages out the image download folder.
const bool g_installed = installCoreComponent("MvImageCache", {}, [] { MvImageCache::clearDiskCache(); });

bool framesPresent(const QSharedPointer<MvAnimationFrameList>& frames) { return frames && frames->size() > 0; }
} // namespace

MvImageCache* MvImageCache::_instance = nullptr;
std::mutex MvImageCache::_mutexInit;

// The mutex lets just one cache be created. The object belongs to the thread of the first caller,
// whose event loop must run for queued signals and drainMailbox to be handled.
MvImageCache* MvImageCache::instance() {
    (void)g_installed;
    std::lock_guard<std::mutex> hold(_mutexInit);
    if (!_instance)
        _instance = new MvImageCache; // kept until the process ends
    return _instance;
}

MvImageCache::MvImageCache() {
    qRegisterMetaType<MvImageCacheResponse>("MvImageCacheResponse");
    // The default connection type runs onLoadMore at once on the cache's own thread and queues it
    // from others, so runningLoaders needs no lock.
    connect(this, &MvImageCache::loadMore, this, &MvImageCache::onLoadMore);
}

// ---- requests

void MvImageCache::processRequestAsync(const MvImageCacheRequest& request, IImageCacheListener* listener) {
    // Held until the request is queued, so two listeners asking for the same new key cannot both
    // start a load. The early answers lock it again in signalFinal, which works because the mutex
    // is recursive.
    std::unique_lock<std::recursive_mutex> hold(listenerLock);
    const QString key = request.getRequestKey();
    MvImageCacheResponse response;
    response.setRequest(request);
    unregisteredListeners.remove(listener);

    if (key.isEmpty()) {
        // Nothing to load: answered now, and the listener is not kept.
        hold.unlock();
        if (listener)
            listener->onCacheLoadFailed(response);
        return;
    }

    const auto waiting = waitingListeners.constFind(key);
    if (waiting == waitingListeners.constEnd() || waiting->isEmpty()) {
        // Stored before the memory look-up, because signalFinal answers the listeners found under
        // the key. A null listener is not stored, yet its request still loads and fills the cache.
        if (listener)
            waitingListeners[key].append(listener);
        const ImageType type = request.getType();
        if (type == StickerImage || type == GifImage) {
            const QSharedPointer<MvAnimationFrameList> frames = getCacheFrames(key, type);
            if (framesPresent(frames)) {
                response.setStatus(MvImageCacheResponse::LoadedFromMemory);
                response.setFrameList(frames);
                response.setIsDownloaded(true);
                signalLoadComplete(response);
                return;
            }
        } else {
            const QSharedPointer<QImage> image = getCacheImages(key, type);
            if (MvImageCacheUtils::isValidImage(image)) {
                response.setStatus(MvImageCacheResponse::LoadedFromMemory);
                response.setImage(image);
                response.setIsDownloaded(true);
                signalLoadComplete(response);
                return;
            }
        }
        {
            std::unique_lock<std::recursive_mutex> retry(retryLock);
            const auto state = retryStates.constFind(key);
            if (state != retryStates.constEnd()) {
                debugLog("{} Failed hash - Path: {}, Url: {}", kCacheTag, request.getLocalPath(), request.getLink());
                // During the pause the request fails at once and carries the retry time.
                // Afterwards it loads again, but the entry stays, so a further failure lengthens
                // the pause; onLoadCompleted removes it.
                if (state->nextRetryMs >= nowMs()) {
                    response.setRetryTime(state->nextRetryMs);
                    retry.unlock();
                    signalLoadFail(response);
                    return;
                }
            }
        }
        pushRequest(request);
        emit loadMore();
        return;
    }

    // Somebody already waits for the key: join them, no second load.
    if (!listener)
        return;
    if (!waiting->contains(listener))
        waitingListeners[key].append(listener);
    updateRequestPriority(request);
    emit loadMore();
}

// Loads on the calling thread, past the queue, the listeners and the retry times, and blocks until
// the loader returns. An invalid or null result is returned as it is, so callers must check it.
QSharedPointer<QImage> MvImageCache::processRequestSync(const MvImageCacheRequest& request) {
    const QString key = request.getRequestKey();
    const QSharedPointer<QImage> cached = getCacheImages(key, request.getType());
    if (MvImageCacheUtils::isValidImage(cached))
        return cached;
    MvImageLoader loader(request);
    const QSharedPointer<QImage> image = loader.loadImage();
    if (!key.isEmpty() && MvImageCacheUtils::isValidImage(image))
        pushCache(key, image, request.getType());
    return image;
}

void MvImageCache::unregisterListener(QString key, IImageCacheListener* listener) {
    Lock hold(listenerLock);
    // Marked even when no list is found: signalFinal may have taken the list out already, and the
    // mark makes it skip this listener. The listener's next processRequestAsync lifts the mark.
    unregisteredListeners.insert(listener);
    auto it = waitingListeners.find(key);
    if (it == waitingListeners.end())
        return;
    it->removeOne(listener);
    if (it->isEmpty())
        waitingListeners.erase(it);
}

void MvImageCache::pushRequest(const MvImageCacheRequest& request) {
    Lock hold(queueLock);
    priorityqueues::add(criticalQueue, highQueue, normalQueue, int(request.getPriority()), request);
}

// Moves a waiting request to the front of the critical or high queue that matches its priority. A
// request that is loading, or is not found in that queue, changes nothing, so no duplicate is
// added.
void MvImageCache::updateRequestPriority(const MvImageCacheRequest& request) {
    Lock hold(queueLock);
    QList<MvImageCacheRequest>* queue = nullptr;
    if (request.getPriority() == MvImageCacheRequest::Critical)
        queue = &criticalQueue;
    else if (request.getPriority() == MvImageCacheRequest::High)
        queue = &highQueue;
    if (!queue || loadingRequests.contains(request))
        return;
    if (queue->removeAll(request) > 0)
        queue->prepend(request);
}

// ---- loaders (the cache's thread)

void MvImageCache::onLoadMore() {
    MvImageCacheRequest request;
    {
        Lock hold(queueLock);
        if (!priorityqueues::takeNext(criticalQueue, highQueue, normalQueue, runningLoaders, kMaxRunningLoaders,
                                      request))
            return;
        if (request.getRequestKey().isEmpty())
            return;
        // Done under the same lock as the take, so updateRequestPriority finds the request either
        // queued or loading.
        loadingRequests.append(request);
    }
    // Each slot taken here must be given back by exactly one loaderEnded call, or fewer loaders
    // would run from then on.
    ++runningLoaders;
    QThread* thread = nullptr;
    if (request.getType() == StickerImage) {
        auto* loader = new MvStickerLoader(request);
        relay(loader, &MvStickerLoader::stickerLoaded, &MvImageCache::onLoadCompleted);
        relay(loader, &MvStickerLoader::stickerLoadFailed, &MvImageCache::onLoadFailed);
        thread = loader;
    } else if (request.getType() == GifImage) {
        auto* loader = new MvGifLoader(request);
        relay(loader, &MvGifLoader::loadCompleted, &MvImageCache::onLoadCompleted);
        relay(loader, &MvGifLoader::loadFailed, &MvImageCache::onLoadFailed);
        relay(loader, &MvGifLoader::progressUpdated, &MvImageCache::onProgressUpdated);
        thread = loader;
    } else {
        auto* loader = new MvImageLoader(request);
        relay(loader, &MvImageLoader::imageLoaded, &MvImageCache::onLoadCompleted);
        relay(loader, &MvImageLoader::imageLoadFailed, &MvImageCache::onLoadFailed);
        thread = loader;
    }
    thread->start(QThread::InheritPriority);
}

// Carries a loader's signal to a slot of the cache. The lambda runs on the emitting thread, stores
// the response together with its slot, and only then posts drainMailbox, so the posted call cannot
// come before its delivery.
template <class Loader>
void MvImageCache::relay(Loader* loader, void (Loader::*signal)(MvImageCacheResponse),
                         void (MvImageCache::*slot)(MvImageCacheResponse)) {
    // Taken on the loader's thread into the mailbox, handled on the cache's.
    connect(
        loader, signal, loader,
        [this, slot](MvImageCacheResponse response) {
            {
                std::lock_guard<std::mutex> hold(mailboxLock);
                mailbox.append({response, slot});
            }
            QMetaObject::invokeMethod(this, "drainMailbox", Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

// One drain takes all that has gathered: if three results arrive first, it handles them in order
// and the two later calls find nothing. The swap lets the slots run with the mailbox unlocked.
void MvImageCache::drainMailbox() {
    QList<Delivery> deliveries;
    {
        std::lock_guard<std::mutex> hold(mailboxLock);
        deliveries.swap(mailbox);
    }
    for (const Delivery& d : deliveries)
        (this->*d.slot)(d.response);
}

void MvImageCache::removeLoading(const QString& key) {
    Lock hold(queueLock);
    for (int i = loadingRequests.size() - 1; i >= 0; --i)
        if (loadingRequests.at(i).getRequestKey() == key)
            loadingRequests.removeAt(i);
}

void MvImageCache::loaderEnded() {
    // Lowered before the emit, since onLoadMore runs inside it on this thread and would otherwise
    // still see the slot as taken.
    --runningLoaders;
    emit loadMore();
}

// Stores the result, clears the key's failures and answers the listeners. Each path reaches
// loaderEnded once; the one for an invalid picture does so through onLoadFailed, so a second call
// there would free two slots for one loader.
void MvImageCache::onLoadCompleted(MvImageCacheResponse response) {
    const QString key = response.getKey();
    const ImageType type = response.getType();
    removeLoading(key);
    if (type == StickerImage) {
        pushCache(key, response.getFrameList(), type);
    } else if (type == GifImage) {
        if (!response.getRequest().getIsDownloaded()) {
            // Frames of the first bytes of a download, already shown through
            // progress notices; the whole file follows.
            loaderEnded();
            return;
        }
        pushCache(key, response.getFrameList(), type);
    } else if (MvImageCacheUtils::isValidImage(response.getImage())) {
        pushCache(key, response.getImage(), type);
    } else {
        const MvImageCacheRequest request = response.getRequest();
        debugLog("{} Invalid image from local - Path: {}, Url: {}", kCacheTag, request.getLocalPath(),
                 request.getLink());
        onLoadFailed(response);
        return;
    }
    {
        Lock hold(retryLock);
        retryStates.remove(key);
    }
    signalLoadComplete(response);
    loaderEnded();
}

// Chooses between a download and a final failure. A first miss with a link starts the download and
// leaves the listeners waiting; the request comes back marked as downloaded, so its next miss is
// final and downloads do not repeat without end.
void MvImageCache::onLoadFailed(MvImageCacheResponse response) {
    const QString key = response.getKey();
    const MvImageCacheRequest request = response.getRequest();
    const ImageType type = request.getType();
    removeLoading(key);
    if (type == GifImage && !request.getIsDownloaded() && !request.getByteData().isEmpty()) {
        // The first bytes of a GIF did not decode: its whole download is on
        // the way and brings the request back.
        loaderEnded();
        return;
    }
    const bool final = type == StickerImage || request.getIsDownloaded() || request.getLink().isEmpty();
    if (final) {
        qint64 next;
        {
            Lock hold(retryLock);
            RetryState state = retryStates.value(key);
            ++state.failures;
            // The pause doubles with each failure in a row: counts of 1, 2 and 3 give 2, 4 and 8
            // seconds while these lie below the cap. Working in double keeps a high count from
            // overflowing before the cap applies.
            const double delay = std::min(std::pow(2.0, double(state.failures)), double(kMaxRetryDelaySeconds));
            state.nextRetryMs = nowMs() + qint64(delay) * 1000;
            retryStates.insert(key, state);
            next = state.nextRetryMs;
        }
        response.setRetryTime(next);
        signalLoadFail(response);
    } else {
        startDownload(request);
    }
    loaderEnded();
}

void MvImageCache::onProgressUpdated(MvImageCacheResponse response) {
    Lock hold(listenerLock);
    // A copy, since a callback may register or unregister listeners while the loop runs. Unlike in
    // signalFinal, the listeners stay stored for their final answer.
    const QList<IImageCacheListener*> listeners = waitingListeners.value(response.getKey());
    for (IImageCacheListener* listener : listeners)
        if (listener && !unregisteredListeners.contains(listener))
            listener->onCacheProgressUpdated(response);
}

// ---- downloads (the cache's thread)

namespace {
void connectDownload(MvDownloadResponse* download, MvImageCache* cache, void (MvImageCache::*completed)(),
                     void (MvImageCache::*failed)(), void (MvImageCache::*progress)()) {
    // Qt::UniqueConnection keeps a response that is already connected from calling the slots
    // twice.
    QObject::connect(download, &MvDownloadResponse::downloadCompleted, cache, completed, Qt::UniqueConnection);
    QObject::connect(download, &MvDownloadResponse::downloadFailed, cache, failed, Qt::UniqueConnection);
    QObject::connect(download, &MvDownloadResponse::downloadProgressUpdated, cache, progress, Qt::UniqueConnection);
}
} // namespace

void MvImageCache::startDownload(const MvImageCacheRequest& request) {
    const bool gif = request.getType() == GifImage;
    // The first part of a GIF is requested without a local path; the path goes to the whole file,
    // requested in onDownloadCompleted.
    MvDownloadRequest download(request.getLink(), gif ? QString() : request.getLocalPath(), MvDownloadRequest::High,
                               false, -1);
    if (gif) {
        // First the bytes of the first frames, shown while the whole file comes.
        const QSize size = request.getImageEffect().getSize();
        // Four bytes per pixel plus a fixed share: a size of 100 x 80 gives 32000 + 16384 = 48384
        // bytes. The cast to 64 bits keeps a large size from overflowing an int.
        download.setFirstBytesCount(size.width() >= 1 && size.height() >= 1
                                        ? qint64(size.width()) * size.height() * 4 + 16384
                                        : 32768);
    }
    const QString id = download.getRequestId();
    QList<MvImageCacheRequest> waiters = downloadWaiters.value(id);
    connectDownload(MvDownloadManager::instance()->doDownloadFile(download), this,
                    &MvImageCache::onDownloadCompleted, &MvImageCache::onDownloadFailed,
                    &MvImageCache::onDownloadProgressUpdated);
    if (waiters.contains(request))
        return;
    waiters.append(request);
    downloadWaiters.insert(id, waiters);
    MvImageCacheResponse notice;
    notice.setRequest(request);
    notice.setStatus(MvImageCacheResponse::Downloading);
    onProgressUpdated(notice);
}

// Handles first parts and whole files. A whole file marks its requests as downloaded and queues a
// last load; a first part queues a load of the bytes so far and also lets the request wait for the
// whole file, so a GIF normally passes here twice.
void MvImageCache::onDownloadCompleted() {
    auto* download = qobject_cast<MvDownloadResponse*>(sender());
    if (!download)
        return;
    const QString id = download->getRequestId();
    const QList<MvImageCacheRequest> waiters = downloadWaiters.take(id);
    const std::shared_ptr<QByteArray> content = download->getContent();
    for (MvImageCacheRequest request : waiters) {
        request.setByteData(content ? *content : QByteArray());
        if (download->getFirstBytesCount() == -1) {
            request.setIsDownloaded(true);
        } else {
            MvDownloadRequest whole(request.getLink(), request.getLocalPath(), MvDownloadRequest::High, false, -1);
            const QString wholeId = whole.getRequestId();
            // Tested before operator[] creates the list: of two requests for one file, the first
            // starts the whole download and the second just joins the waiters.
            if (!downloadWaiters.contains(wholeId))
                connectDownload(MvDownloadManager::instance()->doDownloadFile(whole), this,
                                &MvImageCache::onDownloadCompleted, &MvImageCache::onDownloadFailed,
                                &MvImageCache::onDownloadProgressUpdated);
            QList<MvImageCacheRequest>& list = downloadWaiters[wholeId];
            if (!list.contains(request))
                list.append(request);
        }
        pushRequest(request);
        emit loadMore();
    }
}

// Listeners are not told here: the requests go back into the queue, and the load that follows
// answers them either way.
void MvImageCache::onDownloadFailed() {
    auto* download = qobject_cast<MvDownloadResponse*>(sender());
    if (!download)
        return;
    const QList<MvImageCacheRequest> waiters = downloadWaiters.take(download->getRequestId());
    for (MvImageCacheRequest request : waiters) {
        // One more load, final whatever it gives; bytes of a first part are
        // not a whole picture.
        request.setIsDownloaded(true);
        request.setByteData(QByteArray());
        pushRequest(request);
        emit loadMore();
    }
}

void MvImageCache::onDownloadProgressUpdated() {}

// ---- notification

void MvImageCache::signalFinal(const MvImageCacheResponse& response, bool completed) {
    QList<IImageCacheListener*> listeners;
    {
        Lock hold(listenerLock);
        // Taking the list out gives each listener one final answer. A request made for the same
        // key inside a callback starts a new list and is not caught up in this loop.
        listeners = waitingListeners.take(response.getKey());
    }
    for (IImageCacheListener* listener : listeners) {
        if (!listener)
            continue;
        {
            // Looked up anew before each call, since an earlier callback or another thread may
            // have unregistered the listener.
            Lock hold(listenerLock);
            if (unregisteredListeners.contains(listener))
                continue;
        }
        if (completed)
            listener->onCacheLoadCompleted(response);
        else
            listener->onCacheLoadFailed(response);
    }
}

void MvImageCache::signalLoadComplete(const MvImageCacheResponse& response) { signalFinal(response, true); }
void MvImageCache::signalLoadFail(const MvImageCacheResponse& response) { signalFinal(response, false); }

// ---- memory

QSharedPointer<QImage> MvImageCache::getCacheImages(const QString& key, ImageType type) {
    const CacheItem item = touchCacheItem(key, type);
    return item.image;
}

QSharedPointer<MvAnimationFrameList> MvImageCache::getCacheFrames(const QString& key, ImageType type) {
    const CacheItem item = touchCacheItem(key, type);
    return item.frameList;
}

// Returns a copy and renews the item's time, which moves it to the end of the eviction order. A
// miss gives null pointers; on a hit, the shared pointers keep the picture alive even if the item
// is evicted later.
MvImageCache::CacheItem MvImageCache::touchCacheItem(const QString& key, ImageType type) {
    Lock hold(storeLock);
    auto store = imageStore.find(type);
    if (store == imageStore.end())
        return CacheItem();
    auto item = store->find(key);
    if (item == store->end())
        return CacheItem();
    item->lastUsedMs = nowMs();
    return *item;
}

// Size-bound pictures and GIFs are counted in bytes, count-bound ones in entries. Other types,
// stickers among them, get null and are therefore not evicted.
int* MvImageCache::useOf(ImageType type) {
    switch (type) {
    case SizeBoundImage:
        return &sizeBoundBytes;
    case CountBoundImage:
        return &countBoundEntries;
    case GifImage:
        return &gifBytes;
    default:
        return nullptr;
    }
}

int MvImageCache::limitOf(ImageType type) const {
    return type == SizeBoundImage ? kSizeBoundLimitBytes : (type == CountBoundImage ? kCountBoundLimit : kGifLimitBytes);
}

// The cost in the unit of the type's counter. A size-bound picture of 200 x 100 costs 80000; a GIF
// is estimated from its first frame, so 12 frames with a first one of 5000 bytes cost 60000.
qint64 MvImageCache::itemCost(const CacheItem& item, ImageType type) {
    switch (type) {
    case SizeBoundImage:
        return item.image ? qint64(item.image->width()) * item.image->height() * 4 : 0;
    case CountBoundImage:
        return 1;
    case GifImage: {
        if (!framesPresent(item.frameList))
            return 0;
        const QSharedPointer<QByteArray> first = item.frameList->getFrame(0).getImage();
        return first ? qint64(first->size()) * item.frameList->size() : 0;
    }
    default:
        return 0;
    }
}

void MvImageCache::pushCache(const QString& key, QSharedPointer<QImage> image, ImageType type) {
    CacheItem item;
    item.key = key;
    item.image = image;
    pushCacheItem(key, item, type);
}

void MvImageCache::pushCache(const QString& key, QSharedPointer<MvAnimationFrameList> frames, ImageType type) {
    CacheItem item;
    item.key = key;
    item.frameList = frames;
    pushCacheItem(key, item, type);
}

void MvImageCache::pushCacheItem(const QString& key, const CacheItem& given, ImageType type) {
    // Run before the insert, so a new item cannot be evicted by its own push; the counter may then
    // pass the limit until the next push of this type.
    checkAndFreeCacheIfNeeded(type);
    Lock eviction(evictionLock);
    {
        Lock store(storeLock);
        QMap<QString, CacheItem>& items = imageStore[type];
        // An async and a sync load can both end with this key. Leaving here also skips the
        // counter, which would otherwise count one item twice.
        if (items.contains(key))
            return; // the older item and its time stay
        CacheItem item = given;
        item.lastUsedMs = nowMs();
        items.insert(key, item);
    }
    if (int* use = useOf(type))
        *use += int(itemCost(given, type));
}

// Drops the least recently used items once the counter reaches the limit. With a use of 100, a
// target of 70 and items costing 20 each, the two oldest go: 80 is still above the target, 60 is
// not.
void MvImageCache::checkAndFreeCacheIfNeeded(ImageType type) {
    // Held from the copy to the write-back. pushCacheItem takes the same lock, so no item can be
    // added in between and then lost when the copy replaces the store.
    Lock eviction(evictionLock);
    int* use = useOf(type);
    if (!use)
        return;
    const int limit = limitOf(type);
    if (*use < limit)
        return;
    const int target = int(limit * kEvictionTarget);
    QMap<QString, CacheItem> copy;
    {
        Lock store(storeLock);
        copy = imageStore.value(type);
    }
    QList<CacheItem> items = copy.values();
    std::stable_sort(items.begin(), items.end(),
                     [](const CacheItem& a, const CacheItem& b) { return a.lastUsedMs < b.lastUsedMs; });
    for (const CacheItem& item : items) {
        if (*use <= target)
            break;
        *use -= int(itemCost(item, type));
        copy.remove(item.key);
    }
    Lock store(storeLock);
    imageStore.insert(type, copy);
}

void MvImageCache::clearCache(ImageType type) {
    // Both locks are held so that the items and their counter are reset together.
    Lock eviction(evictionLock);
    Lock store(storeLock);
    imageStore.remove(type);
    if (int* use = useOf(type))
        *use = 0;
}

// Deletes files lying directly in the folder whose last change is more than kDiskCacheDays ago;
// subfolders are not entered.
void MvImageCache::clearDiskCache() {
    const QString folder = MvImageCacheUtils::generateDownloadFolder(QString());
    const qint64 now = nowMs();
    const qint64 keep = kDiskCacheDays * 24 * 3600 * 1000;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries)
        if (entry.lastModified().toMSecsSinceEpoch() + keep < now)
            QFile::remove(entry.absoluteFilePath());
}
