// The receive area's default services: the engine's own profile directory,
// group fetches, stickers and GIFs, received media, link probing, delivered
// receipts and the deletions made on another device.
#include "core/receive/ReceiveServices.h"

#include "core/send/AutoParseMsgControl.h"
#include "core/receive/ContentRecords.h"
#include "core/stickers/MivuDownloadGif.h"
#include "core/state/WorkerQueues.h"
#include "core/contacts/GroupServices.h"
#include "core/engine/ProfileWiring.h"
#include "core/files/media/MivuAudioThread.h"
#include "core/files/media/MivuCheckFileExist.h"
#include "core/files/media/MivuStackDownload.h"
#include "core/files/transfer/FileTransfer.h"
#include "core/receive/ReceiptTasks.h"
#include "core/receive/ReceiveCursor.h"
#include "core/send/MivuDeleteFile.h"
#include "core/send/MivuDeleteTasks.h"
#include "core/state/TaskFactory.h"
#include "core/stickers/StickerCatalogue.h"
#include "core/stickers/StickerSingle.h"
#include "cachemodel/MivuModel.h"
#include "mvdatabase/MivuDatabaseThread.h"

namespace {

// Fills the sticker functions of the receive services that are still empty:
// the single-sticker download, the missing-file job of a sticker-set card and
// the catalogue's icon of a category.
void installStickerServices(ReceiveServices& s) {
    if (!s.downloadSticker)
        s.downloadSticker = [](int category, int stickerId, int type, qint64 localId, qint64 conversationId,
                               bool isGroup) {
            TaskFactory& tasks = receiveTasks();
            tasks.push(HTTPQueueSend::instance(),
                       tasks.make<MivuStickerHandle>(category, stickerId, type, QStringLiteral("1"), true, localId,
                                                     conversationId, isGroup));
        };
    if (!s.fetchStickerSetIcon)
        s.fetchStickerSetIcon = [](int category, qint64 conversationId, bool isGroup, qint64 localId,
                                   const QString& iconUrl, const QString& iconPath) {
            TaskFactory& tasks = receiveTasks();
            HTTPGetListSticker* job = tasks.make<HTTPGetListSticker>();
            job->missingCategoryId = category;
            job->localId = localId;
            job->chatId = conversationId;
            job->isGroup = isGroup;
            job->setMissingFile(iconPath, iconUrl);
            MivuGetMissingStickerThread* runner = tasks.make<MivuGetMissingStickerThread>();
            runner->setJob(job);
            tasks.startOnPool(runner);
        };
    if (!s.stickerCategoryIcon)
        s.stickerCategoryIcon = [](int category) {
            const StickerCatRef known = MivuModel::instance()->getStickerId(category);
            return known ? known->text1 : QString();
        };
}

// Fills the received-media functions of the receive services that are still
// empty: the download queue, the downloaded-file check, the player's stop and
// the removal of a message's file.
void installReceivedMediaServices(ReceiveServices& s) {
    if (!s.addDownload)
        s.addDownload = [](download_item_st* item) { MivuStackDownload::instance()->addDownload(item); };
    if (!s.checkFileExists)
        s.checkFileExists = [](int type, const QString& path, qint64 localId, qint64 conversationId, bool isGroup) {
            receiveTasks().startOnPool(new MivuCheckFileExist(type, path, localId, conversationId, isGroup));
        };
    if (!s.stopVoicePlayback)
        s.stopVoicePlayback = [] { receivedmedia::stopVoicePlayback(); };
    if (!s.removeLocalFile)
        s.removeLocalFile = [](const QString& path) { MivuDeleteFile::DeleteUnusedFiles({path}, true); };
}

} // namespace

// Fills every empty function with the engine's own.
ReceiveServices withEngineDefaults(ReceiveServices s) {
    Mivu::Controls::installProfileDirectory(s);
    if (!s.fetchGroup)
        s.fetchGroup = [](qint64 groupId) {
            groups::FetchedGroupInfo fetched = groups::fetchGroup(groupId);
            FetchedGroup out;
            out.result = fetched.result;
            out.name = fetched.name;
            out.creatorId = fetched.creatorId;
            out.memberIds = fetched.memberIds;
            return out;
        };
    if (!s.refreshGroup)
        s.refreshGroup = [](qint64 groupId) { groups::refreshGroup(groupId, receiveTasks()); };
    installStickerServices(s);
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
    installReceivedMediaServices(s);
    // The silent queue keeps what it is given until the engine starts it.
    if (!s.addSilentDownload)
        s.addSilentDownload = &queueSilentDownload;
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
    if (!s.queueDeletions)
        s.queueDeletions = [](const RemoteDeletions& d, bool behindPage) {
            TaskFactory& tasks = receiveTasks();
            auto* sync =
                tasks.make<MivuSyncDelete>(d.authors, d.conversations, d.globalMsgIds, d.cliMsgIds, d.kinds);
            sync->setFromSync(behindPage);
            // The cursor past the batch that brought it is saved once it is stored.
            auto hold = std::make_shared<CursorHold>();
            hold->take();
            sync->whenStored([hold] { hold->release(); });
            tasks.push(behindPage ? static_cast<mivu::mt::MsgThread*>(HTTPQueueReceive::instance())
                                  : MivuDatabaseThread::instance(),
                       sync);
        };
    if (!s.deleteConversation)
        s.deleteConversation = [](qint64 conversationId, bool isGroup) {
            MivuDeleteConversation(conversationId, isGroup).Handle();
        };
    return s;
}
