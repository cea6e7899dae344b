// The cache's identifier tables: local ids, server message ids, client message
// ids and chat ids mapped to one another, statuses and receipt bookkeeping.
// Each method holds one of the area's locks for its whole body.
#include "cachemodel/model/MivuCache_locks_p.h"
#include "cachemodel/model/IdTable_p.h"
#include "cachemodel/model/LocalIdTable_p.h"
#include "core/protocol/ProtocolCodes.h"

#include <QHash>
#include <QVector>
#include <QMap>
#include <QSet>

#include <limits>

namespace {
using mivu::cachemodel::IdTable;
using mivu::cachemodel::LocalIdTable;
using mivu::cachemodel::TaggedIdTable;

// A link not set (a stored id is never this).
constexpr qint64 kNone = std::numeric_limits<qint64>::min();

// The links of one local id. Every message of the session has them: one slot
// holds what would be two entries of two tables.
struct ByLocalId {
    qint64 msgId = kNone;
    qint64 cliMsgId = kNone;
};
using ByLocalIdTable = LocalIdTable<ByLocalId>;

// A slot can exist with this link unset, so both that case and a missing slot answer -1, and kNone
// does not reach a caller.
qint64 linkOf(ByLocalIdTable& table, qint64 key, qint64 ByLocalId::*link) {
    const ByLocalId* r = table.get(key).value;
    return r && r->*link != kNone ? r->*link : -1;
}

void setLink(ByLocalIdTable& table, qint64 key, qint64 ByLocalId::*link, qint64 value) {
    (*table.entry(key, ByLocalId{}).value).*link = value;
}

// Drops one link of `key`; the slot goes with the last of them.
void dropLink(ByLocalIdTable& table, qint64 key, qint64 ByLocalId::*link, qint64 ByLocalId::*other) {
    ByLocalId* r = table.get(key).value;
    if (!r)
        return;
    // `other` must name the link that is not being dropped. From {msgId 50, cliMsgId 7}, dropping
    // msgId leaves {kNone, 7}; had cliMsgId been kNone, nothing would be left to keep and the
    // whole slot goes.
    if (r->*other == kNone)
        table.remove(key);
    else
        r->*link = kNone;
}
} // namespace

// What the cache knows of one server id, in one slot of a tagged table: its
// local id (kNone when unlinked) and two flags, received and "the seen link is
// the local id". The seen link (the local id a seen receipt for this server id
// marks) is nearly always the message's own local id; one that differs, or
// that outlives the local id's link, is kept apart.
class ByMsgId {
public:
    // kSeenIsLocal is set only while the slot holds a real local id. A slot with no bit set and
    // value kNone carries nothing and can be removed.
    enum : uint8_t { kReceived = 1, kSeenIsLocal = 2 };

    qint64 localId(qint64 msgId) {
        const auto e = links_.get(msgId);
        return e && *e.value != kNone ? *e.value : -1;
    }
    // Relinks the server id without moving its seen link. With local id 10 flagged kSeenIsLocal, a
    // change to 11 first saves 10 in seenApart_, since the slot holds its only copy; needSeen then
    // still answers 10. A change back to 10 folds it into the slot again.
    void setLocalId(qint64 msgId, qint64 localId) {
        const auto e = links_.entry(msgId, kNone);
        if ((*e.tag & kSeenIsLocal) && *e.value != localId) {
            seenApart_.insert(msgId, *e.value);
            *e.tag &= ~kSeenIsLocal;
        }
        *e.value = localId;
        fold(msgId, e);
    }
    // Keeps the seen link: a local id that served as both moves to seenApart_, so needSeen still
    // finds it after the unlinking.
    void dropLocalId(qint64 msgId) {
        const auto e = links_.get(msgId);
        if (!e)
            return;
        if (*e.tag & kSeenIsLocal)
            seenApart_.insert(msgId, *e.value);
        *e.tag &= ~kSeenIsLocal;
        *e.value = kNone;
        // Only kReceived can still be set here. Such a slot stays with value kNone, otherwise the
        // id would no longer count as received.
        if (*e.tag == 0)
            links_.remove(msgId);
    }
    qint64 needSeen(qint64 msgId) {
        const auto e = links_.get(msgId);
        if (e && (*e.tag & kSeenIsLocal))
            return *e.value;
        return seenApart_.value(msgId, -1);
    }
    // Passing kNone clears the seen link. For an unlinked server id and local id 42, entry makes a
    // slot, 42 goes to seenApart_ and the still empty slot is removed; a later setLocalId with 42
    // folds it in.
    void setNeedSeen(qint64 msgId, qint64 localId) {
        const auto e = links_.entry(msgId, kNone);
        // A fresh slot holds kNone, so without the first test a kNone argument would match it and
        // set the flag on an unlinked id.
        if (localId != kNone && *e.value == localId) {
            *e.tag |= kSeenIsLocal;
            seenApart_.remove(msgId);
            return;
        }
        *e.tag &= ~kSeenIsLocal;
        if (localId == kNone)
            seenApart_.remove(msgId);
        else
            seenApart_.insert(msgId, localId);
        if (*e.tag == 0 && *e.value == kNone)
            links_.remove(msgId);
    }
    bool received(qint64 msgId) {
        const auto e = links_.get(msgId);
        return e && (*e.tag & kReceived);
    }
    // Works before the id is linked: the new slot holds kNone, so localId still answers -1.
    void setReceived(qint64 msgId) { *links_.entry(msgId, kNone).tag |= kReceived; }

private:
    // A seen link kept apart that equals the new local id moves into the slot.
    void fold(qint64 msgId, TaggedIdTable<qint64>::Entry e) {
        if (*e.tag & kSeenIsLocal)
            return;
        const qint64* apart = seenApart_.get(msgId);
        if (apart && *apart == *e.value && *e.value != kNone) {
            *e.tag |= kSeenIsLocal;
            seenApart_.remove(msgId);
        }
    }

