// The model object, the signed-in user's identity and limits, and the users
// and groups maps with the member lists of groups.
#include "cachemodel/MivuModel.h"

#include <QHash>
#include <QMutexLocker>
#include <atomic>
#include <mutex>

// Holds the identity strings, group limits and the users and groups maps behind the model
// singleton. Identity sits under one plain mutex and the limits are atomics, so neither waits for
// the maps. Each map has its own lock and every record a mutex of its own, taken in the order map
// lock, then record mutex. Group edits and reads go through withGroup, which looks the group up
// under groupsLock and then works under the group's mutex alone. lockConversation hands a record
// out already locked, and remGroup frees a group only after getting its mutex.
struct MivuModel::CoreData {
    ~CoreData() {
        // The maps own their records through raw pointers. They are freed here without any lock,
        // so no other thread may still be using the model.
        qDeleteAll(users);
        qDeleteAll(groups);
    }

    QMutex identityLock;
    // Stays -1 until setMyInfo stores an id.
    qint64 myUserId = -1;
    QString myContactName;
    QString myISDN{""};
    QString myPhoneNumber;
    QString myIsoCountryCode;
    QString dataDir{""};
    QStringList ownStatus;

    // The map locks and the records' own are model locks (ModelMutex.h).
    mivu::model::Mutex usersLock;
    // An entry may exist with a null pointer, so look-ups test the value as well as the key.
    QHash<qint64, DataUser*> users;
    mivu::model::Mutex groupsLock;
    QHash<qint64, DataGroup*> groups;

    // Single values written by the core while it applies the login answer.
    std::atomic<int> maxGroupMember{100};
    // The defaults hold until a setter runs. Each value is atomic by itself only: reading two of
    // them gives no joint snapshot.
    std::atomic<int> maxGroupJoin{100};
    std::atomic<int> maxGroupNameLength{30};
    std::atomic<int> limitPinMessage{5};
    std::atomic<bool> forceRenameGroup{false};
};

// Must run before any accessor here, since they all dereference core_ without a check.
void MivuModel::initCore() { core_.reset(new CoreData); }

// Defined here because CoreData is a complete type only in this source; deleting it where it is
// merely declared would not run its destructor.
void MivuModel::AreaDeleter::operator()(CoreData* p) const { delete p; }

// The static is initialised once even when several threads call first. The object is never
// deleted, so its address stays valid until the process ends. Nothing run by the constructor may
// call instance(), as that would re-enter the unfinished initialisation.
MivuModel* MivuModel::instance() {
    static MivuModel* const model = new MivuModel;
    return model;
}

MivuModel::MivuModel() {
    initCore();
    initMessages();
    initClock();
    initMedia();
    initSwitches();
    initGiphy();
    initLanguage();
}

// Areas are released in the reverse order of their members.
MivuModel::~MivuModel() = default;

// ---- identity

qint64 MivuModel::myUserId() {
    QMutexLocker lock(&core_->identityLock);
    return core_->myUserId;
}

QString MivuModel::myContactName() {
    QMutexLocker lock(&core_->identityLock);
    return core_->myContactName;
}

QString MivuModel::myISDN() {
    QMutexLocker lock(&core_->identityLock);
    return core_->myISDN;
}

QString MivuModel::myPhoneNumber() {
    QMutexLocker lock(&core_->identityLock);
    return core_->myPhoneNumber;
}

QString MivuModel::myIsoCoutryCode() {
    QMutexLocker lock(&core_->identityLock);
    return core_->myIsoCountryCode;
}

// The three values change under one lock, so no getter runs halfway through. The getters lock one
// by one, though: a caller reading the id and then the name may get them from either side of a
// change.
void MivuModel::setMyInfo(qint64 id, const QString& isdn, const QString& contactName) {
    QMutexLocker lock(&core_->identityLock);
    core_->myUserId = id;
    core_->myISDN = isdn;
    core_->myContactName = contactName;
}

void MivuModel::SetMyContactName(const QString& name) {
    QMutexLocker lock(&core_->identityLock);
    core_->myContactName = name;
}

void MivuModel::SetPhoneNumber(const QString& phone, const QString& isoCountryCode) {
    QMutexLocker lock(&core_->identityLock);
    core_->myPhoneNumber = phone;
    core_->myIsoCountryCode = isoCountryCode;
}

QString MivuModel::getDataDir() {
    QMutexLocker lock(&core_->identityLock);
    return core_->dataDir;
}

void MivuModel::setDataDir(const QString& dir) {
    QMutexLocker lock(&core_->identityLock);
    core_->dataDir = dir;
}

