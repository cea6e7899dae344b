/*
 * Downloads the media of stored messages on a worker queue and hands each failed message download
 * to the retry queue. addDownload() puts a record on pending_ and pushes a task; drain() empties
 * the list on the queue's thread and passes the records one by one to handle(), which picks the
 * steps by content type. The list and the stop flag are shared between threads and guarded by
 * lock_. Records belong to this class from addDownload() on and are deleted after handling or when
 * the queue stops.
 */
#include "core/files/media/MivuStackDownload.h"

#include "Logger/Logger.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/protocol/MivuDownloadFile.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/WorkerQueues.h"
#include "core/files/FilesContext.h"
#include "core/files/media/MediaContext.h"
#include "core/files/media/MivuAudioThread.h"
#include "core/files/media/MivuCheckFileExist.h"
#include "core/files/media/MivuRetryMessage.h"
#include "core/receive/ContentRecords.h"
#include "core/state/CoreComponents.h"
#include "core/state/TaskFactory.h"
#include "mvdatabase/MivuDbUtils.h"
#include "mvutils/Steps.h"
#include "mvutils/WorkerQueue.h"

using namespace receivedmedia;

namespace {
const QString kLocalId = QStringLiteral("LocalId");

// Registered during static initialization, so the start and stop functions are known before
// anything calls this class by name.
const bool g_installed = installCoreComponent(
    "MivuStackDownload",
    [] {
        MivuStackDownload::instance()->doStart();
        return true;
    },
    [] { MivuStackDownload::instance()->Destroy(); });

// Carries a member function to the queue's thread. The owner is held as a plain pointer, so it
// must outlive the tasks pushed for it.
class DrainTask : public mivu::mt::Message {
public:
    explicit DrainTask(MivuStackDownload* owner, void (MivuStackDownload::*run)()) : owner_(owner), run_(run) {}
    void Handle() override { (owner_->*run_)(); }

private:
    MivuStackDownload* owner_;
    void (MivuStackDownload::*run_)();
};

// A retry entry for a failed download of `item` (`result`): a refused one
// reports the failure without fetching again.
MivuRetryMessage* retryOf(const download_item_st& item, int result) {
    // Only the fields shared by all kinds are copied. Callers add what their kind needs, such as
    // the file path or the thumbnail link, before queueing the entry.
    auto* retry = new MivuRetryMessage(item.conversationId, item.isGroup, item.contentType, item.url, item.localId);
    if (result == MivuDownloadFile::kRefused)
        retry->setRefused();
    return retry;
}

using Kind = DownloadPolicy::Kind;
} // namespace

class MivuStackDownload::Queue : public mivu::mt::WorkerQueueBase {
public:
    Queue() : WorkerQueueBase(mivu::mt::QueueLoop::Polling, mivu::mt::kIdleWaitMs) {}
};

MivuStackDownload* MivuStackDownload::instance() {
    // Allocated once and never deleted, so the destructor does not run for this instance at exit;
    // stopping it takes a call to Destroy().
    static MivuStackDownload* queue = new MivuStackDownload;
    return queue;
}

MivuStackDownload::MivuStackDownload() : queue_(new Queue) {}

MivuStackDownload::~MivuStackDownload() { Destroy(); }

// The retry queue starts first, so it is running before the first download can fail.
void MivuStackDownload::doStart() {
    MivuRetry::instance()->doStart();
    queue_->doStart();
}

// Takes ownership of the record, even when the queue has stopped: it is then deleted here. Null is
// ignored.
void MivuStackDownload::addDownload(download_item_st* item) {
    if (!item)
        return;
    // The lock is held across the append and the push. Destroy() sets stopped_ under the same
    // lock, so no task is pushed once the flag is set.
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_) {
        delete item;
        return;
    }
    pending_.append(item);
    // One pass per record; a pass takes every record waiting, newest first.
    queue_->PushMessage(new DrainTask(this, &MivuStackDownload::drain));
}

// Stops for good, as stopped_ is never reset; a second call returns at once. The retry queue goes
// last, because a record still being handled may queue a retry while the download queue ends.
void MivuStackDownload::Destroy() {
    QList<download_item_st*> dropped;
    {
        // The lock covers only the flag and is released before the queue is ended, because drain()
        // needs it to notice the stop.
        std::lock_guard<std::mutex> hold(lock_);
        if (stopped_)
            return;
        stopped_ = true;
    }
    endPauses();
    if (queue_->wasStarted())
        queue_->Destroy();
    {
        std::lock_guard<std::mutex> hold(lock_);
        dropped.swap(pending_);
    }
    qDeleteAll(dropped);
    MivuRetry::instance()->Destroy();
}

void MivuStackDownload::drain() {
    QList<download_item_st*> batch;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopped_)
            return;
        // Taking from the back gives newest first: A, B and C added before a pass are handled as
        // C, B, A. The passes pushed for the other two records then find the list empty.
        while (!pending_.isEmpty())
            batch.append(pending_.takeLast());
    }
    // The batch has left pending_, so Destroy() cannot free these records. After a stop the loop
    // still runs to its end, skipping the downloads but deleting each record.
    for (download_item_st* item : batch) {
        bool stopped;
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopped = stopped_;
        }
        if (!stopped) {
            handle(*item);
            mivu::steps::pass("media stored");
        }
        delete item;
    }
}

