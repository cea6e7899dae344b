#include "core/receive/ReceiveBatch.h"

#include <QMutexLocker>
#include <QVector>

#include <algorithm>
#include <limits>

#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "core/state/MivuShowPopUp.h"
#include "core/state/MivuMisc.h"
#include "core/state/WorkerQueues.h"
#include "core/receive/HTTPMsgRecv.h"
#include "core/receive/MivuChatMsg.h"
#include "core/receive/ReceiptTasks.h"
#include "core/receive/UnreadTasks.h"
#include "core/state/TaskFactory.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/ReceiveServices.h"

namespace {
TaskFactory& defaultFactory() {
    static TaskFactory factory;
    return factory;
}

int contentTypeOf(const received_msg_st* rec) { return MivuMisc::instance()->getContentType(rec->msgType); }

// True for records that never end a batch: recalls and deletions.
bool isRecallOrDeletion(int contentType) {
    return contentType == ContentType::Recall || contentType == ContentType::Deletion;
}

// Moves every entry of `from` to the end of `into` under `lock`.
template <class T>
void takeAll(QMutex& lock, QList<T>& into, QList<T>& from) {
    QMutexLocker hold(&lock);
    into += from;
    from.clear();
}

// The records of one key of a multi-map, in merge order.
QList<received_msg_st*> recordsOf(const QMultiMap<qint64, received_msg_st*>& index, qint64 key) {
    QList<received_msg_st*> out = index.values(key); // most recently added first
    std::reverse(out.begin(), out.end());
    return out;
}
} // namespace

ReceiveBatch* ReceiveBatch::instance() {
    static ReceiveBatch* batch = new ReceiveBatch; // kept until exit
    return batch;
}

ReceiveBatch::ReceiveBatch() : factory_(&defaultFactory()) {}

ReceiveBatch::~ReceiveBatch() {
    clearLocked();
    qDeleteAll(syncedUser_);
    qDeleteAll(syncedGroup_);
}

void ReceiveBatch::setTaskFactory(TaskFactory* factory) {
    QMutexLocker hold(&lock_);
    factory_ = factory ? factory : &defaultFactory();
}

TaskFactory& ReceiveBatch::tasks() const {
    QMutexLocker hold(&lock_);
    return *factory_;
}

void ReceiveBatch::addDelivered(QList<delivered_receipt_st*>& receipts) {
    takeAll(lock_, delivered_, receipts);
}

void ReceiveBatch::addGroupMessages(QList<received_msg_st*>& messages) {
    takeAll(lock_, groupMessages_, messages);
}

void ReceiveBatch::addUserMessages(QList<received_msg_st*>& messages) {
    takeAll(lock_, userMessages_, messages);
}

void ReceiveBatch::addSeens(QList<qint64>& seens) {
    takeAll(lock_, seens_, seens);
}

namespace {
void mergeHighest(QMap<qint64, qint64>& into, const QMap<qint64, qint64>& entries) {
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (it.value() > into.value(it.key(), -1))
            into[it.key()] = it.value();
}
} // namespace

void ReceiveBatch::mergeGroupClearUnreads(const QMap<qint64, qint64>& entries) {
    QMutexLocker hold(&lock_);
    mergeHighest(groupClearUnreads_, entries);
}

void ReceiveBatch::mergeUserClearUnreads(const QMap<qint64, qint64>& entries) {
    QMutexLocker hold(&lock_);
    mergeHighest(userClearUnreads_, entries);
}

void ReceiveBatch::addGroupMessageIndex(const QMultiMap<qint64, received_msg_st*>& index) {
    QMutexLocker hold(&lock_);
    groupIndex_.unite(index);
}

void ReceiveBatch::addUserMessageIndex(const QMultiMap<qint64, received_msg_st*>& index) {
    QMutexLocker hold(&lock_);
    userIndex_.unite(index);
}

void ReceiveBatch::countPolls(int n) {
    QMutexLocker hold(&lock_);
    pollCount_ += n;
}

void ReceiveBatch::setLastActionId(qint64 actionId) {
    QMutexLocker hold(&lock_);
    lastActionId_ = actionId;
}

void ReceiveBatch::setLastActionIdOther(qint64 actionId) {
    QMutexLocker hold(&lock_);
    if (actionId > 0)
        lastActionIdOther_ = actionId;
}

