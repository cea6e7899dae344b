// The message store: messages of each conversation sorted by local id (every
// way in places a message by its key), and the
// facts the model keeps by local id (owning conversation, acknowledgement and
// download status, recalled set, delivered-receipt targets, local-id counter).
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "cachemodel/model/ConversationLock.h"
#include "cachemodel/model/LocalIdFacts_p.h"
#include "cachemodel/model/MessageIndex_p.h"
#include "cachemodel/model/MessageKeeper.h"
#include "cachemodel/model/MessageKeyIndex_p.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ProtocolCodes.h"

// Keeps each conversation's messages in a list ordered by local id, beside facts looked up by
// local id alone. Adding a message first claims its id in the facts, then places the record in the
// list and tells the key index, all under the conversation lock. Where both kinds of lock are
// needed, the conversation lock comes first and keyLock is taken inside it; the other fact locks
// guard one group of values apiece and are held briefly. Records passed to addMessage or
// addListMessage belong to the model from then on, while the message getters return copies that
// the caller must delete. initMessages has to run before the rest, since the methods use messages_
// without a null check.
struct MivuModel::MessageData {
    // Model locks (ModelMutex.h).
    // Every key ever stored (local id -> conversation, per kind), so a removed
    // message offered again is not stored again, and the acknowledgement
    // status of every message of the session: one slot per local id.
    mivu::model::Mutex keyLock;
    mivu::model::LocalIdFacts facts;
    mivu::model::Mutex downloadLock;
    // Holds an entry only for ids whose status was set; the others read as kDownloadUnknown.
    QHash<qint64, int> download;
    mivu::model::Mutex undoneLock;
    QSet<qint64> undone;
    mivu::model::Mutex deliveryLock;
    // An id sits in at most one of these two maps, because setTargetByLocalIdAck removes it from
    // both before inserting.
    QHash<qint64, qint64> deliveryUsers;
    QHash<qint64, qint64> deliveryGroups;
    mivu::model::Mutex localIdLock;
    // The last id handed out, so the next one is this value plus one. It does not go down.
    qint64 localId = 0;
    bool localIdSet = false; // setLocalId was called (the user's set-up read the stored ids)

    // A lone value with no tie to the others, so an atomic is enough. It is in milliseconds: 60000
    // is one minute.
    std::atomic<int> undoTime{60000};
};

// A second call would destroy the old values and start with empty ones.
void MivuModel::initMessages() { messages_.reset(new MessageData); }

// Defined here because the delete needs the complete MessageData type, which this source file
// defines.
void MivuModel::AreaDeleter::operator()(MessageData* p) const { delete p; }

// A plain copy of the facts without their locks. The local-id counter is left out on purpose of
// the format: a restore therefore cannot move it back and hand out an id twice.
class MivuModel::MessageValues {
public:
    mivu::model::LocalIdFacts facts;
    QHash<qint64, int> download;
    QSet<qint64> undone;
    QHash<qint64, qint64> deliveryUsers, deliveryGroups;
    int undoTime = 0;
};

// Takes the locks one after another, never two together, so no lock order arises here. The price
// is that each group is consistent in itself, but a change made between two blocks can show in the
// later group and not in the earlier one.
std::shared_ptr<const MivuModel::MessageValues> MivuModel::saveMessageValues() const {
    auto v = std::make_shared<MessageValues>();
    MessageData& d = *messages_;
    {
        std::unique_lock<mivu::model::Mutex> l(d.keyLock);
        v->facts = d.facts;
    }
    {
        std::unique_lock<mivu::model::Mutex> l(d.downloadLock);
        v->download = d.download;
    }
    {
        std::unique_lock<mivu::model::Mutex> l(d.undoneLock);
        v->undone = d.undone;
    }
    {
        std::unique_lock<mivu::model::Mutex> l(d.deliveryLock);
        v->deliveryUsers = d.deliveryUsers;
        v->deliveryGroups = d.deliveryGroups;
    }
    v->undoTime = d.undoTime.load();
    return v;
}

