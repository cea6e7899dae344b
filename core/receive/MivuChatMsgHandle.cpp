// The received-message task's handling: duplicate check, making the partner,
// the group and the sender known, content processing and the cursor write.
#include <QStringList>

#include <algorithm>
#include <atomic>

#include "Logger/Logger.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/state/OwnStatus.h"
#include "core/send/MessageStatusEvent.h"
#include "core/state/WorkerQueues.h"
#include "core/receive/HTTPNotFriend.h"
#include "core/receive/MessageContentArgs.h"
#include "core/receive/MessageMetadata.h"
#include "core/receive/MivuChatMsg.h"
#include "core/receive/ReceiveCursor.h"
#include "core/receive/ReceiveServices.h"
#include "core/state/TaskFactory.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDatabaseThread.h"
#include "core/protocol/ProtocolCodes.h"

namespace {
bool notDroppedAsDuplicate(int type) {
    return type == ContentType::Recall || type == ContentType::Note || type == ContentType::RecallMark;
}

// A message stored by an earlier run: the ids received in this run are in the
// cache, but a restart gets again whatever followed the saved cursor.
bool storedBefore(qint64 msgId) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    return msgId > 0 && (db->hasMsgId(msgId) || db->getLocalIdFromMsgId(msgId) > 0);
}

} // namespace

int runContentProcessor(MessageContentArgs& a) {
    MessageContentProcessor p(a.mine, a.fromSync);
    if (a.cardKind == 3 || a.cardKind == 8)
        p.setLinkCard(a.title, a.linkCard.description, a.linkCard.link, a.linkCard.thumbnail, a.linkCard.mediaTitle,
                      a.linkCard.streamUrl, a.linkCard.artist, a.linkCard.source, a.linkCard.mediaType);
    else if (a.cardKind == 2)
        p.setContactCard(a.contactCard.title, a.contactCard.thumbnail, a.contactCard.id);
    else if (a.cardKind == 4)
        p.setStickerSetCard(a.stickerSetCard.title, a.stickerSetCard.thumbnail, a.stickerSetCard.id);
    if (a.contentType == ContentType::Location)
        p.setLocation(a.longitude, a.latitude, a.linkCard.description);
    if (a.contentType == ContentType::Recall)
        p.setRecalled(a.content.toLongLong());
    if (a.contentType == ContentType::Photo && a.width > 0 && a.height > 0)
        p.setDimension(a.width, a.height);
    p.setCliMsgId(a.cliMsgId);
    p.setDeletionLists(a.deletionSenders, a.deletionTargets, a.deletedCliMsgIds, a.deletedGlobalMsgIds,
                       a.deletionTypes);
    QList<_mention_info_*> mentions = a.mentions;
    QList<_contentAct*> actions = a.actions;
    _quote_info_* quote = a.quote;
    a.mentions.clear();
    a.actions.clear();
    a.quote = nullptr;
    const int result =
        p.process(a.localId, a.content, a.contentType, a.time, a.displayName, a.senderId, a.conversationId,
                  a.isGroup, a.stickerCategory, a.stickerId, a.stickerType, a.msgId, a.link, a.cardKind, a.title,
                  a.thumbnail, a.content2, a.lastInBatch, a.chatId, a.actionId, a.status, mentions, quote, actions);
    // Stored: from now on the same client id of this sender is a repeat
    // (never before the row is written, so a message read but not stored is
    // read again).
    if (a.cliMsgId > 0)
        MivuCache::instance()->setCliMsgIdOfUserId(a.senderId, a.cliMsgId);
    return result;
}

HTTPNotFriend* MivuChatMsg::handOverToUnknownSender(qint64 sender, qint64 conversation) {
    auto* task = receiveTasks().make<HTTPNotFriend>(content_, sender, conversation, contentType_, stickerCategory_,
                                                    stickerId_, stickerType_, link_, msgId_, time_, thumbnail_,
                                                    content_, lastInBatch_, actionId_, mentions_, quote_, actions_);
    mentions_.clear();
    actions_.clear();
    quote_ = nullptr;
    task->setIsGroup(isGroup_);
    task->setCardKind(cardKind_);
    task->setTitle(title_);
    task->setListKind(listKind_);
    task->setFromSync(fromSync_);
    task->setCliMsgId(cliMsgId_);
    task->setLinkCard(linkCard_);
    task->setContactCard(contactCard_.title, contactCard_.thumbnail, contactCard_.id);
    task->setStickerSetCard(stickerSetCard_.title, stickerSetCard_.thumbnail, stickerSetCard_.id);
    task->setLocation(longitude_, latitude_, linkCard_.description);
    task->setDimension(width_, height_);
    // The cursor moves past this message once the task has stored it.
    const CursorStep step = cursorStep();
    task->setCursorAfterStorage(step.value, step.other);
    ReceiveCursor::instance().handOver();
    return task;
}

