// The files area and its neighbours, wired: what the files area asks of the
// send, sticker and contacts areas (a downloaded picture sent again, a sticker
// or a message's GIF downloaded, the removal of a file no message names, a
// user's name), and what the send area asks of the files area (the download service
// of link probing, the retry of a file removal, the image cache's file of a
// link).
#include <QObject>

#include "core/contacts/ProfileControl.h"
#include "core/files/FilesContext.h"
#include "core/files/MvDownloadManager.h"
#include "core/files/media/MediaContext.h"
#include "core/files/media/MivuRetryMessage.h"
#include "core/send/AutoParseMsgControl.h"
#include "core/send/HTTPPictureMsg.h"
#include "core/send/MivuChatGif.h"
#include "core/send/MivuDeleteFile.h"
#include "core/send/RemovalRetry.h"
#include "core/send/SendQueue.h"
#include "core/state/TaskFactory.h"
#include "core/state/WorkerQueues.h"
#include "core/stickers/MivuDownloadGif.h"
#include "core/stickers/StickerSingle.h"
#include "core/protocol/ProtocolCodes.h"
#include "mvdatabase/DbUtils.h"

FilesContext withEngineDefaults(FilesContext c) {
    if (!c.sendPicture)
        c.sendPicture = [](bool gif, int contentType, qint64 chatId, bool isGroup, qint64 localId,
                           const QString& path) {
            // A send like any other: through the send queue, kept before it runs.
            TaskFactory& f = filesContext()->taskFactory();
            const auto push = [&f](SendTask* send) { f.push(HTTPPhotoThread::instance(), send); };
            SendTask* send = nullptr;
            if (gif) {
                auto* g = f.make<MivuChatGif>(contentType, QString(), QString(), localId, chatId, isGroup, path, false);
                g->clearCopyToDownloadFlag();
                send = g;
            } else {
                auto* picture = f.make<HTTPPictureMsg>(path, QString(), chatId);
                picture->setIsGroup(isGroup);
                picture->setLocalId(localId);
                picture->setKeepPath(true);
                send = picture;
            }
            std::vector<TakenSend> sends;
            sends.push_back(takenTask(send, push));
            sendqueue::take(chatId, isGroup, std::move(sends));
        };
    if (!c.downloadSticker)
        c.downloadSticker = [](int category, int stickerId, int stickerType, qint64 localId, qint64 chatId,
                               bool isGroup) {
            filesContext()->queue<MivuStickerHandle>(HTTPQueueSend::instance(), category, stickerId, stickerType,
                                                    QString(), true, localId, chatId, isGroup);
        };
    if (!c.downloadMessageGif)
        c.downloadMessageGif = [](const QString& link, qint64 chatId, bool isGroup, qint64 localId) {
            TaskFactory& f = filesContext()->taskFactory();
            auto* job = f.make<MivuDownloadGif>(link, QString(), MivuDownloadGif::kMessageGif, chatId, isGroup,
                                                localId, MivuDownloadGif::kStoreTemporary);
            job->NeedParseId(true);
            f.startOnPool(job);
        };
    if (!c.dropUnnamed)
        c.dropUnnamed = [](qint64 localId, const QString& path) {
            if (MivuDeleteFile::DeleteIfUnused(path))
                return true;
            // Another message names the file, which stays; the message itself
            // may have gone (no row, or recalled).
            const QStringList row = mivu::DbUtils::instance()->GetContentToDelete(localId);
            return row.isEmpty() || row.value(0).toInt() == ContentType::Recall;
        };
    if (!c.name)
        c.name = [](qint64 userId) { return Mivu::Controls::ProfileControl::instance()->getName(userId, QString()); };
    return c;
}

Mivu::Controls::LinkProbeServices Mivu::Controls::AutoParseMsgControl::defaultServices() {
    LinkProbeServices s;
    s.start = [](const QString& link) -> QObject* {
        MvDownloadRequest request(link, QString(), MvDownloadRequest::High, false, -1);
        request.setTryGetImageSize(true);
        return MvDownloadManager::instance()->doDownloadFile(request);
    };
    s.read = [](QObject* object, LinkProbeAnswer* out) {
        auto* response = qobject_cast<MvDownloadResponse*>(object);
        if (!response)
            return false;
        out->url = response->getUrl();
        out->imageSize = response->getImageSize();
        out->contentType = QString::fromUtf8(response->getHeader(MvDownloadResponse::ContentType).toByteArray());
        out->contentLength = QString::fromUtf8(response->getHeader(MvDownloadResponse::ContentLength).toByteArray());
        return true;
    };
    return s;
}

mivu::mt::Message* makeRemovalRetry(TaskFactory& tasks, const QString& path) {
    auto* entry = tasks.make<MivuRetryMessage>(-1, false, DownloadJob::FileRemoval, QString(), 0);
    entry->setDeletePath(path);
    return entry;
}