QStringList MivuModel::getListStatusFromUser() {
    QMutexLocker lock(&core_->identityLock);
    return core_->ownStatus;
}

void MivuModel::setListStatusFromUser(const QStringList& list) {
    QMutexLocker lock(&core_->identityLock);
    core_->ownStatus = list;
}

// ---- limits

int MivuModel::getMaxGroupMember() const { return core_->maxGroupMember; }
// The limit setters enforce no range; the getter returns exactly what was stored, zero and
// negative values included.
void MivuModel::setMaxGroupMember(int value) { core_->maxGroupMember = value; }
int MivuModel::getMaxGroupJoin() const { return core_->maxGroupJoin; }
void MivuModel::setMaxGroupJoin(int value) { core_->maxGroupJoin = value; }
int MivuModel::getMaxLengStringNameGroup() const { return core_->maxGroupNameLength; }
void MivuModel::setMaxLengStringNameGroup(int value) { core_->maxGroupNameLength = value; }
int MivuModel::getLimitPinMessage() const { return core_->limitPinMessage; }
void MivuModel::setLimitPinMessage(int value) { core_->limitPinMessage = value; }
bool MivuModel::isEnableForceRenameGroup() const { return core_->forceRenameGroup; }
void MivuModel::setEnableForceRenameGroup(bool value) { core_->forceRenameGroup = value; }

// ---- users and groups

DataUser* MivuModel::addUser(qint64 userId) {
    std::lock_guard<mivu::model::Mutex> lock(core_->usersLock);
    // operator[] inserts a null pointer for an unknown id, and the reference lets the new record
    // be stored without a second look-up. It is valid only until the hash changes, hence only
    // under usersLock.
    DataUser*& user = core_->users[userId];
    if (!user)
        user = new DataUser(userId);
    return user;
}

DataGroup* MivuModel::addGroup(qint64 groupId, const QString& name, qint64 creatorId, const QList<qint64>& members,
                               const QString& description, int type, const QString& avatarLocal,
                               const QString& avatarLink) {
    std::lock_guard<mivu::model::Mutex> lock(core_->groupsLock);
    // As in addUser, a null here means the id is new or its entry was empty.
    DataGroup*& group = core_->groups[groupId];
    if (group) {
        // A known group may be in use by a thread that holds only its mutex, so the map lock is
        // not enough to change it. A new group needs no such lock: nobody can reach it before
        // groupsLock is released.
        std::lock_guard<mivu::model::Mutex> groupLock(group->mutex);
        // The same object is refilled, not replaced. If lockConversation made an empty group 42
        // earlier, addGroup(42, ...) fills that one and pointers to it stay valid.
        group->setData(name, creatorId, members, description, type, avatarLocal, avatarLink);
        group->creatorFirst();
    } else {
        // The constructor moves the creator to the front.
        group = new DataGroup(name, creatorId, members, description, type, avatarLocal, avatarLink);
    }
    return group;
}

namespace {
// The record under `id`; made by `make` when absent (or null) and `create`.
template <typename Record, typename Make>
Record* findOrMake(QHash<qint64, Record*>& map, qint64 id, bool create, Make make) {
    // The caller holds the map's lock. A null entry counts as absent, and the insert below then
    // overwrites it.
    auto it = map.find(id);
    if (it != map.end() && it.value())
        return it.value();
    if (!create)
        return nullptr;
    Record* record = make();
    map.insert(id, record);
    return record;
}
} // namespace

// On success the record comes back with its mutex locked and the caller must unlock it. A null
// result, possible only without `create`, leaves nothing locked.
DataConversation* MivuModel::lockConversation(qint64 targetId, bool isGroup, bool create) {
    // Look-up and creation are one step under the map lock: a conversation
    // another thread creates meanwhile is never made again (nor its group's
    // values overwritten with empty ones).
    std::lock_guard<mivu::model::Mutex> lock(isGroup ? core_->groupsLock : core_->usersLock);
    // A group made here is a placeholder with creator -1 and no members, until addGroup supplies
    // the real values.
    DataConversation* conv = nullptr;
    if (isGroup)
        conv = findOrMake(core_->groups, targetId, create,
                          [] { return new DataGroup(QString(), -1, {}, QString(), 0, QString(), QString()); });
    else
        conv = findOrMake(core_->users, targetId, create, [targetId] { return new DataUser(targetId); });
    if (conv)
        conv->mutex.lock(); // before the map lock goes: removal takes the map lock first
    return conv;
}