void ReceiveBatch::mergeAnswer(HTTPMsgRecv& answer) {
    addDelivered(answer.deliveredReceipts);
    addGroupMessages(answer.groupMessages);
    addUserMessages(answer.userMessages);
    addSeens(answer.seens);
    mergeGroupClearUnreads(answer.groupClearUnreads);
    mergeUserClearUnreads(answer.userClearUnreads);
    addGroupMessageIndex(answer.groupIndex);
    addUserMessageIndex(answer.userIndex);
    // The records now belong to the batch: the reader must not reach them again.
    answer.groupIndex.clear();
    answer.userIndex.clear();
    countPolls(1);
    setLastActionId(answer.lastActionId);
    setLastActionIdOther(answer.lastActionIdOther);
}

bool ReceiveBatch::dueForDispatch(int more) const {
    QMutexLocker hold(&lock_);
    return more == 0 || pollCount_ > kMaxMergedPolls;
}

int ReceiveBatch::pollCount() const {
    QMutexLocker hold(&lock_);
    return pollCount_;
}

bool ReceiveBatch::holdsMessages() const {
    QMutexLocker hold(&lock_);
    // Receipts, seens and clear-unreads too: merged and not yet dispatched,
    // nothing has stored them.
    return !userMessages_.isEmpty() || !groupMessages_.isEmpty() || !delivered_.isEmpty() || !seens_.isEmpty() ||
           !userClearUnreads_.isEmpty() || !groupClearUnreads_.isEmpty();
}

qint64 ReceiveBatch::lastActionId() const {
    QMutexLocker hold(&lock_);
    return lastActionId_;
}

int ReceiveBatch::syncedCount() const {
    QMutexLocker hold(&syncedLock_);
    return syncedUser_.size() + syncedGroup_.size();
}

// ---- task building ----

MivuChatMsg* ReceiveBatch::buildUserTask(received_msg_st* rec) const { return buildTask(rec, false); }
MivuChatMsg* ReceiveBatch::buildGroupTask(received_msg_st* rec) const { return buildTask(rec, true); }

MivuChatMsg* ReceiveBatch::buildTask(received_msg_st* rec, bool group) const {
    MivuMisc* misc = MivuMisc::instance();
    received_content_st& c = rec->content;
    const auto& t = c.texts;
    const int contentType = contentTypeOf(rec);
    QList<_mention_info_*> mentions;
    QList<_contentAct*> actions;
    if (group)
        mentions.swap(c.mentions);
    else
        actions.swap(rec->actions);
    auto* task = new MivuChatMsg(contentType, rec->uidFrom, rec->idTo, rec->msgId, rec->cliMsgId, rec->ts, rec->dName,
                                 t[MessageTexts::Main], t[MessageTexts::Href], t[MessageTexts::Thumb], c.stickerId,
                                 c.stickerCategory, c.type, rec->actionId, misc->getChatStatus(rec->status),
                                 mentions, actions);
    if (group) {
        task->setQuote(c.quote);
        c.quote = nullptr;
        task->setIsGroup(true);
    }
    task->setDeletionLists(rec->deletionSenders, rec->deletionTargets, rec->deletedCliMsgIds,
                           rec->deletedGlobalMsgIds, rec->deletionTypes);
    if (contentType == ContentType::Photo)
        task->setDimension(c.width, c.height);
    if (contentType == ContentType::Photo || contentType == ContentType::Video ||
        contentType == ContentType::Recommended || contentType == ContentType::File) {
        const int kind = misc->getRecommendActionType(t[MessageTexts::CardAction]);
        task->setCardKind(kind);
        task->setTitle(t[MessageTexts::Title]);
        if (contentType == ContentType::Recommended) {
            if (kind == 3 || kind == 8)
                task->setLinkCard(t[MessageTexts::StreamUrl], t[MessageTexts::MediaTitle], t[MessageTexts::Source],
                                  t[MessageTexts::CardLink], t[MessageTexts::CardThumb], t[MessageTexts::Title],
                                  t[MessageTexts::Description], t[MessageTexts::Artist], c.type);
            else if (kind == 2)
                task->setContactCard(t[MessageTexts::Title], t[MessageTexts::CardThumb], c.cardId);
            else if (kind == 4)
                task->setStickerSetCard(t[MessageTexts::Title], t[MessageTexts::CardThumb], c.cardId);
        }
    }
    if (contentType == ContentType::Location) {
        task->setLocation(t[MessageTexts::Longitude], t[MessageTexts::Latitude], t[MessageTexts::Description]);
        task->setTitle(t[MessageTexts::Title]);
    }
    task->setBatchLastActionId(lastActionId_);
    if (!group)
        task->setListKind(rec->kind);
    return task;
}