// Makes a group the model does not hold known: its information and members
// are fetched here. False when the message cannot be placed at all (no chat
// number); a failed fetch keeps the message and asks for the group again later.
bool MivuChatMsg::makeGroupKnown(qint64 groupId) {
    MivuModel* model = MivuModel::instance();
    if (model->getGroupData(groupId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        return true;
    const int chatId = MivuMisc::instance()->getChatId(groupId, true);
    if (chatId < 0) {
        receiveServices()->show(groupId, true, ViewEvent::Notice, new text_event_st(NoticeCode::NoChatNumber, QString()));
        return false;
    }
    const std::shared_ptr<const ReceiveServices> held = receiveServices();
    const ReceiveServices& services = *held;
    const FetchedGroup group = services.fetchGroup(groupId);
    if (group.result < 0) {
        // The message is stored all the same (its duplicate marks are already
        // set, so dropping it would lose it for good); the group is loaded later.
        Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] group {} not fetched ({}): loaded later", groupId,
                                                group.result);
        services.refreshGroup(groupId);
        return true;
    }
    mivu::DbUtils* db = mivu::DbUtils::instance();
    db->UpdateNameInfo(chatId, group.name);
    QStringList unknown;
    QList<qint64> members;
    for (const QString& id : group.memberIds) {
        bool ok = false;
        const qint64 member = id.toLongLong(&ok);
        if (!ok)
            continue;
        members << member;
        if (!services.isValidUser(member))
            unknown << id;
    }
    if (!unknown.isEmpty())
        services.fetchNotFriends(unknown);
    model->addGroup(groupId, group.name, group.creatorId, members, QString(), 0, QString(), QString());
    receiveServices()->show(groupId, true, ViewEvent::GroupAdded, new id_list_event_st(members));
    QStringList joined;
    for (qint64 m : members)
        joined << QString::number(m);
    db->AddNewGroup(groupId, group.creatorId, joined.join(QLatin1Char(',')), group.name, QString(), QString());
    return true;
}

namespace {
// Whether the cursor is held back for an open page (one page at a time: only
// the chat queue opens and closes them).
std::atomic<bool> pageHoldsCursor{false};
} // namespace

void MivuChatMsg::openWritePage() {
    if (!pageHoldsCursor.exchange(true))
        ReceiveCursor::instance().handOver();
    mivu::DbUtils::instance()->beginWritePage();
}

void MivuChatMsg::closeWritePage(const unread::StoredIds& stored) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    // The page's unread counts are written: its messages are counted.
    if (stored && !stored->isEmpty())
        db->clearUncounted(stored->values());
    const bool committed = db->endWritePage();
    if (!pageHoldsCursor.exchange(false))
        return;
    if (committed)
        ReceiveCursor::instance().stored(0, 0, true);
    else
        ReceiveCursor::instance().lost(); // a restart asks for the page again
}

void MivuChatMsg::Handle() {
    if (pageFirst_)
        openWritePage();
    handleMessage();
    // The batch's previews are written with its last entry, whatever became of
    // that entry (a repeat, a message already stored, one handed over): a
    // message stored before it keeps its preview.
    if (lastInBatch_)
        MessageContentProcessor::flushPreviews();
    if (pageLast_)
        closeWritePage(stored_);
}

// A message an earlier run stored but whose page's counts it never wrote
// (it ended first): counted by this batch, and its conversation's news told.
void MivuChatMsg::countAgain() {
    stored_->insert(msgId_);
    const qint64 myId = MivuMisc::instance()->getMyId();
    const qint64 sender = senderId_ == 0 ? myId : senderId_;
    if (sender != myId)
        receiveServices()->show(recipientId_ > 0 ? recipientId_ : sender, isGroup_, ViewEvent::UserUpdated, nullptr);
}

