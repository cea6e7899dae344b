/*
 * Downloads one message's file again, with the steps picked by its content type. Voice, photo and
 * video settle destination_ through preparePath() and then fetch into it. Photo and video also
 * write the new path to the database before unwanted() is asked whether the file is still needed.
 * Stickers and GIFs are handed on to filesContext() instead.
 */
#include "core/files/media/MivuManualRetry.h"

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/files/FilesContext.h"
#include "core/files/media/MediaContext.h"
#include "core/files/media/MivuAudioThread.h"
#include "core/state/TaskFactory.h"
#include "mvdatabase/DbUtils.h"

using namespace receivedmedia;

// A photo without a given path falls back to the path of its link. Doodles are treated the same
// way, since photo() passes the Photo type for both.
void MivuManualRetry::preparePath(const QString& url, int type) {
    if ((type != ContentType::Photo && type != ContentType::Doodle) || destination_.isEmpty())
        destination_ = MivuMisc::instance()->GetLocalPathFromUrl(url, type);
}

void MivuManualRetry::report(int status, const QString& path, const QString& path2) {
    filesContext()->show(targetId_, isGroup_, ViewEvent::LocalFile, new local_file_event_st(localId_, status, path, path2));
    MivuModel::instance()->setMessageDownloadStatus(localId_, status);
}

// A content type outside these cases ends without an event or a status change.
void MivuManualRetry::Handle() {
    switch (contentType_) {
    case ContentType::Voice:
        return voice();
    case ContentType::Photo:
    case ContentType::Doodle:
        return photo();
    case ContentType::Video:
        return video();
    case ContentType::Sticker:
        return sticker();
    case ContentType::Gif:
    case ContentType::ListGif:
        return gif();
    default:
        return;
    }
}

void MivuManualRetry::voice() {
    preparePath(url_, ContentType::Voice);
    const bool downloaded = download(destination_, voiceLink(url_), DownloadPolicy::Kind::Voice) == 0;
    const int duration = MivuAudioThread::getDuration(destination_);
    // The duration is read even after a failed download, when an older file may still lie at
    // destination_, so both conditions must hold: a failed fetch over an old clip of duration 5 is
    // reported as failed.
    if (downloaded && duration > 0)
        return storeClip(targetId_, isGroup_, localId_, destination_, duration);
    report(DownloadStatus::Failed, QString(), QString());
}

void MivuManualRetry::photo() {
    preparePath(url_, ContentType::Photo);
    const bool ok = download(destination_, url_, DownloadPolicy::Kind::Picture) == 0;
    if (ok)
        mivu::DbUtils::instance()->UpdateFilePath(localId_, destination_);
    // When this is true the retry ends without an event or a status change.
    if (ok && unwanted(localId_, destination_))
        return;
    report(ok ? DownloadStatus::Downloaded : DownloadStatus::Failed, destination_, destination_);
}

void MivuManualRetry::video() {
    MivuCache* cache = MivuCache::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const QString thumbUrl = cache->getThumbUrlFromLocalId(localId_);
    url_ = cache->getUrlFromLocalId(localId_);
    preparePath(url_, ContentType::Video);
    QString thumbPath;
    bool ok = true;
    // A fetched thumbnail loses its cached link below. If the thumbnail succeeds and the video
    // then fails, the next retry finds no link, takes the thumbnail path from the database and
    // fetches the video alone.
    if (thumbUrl.isEmpty()) {
        thumbPath = db->GetThumVideo(localId_);
    } else {
        thumbPath = MivuMisc::instance()->GetLocalPathFromUrl(thumbUrl, ContentType::Video);
        ok = download(thumbPath, thumbUrl, DownloadPolicy::Kind::Picture) == 0;
        if (ok) {
            cache->deleteThumbUrlFromLocalId(localId_);
            db->UpdateThumbPath(localId_, thumbPath);
            if (unwanted(localId_, thumbPath))
                return; // the message went: its video is not fetched
        }
    }
    // After a failed thumbnail the video is not tried, and the whole retry is reported as failed.
    if (ok) {
        ok = download(destination_, url_, DownloadPolicy::Kind::Video) == 0;
        if (ok)
            db->UpdateFilePath(localId_, destination_);
        if (ok && unwanted(localId_, destination_))
            return;
    }
    report(ok ? DownloadStatus::Downloaded : DownloadStatus::Failed, thumbPath, QString());
}

void MivuManualRetry::sticker() {
    MivuCache* cache = MivuCache::instance();
    int categoryId = -1, stickerId = -1;
    cache->getStickerIdFromLocalId(localId_, &categoryId, &stickerId);
    // One id still at -1 is enough to fail, for example category 12 with sticker -1.
    if (categoryId == -1 || stickerId == -1)
        return report(DownloadStatus::Failed, QString(), QString());
    filesContext()->downloadSticker(categoryId, stickerId, cache->getTypeOfStickerCat(categoryId), localId_, targetId_,
                                   isGroup_);
}

void MivuManualRetry::gif() {
    filesContext()->downloadMessageGif(url_, targetId_, isGroup_, localId_);
}
