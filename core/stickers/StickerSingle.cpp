/*
 * Fetches one sticker, puts it in its category folder and reports the outcome to the message, the
 * database and the front end. Handle runs straight through, and its failures leave by failed. Two
 * fields change on the way: type_ takes the type named in the reply, which picks the extension,
 * and path_ takes the file name built from it. Success is reported only after the file is in
 * place, or unpacked if it was a zip.
 */
#include "core/stickers/StickerSingle.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/stickers/StickerEvents.h"
#include "core/stickers/StickerArchive.h"
#include "core/stickers/StickerContext.h"
#include "core/stickers/StickerService.h"
#include "mvdatabase/MivuDbUtils.h"

namespace {

constexpr int kStickerTimeoutSeconds = 30;
// Bytes 12 to 15 hold the type and the file starts at 21; the other bytes before the file are not
// read.
constexpr int kTypeOffset = 12;
constexpr int kFileOffset = 21;

} // namespace

MivuStickerHandle::MivuStickerHandle(int categoryId, int stickerId, int type, const QString& note,
                                     bool statusOnSuccess, qint64 localId, qint64 chatId, bool isGroup)
    : categoryId_(categoryId), stickerId_(stickerId), type_(type), note_(note), statusOnSuccess_(statusOnSuccess),
      localId_(localId), chatId_(chatId), isGroup_(isGroup) {}

QString MivuStickerHandle::extensionOf(int type) {
    switch (type) {
    case 1:
    case 4:
        return QStringLiteral("jpeg");
    case 2:
    case 5:
        return QStringLiteral("gif");
    case 3:
    case 6:
        return QStringLiteral("png");
    // Zero and negative types land here too and so take the unpacking branch in Handle.
    default:
        return QStringLiteral("zip");
    }
}

// The model is set before the event is shown, so a receiver that looks up the message finds the
// same status.
void MivuStickerHandle::reportStatus(int status) {
    MivuModel::instance()->setMessageDownloadStatus(localId_, status);
    stickerContext().show(chatId_, isGroup_, ViewEvent::LocalFile,
                          new local_file_event_st(localId_, status, QString(), QString()));
}

void MivuStickerHandle::failed(const QString& url) {
    // Cleared first because Handle may already have set it, and path() must be empty after a
    // failure.
    path_.clear();
    reportStatus(stickers::kStatusFailed);
    MivuCache* cache = MivuCache::instance();
    // The URL is empty when sealing failed; the sticker ids are kept even then.
    if (!url.isEmpty())
        cache->setLocalIdUrl(localId_, url);
    cache->setLocalIdWithStickerId(localId_, categoryId_, stickerId_);
}

void MivuStickerHandle::Handle() {
    const QString& apiPath = ApiPath::MESSAGE_STICKER_DOWNLOAD_STICKER;
    // Numbers only: the parameters are a fixed template.
    ServiceRequest req = stickers::request(apiPath, QStringLiteral("{\"eid\":\"%1\",\"is_new\":\"1\"}").arg(stickerId_));
    // Nothing is sent without sealed parameters. This is the one failure here that also shows a
    // notice.
    if (req.sealFailed) {
        stickers::pushNotice(stickers::kTextStickerFailed, chatId_, isGroup_);
        return failed(QString());
    }
    // The session travels in this URL (a contract of the service): it is kept
    // for the retry code and never written to the log.
    req.rawUrl = true;
    req.timeoutSeconds = kStickerTimeoutSeconds;
    req.answer = AnswerForm::Ignored;
    const ServiceResult result = callService(req, Core::instance()->getKey());
    const QByteArray& body = result.body;
    // A body of exactly 21 bytes is a header with no file. The test also guarantees that the four
    // type bytes read next are within the body.
    if (!result.ok() || body.size() <= kFileOffset)
        return failed(req.url);

    const int replyType = qFromLittleEndian<qint32>(body.constData() + kTypeOffset);
    // The reply wins over the caller's type: asked for as 2 but answered as 3, the sticker is
    // written as ".png", not ".gif".
    if (replyType != type_) {
        type_ = replyType;
        MivuDbUtils::UpdateStickerType(categoryId_, type_);
        MivuCache::instance()->setStickerCatAndType(categoryId_, type_);
    }
    const QString ext = extensionOf(type_);
    const QString folder = stickers::categoryFolder(categoryId_);
    if (folder.isEmpty())
        return failed(req.url);
    path_ = folder + QStringLiteral("/%1.%2").arg(stickerId_).arg(ext);
    // shown is what the message will display. It equals path_ for a single image and becomes the
    // unpacked folder for a zip.
    QString shown = path_;
    {
        // QSaveFile writes to a temporary file and renames it on commit, so a failed or short
        // write leaves no partial sticker under path_.
        QSaveFile file(path_);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(body.constData() + kFileOffset, body.size() - kFileOffset) != body.size() - kFileOffset ||
            !file.commit())
            return failed(req.url);
    }
    if (ext == QLatin1String("zip")) {
        shown = folder + QStringLiteral("/%1").arg(stickerId_);
        const bool unpacked = !stickers::unpackChecked(path_, shown).isEmpty();
        // The archive goes whether or not unpacking worked; path_ keeps its name because the ids
        // are read from it further down.
        QFile::remove(path_);
        if (!unpacked) {
            QDir().rmdir(shown); // only when empty
            return failed(req.url);
        }
    }
    // Without a positive local id there is no stored message to update. Both columns get the same
    // path.
    if (localId_ > 0) {
        // The stored message names the file it shows.
        MivuDbUtils::UpdateFileUrlPath(localId_, QStringLiteral("LocalId"), shown, QStringLiteral("FilePath"));
        MivuDbUtils::UpdateFileUrlPath(localId_, QStringLiteral("LocalId"), shown, QStringLiteral("ThumbnailPath"));
    }
    if (notifyDone_)
        stickerContext().show(-1, false, ViewEvent::StickerReady, new sticker_path_event_st(true, path_));
    int category = 0, sticker = 0;
    // The sticker comes before the category in this call, but after it in the event. For
    // ".../5/12.zip" the ids would be category 5, sticker 12.
    if (reportIds_ && Utils::GetStickerDetailFromPath(path_, &sticker, &category))
        stickerContext().show(-1, false, ViewEvent::StickerDownloaded,
                              new sticker_ready_event_st(true, category, sticker));
    // Success is reported to the message only on request, whereas failed always reports.
    if (statusOnSuccess_)
        reportStatus(stickers::kStatusDone);
}