void MivuChatMsg::handleMessage() {
    MivuCache* cache = MivuCache::instance();
    MivuModel* model = MivuModel::instance();
    MivuMisc* misc = MivuMisc::instance();
    const std::shared_ptr<const ReceiveServices> held = receiveServices();
    const ReceiveServices& services = *held;

    const qint64 myId = misc->getMyId();
    const qint64 sender = senderId_ == 0 ? myId : senderId_;
    if (!notDroppedAsDuplicate(contentType_)) {
        if (cache->isMsgReceived(msgId_))
            return;
        // A client id stored since this message was read (a repeat in an
        // earlier answer of the same batch) is a repeat too.
        if (cliMsgId_ > 0 && contentType_ != ContentType::Deletion && cache->hasCliMsgIdOfUserId(sender, cliMsgId_)) {
            saveActionId();
            return;
        }
        cache->setReceivedMsgId(msgId_);
        if (storedBefore(msgId_)) {
            if (stored_ && mivu::DbUtils::instance()->isUncounted(msgId_))
                countAgain();
            saveActionId(); // stored already: the cursor may pass it
            return;
        }
        if (stored_) {
            // Until the page's counts are written, a restart that gets this
            // message again counts it (the page's part holding its row may be
            // committed before them).
            stored_->insert(msgId_);
            mivu::DbUtils::instance()->markUncounted(msgId_);
        }
    }

    const bool mine = sender == myId;
    const qint64 conversation = recipientId_ > 0 ? recipientId_ : sender;
    // The user's own send given back (to another session of the account)
    // under the client id this device sent it with: it is the row that send
    // left, never a second one (a send whose answer a kill or a cut lost is
    // settled by it; one the service took twice, sent again after a cut,
    // is a repeat, as any client drops a client id it has seen).
    if (mine && settleOwnSend(conversation)) {
        saveActionId();
        return;
    }
    const qint64 localId = model->getLocalId();

    // Official-account pages are remembered as such.
    if (listKind_ == 0) {
        CachedProfile cached;
        if (services.profile(conversation, &cached)) {
            if (cached.userType != 2) {
                services.setUserType(conversation, 2);
                services.saveIsFriend(conversation, 2);
            }
        } else {
            services.fetchProfileSilent(conversation);
        }
    }

    if (!isGroup_ && contentType_ != ContentType::Deletion && !services.isValidUser(conversation)) {
        receiveTasks().push(MivuMainQueue::instance(), handOverToUnknownSender(sender, conversation));
        return;
    }
    if (isGroup_ && contentType_ != ContentType::Deletion) {
        if (!makeGroupKnown(conversation)) {
            saveActionId();
            return;
        }
        if (!services.isValidUser(sender)) {
            HTTPNotFriend* task = handOverToUnknownSender(sender, conversation);
            task->setIsGroup(true);
            task->setListKind(1);
            receiveTasks().push(MivuMainQueue::instance(), task);
            return;
        }
    }

    // Links keyed by the server id only for a real one: a server error shown
    // as a message may carry no id at all.
    const bool hasServerId = msgId_ > 0;
    if (hasServerId) {
        cache->setLocalIdMsgId(msgId_, localId);
        // Only the user's own messages wait for a seen receipt.
        if (mine)
            cache->setMsgIdNeedSeen(msgId_, localId);
    }
    const int chatId = misc->getChatId(conversation, isGroup_);
    if (isGroup_ && hasServerId)
        misc->setMsgIdOfGroup(msgId_);
    if (contentType_ != ContentType::Recall && mine && hasServerId)
        cache->setMsgIdAndChatId(chatId, msgId_);

    QString name = displayName_;
    if (contentType_ != ContentType::Deletion) {
        QString known;
        if (!isGroup_)
            known = services.name(conversation);
        else if (mine)
            known = model->getGroupName(conversation);
        else
            known = services.name(sender);
        if (!known.isEmpty())
            name = known;
    }
    if (needSeen_ && !mine && !fromSync_)
        misc->cachedMsgIdForSeen(chatId, msgId_);

    MessageContentArgs a;
    a.mine = mine;
    a.fromSync = fromSync_;
    a.localId = localId;
    a.content = content_;
    a.contentType = contentType_;
    a.time = time_;
    a.displayName = name;
    a.senderId = sender;
    a.conversationId = conversation;
    a.isGroup = isGroup_;
    a.stickerCategory = stickerCategory_;
    a.stickerId = stickerId_;
    a.stickerType = stickerType_;
    a.msgId = msgId_;
    a.cliMsgId = cliMsgId_;
    a.link = link_;
    a.cardKind = cardKind_;
    a.title = title_;
    a.thumbnail = thumbnail_;
    a.content2 = content_;
    a.lastInBatch = lastInBatch_;
    a.chatId = chatId;
    a.actionId = actionId_;
    a.status = status_;
    a.linkCard = linkCard_;
    a.contactCard = contactCard_;
    a.stickerSetCard = stickerSetCard_;
    a.longitude = longitude_;
    a.latitude = latitude_;
    a.width = width_;
    a.height = height_;
    a.deletionSenders = deletionSenders_;
    a.deletionTargets = deletionTargets_;
    a.deletedCliMsgIds = deletedCliMsgIds_;
    a.deletedGlobalMsgIds = deletedGlobalMsgIds_;
    a.deletionTypes = deletionTypes_;
    a.mentions = mentions_;
    a.actions = actions_;
    a.quote = quote_;
    mentions_.clear();
    actions_.clear();
    quote_ = nullptr;
    runContentProcessor(a);
    saveActionId();
}