// Replaces the current values outright instead of merging, so facts recorded since the save are
// lost. The locks are again taken singly, and a reader on another thread can meet some groups
// restored and others not yet. Messages in the conversations and the id counter stay as they are.
void MivuModel::restoreMessageValues(const MessageValues& v) {
    MessageData& d = *messages_;
    {
        std::unique_lock<mivu::model::Mutex> l(d.keyLock);
        d.facts = v.facts;
    }
    {
        std::unique_lock<mivu::model::Mutex> l(d.downloadLock);
        d.download = v.download;
    }
    {
        std::unique_lock<mivu::model::Mutex> l(d.undoneLock);
        d.undone = v.undone;
    }
    {
        std::unique_lock<mivu::model::Mutex> l(d.deliveryLock);
        d.deliveryUsers = v.deliveryUsers;
        d.deliveryGroups = v.deliveryGroups;
    }
    d.undoTime.store(v.undoTime);
}

namespace {

// The answer for an id with no recorded download status.
constexpr int kDownloadUnknown = 4;
// Takes the place of a message's own type in the preview once the message is marked undone.
constexpr int kTypeRecalled = 44;

using ConvLock = mivu::model::ConversationLock;

// The three objects are created together, so a non-null messages list implies that fragments and
// byKey exist too. Other methods rely on this and test messages alone. Call it with the
// conversation locked.
void ensureLists(DataConversation* conv) {
    if (!conv->messages) {
        conv->messages = new QList<DataMessage*>;
        conv->fragments = new QList<fragment_messages_st*>;
        conv->byKey = new mivu::model::MessageKeyIndex;
    }
}

// False for a null conversation, for one whose lists were not created yet and for an empty list,
// so callers may go on to use messages after a true answer.
bool hasMessages(const DataConversation* conv) { return conv && conv->messages && !conv->messages->isEmpty(); }

using mivu::model::indexOfKey;

// Frees, once each, the records of a batch handed to the model that the
// conversation did not keep (known keys, a key repeated in the batch): the
// kept ones are exactly those its key index holds.
void freeNotKept(const QList<DataMessage*>& batch, const DataConversation* conv) {
    // Remembers pointers already deleted. It is tested before m->localId is read, so a pointer
    // that occurs twice in the batch is neither read after its delete nor deleted again.
    QSet<DataMessage*> freed;
    for (DataMessage* m : batch)
        if (!freed.contains(m) && conv->byKey->find(*conv->messages, m->localId) != m) {
            freed.insert(m);
            delete m;
        }
}

// Copies the record while the caller holds the conversation lock, so the result stays valid after
// the lock is gone. An index out of range, such as the negative one for a key not found, gives
// null.
DataMessage* copyAt(DataConversation* conv, int index) {
    if (!hasMessages(conv) || index < 0 || index >= conv->messages->size())
        return nullptr;
    return new DataMessage(*conv->messages->at(index));
}

} // namespace

// The caller owns the copy; null in gives null out.
DataMessage* MivuModel::cloneDataMessage(DataMessage* message) {
    return message ? new DataMessage(*message) : nullptr;
}

