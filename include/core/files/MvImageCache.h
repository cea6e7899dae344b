#pragma once
// The image cache: the one place the front end obtains pictures from (photos,
// thumbnails, avatars, resource pictures, stickers, GIFs). A request is
// answered at once from memory, else loaded from disk on a loader thread, else
// downloaded through the download service and loaded then; requests and
// downloads of one picture are merged, memory is bounded per image type
// (least recently used out first, down to 80 %), and a picture that failed
// for good is not tried again before its back-off (2, 4, ... 64 s) has passed.
//
// Threads: the cache lives on the thread that first calls instance(), which
// must run an event loop; its slots, loaders and downloads are driven there.
// processRequestAsync, processRequestSync, unregisterListener, clearCache and
// clearDiskCache may be called from any thread. A memory hit or a retry not
// yet due is answered on the caller's thread before processRequestAsync
// returns; every other answer comes on the cache's thread.
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <mutex>

#include "core/files/MvImageCacheRequest.h"
#include "core/files/MvImageCacheResponse.h"
#include "core/core_export.h"

// Implemented by the front end. Each call gets its own copy of the response.
// The cache never owns or deletes a listener.
class MIVU_CORE_EXPORT IImageCacheListener {
public:
    virtual ~IImageCacheListener() = default;
    virtual void onCacheLoadCompleted(MvImageCacheResponse response) = 0;
    virtual void onCacheLoadFailed(MvImageCacheResponse response) = 0;
    virtual void onCacheProgressUpdated(MvImageCacheResponse response) = 0;
};

class MIVU_CORE_EXPORT MvImageCache : public QObject {
    Q_OBJECT
public:
    static MvImageCache* instance();

    // Answers now from memory or arranges a load; the listener may be null.
    void processRequestAsync(const MvImageCacheRequest& request, IImageCacheListener* listener);
    // Loads a still picture on the caller's thread, whatever the request's
    // type; no listener, queue, download or back-off is involved.
    QSharedPointer<QImage> processRequestSync(const MvImageCacheRequest& request);
    // The listener is told nothing more, for any key, until it next passes
    // through processRequestAsync.
    void unregisterListener(QString key, IImageCacheListener* listener);
    // Drops every memory item of the type.
    void clearCache(ImageType type);
    // Removes files of the image download folder last changed more than
    // seven days ago (subfolders are not entered). Needs no cache object.
    static void clearDiskCache();

    static constexpr int kGifLimitBytes = 52428800;
    static constexpr int kSizeBoundLimitBytes = 52428800;
    static constexpr int kCountBoundLimit = 4;
    static constexpr float kEvictionTarget = 0.8f;
    static constexpr qint64 kDiskCacheDays = 7;
    static constexpr int kMaxRetryDelaySeconds = 64;
    static constexpr int kMaxRunningLoaders = 2;

signals:
    void loadMore();

private slots:
    void onLoadCompleted(MvImageCacheResponse response);
    void onLoadFailed(MvImageCacheResponse response);
    void onProgressUpdated(MvImageCacheResponse response);
    void onDownloadCompleted();
    void onDownloadFailed();
    void onDownloadProgressUpdated();
    void onLoadMore();

private:
    struct CacheItem {
        qint64 lastUsedMs = 0;
        QString key; // empty: a look-up that found nothing
        QSharedPointer<QImage> image;
        QSharedPointer<MvAnimationFrameList> frameList;
    };
    struct RetryState {
        int failures = 0;
        qint64 nextRetryMs = -1;
    };
    using Lock = std::lock_guard<std::recursive_mutex>;
    // A loader's signal waiting for the cache's thread.
    struct Delivery {
        MvImageCacheResponse response;
        void (MvImageCache::*slot)(MvImageCacheResponse);
    };

    MvImageCache();

    void checkAndFreeCacheIfNeeded(ImageType type);
    QSharedPointer<QImage> getCacheImages(const QString& key, ImageType type);
    QSharedPointer<MvAnimationFrameList> getCacheFrames(const QString& key, ImageType type);
    // The item (a default one when absent), marked as used now.
    CacheItem touchCacheItem(const QString& key, ImageType type);
    void pushCache(const QString& key, QSharedPointer<QImage> image, ImageType type);
    void pushCache(const QString& key, QSharedPointer<MvAnimationFrameList> frames, ImageType type);
    void pushCacheItem(const QString& key, const CacheItem& item, ImageType type);
    void pushRequest(const MvImageCacheRequest& request);
    void updateRequestPriority(const MvImageCacheRequest& request);
    void signalLoadComplete(const MvImageCacheResponse& response);
    void signalLoadFail(const MvImageCacheResponse& response);
    void signalFinal(const MvImageCacheResponse& response, bool completed);
    void removeLoading(const QString& key);
    void startDownload(const MvImageCacheRequest& request);
    void loaderEnded();
    // Loader signals reach their slots through a mailbox under a standard
    // lock (the thread checker sees the hand-over), in the order emitted.
    template <class Loader>
    void relay(Loader* loader, void (Loader::*signal)(MvImageCacheResponse),
               void (MvImageCache::*slot)(MvImageCacheResponse));
    Q_INVOKABLE void drainMailbox();
    static qint64 itemCost(const CacheItem& item, ImageType type);
    int* useOf(ImageType type);
    int limitOf(ImageType type) const;

    // Lock order: listenerLock before storeLock, retryLock and queueLock;
    // evictionLock before storeLock. All recursive.
    std::recursive_mutex storeLock;
    std::recursive_mutex listenerLock;
    std::recursive_mutex retryLock;
    std::recursive_mutex queueLock;
    std::recursive_mutex evictionLock;

    QMap<ImageType, QMap<QString, CacheItem>> imageStore;
    QMap<QString, QList<IImageCacheListener*>> waitingListeners;
    QMap<QString, RetryState> retryStates;
    QList<MvImageCacheRequest> criticalQueue, highQueue, normalQueue;
    QList<MvImageCacheRequest> loadingRequests;
    QMap<QString, QList<MvImageCacheRequest>> downloadWaiters; // the cache's thread only
    QSet<IImageCacheListener*> unregisteredListeners;
    int sizeBoundBytes = 0, countBoundEntries = 0, gifBytes = 0;
    int runningLoaders = 0; // the cache's thread only
    std::mutex mailboxLock; // a leaf: nothing else is taken while it is held
    QList<Delivery> mailbox;

    static MvImageCache* _instance;
    static std::mutex _mutexInit; // a standard lock: the thread checker sees it
};
