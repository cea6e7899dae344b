#include "core/receive/UnreadTasks.h"

#include <algorithm>

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include "Logger/Logger.h"

#include "core/protocol/ApiCommandTable.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/OwnStatus.h"
#include "core/send/MessageStatusEvent.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "mvutils/Steps.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/ReceiveServices.h"

// ---- MivuChatAck ----

QString MivuChatAck::body(const QList<qint64>& msgIds, qint64 targetId, bool isGroup) {
    QString ids;
    for (int i = 0; i < msgIds.size(); ++i) {
        if (i)
            ids += QLatin1Char(',');
        ids += QString::number(msgIds[i]);
    }
    return QStringLiteral("{\"%1\":[\"%2\"],\"%3\":%4}")
        .arg(QLatin1String(SeenKeys::kMsgIds), ids,
             QLatin1String(isGroup ? SeenKeys::kGroup : SeenKeys::kUser), QString::number(targetId));
}

void MivuChatAck::putBack() const {
    MivuMisc* misc = MivuMisc::instance();
    // A message deleted while the report was out no longer counts.
    mivu::DbUtils* db = mivu::DbUtils::instance();
    for (qint64 id : msgIds_)
        if (db->getLocalIdFromMsgId(id) > 0)
            misc->cachedMsgIdForSeen(chatId_, id);
}

void MivuChatAck::Handle() {
    MivuMisc* misc = MivuMisc::instance();
    msgIds_ = misc->getListMsgIdToSeen(chatId_);
    if (msgIds_.isEmpty())
        return;
    const qint64 targetId = misc->getTargetId(chatId_);
    const QString& path = isGroup_ ? ApiPath::GROUP_SEEN : ApiPath::MESSAGE_SEEN;
    if (sendReceiptReport(isGroup_, path, body(msgIds_, targetId, isGroup_)) != ReceiptOutcome::Accepted) {
        putBack();
        return;
    }
    // Ids received while the report was out stay counted.
    unread::save(chatId_, targetId, isGroup_);
    unread::show(chatId_, targetId, isGroup_);
}

// ---- unread rows ----

namespace unread {

void save(int chatId, qint64 targetId, bool isGroup) {
    const QList<qint64> ids = MivuMisc::instance()->msgIdsToSeen(chatId); // most recent first
    QStringList texts;
    for (qint64 id : ids)
        texts << QString::number(id);
    if (!mivu::DbUtils::instance()->SaveUnread(targetId, ids.size(), texts.join(QLatin1Char(',')), isGroup))
        Mivu::Log::Logger_p::getInstance()->log(4, "[Receive] the unread count of {} could not be stored", targetId);
}

void show(int chatId, qint64 targetId, bool isGroup) {
    const int count = int(MivuMisc::instance()->msgIdsToSeen(chatId).size());
    receiveServices()->show(targetId, isGroup, ViewEvent::UnreadCount, new unread_count_st(count));
}

void restoreSaved() {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    MivuMisc* misc = MivuMisc::instance();
    for (int chatId : db->GetAllChatIds()) {
        qint64 target = 0;
        bool isGroup = false;
        if (!db->GetChatTarget(chatId, target, isGroup))
            continue;
        int count = 0;
        const QStringList ids = db->GetUnread(target, count, isGroup).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (count <= 0)
            continue;
        // Only stored messages count: a kill between a page's two commits
        // keeps the count of messages whose rows it lost, which the restart
        // gets again and counts then.
        bool dropped = false;
        for (auto it = ids.crbegin(); it != ids.crend(); ++it) {
            bool ok = false;
            const qint64 id = it->toLongLong(&ok);
            if (!ok || id <= 0)
                continue;
            if (db->hasMsgId(id) || db->getLocalIdFromMsgId(id) > 0)
                misc->cachedMsgIdForSeen(chatId, id);
            else
                dropped = true;
        }
        if (dropped)
            save(chatId, target, isGroup);
    }
}

void showRestored() {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    for (int chatId : db->GetAllChatIds()) {
        qint64 target = 0;
        bool isGroup = false;
        if (db->GetChatTarget(chatId, target, isGroup) && !MivuMisc::instance()->msgIdsToSeen(chatId).isEmpty())
            show(chatId, target, isGroup);
    }
}

void forget(int chatId, qint64 targetId, bool isGroup, qint64 serverId) {
    MivuMisc* misc = MivuMisc::instance();
    if (chatId < 0)
        return;
    const QList<qint64> counted = misc->msgIdsToSeen(chatId);
    if (serverId > 0 ? !counted.contains(serverId) : counted.isEmpty())
        return;
    if (serverId > 0)
        misc->removeSeenMsgId(chatId, serverId);
    else
        misc->getListMsgIdToSeen(chatId);
    save(chatId, targetId, isGroup);
    show(chatId, targetId, isGroup);
}

} // namespace unread