// Takes ownership of the message: it is either stored or deleted here, so the caller must not use
// the pointer as its own afterwards.
void MivuModel::addMessage(qint64 targetId, bool isGroup, DataMessage* message, bool) {
    if (!message)
        return;
    // With true as the last argument the result is used without a null check; callers passing
    // false have to allow for a missing conversation.
    ConvLock conv(lockConversation(targetId, isGroup, true));
    ensureLists(conv.conv);
    {
        // The test and the registration share one hold of keyLock. Without that, two threads
        // adding the same id under different conversations could both find it unregistered and
        // store it twice.
        std::unique_lock<mivu::model::Mutex> keys(messages_->keyLock);
        if (messages_->facts.registered(message->localId, isGroup)) {
            // Released early so that the record's destructor does not run under keyLock.
            keys.unlock();
            delete message;
            return;
        }
        messages_->facts.setTarget(message->localId, isGroup, targetId);
    }
    // Placed by its key: an own send taken before a message received since
    // is older than it, whichever reached the model first.
    mivu::model::insertByKey(conv.conv->fragments, conv.conv->messages, message);
    // Comes after the insertion, because the index is given the list as it now stands.
    conv.conv->byKey->inserted(*conv.conv->messages, {message});

    if (!isGroup)
        return;
    // Valid only because private conversations returned above; they are not DataGroup objects.
    auto* group = static_cast<DataGroup*>(conv.conv);
    for (const _mention_info_* mention : message->mentions) {
        if (!mention || mention->uid != myUserId())
            continue;
        // The last mention is the highest id, while the first is the one that arrived when none
        // was held. With both at -1, mentions in messages 70 and then 65 leave last at 70 and
        // first at 70.
        if (group->lastMentionId == -1 || group->lastMentionId < message->localId)
            group->lastMentionId = message->localId;
        if (group->firstMentionId == -1)
            group->firstMentionId = message->localId;
    }
}

// Merges a whole page and takes ownership of its records. The list is a by-value copy, so the
// caller's own list is not changed, but its pointers may be dead after the call.
void MivuModel::addListMessage(qint64 targetId, bool isGroup, QList<DataMessage*> list, bool, int mode,
                               bool hasMore) {
    // The loops below and freeNotKept dereference every entry, so nulls have to go first.
    list.removeAll(nullptr);
    ConvLock conv(lockConversation(targetId, isGroup, true));
    DataConversation* c = conv.conv;
    ensureLists(c);
    if (!list.isEmpty()) {
        // Known before the merge: the merge moves the list under the index.
        QSet<qint64> present;
        for (const DataMessage* m : list)
            if (c->byKey->contains(*c->messages, m->localId))
                present.insert(m->localId);
        QList<DataMessage*> inserted;
        // Lets the merge work on the registered ids of this kind; it gets keyLock as well, and
        // runs inside the conversation lock, the same order as in addMessage.
        mivu::model::TableKeys keys(&messages_->facts, isGroup);
        // A negative mode is the conversation's newest page: it joins what
        // came live after it.
        mivu::model::mergePage(c->fragments, c->messages, list, &messages_->keyLock, &keys, targetId, &present,
                               &inserted, mode < 0);
        c->byKey->inserted(*c->messages, inserted);
    }
    // Must follow the index update: a new record that the index does not yet hold would look
    // rejected and be deleted while still in the list.
    freeNotKept(list, c);
    // Set for an empty page too, so a load that brought nothing can still record that no more is
    // stored.
    c->hasMoreDB = hasMore;
}

// Returns the flags the message has after the change, or just subType when the message is not
// held.
int MivuModel::addSubTypeToMessage(qint64 targetId, bool isGroup, qint64 localId, MessageSubType subType,
                                   QString url, QString caption, QSize size) {
    int flags = subType;
    {
        ConvLock conv(lockConversation(targetId, isGroup, false));
        if (!hasMessages(conv.conv))
            return subType;
        const int at = indexOfKey(conv.conv, localId);
        if (at < 0)
            return subType;
        DataMessage* m = conv.conv->messages->at(at);
        // Flags accumulate, and the branches test the sum. A message that already has the GIF bit
        // takes the GIF branch even if this call adds only the photo bit.
        m->flags |= subType;
        flags = m->flags;
        if (flags & MessageSubTypeGif) {
            m->text4 = caption;
            m->thumbPath = caption;
            m->text5 = url;
        } else if (flags & MessageSubTypePhoto) {
            m->text4 = caption;
        } else {
            // Neither GIF nor photo: the flag is kept, but the texts, size and cached URLs are
            // left alone.
            return flags;
        }
        m->previewText = m->text;
        m->width = size.width();
        m->height = size.height();
    }
    // Taken alone, after the conversation is released.
    if (!(flags & MessageSubTypeGif))
        setThumbFileUrl(localId, url);
    MivuCache* cache = MivuCache::instance();
    cache->setLocalIdUrl(localId, url);
    cache->setLocalPathImageWithLocalId(localId, QString());
    return flags;
}