void MivuStackDownload::handle(download_item_st& item) {
    // The link of message media is stored before the fetch, so the database has it even if the
    // download fails. Link thumbnails and plain pictures skip this.
    switch (item.contentType) {
    case ContentType::Voice:
    case ContentType::Photo:
    case ContentType::Doodle:
    case ContentType::Gif:
    case ContentType::ListGif:
    case ContentType::Video:
        MivuDbUtils::UpdateFileUrlPath(item.localId, kLocalId, item.url, QStringLiteral("Url"));
        break;
    default:
        break;
    }
    switch (item.contentType) {
    case ContentType::Voice:
        return voice(item);
    case ContentType::Photo:
    case ContentType::Doodle:
    case ContentType::Gif:
    case ContentType::ListGif:
        return photo(item);
    case ContentType::Video:
        return video(item);
    case DownloadJob::LinkThumbnail:
        return thumbnail(item);
    case DownloadJob::PlainPicture:
        return plain(item);
    default:
        Mivu::Log::Logger_p::getInstance()->log(3, "[MediaDownload] content type {} is not downloaded", item.contentType);
        return;
    }
}

void MivuStackDownload::voice(const download_item_st& item) {
    const QString path = MivuMisc::instance()->GetLocalPathFromUrl(item.url, ContentType::Voice);
    // The result code is passed on rather than just a failure, since retryOf() must tell a refused
    // link from one worth fetching again.
    if (const int result = download(path, voiceLink(item.url), Kind::Voice); result != 0)
        return queueRetry(retryOf(item, result));
    const int duration = MivuAudioThread::getDuration(path);
    // A negative duration means the fetched file is not a clip, so it is dropped rather than
    // retried.
    if (duration < 0)
        return dropNonClip(item.conversationId, item.isGroup, item.localId, path);
    storeClip(item.conversationId, item.isGroup, item.localId, path, duration);
}

// The target path comes with the record, unlike voice and video, whose paths are derived from
// their links. secondFlag marks a picture that is to be sent once it has arrived.
void MivuStackDownload::photo(const download_item_st& item) {
    if (const int result = download(item.localPath, item.url, Kind::Picture); result != 0) {
        MivuRetryMessage* retry = retryOf(item, result);
        // The retry cannot work out the path or the pending send by itself, so both travel with
        // it.
        retry->setFilePath(item.localPath);
        retry->setSendAfterDownload(item.secondFlag);
        return queueRetry(retry);
    }
    // A picture waiting to be sent is the user's own, never dropped here.
    if (!item.secondFlag && unwanted(item.localId, item.localPath))
        return;
    reportDone(item.conversationId, item.isGroup, item.localId);
    MivuCache::instance()->setLocalPathImageWithLocalId(item.localId, item.localPath);
    if (item.secondFlag)
        sendDownloaded(item.contentType, item.conversationId, item.isGroup, item.localId, item.localPath, true);
}

// The thumbnail comes first and the video only after it succeeds. Each local path is put in the
// cache before its download begins.
void MivuStackDownload::video(const download_item_st& item) {
    MivuMisc* misc = MivuMisc::instance();
    MivuCache* cache = MivuCache::instance();
    const QString thumbPath = misc->GetLocalPathFromUrl(item.thumbnailUrl, ContentType::Video);
    cache->setLocalPathImageWithLocalId(item.localId, thumbPath);
    if (const int result = download(thumbPath, item.thumbnailUrl, Kind::Picture); result != 0) {
        MivuRetryMessage* retry = retryOf(item, result);
        // With this link set, the retry fetches the thumbnail and then the video. An entry without
        // it goes straight to the video.
        retry->setThumbnailUrl(item.thumbnailUrl);
        return queueRetry(retry);
    }
    MivuDbUtils::UpdateFileUrlPath(item.localId, kLocalId, thumbPath, QStringLiteral("ThumbnailPath"));
    if (unwanted(item.localId, thumbPath))
        return; // the message went: its video is not fetched
    const QString videoPath = misc->GetLocalPathFromUrl(item.url, ContentType::Video);
    cache->setLocalPathMediaAndLocalId(item.localId, videoPath);
    if (const int result = download(videoPath, item.url, Kind::Video); result != 0)
        return queueRetry(retryOf(item, result)); // the thumbnail is there: the video alone is retried
    MivuDbUtils::UpdateFileUrlPath(item.localId, kLocalId, videoPath, QStringLiteral("FilePath"));
    if (unwanted(item.localId, videoPath))
        return;
    reportDone(item.conversationId, item.isGroup, item.localId);
}

void MivuStackDownload::thumbnail(const download_item_st& item) {
    if (const int result = download(item.localPath, item.url, Kind::Picture); result != 0) {
        MivuRetryMessage* retry = retryOf(item, result);
        retry->setFilePath(item.localPath);
        // number and secondId say who asked for the thumbnail; the retry needs them to give
        // thumbnailArrived() the same answer as the direct path below.
        retry->setMode(item.number);
        retry->setSecondId(item.secondId);
        return queueRetry(retry);
    }
    thumbnailArrived(item.conversationId, item.isGroup, item.localId, item.number, item.secondId, item.localPath);
}

void MivuStackDownload::plain(const download_item_st& item) {
    // Nothing retries a picture to a given path: a failure is reported as one.
    const int kind = download(item.localPath, item.url, Kind::Picture) == 0 ? DownloadStatus::Downloaded : DownloadStatus::Failed;
    // One event goes out for either outcome, and it carries the target path even when the download
    // failed, so the receiver must go by the status.
    filesContext()->show(item.conversationId, item.isGroup, ViewEvent::LocalFile,
         new local_file_event_st(item.localId, kind, item.localPath, item.localPath));
}