// ---- dispatch ----

void ReceiveBatch::dispatch(bool fromSync) {
    QMutexLocker hold(&lock_);
    dispatchLocked(fromSync);
}

void ReceiveBatch::dispatchLocked(bool fromSync) {
    TaskFactory& tasks = *factory_;
    MivuSetting* settings = MivuSetting::instance();
    mivu::mt::MsgThread* chatQueue = MivuChatMsgThread::instance();
    mivu::mt::MsgThread* ackQueue = HTTPAckThread::instance();
    mivu::mt::MsgThread* receiptQueue = MivuDeliveredMsgThread::instance();

    // 1. A burst switches the pop-up and the sound off until its tasks have run.
    bool popUpOff = false, soundOff = false;
    if (userMessages_.size() > 1 || groupMessages_.size() > 1) {
        if (settings->isPopUp()) {
            settings->setPopUp(false);
            popUpOff = true;
            receiveServices()->show(-1, false, ViewEvent::PopupOff, nullptr);
        }
        if (settings->isSoundAlert()) {
            settings->setSoundAlert(false);
            soundOff = true;
        }
    }

    // What the batch brings beside its messages is stored by tasks of other
    // queues; each holds the cursor's write from now until it stored it, so
    // the cursor past this batch, which its messages allow, is saved only
    // then (ReceiveCursor.h).
    QList<MivuDeliverdMsg*> receipts;
    for (const delivered_receipt_st* r : delivered_) {
        receipts << tasks.make<MivuDeliverdMsg>(r->msgId, r->seen);
        receipts.last()->holdCursor();
    }
    QList<MivuUserSeens*> seens;
    for (qint64 id : seens_) {
        seens << tasks.make<MivuUserSeens>(id, false);
        seens.last()->holdCursor();
    }

    // 2-4. Message tasks; a task is last of its batch when only recalls and
    // deletions follow it in its list. The page's rows go in one transaction,
    // from its first message task to its last.
    const received_msg_st* pageFirst = !userMessages_.isEmpty()    ? userMessages_.first()
                                       : !groupMessages_.isEmpty() ? groupMessages_.first()
                                                                   : nullptr;
    // The page is committed after the batch's unread counts (MivuEndWritePage),
    // so that they are stored with the messages they count.
    const auto stored = std::make_shared<QSet<qint64>>();
    auto pushMessages = [&](const QList<received_msg_st*>& list, bool group) {
        QVector<bool> last(list.size(), true);
        for (int i = list.size() - 2; i >= 0; --i)
            last[i] = last[i + 1] && isRecallOrDeletion(contentTypeOf(list[i + 1]));
        for (int i = 0; i < list.size(); ++i) {
            MivuChatMsg* task = buildTask(list[i], group);
            task->setFromSync(fromSync);
            task->setNeedSeen(false);
            if (last[i])
                task->setLastInBatch(true);
            task->setPageBounds(list[i] == pageFirst, false);
            task->setStoredIds(stored);
            // The group lane's cursor moves as the group messages are stored;
            // without group messages the last user message moves it.
            if (group || groupMessages_.isEmpty())
                task->setBatchLastActionIdOther(lastActionIdOther_);
            tasks.push(chatQueue, task);
        }
    };
    pushMessages(userMessages_, false);
    QList<qint64> userIds;
    for (const received_msg_st* rec : userMessages_)
        userIds << rec->msgId;
    tasks.push(ackQueue, tasks.make<MivuSendDelivered>(userIds, false, qint64(-1)));
    pushMessages(groupMessages_, true);

    // 5. Group delivered reports for messages of other members, per group.
    const qint64 me = MivuModel::instance()->myUserId();
    QMap<qint64, QList<qint64>> perGroup;
    for (const received_msg_st* rec : groupMessages_)
        if (rec->uidFrom != 0 && rec->uidFrom != me)
            perGroup[rec->idTo].prepend(rec->msgId);
    for (auto it = perGroup.cbegin(); it != perGroup.cend(); ++it)
        tasks.push(ackQueue, tasks.make<MivuSendDelivered>(it.value(), true, it.key()));

    // 6-7. Unread counts.
    pushUnreads(userIndex_, userClearUnreads_, false, stored);
    pushUnreads(groupIndex_, groupClearUnreads_, true, stored);

    // 8-9. Receipts of own messages.
    for (MivuDeliverdMsg* task : receipts)
        tasks.push(receiptQueue, task);
    // A one-to-one seen names no message: it raises the rows stored when it
    // runs. With messages in the batch (an own message given again, a new
    // conversation) it runs behind the page's end, once their rows are.
    if (!pageFirst)
        for (MivuUserSeens* task : seens)
            tasks.push(receiptQueue, task);

    // 10. Clear-unreads of conversations that had no messages here.
    for (auto it = groupClearUnreads_.cbegin(); it != groupClearUnreads_.cend(); ++it)
        tasks.push(chatQueue, tasks.make<MivuClearUnread>(it.key(), it.value(), 1));
    for (auto it = userClearUnreads_.cbegin(); it != userClearUnreads_.cend(); ++it)
        tasks.push(chatQueue, tasks.make<MivuClearUnread>(it.key(), it.value(), 0));
    if (pageFirst) {
        tasks.push(chatQueue, tasks.make<MivuEndWritePage>(stored));
        for (MivuUserSeens* task : seens)
            tasks.push(chatQueue, task);
    }

    // 11. Empty the batch (the last action id stays).
    clearLocked();

    // 12. The first dispatch of a session shows the front end.
    MivuMisc* misc = MivuMisc::instance();
    if (misc->isFirstRequestPolling()) {
        tasks.push(chatQueue, tasks.make<MivuSetShowGUI>());
        misc->setFirstRequestPolling(false);
    }

    // 13. Switched back on after every message task of the batch.
    if (popUpOff)
        tasks.push(chatQueue, tasks.make<MivuShowPopUp>(true));
    if (soundOff)
        tasks.push(chatQueue, tasks.make<MivuSetSound>(true));
}

