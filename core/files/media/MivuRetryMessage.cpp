#include "core/files/media/MivuRetryMessage.h"

#include <QFile>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/state/OwnStatus.h"
#include "core/state/MessageFiles.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/files/FilesContext.h"
#include "core/files/media/MediaContext.h"
#include "core/files/media/MivuAudioThread.h"
#include "core/protocol/MivuDownloadFile.h"
#include "core/send/MessageStatusEvent.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"

using namespace receivedmedia;

namespace {
const QString kLocalId = QStringLiteral("LocalId");
} // namespace

bool MivuRetryMessage::isPhotoLike() const {
    return contentType_ == ContentType::Photo || contentType_ == ContentType::Doodle || contentType_ == ContentType::Gif ||
           contentType_ == ContentType::ListGif;
}

void MivuRetryMessage::requeue() const {
    auto* next = new MivuRetryMessage(chatId_, isGroup_, contentType_, url_, localId_);
    next->attempt_ = attempt_ + 1;
    if (isPhotoLike()) {
        next->path_ = path_;
        next->sendAfterDownload_ = sendAfterDownload_;
    } else if (contentType_ == ContentType::Video) {
        next->thumbnailUrl_ = thumbnailUrl_;
    } else if (contentType_ == DownloadJob::LinkThumbnail) {
        next->path_ = path_;
        next->mode_ = mode_;
        next->secondId_ = secondId_;
    } else if (contentType_ == DownloadJob::FileRemoval) {
        next->deletePath_ = deletePath_;
    }
    queueRetry(next);
}

void MivuRetryMessage::giveUp() const {
    MivuCache* cache = MivuCache::instance();
    if (!thumbnailUrl_.isEmpty()) {
        MivuDbUtils::UpdateFileUrlPath(localId_, kLocalId, thumbnailUrl_, QStringLiteral("ThumbnailPath"));
        cache->setLocalIdThumbUrl(localId_, thumbnailUrl_);
    }
    // A failed download never reaches its target: a file there is one that
    // another message (a forward, the same link) may still show, so it goes
    // only once no stored message names it.
    if (!path_.isEmpty() && QFile::exists(path_))
        unwanted(localId_, path_);
    // The links go back where a later manual retry looks for them.
    MivuDbUtils::UpdateFileUrlPath(localId_, kLocalId, url_, QStringLiteral("Url"));
    cache->setLocalIdUrl(localId_, url_);
    if (isPhotoLike()) {
        mivu::DbUtils::instance()->UpdateFilePath(localId_, path_);
        cache->setLocalPathImageWithLocalId(localId_, path_);
        if (sendAfterDownload_) {
            ownstatus::setOwn(localId_, SendStatus::Failed);
            MivuDbUtils::UpdateMessageStatus(localId_, SendStatus::Failed);
            filesContext()->show(chatId_, isGroup_, ViewEvent::MessageStatus, new message_status_st(localId_, SendStatus::Failed));
        }
    }
    reportFailed(chatId_, isGroup_, localId_);
}

int MivuRetryMessage::fetch(const QString& path, const QString& link, DownloadPolicy::Kind kind) {
    if (refused_)
        return MivuDownloadFile::kRefused;
    const int result = download(path, link, kind);
    refused_ = result == MivuDownloadFile::kRefused;
    return result;
}

void MivuRetryMessage::failed() const {
    if (attempt_ < kAttemptLimit && !refused_)
        requeue();
    else
        giveUp();
}

void MivuRetryMessage::Handle() {
    switch (contentType_) {
    case ContentType::Voice:
        return voice();
    case ContentType::Photo:
    case ContentType::Doodle:
    case ContentType::Gif:
    case ContentType::ListGif:
        return photo();
    case ContentType::Video:
        return video();
    case DownloadJob::LinkThumbnail:
        return thumbnail();
    case DownloadJob::FileRemoval:
        return removal();
    default:
        return;
    }
}

void MivuRetryMessage::voice() {
    const QString path = MivuMisc::instance()->GetLocalPathFromUrl(url_, ContentType::Voice);
    if (fetch(path, voiceLink(url_), DownloadPolicy::Kind::Voice) != 0)
        return failed();
    const int duration = MivuAudioThread::getDuration(path);
    if (duration > 0)
        return storeClip(chatId_, isGroup_, localId_, path, duration);
    if (duration < 0)
        return dropNonClip(chatId_, isGroup_, localId_, path);
    // An empty clip is reported as failed instead of staying "downloading".
    reportFailed(chatId_, isGroup_, localId_);
}

void MivuRetryMessage::photo() {
    if (fetch(path_, url_, DownloadPolicy::Kind::Picture) != 0)
        return failed();
    MivuDbUtils::UpdateFileUrlPath(localId_, kLocalId, path_, QStringLiteral("FilePath"));
    // A picture waiting to be sent is the user's own, never dropped here.
    if (!sendAfterDownload_ && unwanted(localId_, path_))
        return;
    if (sendAfterDownload_)
        sendDownloaded(contentType_, chatId_, isGroup_, localId_, path_, false);
    reportDone(chatId_, isGroup_, localId_);
}

void MivuRetryMessage::video() {
    MivuMisc* misc = MivuMisc::instance();
    if (!thumbnailUrl_.isEmpty()) {
        const QString thumbPath = misc->GetLocalPathFromUrl(thumbnailUrl_, ContentType::Video);
        if (fetch(thumbPath, thumbnailUrl_, DownloadPolicy::Kind::Picture) != 0)
            return failed();
        thumbnailUrl_.clear();
        MivuDbUtils::UpdateFileUrlPath(localId_, kLocalId, thumbPath, QStringLiteral("ThumbnailPath"));
        if (unwanted(localId_, thumbPath))
            return; // the message went: its video is not fetched
    }
    const QString videoPath = misc->GetLocalPathFromUrl(url_, ContentType::Video);
    if (fetch(videoPath, url_, DownloadPolicy::Kind::Video) != 0)
        return failed();
    MivuDbUtils::UpdateFileUrlPath(localId_, kLocalId, videoPath, QStringLiteral("FilePath"));
    if (unwanted(localId_, videoPath))
        return;
    reportDone(chatId_, isGroup_, localId_);
}

void MivuRetryMessage::thumbnail() {
    const bool ok = fetch(path_, url_, DownloadPolicy::Kind::Picture) == 0;
    if (!ok && attempt_ < kAttemptLimit && !refused_)
        return requeue();
    if (!ok && mode_ == 1) {
        filesContext()->show(chatId_, isGroup_, ViewEvent::LocalFile,
                            new local_file_event_st(localId_, DownloadStatus::Failed, QString(), QString()));
        return;
    }
    // The message's own thumbnail came; another requester is told either way
    // (an empty path: it did not come).
    thumbnailArrived(chatId_, isGroup_, localId_, mode_, secondId_, ok ? path_ : QString());
}

void MivuRetryMessage::removal() {
    // Asked again now: a message stored since the removal was asked for (an
    // original applied after its forward's recall) keeps the file, and only
    // files inside the downloads folder are ever removed.
    if (messagefiles::removeUnnamed(deletePath_) != messagefiles::Removal::Failed)
        return;
    if (attempt_ < kRemovalAttempts)
        return requeue();
    pause(kRemovalPauseMs);
    messagefiles::removeUnnamed(deletePath_);
}
