// MivuMisc: chat numbers, the seen cache, sticker and group caches, previews.
#include "core/state/MivuMisc_p.h"

#include <QDateTime>
#include <algorithm>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/StringHelper.h"
#include "core/state/AreaContext.h"
#include "core/state/Core.h"
#include "core/state/PreviewRecords.h"
#include "mvdatabase/DbUtils.h"
#include "core/protocol/ProtocolCodes.h"

namespace {
// Both limits must be exceeded before cachedMsgIdForSeen drops anything, so the total can grow
// past the first one while the single chats stay small.
constexpr int kSeenCacheLimit = 2000;
constexpr int kSeenChatLimit = 200;
constexpr int kChatCreateFailedText = 809;
} // namespace

// ---- chat numbers

int MivuMisc::findChatId(qint64 id, bool isGroup) {
    // Held over the cache, the database and the write-back, so they act as one step. A negative
    // result means that no chat number is known.
    mivu::mt::MutexLocker lock(d_->chatLock);
    MivuCache* cache = MivuCache::instance();
    const int cached = cache->getChatId(id, isGroup);
    if (cached >= 0)
        return cached;
    const int stored = mivu::DbUtils::instance()->GetChatId(id, isGroup);
    // A miss is not cached; otherwise a chat stored later could stay unknown here.
    if (stored >= 0)
        cache->setChatId(id, isGroup, stored);
    return stored;
}

int MivuMisc::getChatId(qint64 id, bool isGroup) {
    // Kept from the search to the creation, so two threads asking for the same new chat cannot
    // both create it through this method.
    mivu::mt::MutexLocker lock(d_->chatLock); // re-entrant: findChatId takes it again
    const int stored = findChatId(id, isGroup);
    if (stored >= 0)
        return stored;
    MivuCache* cache = MivuCache::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    if (db->CreateChatInfo(id, isGroup ? QStringLiteral("GROUP") : QStringLiteral("P2P"), QString())) {
        // CreateChatInfo reports only success, so the new number is read back from the database.
        const int created = db->GetChatId(id, isGroup);
        if (created >= 0) {
            cache->setChatId(id, isGroup, created);
            return created;
        }
    }
    // Reached when the creation failed or its number could not be read back. The view gets a
    // notice and the caller a negative number, which it must check for.
    AreaContext::engine().show(id, isGroup, ViewEvent::Notice,
                               new text_event_st(-1, StringHelper::noticeText(kChatCreateFailedText)));
    return stored;
}

qint64 MivuMisc::getTargetId(int chatId) {
    mivu::mt::MutexLocker lock(d_->chatLock);
    // -1 stands for "unknown" in the map and in the database answer alike, and it is not stored,
    // so a later call asks the database again.
    const qint64 known = d_->chatTargets.value(chatId, -1);
    if (known != -1)
        return known;
    const qint64 stored = mivu::DbUtils::instance()->GetUserId(chatId);
    if (stored != -1)
        d_->chatTargets.insert(chatId, stored);
    return stored;
}

bool MivuMisc::isGroupChat(int chatId) {
    if (chatId < 0)
        return false;
    const qint64 target = getTargetId(chatId);
    // A chat number does not say its kind, so it is traced back: if chat 7 has target 500 and
    // group 500 has chat number 7, it is a group; if group 500 has none or another, it is not.
    // findChatId is used because getChatId would create a chat just by asking.
    return target > 0 && findChatId(target, true) == chatId;
}

// ---- stickers

void MivuMisc::CachedStickerCatId(int id) {
    mivu::mt::MutexLocker lock(d_->stateLock);
    // The map works as a set: the value repeats the id, and -1 reads as "not downloaded" in the
    // two methods below.
    d_->stickerCats.insert(id, id);
}

bool MivuMisc::isDownloadedStickerCat(int id) const {
    mivu::mt::MutexLocker lock(d_->stateLock);
    return d_->stickerCats.value(id, -1) != -1;
}

QList<int> MivuMisc::getListStickerDownloaded() const {
    mivu::mt::MutexLocker lock(d_->stateLock);
    QList<int> ids;
    for (auto it = d_->stickerCats.cbegin(); it != d_->stickerCats.cend(); ++it)
        if (it.value() != -1)
            ids.append(it.key());
    return ids;
}

QStringList MivuMisc::GetListStickerRecently() const {
    mivu::mt::MutexLocker lock(d_->stateLock);
    return d_->recentStickers;
}