    TaggedIdTable<qint64> links_;
    // Has an entry for a server id only while that id's kSeenIsLocal bit is clear, so a seen link
    // lives in one place at a time.
    IdTable<qint64> seenApart_;
};

// Each group of tables belongs to the lock named above it; moving a table to another group means
// changing the lock in its methods too. One assignment copies the whole state for saving and
// restoring.
struct MivuCache::IdData {
    // general
    // Entries of every message of the session: compact tables.
    ByLocalIdTable byLocalId;
    ByMsgId byMsgId; // with the received flags
    IdTable<qint64> localIdByCliMsgId;
    QMap<qint64, int> chatIdOfUser, chatIdOfGroup;
    QSet<qint64> cancelled;
    QMap<int, qint64> previewOfChat;
    QSet<qint64> usersWithPreview;
    QMap<qint64, int> strangerHasFromMe;
    QSet<qint64> savedLoadMoreUsers, savedLoadMoreGroups;
    // secondary
    QMap<qint64, int> chatIdByMsgId;
    QHash<int, QVector<qint64>> msgIdsByChat; // in the order added
    QHash<qint64, QSet<qint64>> cliMsgIdsOfUser; // a set per user: constant-time repeat checks
    QMap<qint64, int> statusOfMsg, parkedStatus;
    // When each parked receipt came and each partner's last seen receipt, on
    // one counter: a seen later than a parked delivered covers that message.
    quint64 receiptCount = 0;
    QHash<qint64, quint64> parkedAt, seenAt;
    QMap<qint64, qint64> lastTimeChat, timeShowOnline;
    QSet<qint64> loadingMoreUsers, loadingMoreGroups;
    // status
    QMap<qint64, int> statusCache;
    // mention
    QMap<int, qint64> mentionOfChat;
};

// Has to run before any method of this area or the media area, since both lock through locks_.
// Running it again replaces the locks and empties the tables, so no other thread may be inside a
// method then.
void MivuCache::initIds() {
    locks_.reset(new Locks);
    ids_.reset(new IdData);
}

void MivuCache::AreaDeleter::operator()(Locks* p) const {
    delete p;
}
void MivuCache::AreaDeleter::operator()(IdData* p) const {
    delete p;
}

class MivuCache::IdValues {
public:
    IdData data;
};

// Holds all four locks together, so the copy shows the tables at one moment. restoreIdValues takes
// them in the same order; with different orders two threads could wait for each other forever.
std::shared_ptr<const MivuCache::IdValues> MivuCache::saveIdValues() const {
    auto values = std::make_shared<IdValues>();
    CacheGuard general(locks_->general), secondary(locks_->secondary), status(locks_->status),
        mention(locks_->mention);
    values->data = *ids_;
    return values;
}

// Entries added since the save are lost. receiptCount goes back together with parkedAt and seenAt,
// which keeps comparisons between their stamps valid.
void MivuCache::restoreIdValues(const IdValues& values) {
    CacheGuard general(locks_->general), secondary(locks_->secondary), status(locks_->status),
        mention(locks_->mention);
    *ids_ = values.data;
}

