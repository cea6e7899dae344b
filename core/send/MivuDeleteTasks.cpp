#include "core/send/MivuDeleteTasks.h"

#include <QDir>

#include <algorithm>
#include <memory>
#include <mutex>

#include "mvutils/Steps.h"

#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/PreviewEvent.h"
#include "cachemodel/StringHelper.h"
#include "cachemodel/Utils.h"
#include "core/receive/HistoryEvents.h"
#include "core/state/CallIfSet.h"
#include "core/state/MessageFiles.h"
#include "Logger/Logger.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/state/PreviewRecords.h"
#include "core/send/MivuDeleteFile.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "mvutils/Steps.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/send/SendContext.h"

namespace {
constexpr int kTextStickerCategoryMissing = 864;

bool isFriend(qint64 userId) {
    _base_contact contact;
    return mivu::DbUtils::instance()->GetContact(userId, contact) && contact.isFriend != 0;
}

} // namespace

// ---- MivuDeleteMsg ---------------------------------------------------------

MivuDeleteMsg::MivuDeleteMsg(qint64 localId, qint64 targetId, bool isGroup)
    : localId_(localId), targetId_(targetId), isGroup_(isGroup) {}

// A one-to-one conversation with a stranger has an own message only when one
// of its loaded messages was sent from here; every other conversation has.
bool MivuDeleteMsg::hasOwnMessage() const {
    if (isGroup_ || isFriend(targetId_))
        return true;
    const QList<DataMessage*> loaded =
        MivuModel::instance()->getMessages(targetId_, false, false, -1, -1, nullptr, nullptr, false);
    for (const DataMessage* m : loaded)
        if (m->isLocal)
            return true;
    return false;
}

void MivuDeleteMsg::Handle() {
    MivuCache* cache = MivuCache::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    // Only a message of the conversation named is deleted: a local id stored
    // in another conversation is left as it is (the command refused it with
    // a notice; a deletion from another device that names two conversations
    // changes neither). No chat number is made for the conversation named.
    const int chatId = MivuMisc::instance()->findChatId(targetId_, isGroup_);
    const QStringList row = db->GetChatMessageWithLocalId(localId_);
    constexpr int kRowChatId = 3, kRowServerId = 4; // GetChatMessageWithLocalId's columns
    if (!row.isEmpty() && (chatId < 0 || row.value(kRowChatId).toInt() != chatId)) {
        Mivu::Log::Logger_p::getInstance()->log(3, "[Delete] message {} is not one of conversation {}: kept",
                                                localId_, targetId_);
        refused_ = true;
        return;
    }
    cache->setMessageCancel(localId_);
    const qint64 serverId = cache->getMsgIdFromLocalId(localId_);
    cache->delLocalIdFromMsgId(serverId);
    cache->delMsgIdFromLocalId(localId_);

    const bool ownMessage = hasOwnMessage();
    {
        // The look at the preview, the row's deletion and the preview's
        // rewrite are one step against every other move of a preview: a
        // send's preview written meanwhile either lands before the look (and
        // is moved on from here) or finds the row gone.
        const std::lock_guard<std::recursive_mutex> previewLock(MivuUtil::previewMoveLock());
        removeAndMovePreview(chatId, ownMessage);
    }
    if (!row.isEmpty()) {
        MivuDeleteFile::DeleteUnusedFiles({row.value(1), row.value(2)}, true);
        // A received message deleted unread no longer counts.
        const qint64 received = row.value(kRowServerId).toLongLong();
        if (received > 0)
            callIfSet(sendContext().forgetUnread, chatId, targetId_, isGroup_, received);
    }
}

void MivuDeleteMsg::removeAndMovePreview(int chatId, bool ownMessage) {
    MivuCache* cache = MivuCache::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    // The preview names the message when the stored one does (what the list
    // shows), or when this run made it the preview without storing it yet.
    constexpr int kPreviewMessage = 4; // DbUtils::GetPreview's column of the local id
    const bool wasPreview = cache->getLocalIdOfPreviewChatId(chatId) == localId_ ||
                            db->GetPreview(chatId).value(kPreviewMessage).toLongLong() == localId_;
    // Also when it was not stored at the first look: a send's first row may
    // have come since.
    db->DeleteOneMessage(localId_);
    // The row is gone; the preview that may name it moves below (a kill
    // here leaves that to the next start's repair).
    mivu::steps::pass("message deleted");
    // The model no longer shows what the stores no longer hold.
    MivuModel::instance()->remMessage(targetId_, isGroup_, localId_);

    if (wasPreview) {
        // The preview moves to the newest message left in the stores, of any
        // kind, even though it is older than the one deleted; what the model
        // happens to hold plays no part.
        // With no message left the preview is empty, and said so: local id
        // -1, no text.
        std::unique_ptr<_preview> moved(chatId >= 0 ? MivuUtil::PreviewFromNewestRow(chatId, ownMessage ? 1 : 0)
                                                    : nullptr);
        if (updatePreview_)
            sendContext().show(targetId_, isGroup_, ViewEvent::Preview, MivuUtil::PreviewEventOf(moved.get(), ownMessage));
    } else if (chatId >= 0 && !isGroup_ && !isFriend(targetId_)) {
        MivuDbUtils::UpdateHasFromMeChatPreview(chatId, ownMessage);
    }
}