void MivuMisc::DeleteStickerRecent(int categoryId) {
    // Read before stateLock is taken, so textLock is not acquired inside it.
    const QString data = getDataDir();
    if (data.isEmpty())
        return;
    const QString folder = data + QStringLiteral("/sticker/%1").arg(categoryId);
    mivu::mt::MutexLocker lock(d_->stateLock);
    d_->recentStickers.erase(std::remove_if(d_->recentStickers.begin(), d_->recentStickers.end(),
                                            [&](const QString& p) { return p.contains(folder, Qt::CaseInsensitive); }),
                             d_->recentStickers.end());
}

// ---- seen cache

bool MivuMisc::cachedMsgIdForSeen(int chatId, qint64 msgId) {
    // Returns true when the id is new for this chat and false for a repeat, which leaves the cache
    // unchanged.
    mivu::mt::MutexLocker lock(d_->stateLock);
    if (d_->seen.contains(chatId, msgId))
        return false;
    // Drops the chat's whole list, not its oldest ids. With 2001 entries in all and 201 of this
    // chat, the chat restarts with just the new id; with 200 of this chat nothing is dropped.
    if (d_->seen.size() > kSeenCacheLimit && d_->seen.count(chatId) > kSeenChatLimit)
        d_->seen.remove(chatId);
    d_->seen.insert(chatId, msgId);
    return true;
}

QList<qint64> MivuMisc::msgIdsToSeen(int chatId) const {
    // Leaves the ids in the cache, unlike getListMsgIdToSeen, which takes them out.
    mivu::mt::MutexLocker lock(d_->stateLock);
    return d_->seen.values(chatId);
}

QList<qint64> MivuMisc::getListMsgIdToSeen(int chatId) {
    // Reading and removing share one lock, so an id added by another thread is either returned
    // here or kept for the next call.
    mivu::mt::MutexLocker lock(d_->stateLock);
    const QList<qint64> ids = d_->seen.values(chatId); // most recently inserted first
    d_->seen.remove(chatId);
    return ids;
}

int MivuMisc::removeSeenMsgId(int chatId, qint64 msgId) {
    mivu::mt::MutexLocker lock(d_->stateLock);
    d_->seen.remove(chatId, msgId);
    // What is left for this chat; 0 tells the caller that the last id is gone.
    return d_->seen.count(chatId);
}

QMultiMap<int, qint64> MivuMisc::getMapSeenStatus() const {
    mivu::mt::MutexLocker lock(d_->stateLock);
    return d_->seen;
}

// ---- groups

void MivuMisc::cacheGroupState(qint64 groupId, int state) {
    mivu::mt::MutexLocker lock(d_->stateLock);
    d_->groupStates.insert(groupId, state);
}

int MivuMisc::getGroupState(qint64 groupId) const {
    mivu::mt::MutexLocker lock(d_->stateLock);
    // 0 is also the answer for a group that was never cached.
    return d_->groupStates.value(groupId, 0);
}

// A copy of the caches for saveCacheValues and restoreCacheValues. Previews are left out: they are
// owned raw pointers, and a copy would give each record two owners.
class MivuMisc::CacheValues {
public:
    QHash<int, qint64> chatTargets;
    MivuMiscCaches caches;
};

std::shared_ptr<const MivuMisc::CacheValues> MivuMisc::saveCacheValues() const {
    auto v = std::make_shared<CacheValues>();
    {
        // The two locks are taken one after the other, not nested, so the chat targets and the
        // other caches may come from slightly different moments.
        mivu::mt::MutexLocker chats(d_->chatLock);
        v->chatTargets = d_->chatTargets;
    }
    mivu::mt::MutexLocker state(d_->stateLock);
    // Copies just the MivuMiscCaches base of Data; a field added to that struct is saved and
    // restored without a change here.
    v->caches = *d_;
    return v;
}

void MivuMisc::restoreCacheValues(const CacheValues& v) {
    {
        mivu::mt::MutexLocker chats(d_->chatLock);
        d_->chatTargets = v.chatTargets;
    }
    mivu::mt::MutexLocker state(d_->stateLock);
    // The cast selects the base's assignment. Data as a whole cannot be assigned because of its
    // mutexes and atomics, and its previews, texts and flags stay as they are.
    static_cast<MivuMiscCaches&>(*d_) = v.caches;
}

