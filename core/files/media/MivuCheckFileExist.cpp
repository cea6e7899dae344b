#include "core/files/media/MivuCheckFileExist.h"

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/files/FilesContext.h"
#include "core/files/media/MediaContext.h"

using namespace receivedmedia;

bool MivuCheckFileExist::isMissing(int contentType, const QString& path) {
    switch (contentType) {
    case ContentType::Voice:
    case ContentType::Photo:
    case ContentType::Video:
    case ContentType::Doodle:
    case ContentType::Gif:
    case ContentType::ListGif:
    case ContentType::StickerSet:
    case ContentType::LinkFirst:
    case ContentType::LinkMiddle:
    case ContentType::LinkLast:
        return !Utils::fileExist(path);
    case ContentType::Sticker:
        // A built-in resource is always there; a sticker is a GIF, a PNG or a folder of frames.
        if (path.startsWith(QLatin1String(":/")))
            return false;
        return !Utils::fileExist(path + QStringLiteral(".gif")) && !Utils::fileExist(path + QStringLiteral(".png")) &&
               !Utils::fileExist(path + QStringLiteral("/1.png"));
    default:
        return false;
    }
}

void MivuCheckFileExist::run() {
    // A file still on its way is not missing: its download reports it. The
    // status is read before the file is looked for: a download that ends in
    // between has its file in place, and is not taken for a missing one.
    const bool downloading = MivuModel::instance()->getMessageDownloadStatus(localId_) == DownloadStatus::Downloading;
    const bool missing = isMissing(contentType_, path_);
    if (missing && downloading)
        return;
    const int status = missing ? DownloadStatus::Failed : DownloadStatus::Downloaded;
    MivuModel::instance()->setMessageDownloadStatus(localId_, status);
    const QString text = contentType_ == ContentType::Video ? QString() : path_;
    filesContext()->show(chatId_, isGroup_, ViewEvent::LocalFile, new local_file_event_st(localId_, status, text, text));
}