// Drops the record but not its entry in the facts, which is why addMessage refuses the same id of
// the same kind later.
void MivuModel::remMessage(qint64 targetId, bool isGroup, qint64 localId) {
    ConvLock conv(lockConversation(targetId, isGroup, false));
    if (!hasMessages(conv.conv))
        return;
    const int at = indexOfKey(conv.conv, localId);
    if (at < 0)
        return;
    // Needs the position the message still has, so it runs before takeAt shifts the later ones
    // down.
    updateFragmentDeleteMessage(conv.conv->fragments, at);
    conv.conv->byKey->removed(localId);
    mivu::model::retireMessage(conv.conv->messages->takeAt(at));
}

// Empties the lists but keeps the list objects and the index, so the conversation can be filled
// again without ensureLists creating them. The facts by local id also stay.
void MivuModel::clearMessages(qint64 targetId, bool isGroup) {
    ConvLock conv(lockConversation(targetId, isGroup, false));
    DataConversation* c = conv.conv;
    if (!c || !c->messages)
        return;
    QList<DataMessage*> all;
    // Detaches the records first, so the conversation's list is already empty while they are being
    // retired.
    all.swap(*c->messages);
    c->byKey->clear();
    for (DataMessage* m : all) {
        switch (m->type) {
        case 32: case 34: case 37: case 203: case 204: case 205:
            // Done before retireMessage, as the id is read from the record.
            delThumbImage(m->localId);
            break;
        default:
            break;
        }
        mivu::model::retireMessage(m);
    }
    // Fragments describe ranges of the list and have no meaning once it is empty.
    qDeleteAll(*c->fragments);
    c->fragments->clear();
}

DataMessage* MivuModel::getMessage(qint64 targetId, bool isGroup, qint64 localId) {
    ConvLock conv(lockConversation(targetId, isGroup, false));
    if (!hasMessages(conv.conv))
        return nullptr;
    return copyAt(conv.conv, indexOfKey(conv.conv, localId));
}

DataMessage* MivuModel::getFirstMessage(qint64 targetId, bool isGroup) {
    ConvLock conv(lockConversation(targetId, isGroup, false));
    return copyAt(conv.conv, 0);
}

DataMessage* MivuModel::getNewestMessage(qint64 targetId, bool isGroup) {
    ConvLock conv(lockConversation(targetId, isGroup, false));
    return hasMessages(conv.conv) ? copyAt(conv.conv, conv.conv->messages->size() - 1) : nullptr;
}

// Tells a conversation that does not exist (-1) from one that has no messages (0).
int MivuModel::getCountMessage(qint64 targetId, bool isGroup) {
    ConvLock conv(lockConversation(targetId, isGroup, false));
    if (!conv.conv)
        return -1;
    return conv.conv->messages ? conv.conv->messages->size() : 0;
}

