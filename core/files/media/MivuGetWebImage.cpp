/*
 * Fetches a picture from a web link in one of two ways, chosen by the mode. Outside message mode
 * it downloads here, with retries, and reports the outcome in one event. In message mode it shows
 * an outgoing photo or GIF message at once and leaves the file to the download queue.
 */
#include "core/files/media/MivuGetWebImage.h"

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/state/Core.h"
#include "core/protocol/MivuDownloadFile.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/files/FilesContext.h"
#include "core/files/media/MediaContext.h"
#include "core/receive/ContentRecords.h"
#include "core/files/media/MivuStackDownload.h"

using namespace receivedmedia;

void MivuGetWebImage::Handle() {
    const qint64 localId = MivuModel::instance()->getLocalId();
    const QString path = MivuUtil::getImageFilePathDownload(targetId_, isGroup_, link_, localId, false);
    if (mode() != kAsMessage) {
        const bool ok =
            downloadFileWithRetry(path, link_, QString(), DownloadPolicy::capBytes(DownloadPolicy::Kind::Picture)) == 0;
        // Sent on failure too: the flag tells whether there is a file at the path.
        filesContext()->show(targetId_, isGroup_, ViewEvent::WebImageSaved, new web_image_event_st(ok, tag(), mode(), path));
        return;
    }
    const bool gif = MivuUtil::getExtensionFromFileName(path).toLower() == QLatin1String("gif") &&
                     Core::instance()->isEnableGif();
    const int contentType = gif ? ContentType::Gif : ContentType::Photo;
    // Set before the message is shown: MivuCheckFileExist would otherwise mark the file, not there
    // yet, as failed.
    MivuModel::instance()->setMessageDownloadStatus(localId, DownloadStatus::Downloading);
    download_item_st* item = download_item_st::forRow(contentType, localId, link_, targetId_, isGroup_);
    item->secondFlag = true;
    item->localPath = path;
    MivuUtil::PushMessageToGUI(localId, MvTimeUtilities::currentMSecsSinceEpoch(), contentType, QString(), QString(),
                               path, path, 0, true, targetId_, isGroup_, MivuMisc::instance()->getMyId(), link_,
                               false);
    // Queued last, once the item is filled in and its message shown.
    MivuStackDownload::instance()->addDownload(item);
}