// The server id comes first; both arguments are qint64, so a swap would compile. An older partner
// is not unlinked: after (50, 5) and (51, 5), local id 5 answers 51, while 50 and 51 both answer
// 5.
void MivuCache::setLocalIdMsgId(qint64 msgId, qint64 localId) {
    CacheGuard g(locks_->general);
    setLink(ids_->byLocalId, localId, &ByLocalId::msgId, msgId);
    ids_->byMsgId.setLocalId(msgId, localId);
}
qint64 MivuCache::getMsgIdFromLocalId(qint64 localId) {
    CacheGuard g(locks_->general);
    return linkOf(ids_->byLocalId, localId, &ByLocalId::msgId);
}
qint64 MivuCache::getLocalIdFromMsgId(qint64 msgId) {
    CacheGuard g(locks_->general);
    return ids_->byMsgId.localId(msgId);
}
// Cuts one direction only: the server id still answers this local id until delLocalIdFromMsgId is
// called, and the client id link stays.
void MivuCache::delMsgIdFromLocalId(qint64 localId) {
    CacheGuard g(locks_->general);
    dropLink(ids_->byLocalId, localId, &ByLocalId::msgId, &ByLocalId::cliMsgId);
}
void MivuCache::delLocalIdFromMsgId(qint64 msgId) {
    CacheGuard g(locks_->general);
    ids_->byMsgId.dropLocalId(msgId);
}
// May come before or after setLocalIdMsgId for the same pair; getMsgIdNeedSeen answers the same
// either way.
void MivuCache::setMsgIdNeedSeen(qint64 msgId, qint64 localId) {
    CacheGuard g(locks_->general);
    ids_->byMsgId.setNeedSeen(msgId, localId);
}
qint64 MivuCache::getMsgIdNeedSeen(qint64 msgId) {
    CacheGuard g(locks_->general);
    return ids_->byMsgId.needSeen(msgId);
}
// An older pairing is not cleared: after (7, 100) and (8, 100), client ids 7 and 8 both answer
// 100, while local id 100 answers 8.
void MivuCache::cacheCliMsgIdWithLocalId(qint64 cliMsgId, qint64 localId) {
    CacheGuard g(locks_->general);
    ids_->localIdByCliMsgId.insert(cliMsgId, localId);
    setLink(ids_->byLocalId, localId, &ByLocalId::cliMsgId, cliMsgId);
}
qint64 MivuCache::getLocalIdFromCliMsgId(qint64 cliMsgId) {
    return lookUp(locks_->general, ids_->localIdByCliMsgId, cliMsgId, qint64(-1));
}
qint64 MivuCache::getCliMsgIdFromLocalId(qint64 localId) {
    CacheGuard g(locks_->general);
    return linkOf(ids_->byLocalId, localId, &ByLocalId::cliMsgId);
}

void MivuCache::setChatId(qint64 targetId, bool isGroup, int chatId) {
    withLock(locks_->general,
             [&] { (isGroup ? ids_->chatIdOfGroup : ids_->chatIdOfUser).insert(targetId, chatId); });
}
int MivuCache::getChatId(qint64 targetId, bool isGroup) {
    return withLock(locks_->general,
                    [&] { return (isGroup ? ids_->chatIdOfGroup : ids_->chatIdOfUser).value(targetId, -1); });
}
void MivuCache::delChatId(qint64 targetId, bool isGroup) {
    withLock(locks_->general, [&] { (isGroup ? ids_->chatIdOfGroup : ids_->chatIdOfUser).remove(targetId); });
}
// Appends without a repeat check: an id added twice is listed twice, and one added under a second
// chat stays in the first chat's list while getChatIdFromMsgId answers the second.
void MivuCache::setMsgIdAndChatId(int chatId, qint64 msgId) {
    CacheGuard g(locks_->secondary);
    ids_->msgIdsByChat[chatId].append(msgId);
    ids_->chatIdByMsgId.insert(msgId, chatId);
}
int MivuCache::getChatIdFromMsgId(qint64 msgId) {
    return lookUp(locks_->secondary, ids_->chatIdByMsgId, msgId, -1);
}
QList<qint64> MivuCache::getMsgIdFromChatId(int chatId) { return getMsgIdFromChatIdAfter(chatId, 0); }
// `skip` counts from the oldest entry, although the answer is newest first. For ids added as 10,
// 11, 12, 13 and skip 1 the answer is 13, 12, 11 and *total is 4. Passing 4 as the next skip gives
// only ids appended since.
QList<qint64> MivuCache::getMsgIdFromChatIdAfter(int chatId, int skip, int* total) {
    CacheGuard g(locks_->secondary);
    const auto it = ids_->msgIdsByChat.constFind(chatId);
    const int size = it == ids_->msgIdsByChat.constEnd() ? 0 : it->size();
    if (total)
        *total = size;
    QList<qint64> newestFirst;
    if (skip < 0)
        skip = 0;
    // Also keeps the end iterator from being read below: an unknown chat has size 0, and skip is
    // at least 0 after the clamp above.
    if (size <= skip)
        return newestFirst;
    newestFirst.reserve(size - skip);
    for (int i = size - 1; i >= skip; --i)
        newestFirst.append(it->at(i));
    return newestFirst;
}