void ReceiveBatch::pushUnreads(const QMultiMap<qint64, received_msg_st*>& index, QMap<qint64, qint64>& clearUnreads,
                               bool group, const unread::StoredIds& stored) {
    TaskFactory& tasks = *factory_;
    mivu::mt::MsgThread* chatQueue = MivuChatMsgThread::instance();
    const QList<qint64> senders = index.uniqueKeys();
    for (qint64 sender : senders) {
        const QList<received_msg_st*> records = recordsOf(index, sender);
        QList<int> types;
        bool counted = false;
        for (const received_msg_st* rec : records) {
            types << contentTypeOf(rec);
            counted = counted || types.last() != ContentType::Recall;
        }
        if (!counted)
            continue;
        qint64 floor = std::numeric_limits<qint64>::min();
        auto entry = clearUnreads.find(sender);
        if (entry != clearUnreads.end()) {
            floor = entry.value();
            tasks.push(chatQueue, tasks.make<MivuClearUnread>(sender, floor, group ? 1 : 0));
            clearUnreads.erase(entry);
        }
        auto* ids = new QList<qint64>;
        for (int i = 0; i < records.size(); ++i)
            if (types[i] != ContentType::Recall && records[i]->actionId > floor)
                ids->append(records[i]->msgId);
        if (ids->isEmpty()) {
            delete ids;
            continue;
        }
        auto* task = tasks.make<MivuSetUnread>(int(ids->size()), sender, group);
        task->setMsgIds(ids);
        task->setStoredIds(stored);
        tasks.push(chatQueue, task);
    }
}

void ReceiveBatch::clearLocked() {
    seens_.clear();
    qDeleteAll(delivered_);
    delivered_.clear();
    qDeleteAll(groupMessages_);
    groupMessages_.clear();
    qDeleteAll(userMessages_);
    userMessages_.clear();
    userClearUnreads_.clear();
    groupClearUnreads_.clear();
    userIndex_.clear();
    groupIndex_.clear();
    pollCount_ = 0;
}

// ---- the polling sync's messages ----

void ReceiveBatch::addSyncedUserMessages(QList<received_msg_st*>& messages) {
    takeAll(syncedLock_, syncedUser_, messages);
}

void ReceiveBatch::addSyncedGroupMessages(QList<received_msg_st*>& messages) {
    takeAll(syncedLock_, syncedGroup_, messages);
}

void ReceiveBatch::flushSynced() {
    QList<received_msg_st*> user, group;
    {
        QMutexLocker hold(&syncedLock_);
        user.swap(syncedUser_);
        group.swap(syncedGroup_);
    }
    if (user.isEmpty() && group.isEmpty())
        return;
    QMutexLocker hold(&lock_);
    userMessages_ += user;
    groupMessages_ += group;
    dispatchLocked(true);
}