// ---- MivuUserSeens ----

namespace {

// What seen receipts still have to look at, per conversation. The cache's ids
// of a conversation only grow (newest first); a message that is seen, with its
// cached status seen too, never changes again, so a receipt walks only the ids
// added since the last one and those of earlier walks that could still change.
// Each id meets the same steps, in the same order, as in a walk over all of
// them: a settled id would be left as it is.
class SeenWalks {
public:
    struct Chat {
        int examined = 0;         // how many of the oldest ids were walked
        QList<qint64> unsettled;  // of those, the ones that may still change, newest first
    };

    // The ids to walk, newest first: those the conversation gained since the
    // last walk (read from `ids`: the ids after the first `skip`, with the
    // conversation's count), then the unsettled ones of earlier walks.
    template <typename Ids>
    QList<qint64> toWalk(int chatId, Ids ids) {
        QMutexLocker hold(&lock_);
        Chat& chat = chats_[chatId];
        int total = 0;
        QList<qint64> out = ids(chat.examined, &total);
        if (total < chat.examined) {
            chat = Chat(); // a list that shrank is walked whole again
            out = ids(0, &total);
        }
        out += chat.unsettled;
        chat.examined = total;
        chat.unsettled.clear();
        return out;
    }
    // An id of this walk that may still change, in walk order.
    void keep(int chatId, qint64 id) {
        QMutexLocker hold(&lock_);
        chats_[chatId].unsettled.append(id);
    }

private:
    QMutex lock_;
    QHash<int, Chat> chats_;
};

SeenWalks& seenWalks() {
    static SeenWalks walks;
    return walks;
}

} // namespace

void MivuUserSeens::Handle() {
    apply();
    // Stored (rows raised, a parked receipt's seen kept): the cursor may pass it.
    cursor_.release();
}