// With sorted set, the list must ascend by local id, or the halving can miss an id that is there.
// Without it, the first match of a linear scan is returned.
int MivuModel::getIndexInList(QList<DataMessage*>* list, qint64 localId, bool sorted) {
    if (!list)
        return -1;
    if (!sorted) {
        for (int i = 0; i < list->size(); ++i)
            if (list->at(i)->localId == localId)
                return i;
        return -1;
    }
    // For ids 10, 20, 30, 40 and key 30: mid is 1, 20 is too small, lo becomes 2, mid is 2 and 2
    // is returned.
    int lo = 0, hi = list->size() - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const qint64 key = list->at(mid)->localId;
        if (key == localId)
            return mid;
        if (key < localId)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

QString MivuModel::getMessagePreview(DataMessage* message) {
    QString text;
    // Passed on to formatPreview when there is no message.
    int code = -2;
    if (message) {
        switch (message->type) {
        case 1: case 43: case 46: case 49: case 203: case 204: case 205:
            text = message->text;
            break;
        case 32: case 34: case 37: case 47: case 48: case 201:
            text = message->previewText;
            break;
        case 202: // a call: the duration or the missed/declined text
            text = Utils::formatPreviewCall(message->extra, message->senderId == myUserId());
            break;
        default:
            break;
        }
        code = message->type;
        // Overrides only the code; the text picked from the original type is still passed along. A
        // message already of the recalled type needs no lookup.
        if (code != kTypeRecalled && isMessageUndone(message->localId))
            code = kTypeRecalled;
    }
    return Utils::formatPreview(code, text);
}

// Looks only at messages held in memory for the private conversation, and stops at the first one
// sent by the signed-in user.
bool MivuModel::hasRepliedMessage(qint64 userId) {
    const qint64 me = myUserId();
    ConvLock conv(lockConversation(userId, false, false));
    if (!hasMessages(conv.conv))
        return false;
    for (const DataMessage* m : *conv.conv->messages)
        if (m->senderId == me)
            return true;
    return false;
}

int MivuModel::getMessageAckStatus(qint64 localId) {
    std::unique_lock<mivu::model::Mutex> lock(messages_->keyLock);
    return messages_->facts.status(localId, SendStatus::Unknown);
}

// Lets a status only rise, so a late or repeated lower one cannot undo a higher one.
void MivuModel::setMessageAckStatus(qint64 localId, int status) {
    std::unique_lock<mivu::model::Mutex> lock(messages_->keyLock);
    const int held = messages_->facts.status(localId, SendStatus::Unknown);
    // A row read as sending before its send failed does not lift the
    // failure: a send that goes again says so itself (setOwnSendStatus).
    if (status > held && !(held == SendStatus::Failed && status == SendStatus::Sending))
        messages_->facts.setStatus(localId, status);
}

// Unlike setMessageAckStatus it may also lower a status, for example from failed back to sending,
// as long as the message is below sent. True means the value changed.
bool MivuModel::setOwnSendStatus(qint64 localId, int status) {
    std::unique_lock<mivu::model::Mutex> lock(messages_->keyLock);
    const int held = messages_->facts.status(localId, SendStatus::Unknown);
    // What the service took (sent and above) stays: only a receipt moves it.
    if (held >= SendStatus::Sent || held == status)
        return false;
    messages_->facts.setStatus(localId, status);
    return true;
}

int MivuModel::getMessageDownloadStatus(qint64 localId) {
    std::unique_lock<mivu::model::Mutex> lock(messages_->downloadLock);
    return messages_->download.value(localId, kDownloadUnknown);
}

// The newest value wins; there is no ordering of statuses here.
void MivuModel::setMessageDownloadStatus(qint64 localId, int status) {
    std::unique_lock<mivu::model::Mutex> lock(messages_->downloadLock);
    messages_->download.insert(localId, status);
}

void MivuModel::setMessageUndo(qint64 localId) {
    std::unique_lock<mivu::model::Mutex> lock(messages_->undoneLock);
    messages_->undone.insert(localId);
}

bool MivuModel::isMessageUndone(qint64 localId) {
    std::unique_lock<mivu::model::Mutex> lock(messages_->undoneLock);
    return messages_->undone.contains(localId);
}

int MivuModel::getTimeUndoMessage() const { return messages_->undoTime; }

void MivuModel::setTimeUndoMessage(int ms) { messages_->undoTime = ms; }

// Seeds from the clock at most once. At 1700000000000 ms the counter becomes 1700000000000000 and
// the first id ends in 001; later calls just add one. The lock makes each id unique among threads.
qint64 MivuModel::getLocalId() {
    std::unique_lock<mivu::model::Mutex> lock(messages_->localIdLock);
    // Before the set-up read the highest stored id, ids start from the clock
    // (microseconds), above any id a counter of stored messages reached.
    if (!messages_->localIdSet)
        messages_->localId = std::max(messages_->localId, QDateTime::currentMSecsSinceEpoch() * 1000);
    messages_->localIdSet = true;
    return ++messages_->localId;
}

// With 500 already reached, a value of 300 leaves 500 and the next id is 501. Setting the flag
// also stops getLocalId from seeding by the clock.
void MivuModel::setLocalId(qint64 value) {
    std::unique_lock<mivu::model::Mutex> lock(messages_->localIdLock);
    // Never below an id already handed out: it may name a message by now.
    messages_->localId = std::max(messages_->localId, value);
    messages_->localIdSet = true;
}

void MivuModel::cacheMsgIdToTargetIdIsGroup(qint64 localId, qint64 targetId, bool isGroup) {
    std::unique_lock<mivu::model::Mutex> lock(messages_->keyLock);
    mivu::model::LocalIdFacts& facts = messages_->facts;
    // The first conversation recorded for an id and kind is kept; -1 stands for none.
    if (facts.target(localId, isGroup, -1) == -1)
        facts.setTarget(localId, isGroup, targetId);
}

// Asks the private kind first, so an id known in both kinds is reported as private. When neither
// has it, -1 is returned and isGroup keeps the caller's value.
qint64 MivuModel::getTargetIdIsGroupFromMsgId(qint64 localId, bool& isGroup) {
    std::unique_lock<mivu::model::Mutex> lock(messages_->keyLock);
    const qint64 user = messages_->facts.target(localId, false, -1);
    if (user >= 0) {
        isGroup = false;
        return user;
    }
    const qint64 group = messages_->facts.target(localId, true, -1);
    if (group >= 0) {
        isGroup = true;
        return group;
    }
    return -1;
}

// Clearing both maps first lets an id change kind; a stale group entry would otherwise win in
// getTargetFromLocalIdAck.
void MivuModel::setTargetByLocalIdAck(qint64 localId, qint64 targetId, bool isGroup) {
    std::unique_lock<mivu::model::Mutex> lock(messages_->deliveryLock);
    messages_->deliveryUsers.remove(localId);
    messages_->deliveryGroups.remove(localId);
    (isGroup ? messages_->deliveryGroups : messages_->deliveryUsers).insert(localId, targetId);
}

// Returns true for unknown ids as well, with targetId -1 and isGroup false, so callers have to
// look at targetId.
bool MivuModel::getTargetFromLocalIdAck(qint64 localId, qint64& targetId, bool& isGroup) {
    std::unique_lock<mivu::model::Mutex> lock(messages_->deliveryLock);
    const qint64 group = messages_->deliveryGroups.value(localId, -1);
    if (group >= 0) {
        targetId = group;
        isGroup = true;
    } else {
        targetId = messages_->deliveryUsers.value(localId, -1);
        isGroup = false;
    }
    return true;
}

// Moves the first mention only; the last one is left to addMessage and clearIdMentionGroup.
void MivuModel::setIdMentionGroup(qint64 groupId, qint64 localId) {
    ConvLock conv(lockConversation(groupId, true, false));
    if (conv.conv)
        static_cast<DataGroup*>(conv.conv)->firstMentionId = localId;
}

void MivuModel::getIdMentionGroup(qint64 groupId, qint64& first, qint64& last) {
    // Set before the lookup, so a missing group reads the same as one without mentions.
    first = last = -1;
    ConvLock conv(lockConversation(groupId, true, false));
    if (!conv.conv)
        return;
    auto* group = static_cast<DataGroup*>(conv.conv);
    first = group->firstMentionId;
    last = group->lastMentionId;
}

// After first is reset to -1, the next mention to arrive becomes the new first one.
void MivuModel::clearIdMentionGroup(qint64 groupId, bool clearFirst, bool clearLast) {
    ConvLock conv(lockConversation(groupId, true, false));
    if (!conv.conv)
        return;
    auto* group = static_cast<DataGroup*>(conv.conv);
    if (clearFirst)
        group->firstMentionId = -1;
    if (clearLast)
        group->lastMentionId = -1;
}