bool MivuMisc::needGetStatusGroup(qint64 groupId) {
    // Read before the lock: Core takes locks of its own.
    const qint64 interval = Core::instance()->getIntervalUpdateProfile();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    mivu::mt::MutexLocker lock(d_->stateLock);
    const qint64 last = d_->groupStatusTimes.value(groupId, -1);
    // With an interval of 300 and a last time of 1000, the answer is no at 1300 and yes at 1301.
    if (last != -1 && now - last <= interval)
        return false;
    // Recorded together with the yes, before the request is made, so a second caller within the
    // interval gets no.
    d_->groupStatusTimes.insert(groupId, now);
    return true;
}

void MivuMisc::updateGetStatusGroup(qint64 groupId) {
    mivu::mt::MutexLocker lock(d_->stateLock);
    d_->groupStatusTimes.insert(groupId, QDateTime::currentSecsSinceEpoch());
}

void MivuMisc::resetGetStatusGroup(qint64 groupId) {
    mivu::mt::MutexLocker lock(d_->stateLock);
    // Time 0 lies so far back that needGetStatusGroup says yes at the next call for ordinary
    // intervals.
    d_->groupStatusTimes.insert(groupId, 0);
}

void MivuMisc::setListUserGroupChange(qint64 groupId, const QList<qint64>& ids) {
    mivu::mt::MutexLocker lock(d_->stateLock);
    // Replaces the group's earlier list; the two are not merged.
    d_->groupMemberChanges.insert(groupId, ids);
}

QList<qint64> MivuMisc::getListUserGroupChange(qint64 groupId) const {
    mivu::mt::MutexLocker lock(d_->stateLock);
    return d_->groupMemberChanges.value(groupId);
}

void MivuMisc::remListUserGroupChange(qint64 groupId) {
    mivu::mt::MutexLocker lock(d_->stateLock);
    d_->groupMemberChanges.remove(groupId);
}

void MivuMisc::setMsgIdOfGroup(qint64 msgId) {
    mivu::mt::MutexLocker lock(d_->stateLock);
    d_->groupMsgIds.insert(msgId);
}

bool MivuMisc::isMsgIdOfGroup(qint64 msgId) const {
    mivu::mt::MutexLocker lock(d_->stateLock);
    return d_->groupMsgIds.contains(msgId);
}

// ---- previews

void MivuMisc::setPreview(qint64 id, bool isGroup, _preview_event* preview) {
    // A null preview is ignored and leaves the stored one in place. Otherwise the record belongs
    // to this object from here on, and the caller must not delete it.
    if (!preview)
        return;
    mivu::mt::MutexLocker lock(d_->stateLock);
    QMap<qint64, _preview_event*>& map = isGroup ? d_->groupPreviews : d_->userPreviews;
    _preview_event*& slot = map[id];
    // Storing the same record again must not delete it, or the slot would keep a dead pointer. For
    // a new id the slot starts as null, which delete accepts.
    if (slot != preview)
        delete slot;
    slot = preview;
}

namespace {
// The stored records themselves pass to the caller; the store is left empty.
QMap<qint64, _preview_event*> takeAll(QMap<qint64, _preview_event*>& stored) {
    QMap<qint64, _preview_event*> taken;
    taken.swap(stored);
    return taken;
}
} // namespace

// Empties the store: a second call returns nothing until setPreview adds more. The caller must
// delete the records it receives.
QMap<qint64, _preview_event*> MivuMisc::getMapUserPreview() {
    mivu::mt::MutexLocker lock(d_->stateLock);
    return takeAll(d_->userPreviews);
}

QMap<qint64, _preview_event*> MivuMisc::getMapGroupPreview() {
    mivu::mt::MutexLocker lock(d_->stateLock);
    return takeAll(d_->groupPreviews);
}

void MivuMisc::clearPreview() {
    mivu::mt::MutexLocker lock(d_->stateLock);
    qDeleteAll(d_->userPreviews);
    qDeleteAll(d_->groupPreviews);
    // qDeleteAll leaves the dead pointers in the maps; without clearing them, Data's destructor
    // would delete them again.
    d_->userPreviews.clear();
    d_->groupPreviews.clear();
}

bool MivuMisc::isFirstRequestPolling() const {
    mivu::mt::MutexLocker lock(d_->stateLock);
    // True at first. The flag is one of the saved caches, so restoreCacheValues can turn it back.
    return d_->firstPoll;
}

void MivuMisc::setFirstRequestPolling(bool on) {
    mivu::mt::MutexLocker lock(d_->stateLock);
    d_->firstPoll = on;
}