void MivuCache::setCliMsgIdOfUserId(qint64 userId, qint64 cliMsgId) {
    withLock(locks_->secondary, [&] { ids_->cliMsgIdsOfUser[userId].insert(cliMsgId); });
}
bool MivuCache::hasCliMsgIdOfUserId(qint64 userId, qint64 cliMsgId) {
    CacheGuard g(locks_->secondary);
    const auto it = ids_->cliMsgIdsOfUser.constFind(userId);
    return it != ids_->cliMsgIdsOfUser.constEnd() && it->contains(cliMsgId);
}
// Test and insert share one lock, so of two threads bringing the same id only one gets false. An
// id added through setCliMsgIdOfUserId already counts as a duplicate.
bool MivuCache::isCliMsgIdDuplicate(qint64 userId, qint64 cliMsgId) {
    CacheGuard g(locks_->secondary);
    QSet<qint64>& seen = ids_->cliMsgIdsOfUser[userId];
    if (seen.contains(cliMsgId))
        return true;
    seen.insert(cliMsgId);
    return false;
}

// A late status that is lower or equal changes nothing, which relies on the numeric order of the
// SendStatus values.
void MivuCache::setMsgIdWithStatus(qint64 msgId, int status) {
    CacheGuard g(locks_->secondary);
    if (ids_->statusOfMsg.value(msgId, SendStatus::Unknown) < status)
        ids_->statusOfMsg.insert(msgId, status);
}
int MivuCache::getStatusOfMsgId(qint64 msgId) {
    return lookUp(locks_->secondary, ids_->statusOfMsg, msgId, int(SendStatus::Unknown));
}
void MivuCache::setMsgIdAndStatusWithoutLocalId(qint64 msgId, int status) {
    CacheGuard g(locks_->secondary);
    const auto it = ids_->parkedStatus.constFind(msgId);
    if (it != ids_->parkedStatus.constEnd() && it.value() >= status)
        return;
    ids_->parkedStatus.insert(msgId, status);
    // The stamp of the first receipt stays when the status rises. If it moved on, a seen by the
    // partner between the two receipts would no longer count as later than the message.
    if (!ids_->parkedAt.contains(msgId))
        ids_->parkedAt.insert(msgId, ++ids_->receiptCount);
}
// Reading hands the status over: a known one is erased together with its stamp, so a second call
// answers Unknown.
int MivuCache::getStatusOfMsgIdWithoutLocalId(qint64 msgId) {
    CacheGuard g(locks_->secondary);
    const auto it = ids_->parkedStatus.find(msgId);
    if (it == ids_->parkedStatus.end())
        return SendStatus::Unknown;
    const int status = it.value();
    if (status != SendStatus::Unknown) {
        ids_->parkedStatus.erase(it);
        ids_->parkedAt.remove(msgId);
    }
    return status;
}
// Only stamps the partner; no parked status changes here. takeParkedStatusOfSend compares the
// stamp later, when it is given the target of the message.
void MivuCache::markParkedSeenBy(qint64 partnerId) {
    CacheGuard g(locks_->secondary);
    ids_->seenAt.insert(partnerId, ++ids_->receiptCount);
}
// In a chat with one user, Delivered parked at 4 becomes Seen if that user's seen came at 5, and
// stays Delivered if it came at 3. A group never answers Seen: stamps are not compared and a
// parked Seen is lowered to Delivered.
int MivuCache::takeParkedStatusOfSend(qint64 msgId, qint64 targetId, bool isGroup) {
    CacheGuard g(locks_->secondary);
    const auto it = ids_->parkedStatus.find(msgId);
    if (it == ids_->parkedStatus.end())
        return SendStatus::Unknown;
    int status = it.value();
    // Other statuses stay parked, so getStatusOfMsgIdWithoutLocalId can still hand them out.
    if (status != SendStatus::Delivered && status != SendStatus::Seen)
        return SendStatus::Unknown;
    ids_->parkedStatus.erase(it);
    // take answers 0 when there is no stamp; real stamps start at 1 because the counter is raised
    // before use.
    const quint64 parked = ids_->parkedAt.take(msgId);
    if (!isGroup && parked > 0 && ids_->seenAt.value(targetId, 0) > parked)
        status = SendStatus::Seen;
    return isGroup && status == SendStatus::Seen ? int(SendStatus::Delivered) : status;
}
// Overwrites without comparing, unlike setMsgIdWithStatus, so a lower status can replace a higher
// one here.
void MivuCache::cacheStatusMessage(qint64 msgId, int status) {
    store(locks_->status, ids_->statusCache, msgId, status);
}
int MivuCache::getStatusMessage(qint64 msgId) {
    return lookUp(locks_->status, ids_->statusCache, msgId, int(SendStatus::Unknown));
}