// ---- MivuDeleteConversation -------------------------------------------------

MivuDeleteConversation::MivuDeleteConversation(qint64 targetId, bool isGroup)
    : targetId_(targetId), isGroup_(isGroup) {}

void MivuDeleteConversation::Handle() {
    MivuMisc* misc = MivuMisc::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const int chatId = misc->getChatId(targetId_, isGroup_);
    QStringList files;
    for (const int type : {ContentType::Voice, ContentType::Video, ContentType::LinkMiddle})
        files << db->GetFilePathToDelete(type, chatId);
    db->DeleteAllMessageWithChatId(chatId);
    callIfSet(sendContext().forgetUnread, chatId, targetId_, isGroup_, qint64(0));
    MivuDeleteFile::DeleteUnusedFiles(files, true);
    MivuCache::instance()->delChatId(targetId_, isGroup_);
    MivuDbUtils::DeleteChatId(targetId_, isGroup_);
    const QString folder = isGroup_ ? QStringLiteral("%1_group").arg(targetId_) : QString::number(targetId_);
    const QString data = misc->getDataDir();
    // The conversation's pictures, but for those another conversation's
    // message names (a picture or GIF sent again from where it lies).
    if (!data.isEmpty()) {
        const QDir pictures(data + QStringLiteral("/MivuDownloads/picture/") + folder);
        for (const QString& name : pictures.entryList(QDir::Files | QDir::Hidden | QDir::System))
            messagefiles::removeUnnamed(pictures.filePath(name));
    }
    db->DeletePreview(chatId);
    if (!isGroup_)
        MivuCache::instance()->setUserIdStrangerHasFromMe(targetId_, 0);
}

// ---- MivuDeleteSticker ------------------------------------------------------

MivuDeleteSticker::MivuDeleteSticker(int categoryId) : categoryId_(categoryId) {}

void MivuDeleteSticker::Handle() {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    // Read before deleting: a category that is not stored is reported.
    if (db->GetStickerCat(categoryId_).isEmpty()) {
        sendContext().show(-1, false, ViewEvent::Notice,
             new text_event_st(-1, StringHelper::noticeText(kTextStickerCategoryMissing)));
        return;
    }
    db->DeleteStickerCat(categoryId_);
    MivuModel::instance()->delStickerCat(categoryId_);
    db->DeleteStickerMostUsed(categoryId_);
    MivuUtil::UpdateListStickerMostUsed();
}

// ---- MivuSyncDelete ---------------------------------------------------------

MivuSyncDelete::MivuSyncDelete(const QList<qint64>& authors, const QList<qint64>& conversations,
                               const QList<qint64>& globalIds, const QList<qint64>& clientIds,
                               const QList<int>& types)
    : authors_(authors), conversations_(conversations), globalIds_(globalIds), clientIds_(clientIds),
      types_(types) {}

void MivuSyncDelete::Handle() {
    mivu::steps::pass("deletion taken");
    apply();
    if (stored_) {
        const std::function<void()> done = std::move(stored_);
        stored_ = nullptr;
        done();
    }
}

void MivuSyncDelete::apply() {
    MivuCache* cache = MivuCache::instance();
    // Lists of unequal length: only the items every list has.
    const int items = std::min({authors_.size(), conversations_.size(), globalIds_.size(), clientIds_.size(),
                                types_.size()});
    for (int i = 0; i < items; ++i) {
        const qint64 conversation = conversations_.at(i);
        const int type = types_.at(i);
        if (conversation == 0)
            continue;
        if (type == UserMessage || type == GroupMessage) {
            const bool isGroup = type == GroupMessage;
            const qint64 globalId = globalIds_.at(i);
            const qint64 clientId = clientIds_.at(i);
            qint64 localId = globalId > 0 ? cache->getLocalIdFromMsgId(globalId) : -1;
            if (localId == -1)
                localId = cache->getLocalIdFromCliMsgId(clientId);
            if (localId == -1)
                localId = mivu::DbUtils::instance()->getLocalIdFromMsgIdOrCliMsgId(globalId, clientId);
            if (localId < 0)
                continue;
            // The list a front end keeps from 1041 follows a deletion made
            // elsewhere as it follows its own.
            MivuDeleteMsg deletion(localId, conversation, isGroup);
            deletion.setUpdatePreview(true);
            deletion.Handle();
            if (deletion.refused())
                continue;
            sendContext().show(conversation, isGroup, ViewEvent::MessageDeleted, new delete_msg_event_st(localId, false));
        } else if (type == UserConversation || type == GroupConversation) {
            const bool isGroup = type == GroupConversation;
            MivuDeleteConversation(conversation, isGroup).Handle();
            sendContext().show(conversation, isGroup, ViewEvent::ConversationDeleted, nullptr);
        }
    }
}