// Settles the user's own row of the conversation sent under this message's
// client id and never answered: it keeps its local id and gets the server id,
// at sent or the status a receipt parked for it, in the row, the model, the
// preview and the front end. A row of that client id already answered makes
// this one a repeat. False when no such row is stored.
bool MivuChatMsg::settleOwnSend(qint64 conversation) {
    if (cliMsgId_ <= 0 || msgId_ <= 0 || contentType_ == ContentType::Recall || contentType_ == ContentType::Deletion)
        return false;
    MivuCache* cache = MivuCache::instance();
    MivuMisc* misc = MivuMisc::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const int chatId = misc->findChatId(conversation, isGroup_);
    if (chatId < 0)
        return false;
    const qint64 localId = db->SettleOwnSendByClientId(chatId, cliMsgId_, msgId_);
    if (localId <= 0) {
        if (!db->HasOwnRowOfClientId(chatId, cliMsgId_))
            return false;
        Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] the user's send of client id {0} given again as {1}: a repeat",
                                                cliMsgId_, msgId_);
        cache->setCliMsgIdOfUserId(misc->getMyId(), cliMsgId_);
        return true;
    }
    cache->setLocalIdMsgId(msgId_, localId);
    cache->setMsgIdAndChatId(chatId, msgId_);
    cache->setMsgIdNeedSeen(msgId_, localId);
    cache->cacheCliMsgIdWithLocalId(cliMsgId_, localId);
    cache->setCliMsgIdOfUserId(misc->getMyId(), cliMsgId_);
    if (isGroup_)
        misc->setMsgIdOfGroup(msgId_);
    db->InsertMsgId(msgId_);
    // A receipt that came before it was known waited under its server id.
    const int parked = cache->takeParkedStatusOfSend(msgId_, conversation, isGroup_);
    const int status = parked == SendStatus::Delivered || parked == SendStatus::Seen ? parked : int(SendStatus::Sent);
    if (status != SendStatus::Sent)
        db->RaiseMessageStatus(localId, status);
    db->RaisePreviewStatus(chatId, localId, status);
    Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] the user's send {0} (client id {1}) given back: settled as {2}",
                                            localId, cliMsgId_, status);
    ownstatus::raise(localId, status, [&] {
        receiveServices()->show(conversation, isGroup_, ViewEvent::MessageStatus, new message_status_st(localId, status));
    });
    return true;
}

MivuChatMsg::CursorStep MivuChatMsg::cursorStep() const {
    // A group message counts on the group lane, every other entry on the
    // user lane; the last of a batch allows what the batch's answers named.
    CursorStep step;
    if (isGroup_)
        step.other = lastInBatch_ ? std::max(batchActionIdOther_, actionId_) : actionId_;
    else if (lastInBatch_)
        step.other = batchActionIdOther_;
    if (lastInBatch_)
        step.value = batchActionId_;
    else if (!isGroup_)
        step.value = actionId_;
    return step;
}

void MivuChatMsg::saveActionId() {
    const CursorStep step = cursorStep();
    ReceiveCursor::instance().stored(step.value, step.other, false);
}

MivuChatMsg* MivuChatMsg::fromServerError(const server_error_message_st& e) {
    auto* task = new MivuChatMsg(e.contentType, e.senderId, 0, e.msgId, e.msgId, e.time, e.name, e.text, QString(),
                                 QString(), -1, -1, 0, e.lastActionId, -3, {}, {});
    task->setIsGroup(e.isGroup);
    task->setNeedSeen(false);
    task->setLastInBatch(true);
    task->setBatchLastActionId(e.lastActionId);
    return task;
}

void MivuChatMsg::installServerErrorTasks() {
    MivuUtil::setServerErrorTaskMaker(
        [](const server_error_message_st& e) -> mivu::mt::Message* { return fromServerError(e); });
}
