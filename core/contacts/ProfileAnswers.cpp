// The front end's answers to event 1271, the friend-list synchronisation in
// batches, the time-out of unanswered fetches and the directory's side of the
// contact database. Every database write is queued on MivuDatabaseThread, so
// no lock of the directory waits on the disk.
#include "core/contacts/ProfileControl.h"

#include <QCoreApplication>
#include <QTimer>

#include <functional>

#include "Logger/Logger.h"
#include "MivuUtils/UIExecutor.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/Utils.h"
#include "core/contacts/ProfileInternal.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDatabaseThread.h"
#include "mvdatabase/MivuDbUtils.h"
#include "mvdatabase/Records.h"
#include "core/protocol/ProtocolCodes.h"

namespace Mivu {
namespace Controls {

using namespace profiles;

namespace {

// Setting that holds the phonebook version: loadSetting reads it and storePhonebookVersion updates
// it.
const char kPhonebookSetting[] = "phonebook_ver";

// Runs the write on the database thread, behind every write queued before it.
void queueWrite(std::function<void()> write) {
    MivuDatabaseThread::instance()->runOrQueue(mivu::mt::Ptr(new mivu::mt::FunctionTask(std::move(write))));
}

void log(int level, const char* format, qint64 a, qint64 b = 0) {
    Mivu::Log::Logger_p::getInstance()->log(level, format, a, b);
}

} // namespace

// ---- single fetches

void ProfileControl::onRequestProfileCompleted(qint64 userId, ProfileResponseData* profile, bool isMinimum,
                                               qint64 phonebookVersion) {
    // Methods here that need both locks take the cache lock first. Taking them the other way round
    // could leave two threads waiting for each other.
    Lock cache(cacheMutex_);
    Lock requests(requestMutex_);
    if (!inFlight_.remove(userId)) {
        delete profile; // never asked, answered already or timed out
        return;
    }
    // The deadline goes together with the in-flight mark, so the time-out check does not report
    // this fetch a second time.
    fetchDeadlines_.remove(userId);
    if (!profile) {
        onGetProfileFailed(userId, Server, QString());
    } else {
        if (isMinimum) {
            // A minimum answer holds too little to stand alone. It is merged into the cached
            // profile, and without one the fetch counts as failed.
            if (ProfileResponseData* existing = find(userId)) {
                processMinimumProfile(userId, profile, existing);
                onGetProfileCompleted(userId, Server, existing);
            } else {
                onGetProfileFailed(userId, Server, QString());
            }
            // The minimum profile was only read from, so it is freed here, whereas a full profile
            // passes into the cache.
            delete profile;
        } else {
            // The order matters: the fresh profile enters the cache first because the save looks
            // it up there, and the old one is freed last because it is compared with the fresh
            // one.
            ProfileResponseData* old = find(userId);
            replaceCached(userId, profile, old);
            processValidProfile(userId, old, profile, Server);
            onGetProfileCompleted(userId, Server, profile);
            delete old;
        }
        storePhonebookVersion(phonebookVersion);
    }
    dropRequest(userId, Server);
}

void ProfileControl::onRequestProfileFailed(qint64 userId, const QString& message) {
    Lock requests(requestMutex_);
    // Whoever removes the mark first handles the fetch. A failure that arrives after an answer, a
    // time-out or a sign-out finds no mark and does nothing.
    if (!inFlight_.remove(userId))
        return;
    fetchDeadlines_.remove(userId);
    onGetProfileFailed(userId, Server, message);
    dropRequest(userId, Server);
}

// Puts the fresh profile in the old one's place without freeing the old one; the caller still
// needs it for the comparison and deletes it afterwards. The user's own profile goes through
// keepOwnType before it is stored.
void ProfileControl::replaceCached(qint64 userId, ProfileResponseData* fresh, ProfileResponseData* /*old*/) {
    if (userId == MivuModel::instance()->myUserId())
        keepOwnType(fresh);
    profileCache_.insert(userId, fresh);
}

void ProfileControl::storePhonebookVersion(qint64 version) {
    // An unchanged version causes no database write, which matters because each answer, including
    // every batch, brings one.
    if (version == phonebookVersion_)
        return;
    phonebookVersion_ = version;
    const QString text = QString::number(version);
    queueWrite([text] { MivuDbUtils::UpdateSetting(kPhonebookSetting, text); });
}

// Finishes a full profile that already sits in the cache: carries over what must survive locally,
// queues the save and tells the front end what differs from the old one. With no old profile, the
// name, avatar and cover all count as changed.
void ProfileControl::processValidProfile(qint64 userId, ProfileResponseData* old, ProfileResponseData* fresh,
                                         ProfileResultType type) {
    if (type != Server)
        return;
    // Done before the comparison below, so a forced friend is saved and announced as a friend even
    // if the service says otherwise.
    if (isNeedForceToFriend(userId))
        fresh->setToFriend();
    if (fresh->isOA())
        fresh->oaInfo().setLanguage(MivuSetting::instance()->getLanguageString());
    QString name = fresh->displayName();
    const QString avatar = fresh->avatarLink();
    bool nameChange = true, avatarChange = true, coverChange = true, wasFriend = false, wasDeleted = false;
    if (old) {
        // A local alias stays when the service sends the account's own name.
        if (old->displayName() != old->mivuName() && fresh->mivuName() == name) {
            // With the alias "Mum" cached for an account named "Anna", an answer showing "Anna" as
            // the display name keeps "Mum". If the answer shows a different name, such as "Annie",
            // that one replaces the alias.
            name = old->displayName();
            fresh->setDisplayName(name);
        }
        nameChange = old->displayName() != name;
        avatarChange = old->avatarLink() != avatar;
        coverChange = old->coverLink() != fresh->coverLink();
        wasFriend = old->isFriend();
        wasDeleted = old->isDeleted();
    }
    const bool isMe = userId == MivuModel::instance()->myUserId();
    // Saved after the alias and the friend type are settled, because the save copies the profile
    // from the cache at this moment. The user's own profile is not written to the contacts.
    if (!isMe)
        saveProfileAsync(userId);
    fresh->setLastRequestTime(nowSeconds());

    if (nameChange) {
        pushUserEvent(userId, ViewEvent::NameChanged);
        emit nameChanged(userId, name);
    }
    if (avatarChange) {
        pushUserEvent(userId, ViewEvent::AvatarChanged);
        emit avatarChanged(userId, avatar);
    }
    if (coverChange)
        pushUserEvent(userId, ViewEvent::CoverChanged);
    pushUserEvent(userId, ViewEvent::UserUpdated);
    if (isMe)
        return;
    // A deleted account is checked first, so a friend whose account closed yields both events
    // while a stranger yields only the second. The last branch is reached when an account is back
    // from deletion and its friendship did not change.
    if (fresh->isDeleted()) {
        if (wasFriend) // a stranger's closed account was never a friend
            pushUserEvent(userId, ViewEvent::NoLongerFriend);
        pushUserEvent(userId, ViewEvent::UserDeletedStateChanged);
    } else if (fresh->isFriend() && !wasFriend) {
        pushUserEvent(userId, ViewEvent::BecameFriend);
        pushUserEvent(userId, ViewEvent::UserDeletedStateChanged);
    } else if (!fresh->isFriend() && wasFriend) {
        pushUserEvent(userId, ViewEvent::NoLongerFriend);
    } else if (wasDeleted) {
        pushUserEvent(userId, ViewEvent::UserDeletedStateChanged);
    }
}

// Takes from the minimum answer just the last action time, the block type and the friendship;
// name, pictures and the rest of the cached profile stay.
void ProfileControl::processMinimumProfile(qint64 userId, const ProfileResponseData* minimal,
                                           ProfileResponseData* existing) {
    existing->setLastActionTime(minimal->lastActionTime());
    existing->setLastRequestTime(nowSeconds());
    if (userId == MivuModel::instance()->myUserId())
        return;
    existing->setBlockType(minimal->blockType());
    // A deleted account keeps its friendship state here; a full profile is what brings it back.
    if (existing->isDeleted())
        return;
    // A forced id takes the friend branch even when the answer calls it a stranger, since that
    // branch is tested first.
    const bool becomesFriend = (minimal->isFriend() && !existing->isFriend()) || isNeedForceToFriend(userId);
    const bool becomesStranger = existing->isFriend() && !minimal->isFriend();
    if (becomesFriend) {
        existing->setToFriend();
        // Just the type is written, not the whole row, because nothing else that changed here is
        // saved.
        saveIsFriendAsync(userId, existing->dbUserType());
        pushUserEvent(userId, ViewEvent::BecameFriend);
    } else if (becomesStranger) {
        existing->setToStranger();
        saveIsFriendAsync(userId, existing->dbUserType());
        pushUserEvent(userId, ViewEvent::NoLongerFriend);
    }
    pushUserEvent(userId, ViewEvent::UserUpdated);
}

// ---- friend batches

void ProfileControl::markStranger(qint64 userId, ProfileResponseData* profile) {
    profile->setToStranger();
    saveIsFriendAsync(userId, profile->dbUserType());
    pushUserEvent(userId, ViewEvent::NoLongerFriend);
}

void ProfileControl::setFriends(const QSet<qint64>& friendIds) {
    Lock cache(cacheMutex_);
    Lock requests(requestMutex_);
    if (!friendsToFetch_.isEmpty())
        return; // a synchronisation runs
    // markStranger changes the profile behind the pointer and leaves the map's structure alone, so
    // the iteration stays valid.
    for (auto it = profileCache_.begin(); it != profileCache_.end(); ++it)
        if (it.value()->isFriend() && !friendIds.contains(it.key()))
            markStranger(it.key(), it.value());
    if (friendIds.isEmpty())
        return;
    friendsToFetch_ = friendIds.values();
    // The cursor marks the start of the batch in flight. Only the first batch is requested here;
    // each answer, failure or time-out then leads to the next.
    friendCursor_ = 0;
    getProfiles(friendsToFetch_.mid(0, kFriendBatchSize));
}

// Takes ownership of the profiles: each is either stored in the cache or deleted. Null entries are
// skipped, and those with a negative id are freed unused.
void ProfileControl::setFriends(const QList<ProfileResponseData*>& profiles) {
    Lock cache(cacheMutex_);
    Lock requests(requestMutex_);
    QSet<qint64> friends;
    for (ProfileResponseData* p : profiles) {
        if (!p)
            continue;
        const qint64 id = p->userId();
        if (id < 0) {
            delete p;
            continue;
        }
        if (p->isFriend())
            friends.insert(id);
        // If an id occurs twice, the second profile finds the first as its old one, replaces it
        // and frees it.
        ProfileResponseData* old = find(id);
        replaceCached(id, p, old);
        processValidProfile(id, old, p, Server);
        delete old;
    }
    for (auto it = profileCache_.begin(); it != profileCache_.end(); ++it)
        if (it.value()->isFriend() && !friends.contains(it.key()))
            markStranger(it.key(), it.value());
}

void ProfileControl::onRequestFriendsCompleted(const QList<qint64>& requestedIds,
                                               const QList<ProfileResponseData*>& profiles, qint64 phonebookVersion) {
    Lock cache(cacheMutex_);
    Lock requests(requestMutex_);
    QList<ProfileResponseData*> working = profiles;
    // Only the batch in flight is taken: a late answer to a batch that timed
    // out (or to a synchronisation ended by sign-out) would skip a batch.
    const QList<qint64> batch = friendsToFetch_.mid(friendCursor_, kFriendBatchSize);
    // Compared as sets, so the order of the ids does not matter, but one id more or less makes it
    // a different batch. The rejected profiles belong to this method and must be freed.
    if (batch.isEmpty() || QSet<qint64>(batch.cbegin(), batch.cend()) !=
                               QSet<qint64>(requestedIds.cbegin(), requestedIds.cend())) {
        qDeleteAll(working);
        return;
    }
    for (qint64 id : requestedIds) {
        ProfileResponseData* answer = nullptr;
        for (int i = 0; i < working.size(); ++i)
            if (working[i] && working[i]->userId() == id) {
                // Taken out of the list, so what remains at the end are profiles nobody asked for,
                // and the final delete cannot free a used one again.
                answer = working.takeAt(i);
                break;
            }
        ProfileResponseData* existing = find(id);
        // A minimum answer for a user who is not cached has nothing to merge into and is simply
        // freed.
        if (answer && answer->isMinimumProfile()) {
            if (existing)
                processMinimumProfile(id, answer, existing);
            delete answer;
        } else if (answer) {
            replaceCached(id, answer, existing);
            processValidProfile(id, existing, answer, Server);
            delete existing;
        } else if (existing) {
            // The service no longer knows the account.
            if (existing->isFriend()) {
                existing->setToStranger();
                pushUserEvent(id, ViewEvent::NoLongerFriend);
            }
            existing->setUserType(3);
            pushUserEvent(id, ViewEvent::UserDeletedStateChanged);
            // Queued after both changes, so the stored type reflects the final state of the
            // account.
            saveIsFriendAsync(id, existing->dbUserType());
        }
    }
    qDeleteAll(working);
    storePhonebookVersion(phonebookVersion);
    // Advances by the size of the batch just answered, still under both locks, so no other answer
    // can slip in between.
    tryRequestNextFriends(requestedIds.size());
}

void ProfileControl::onRequestFriendsFailed(const QList<qint64>& requestedIds, const QString& /*message*/) {
    Lock cache(cacheMutex_);
    Lock requests(requestMutex_);
    // A failed batch is not asked for again. The synchronisation goes on with the next one, and a
    // failure of some other batch changes nothing.
    const QList<qint64> batch = friendsToFetch_.mid(friendCursor_, kFriendBatchSize);
    if (batch.isEmpty() || QSet<qint64>(batch.cbegin(), batch.cend()) !=
                               QSet<qint64>(requestedIds.cbegin(), requestedIds.cend()))
        return;
    tryRequestNextFriends(requestedIds.size());
}

// Were the batch size 100, 250 friends would be fetched from the starts 0, 100 and 200. The last
// batch has 50 ids, so the next start is 250, nothing is left there and the synchronisation ends.
void ProfileControl::tryRequestNextFriends(int step) {
    const int start = friendCursor_ + step;
    const QList<qint64> batch = friendsToFetch_.mid(start, kFriendBatchSize);
    if (batch.isEmpty()) {
        endFriendSync();
        return;
    }
    friendCursor_ = start;
    getProfiles(batch);
}

// An empty friendsToFetch_ is the mark that no synchronisation runs, which lets setFriends start
// another. The callers hold requestMutex_.
void ProfileControl::endFriendSync() {
    friendsToFetch_.clear();
    friendCursor_ = 0;
    batchDeadline_ = 0;
}

bool ProfileControl::isFriendSyncRunning() {
    Lock requests(requestMutex_);
    return !friendsToFetch_.isEmpty();
}

// ---- time-outs

void ProfileControl::setFetchTimeoutMs(int ms) {
    // Zero and negative values are ignored and the earlier time-out stays.
    if (ms > 0)
        fetchTimeoutMs_.store(ms);
}

// A check runs on the application's thread at the earliest deadline armed;
// an earlier deadline arms another, and each check arms the next deadline
// still open. Without an application object nothing can run it, so nothing
// is armed. The timer is set when the application's thread takes the check
// up, for what is left until the deadline then: a thread that was busy past
// the deadline runs the check at once.
void ProfileControl::armTimeoutCheck(qint64 delayMs) {
    if (!QCoreApplication::instance())
        return;
    // The upper limit of a day is 86400000 ms, which still fits the int that the timer takes.
    const qint64 delay = qBound<qint64>(0, delayMs, 24 * 3600 * 1000);
    const qint64 target = monotonicMs() + delay;
    // 0 means that no check is armed. With one armed for 5000, a target of 8000 returns, while a
    // target of 3000 arms a second check. If another thread changes the value first, the exchange
    // reloads it and the test is repeated.
    qint64 armed = armedFor_.load();
    do {
        if (armed != 0 && armed <= target)
            return;
    } while (!armedFor_.compare_exchange_weak(armed, target));
    Mivu::Utility::UIExecutor::invoke([this, target] {
        auto check = [this, target] {
            // Clears the mark only if it is still this check's own, as an earlier check may have
            // replaced it. It must happen before expireOverdue, whose call to arm the next check
            // would otherwise find this past target and return at once.
            qint64 expected = target;
            armedFor_.compare_exchange_strong(expected, 0);
            expireOverdue();
        };
        const qint64 left = target - monotonicMs();
        if (left <= 0)
            check();
        else
            QTimer::singleShot(int(left), QCoreApplication::instance(), check);
    });
}

void ProfileControl::expireOverdue() {
    Lock cache(cacheMutex_);
    Lock requests(requestMutex_);
    const qint64 now = monotonicMs();
    qint64 next = 0;
    // A copy of the keys, so that removing deadlines inside the loop does not disturb the
    // iteration.
    const QList<qint64> users = fetchDeadlines_.keys();
    for (qint64 userId : users) {
        const qint64 deadline = fetchDeadlines_.value(userId);
        if (deadline > now) {
            // Keeps the earliest deadline still open, with 0 standing for none yet.
            next = next == 0 ? deadline : qMin(next, deadline);
            continue;
        }
        log(3, "[Profile] the fetch of user {0} was not answered in time", userId);
        fetchDeadlines_.remove(userId);
        // The failure is reported only while the fetch is still marked as in flight, so one fetch
        // does not end twice.
        if (inFlight_.remove(userId)) {
            onGetProfileFailed(userId, Server, QString());
            dropRequest(userId, Server);
        }
    }
    if (batchDeadline_ > 0 && !friendsToFetch_.isEmpty()) {
        if (batchDeadline_ <= now) {
            log(3, "[Profile] the friend batch at {0} was not answered in time; going on with the next", friendCursor_);
            // Reset before moving on, then read again below: requesting the next batch may set a
            // new deadline, and if none was set there is nothing more to wait for.
            batchDeadline_ = 0;
            // The step is the real length of the current batch, which is shorter than the batch
            // size at the end of the list.
            tryRequestNextFriends(friendsToFetch_.mid(friendCursor_, kFriendBatchSize).size());
        }
        if (batchDeadline_ > 0)
            next = next == 0 ? batchDeadline_ : qMin(next, batchDeadline_);
    }
    // next is a point on the monotonic clock, so the current time is subtracted to get a delay.
    // With nothing open, no further check is armed.
    if (next > 0)
        armTimeoutCheck(next - now);
}

void ProfileControl::endSession() {
    Lock cache(cacheMutex_);
    Lock requests(requestMutex_);
    endFriendSync();
    // The ids are copied and the marks cleared before anyone is told. A late answer then finds no
    // mark and is dropped, and a fetch begun in reaction to the failure is not wiped out by the
    // clearing.
    const QList<qint64> users = inFlight_.values();
    inFlight_.clear();
    fetchDeadlines_.clear();
    for (qint64 userId : users) {
        onGetProfileFailed(userId, Server, QString());
        dropRequest(userId, Server);
    }
}

// ---- the contact database

void ProfileControl::loadSetting() {
    {
        Lock requests(requestMutex_);
        // A negative version means not loaded yet, so a repeated call returns without reading the
        // database.
        if (phonebookVersion_ >= 0)
            return;
    }
    // Read outside the lock: no lock of the directory waits on the disk.
    int type = -1;
    QString value;
    const bool found = mivu::DbUtils::instance()->GetSetting(QString::fromLatin1(kPhonebookSetting), type, value) &&
                       !value.isEmpty();
    Lock requests(requestMutex_);
    if (phonebookVersion_ >= 0)
        return; // an answer set it meanwhile
    if (found) {
        bool ok = false;
        const qint64 v = value.toLongLong(&ok, 10);
        // A stored text that is not a number counts as version 0.
        phonebookVersion_ = ok ? v : 0;
        return;
    }
    phonebookVersion_ = 0;
    // Reached when the setting is absent or empty. The insert is queued while requestMutex_ is
    // held, so an update queued by a later answer runs after it.
    queueWrite([] { mivu::DbUtils::instance()->InsertNewSetting(kPhonebookSetting, "int", "0"); });
}

// Rebuilds a cached user from one contact row and returns false, adding nothing, if the row is too
// short or its id or type cannot be read. Columns 3 and 5 are not used.
bool ProfileControl::addProfileFromDB(const QStringList& row) {
    constexpr int kColumns = 14;
    if (row.size() < kColumns)
        return false;
    bool ok = false;
    const qint64 userId = row.at(2).toLongLong(&ok, 10);
    if (!ok || userId < 0)
        return false;
    const int dbType = row.at(4).toInt(&ok, 10);
    if (!ok)
        return false;
    int friendType = 0;
    int userType = 1;
    // Splits the single stored type into two values: 0 gives friend type 0 and user type 1, 1
    // gives friend type 1 and user type 1, and 2 and 3 give friend type 0 with that user type. Any
    // other number rejects the row.
    switch (dbType) {
    case 0: break;
    case 1: friendType = 1; break;
    case 2: userType = 2; break;
    case 3: userType = 3; break;
    default: return false;
    }
    QString avatarLink = row.at(6);
    // Links stored with backslashes are brought to forward slashes before they enter the cache.
    avatarLink.replace(QLatin1Char('\\'), QLatin1Char('/'));
    addUserInternal(userId, row.at(0), row.at(1), row.at(13), defaultAvatar(), avatarLink, Utils::getCoverDefault(),
                    row.at(7), row.at(8), row.at(10), row.at(9).toInt(), friendType, userType, row.at(11).toInt(),
                    QString(), false, row.at(12), false);
    return true;
}

// Copies the profile into a newly allocated record, so the write no longer depends on the cached
// object, which may be replaced or freed meanwhile. Null gives null.
_base_contact* ProfileControl::convertToBaseContact(const ProfileResponseData* p) {
    if (!p)
        return nullptr;
    auto* c = new _base_contact;
    c->userId = p->userId();
    c->lastActionTime = p->lastActionTime();
    c->lastUpdateTime = p->lastUpdateTime();
    c->dbUserType = p->dbUserType();
    c->gender = p->gender();
    c->blockType = p->blockType();
    c->usePC = p->usePC();
    c->isFriend = p->userType() == 3 ? 0 : 1;
    c->birthday = p->birthday();
    c->userName = p->userName();
    c->displayName = p->displayName();
    c->mivuName = p->mivuName();
    c->avatar = p->avatarLink();
    c->cover = p->coverLink();
    c->feed = p->feed();
    c->status = buildProfileMetadata(p);
    return c;
}

void ProfileControl::saveProfileAsync(qint64 userId) {
    // processValidProfile gets here with this mutex already held by its callers, so the mutex has
    // to allow locking again on the same thread. A user who is not cached is not saved.
    Lock cache(cacheMutex_);
    if (const ProfileResponseData* p = find(userId))
        MivuDbUtils::InsertOrUpdateProfileAsync(convertToBaseContact(p), p->dbUserType());
}

void ProfileControl::saveProfileAsync(_base_contact* contact, int dbUserType) {
    MivuDbUtils::InsertOrUpdateProfileAsync(contact, dbUserType);
}

void ProfileControl::saveProfileAsync(qint64 userId, const QString& userName, const QString& displayName,
                                      const QString& mivuName, const QString& avatar, const QString& cover,
                                      const QString& feed, const QString& birthday, int gender, int dbUserType,
                                      int blockType) {
    // A negative block type is stored as 0.
    MivuDbUtils::InsertOrUpdateProfileAsync(userId, userName, displayName, mivuName, avatar, cover, feed, birthday,
                                            gender, dbUserType, blockType < 0 ? 0 : blockType, QString());
}

void ProfileControl::saveIsFriendAsync(qint64 userId, int dbUserType) {
    queueWrite([=] { MivuDbUtils::UpdateFriend(userId, dbUserType); });
}

void ProfileControl::saveAvatarLinkAsync(qint64 userId, const QString& link) {
    // The lambda copies the link. The write may run after the caller's string is gone, so
    // capturing by reference would break it; the same holds for the writes below.
    queueWrite([=] { MivuDbUtils::UpdateAvatarLink(userId, link); });
}

void ProfileControl::saveAvatarPathAsync(qint64 userId, const QString& path) {
    queueWrite([=] { MivuDbUtils::UpdateAvatarPath(userId, path); });
}

void ProfileControl::saveNameAsync(qint64 userId, const QString& name) {
    queueWrite([=] { MivuDbUtils::UpdateDisplayName(userId, name); });
}

void ProfileControl::saveProfilePropertyAsync(qint64 userId, const QString& value, const QString& column) {
    queueWrite([=] { MivuDbUtils::UpdateContactParam(userId, value, column); });
}

void ProfileControl::saveProfilePropertyAsync(qint64 userId, int value, const QString& column) {
    queueWrite([=] { MivuDbUtils::UpdateContactParam(userId, value, column); });
}

} // namespace Controls
} // namespace Mivu