void MivuCache::setReceivedMsgId(qint64 msgId) {
    withLock(locks_->general, [&] { ids_->byMsgId.setReceived(msgId); });
}
bool MivuCache::isMsgReceived(qint64 msgId) {
    return withLock(locks_->general, [&] { return ids_->byMsgId.received(msgId); });
}
void MivuCache::setMessageCancel(qint64 localId) {
    withLock(locks_->general, [&] { ids_->cancelled.insert(localId); });
}
bool MivuCache::isMessageCancel(qint64 localId) {
    return withLock(locks_->general, [&] { return ids_->cancelled.contains(localId); });
}

void MivuCache::setLocalIdPreivewOfChatId(int chatId, qint64 localId) {
    store(locks_->general, ids_->previewOfChat, chatId, localId);
}
qint64 MivuCache::getLocalIdOfPreviewChatId(int chatId) {
    return lookUp(locks_->general, ids_->previewOfChat, chatId, qint64(-1));
}
// A chat without a preview looks up as -1, so a local id of -1 counts as a match there.
bool MivuCache::isNeedUpdatePreviewStatus(int chatId, qint64 localId) {
    return getLocalIdOfPreviewChatId(chatId) == localId;
}
void MivuCache::setUserIdHasPreview(qint64 userId) {
    withLock(locks_->general, [&] { ids_->usersWithPreview.insert(userId); });
}
bool MivuCache::isUserIdHasPreview(qint64 userId) {
    return withLock(locks_->general, [&] { return ids_->usersWithPreview.contains(userId); });
}
void MivuCache::setUserIdStrangerHasFromMe(qint64 userId, int flag) {
    store(locks_->general, ids_->strangerHasFromMe, userId, flag);
}
int MivuCache::getUserIdStrangerHasFromMe(qint64 userId) {
    return lookUp(locks_->general, ids_->strangerHasFromMe, userId, 0);
}
void MivuCache::cacheLastTimeChat(qint64 userId, qint64 time) {
    store(locks_->secondary, ids_->lastTimeChat, userId, time);
}
qint64 MivuCache::getLastTimeChat(qint64 userId) {
    return lookUp(locks_->secondary, ids_->lastTimeChat, userId, qint64(0));
}
void MivuCache::cacheIdShowOnline(qint64 userId, qint64 time) {
    store(locks_->secondary, ids_->timeShowOnline, userId, time);
}
qint64 MivuCache::getTimeShowOnline(qint64 userId) {
    return lookUp(locks_->secondary, ids_->timeShowOnline, userId, qint64(0));
}
void MivuCache::cacheMsgIdMention(int chatId, qint64 msgId) {
    store(locks_->mention, ids_->mentionOfChat, chatId, msgId);
}
qint64 MivuCache::getMsgIdMention(int chatId) {
    return lookUp(locks_->mention, ids_->mentionOfChat, chatId, qint64(-1));
}

void MivuCache::cacheIdCurrentLoadMore(qint64 targetId, bool isGroup) {
    withLock(locks_->secondary,
             [&] { (isGroup ? ids_->loadingMoreGroups : ids_->loadingMoreUsers).insert(targetId); });
}
bool MivuCache::isIdCurrentLoadMore(qint64 targetId, bool isGroup) {
    return withLock(locks_->secondary, [&] {
        return (isGroup ? ids_->loadingMoreGroups : ids_->loadingMoreUsers).contains(targetId);
    });
}
void MivuCache::removeIdCurrentLoadMore(qint64 targetId, bool isGroup) {
    withLock(locks_->secondary,
             [&] { (isGroup ? ids_->loadingMoreGroups : ids_->loadingMoreUsers).remove(targetId); });
}
// Answers true for the first call with a target and false afterwards. Test and insert share one
// lock, so two threads cannot both get true.
bool MivuCache::needSaveLoadMore(qint64 targetId, bool isGroup) {
    CacheGuard g(locks_->general);
    QSet<qint64>& saved = isGroup ? ids_->savedLoadMoreGroups : ids_->savedLoadMoreUsers;
    if (saved.contains(targetId))
        return false;
    saved.insert(targetId);
    return true;
}