void MivuUserSeens::apply() {
    const mivu::steps::PassOnLeaving applied("receipt applied");
    MivuCache* cache = MivuCache::instance();
    MivuModel* model = MivuModel::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    // A seen receipt of a conversation not held here makes none.
    const int chatId = MivuMisc::instance()->findChatId(targetId_, isGroup_);
    if (chatId < 0)
        return;
    // The receipt names no message: it stands for every own message of the
    // conversation the partner has, whatever this run's memory holds. The
    // stored rows first (messages of earlier runs, never loaded in this one),
    // then the sends whose answer has not come but whose delivered receipt
    // did (taken when their answer links them).
    const QList<qint64> stored = db->RaiseOwnMessagesToSeen(chatId);
    QSet<qint64> raised(stored.cbegin(), stored.cend());
    if (!isGroup_) {
        cache->markParkedSeenBy(targetId_);
        db->ParkSeenBy(targetId_);
    }
    bool preview = false; // the preview's message was walked
    SeenWalks& walks = seenWalks();
    const auto ids = [cache, chatId](int skip, int* total) { return cache->getMsgIdFromChatIdAfter(chatId, skip, total); };
    for (qint64 id : walks.toWalk(chatId, ids)) {
        const qint64 localId = cache->getMsgIdNeedSeen(id);
        const int status = model->getMessageAckStatus(localId);
        const qint64 msgId = cache->getMsgIdFromLocalId(localId);
        bool changed = false;
        if (msgId >= 0 && cache->getStatusMessage(msgId) < status) {
            cache->cacheStatusMessage(msgId, status);
            changed = true;
        }
        // A send the service answered (its server id is linked) is sent,
        // also while its sending thread has not yet said so.
        const bool answered = status == SendStatus::Sending && msgId > 0;
        if ((status == SendStatus::Sent || status == SendStatus::Delivered || answered) && localId > 0) {
            // Its row may be written later, or be seen already: the model decides what is shown.
            db->RaiseMessageStatus(localId, SendStatus::Seen);
            raised.insert(localId);
            changed = true;
        }
        // The preview's message is walked every time: the preview may move.
        if (localId > 0 && cache->isNeedUpdatePreviewStatus(chatId, localId)) {
            preview = true;
            changed = true;
        }
        // Settled: seen, nothing changed by this walk, and linked for good.
        if (changed || status != SendStatus::Seen || localId <= 0 || msgId < 0)
            walks.keep(chatId, id);
    }
    mivu::steps::pass("receipt row stored");
    // The model before the preview (see MivuDeliverdMsg), the events last:
    // shown once stored, a kill right after the front end saw them takes
    // nothing back. Only messages this run knows are shown.
    QList<qint64> shown;
    for (qint64 localId : raised)
        if (model->getMessageAckStatus(localId) != SendStatus::Unknown && ownstatus::raise(localId, SendStatus::Seen))
            shown << localId;
    // chat id, conversation id, sender id, third id, local id, ...
    const qint64 previewId = db->GetPreview(chatId).value(4).toLongLong();
    if (previewId > 0 && (preview || raised.contains(previewId)))
        db->RaisePreviewStatus(chatId, previewId, SendStatus::Seen);
    std::sort(shown.begin(), shown.end());
    for (qint64 localId : shown)
        receiveServices()->show(targetId_, isGroup_, ViewEvent::MessageStatus, new message_status_st(localId, SendStatus::Seen));
}

// ---- MivuClearUnread ----

void MivuClearUnread::Handle() {
    const bool group = isGroup();
    receiveServices()->show(targetId_, group, ViewEvent::UnreadCount, new unread_count_st(0));
    mivu::DbUtils::instance()->SaveUnread(targetId_, 0, QString(), group);
    MivuMisc* misc = MivuMisc::instance();
    const int chatId = misc->findChatId(targetId_, group); // none made for an unknown conversation
    if (chatId >= 0)
        misc->getListMsgIdToSeen(chatId);
}

// ---- MivuSetUnread ----

void MivuSetUnread::Handle() {
    MivuMisc* misc = MivuMisc::instance();
    if (count_ <= 0) {
        const int chatId = misc->findChatId(targetId_, isGroup_);
        const bool hadUnread = chatId >= 0 && !misc->getListMsgIdToSeen(chatId).isEmpty();
        mivu::DbUtils::instance()->SaveUnread(targetId_, 0, QString(), isGroup_);
        if (hadUnread)
            receiveServices()->show(targetId_, isGroup_, ViewEvent::UnreadCount, new unread_count_st(0));
        return;
    }
    if (!msgIds_)
        return; // nothing to count by
    // Each id once, and only a message its batch stored: a repeat of a
    // stored message, or an id the conversation already counts, adds nothing.
    const int chatId = misc->getChatId(targetId_, isGroup_);
    int counted = 0;
    for (qint64 id : *msgIds_)
        if ((!stored_ || stored_->contains(id)) && misc->cachedMsgIdForSeen(chatId, id))
            ++counted;
    if (counted == 0)
        return;
    unread::save(chatId, targetId_, isGroup_);
    unread::show(chatId, targetId_, isGroup_);
}

// ---- MivuSetShowGUI, MivuSetSound ----

void MivuSetShowGUI::Handle() {
    receiveServices()->show(-1, false, ViewEvent::MainWindow, nullptr);
    receiveServices()->show(-1, false, ViewEvent::PopupOn, nullptr);
    MivuSetting* settings = MivuSetting::instance();
    if (!settings->isRemember() && !settings->isForgotPassword())
        receiveServices()->show(-1, false, ViewEvent::SignInNotRemembered, nullptr);
}

void MivuSetSound::Handle() { MivuSetting::instance()->setSoundAlert(on_); }
