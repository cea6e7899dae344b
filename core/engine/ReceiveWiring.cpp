// The receive area's default services: the engine's own profile directory,
// group fetches, stickers and GIFs, received media, link probing and
// delivered receipts.
#include "core/receive/ReceiveServices.h"

#include "Logger/Logger.h"
#include "core/AutoParseMsgControl.h"
#include "core/ContentRecords.h"
#include "core/MivuDownloadGif.h"
#include "core/WorkerQueues.h"
#include "core/contacts/GroupServices.h"
#include "core/engine/ProfileWiring.h"
#include "core/files/media/MivuStackDownload.h"
#include "core/receive/ReceiptTasks.h"
#include "core/state/TaskFactory.h"
#include "core/stickers/StickerService.h"

namespace {

void notAvailable(const char* what) {
    Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] {} is not available", what);
}

} // namespace

// Fills every empty function with a default that logs and answers "absent".
ReceiveServices withEngineDefaults(ReceiveServices s) {
    Mivu::Controls::installProfileDirectory(s);
    if (!s.fetchGroup)
        s.fetchGroup = groups::fetchGroup;
    if (!s.refreshGroup)
        s.refreshGroup = groups::refreshGroup;
    stickers::installStickerServices(s);
    if (!s.downloadGif)
        s.downloadGif = [](const QString& link, const QString& thumbPath, const QString& thumbUrl,
                           qint64 conversationId, bool isGroup, qint64 localId) {
            // Taken from the local GIF store when it is there, else announced
            // at its place in the conversation folder.
            auto* job = new MivuDownloadGif(link, QString(), MivuDownloadGif::kMessageGif, conversationId, isGroup,
                                            localId, MivuDownloadGif::kStoreTemporary);
            job->setFromConv(true);
            job->setThumb(thumbUrl, thumbPath);
            job->NeedParseId(true);
            receiveTasks().startOnPool(job);
        };
    receivedmedia::installReceiveServices(s);
    if (!s.addSilentDownload)
        s.addSilentDownload = [](silent_download_job_st* job) {
            delete job;
            notAvailable("silent download");
        };
    if (!s.probeLink)
        s.probeLink = [](const QString& link, qint64 conversationId, bool isGroup, qint64 localId, qint64 senderId,
                         qint64 time) {
            Mivu::Controls::AutoParseMsgControl::instance()->requestGetLinkInfo(link, conversationId, isGroup, localId, senderId,
                                                                time);
        };
    if (!s.sendDelivered)
        s.sendDelivered = [](const QList<qint64>& msgIds, bool isGroup, qint64 groupId) {
            TaskFactory& tasks = receiveTasks();
            tasks.push(HTTPAckThread::instance(), tasks.make<MivuSendDelivered>(msgIds, isGroup, groupId));
        };
    return s;
}