namespace {
// Runs `fn` on a known group under its mutex; the groups lock is released
// once the group's mutex is held.
template <typename Fn>
bool withGroup(mivu::model::Mutex& mapLock, const QHash<qint64, DataGroup*>& groups, qint64 groupId, Fn fn) {
    // Locked by hand because the two locks overlap without nesting: the map lock is taken first
    // and also released first.
    mapLock.lock();
    DataGroup* group = groups.value(groupId);
    if (!group) {
        mapLock.unlock();
        return false;
    }
    // Taken while the map lock is still held. With a gap between the two, remGroup could take the
    // group out and delete it before its mutex was locked.
    std::lock_guard<mivu::model::Mutex> groupLock(group->mutex);
    mapLock.unlock();
    // Only this group is locked now, so a long copy does not block look-ups of others. `fn` must
    // not ask for groupsLock: remGroup holds that while it waits for a group's mutex, and the two
    // threads would wait for each other forever.
    fn(group);
    return true;
}
} // namespace

// An unknown group is left alone, not created.
void MivuModel::addGroupMembers(qint64 groupId, const QList<qint64>& ids) {
    withGroup(core_->groupsLock, core_->groups, groupId, [&](DataGroup* g) {
        for (qint64 id : ids) {
            // Checked against the growing list, so an id given twice, as in {7, 7}, is added once.
            if (!g->members.contains(id)) {
                g->members.append(id);
                g->creatorFirst();
            }
        }
        // Emptied even when no id was new; setGroupAvatarData fills it again.
        g->avatarData.clear();
    });
}

void MivuModel::remGroupMembers(qint64 groupId, const QList<qint64>& ids) {
    withGroup(core_->groupsLock, core_->groups, groupId, [&](DataGroup* g) {
        // Ids that are not members are ignored, and the others keep their order.
        for (qint64 id : ids)
            g->members.removeOne(id);
        g->avatarData.clear();
    });
}

void MivuModel::remGroup(qint64 groupId) {
    std::lock_guard<mivu::model::Mutex> lock(core_->groupsLock);
    // Taking the entry out first means that later look-ups under groupsLock no longer find the
    // group.
    DataGroup* group = core_->groups.take(groupId);
    if (!group)
        return;
    // Wait for a thread that still works in the group; nobody new can reach it.
    group->mutex.lock();
    // A mutex must not be destroyed while locked, so it is released before the delete. groupsLock
    // is held throughout, so other group look-ups wait too.
    group->mutex.unlock();
    delete group;
}

void MivuModel::setGroupName(qint64 groupId, const QString& name) {
    withGroup(core_->groupsLock, core_->groups, groupId, [&](DataGroup* g) { g->name = name; });
}

void MivuModel::setGroupType(qint64 groupId, int type) {
    withGroup(core_->groupsLock, core_->groups, groupId, [&](DataGroup* g) { g->type = type; });
}

void MivuModel::setGroupAvatarData(qint64 groupId, int key, const QByteArray& data) {
    withGroup(core_->groupsLock, core_->groups, groupId, [&](DataGroup* g) { g->avatarData.insert(key, data); });
}

// Returns false for an unknown group and then writes nothing. Null output pointers are skipped, so
// a caller asks only for what it needs; `images` is never filled. All fields are copied under one
// hold of the group's mutex and therefore belong together.
bool MivuModel::getGroupData(qint64 groupId, QString* name, QList<QImage>* images, qint64* creatorId,
                             QList<qint64>* members, QString* description, int* type, QString* avatarLocal,
                             QString* avatarLink) {
    Q_UNUSED(images);
    return withGroup(core_->groupsLock, core_->groups, groupId, [&](DataGroup* g) {
        if (name) *name = g->name;
        if (creatorId) *creatorId = g->creatorId;
        if (members) *members = g->members;
        if (description) *description = g->description;
        if (type) *type = g->type;
        if (avatarLocal) *avatarLocal = g->avatarLocal;
        if (avatarLink) *avatarLink = g->avatarLink;
    });
}

// An unknown group and a group without a name both give an empty string; the result of
// getGroupData tells them apart.
QString MivuModel::getGroupName(qint64 groupId) {
    QString name{""};
    withGroup(core_->groupsLock, core_->groups, groupId, [&](DataGroup* g) { name = g->name; });
    return name;
}

// The list is a copy, so later member changes do not show in it. It is empty for an unknown group.
QList<qint64> MivuModel::getGroupListMember(qint64 groupId) {
    QList<qint64> members;
    withGroup(core_->groupsLock, core_->groups, groupId, [&](DataGroup* g) { members = g->members; });
    return members;
}
