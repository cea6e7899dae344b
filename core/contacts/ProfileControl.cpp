// The profile directory: the cache, adding profiles, single properties and
// phone numbers. Requests live in ProfileRequests.cpp, the front end's answers,
// friend batches and database writes in ProfileAnswers.cpp.
#include "core/contacts/ProfileControl.h"
#include "core/contacts/ContactsContext.h"

#include <chrono>
#include <functional>
#include <stdexcept>

#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/Utils.h"
#include "core/state/Core.h"
#include "core/contacts/ProfileInternal.h"
#include "mvdatabase/Records.h"
#include "core/protocol/ProtocolCodes.h"

namespace Mivu {
namespace Controls {

// Published with a release store and read with an acquire load in instance(), so a thread that
// sees the pointer also sees the finished object behind it.
std::atomic<ProfileControl*> ProfileControl::_instance{nullptr};
// instance() takes this only while the pointer is still null; once the object exists, lookups cost
// a single atomic load.
std::recursive_mutex ProfileControl::_sMutex;

namespace profiles {

// The local static is built once on first use and lives until exit, so the returned reference
// stays valid. The adding methods below pass it as the avatar path of a profile.
const QString& defaultAvatar() {
    static const QString path = QStringLiteral(":/image/res/avatar_user_default.svg");
    return path;
}

// Callers in setTextProperty and updateProfile still hold cacheMutex_ here, so show() runs under
// that lock and after the new value has been stored.
void pushUserEvent(qint64 userId, int command) {
    contactsContext().show(userId, false, command, nullptr);
}

qint64 nowSeconds() {
    return MvTimeUtilities::currentTimeSeconds();
}

// The steady clock does not jump when the system time is changed, which makes it fit for measuring
// intervals. Its values must not be mixed with nowSeconds(), which has another starting point and
// unit.
qint64 monotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Zero and negative ids are refused first, so an unset id in the model or in Core cannot match by
// accident. After that a match with either source is enough.
bool isOwnId(qint64 userId) {
    if (userId <= 0)
        return false;
    if (userId == MivuModel::instance()->myUserId())
        return true;
    // Core may not exist yet; then the model's id alone decides.
    const Core* core = Core::existing();
    return core && userId == core->getMyUserId();
}

// Puts back the type values that a first addMyProfile stores: user, friend and block type all 0.
// The pointer is used unchecked, so it must not be null.
void keepOwnType(ProfileResponseData* ownProfile) {
    if (ownProfile->userType() != 0)
        ownProfile->setUserType(0);
    if (ownProfile->friendType() != 0)
        ownProfile->setFriendType(0);
    ownProfile->setBlockType(0);
}

} // namespace profiles

using namespace profiles;

// Double-checked creation: the fast path takes no lock, and the second look under the mutex stops
// two threads that both saw null from each building an object.
ProfileControl* ProfileControl::instance() {
    ProfileControl* p = _instance.load(std::memory_order_acquire);
    if (!p) {
        std::lock_guard<std::recursive_mutex> hold(_sMutex);
        // Relaxed order is enough here, because taking the mutex already makes a store by an
        // earlier holder visible.
        p = _instance.load(std::memory_order_relaxed);
        if (!p) {
            p = new ProfileControl; // kept until the process ends
            _instance.store(p, std::memory_order_release);
        }
    }
    return p;
}

ProfileControl::ProfileControl() = default;

// The object owns both the cached profiles and the requests still waiting, so raw pointers to
// either die with it.
ProfileControl::~ProfileControl() {
    qDeleteAll(profileCache_);
    for (const QList<ProfileRequest*>& list : pendingRequests_)
        qDeleteAll(list);
}

// Takes no lock itself: the caller must hold cacheMutex_ for the lookup and for as long as it uses
// the pointer, since restoreValues deletes every cached profile. A negative id gives null, while 0
// is looked up like other ids.
ProfileResponseData* ProfileControl::find(qint64 userId) const {
    return userId < 0 ? nullptr : profileCache_.value(userId, nullptr);
}

// ---- adding

ProfileResponseData* ProfileControl::addUserInternal(qint64 userId, const QString& userName,
                                                     const QString& displayName, const QString& mivuName,
                                                     const QString& avatarPath, const QString& avatarLink,
                                                     const QString& coverPath, const QString& coverLink,
                                                     const QString& feed, const QString& birthday, int gender,
                                                     int friendType, int userType, int blockType,
                                                     const QString& phone, bool /*flag*/, const QString& metadata,
                                                     bool confirmed) {
    // The shared end of all the add methods. Negative ids add nothing, in line with find(); 0 is
    // let through.
    if (userId < 0)
        return nullptr;
    // Held to the end, so two threads adding the same id cannot both miss it and insert twice. The
    // returned pointer leaves this protection, so a caller that uses it needs the lock too.
    Lock cache(cacheMutex_);
    ProfileResponseData* p = find(userId);
    // The signed-in user's own profile is changed only by registering it
    // (user type 0), which also gives it back its own type; the own id never
    // enters as a friend, a page or a stranger, also before it is registered.
    const bool mine = isOwnId(userId);
    // The result can be null. If addTempFriend comes with the own id before addMyProfile has run,
    // user type 1 stops here and nothing is cached.
    if (mine && userType != 0)
        return p;
    // A new id has to count as well as a known own one, because at first registration neither the
    // model nor Core need know the id yet. The friend type 1 that addMyProfile passes becomes 0
    // here.
    if (userType == 0 && (!p || mine)) {
        friendType = 0;
        MivuModel::instance()->setMyInfo(userId, phone, displayName);
    }
    // A known profile is changed in place, so pointers to it stay good. Both calls take the
    // display name first and the user name after the birthday, unlike this method's own
    // parameters; as all are strings, a swap would still compile.
    if (p) {
        p->update(displayName, avatarPath, avatarLink, coverPath, coverLink, feed, birthday, userName, friendType,
                  userType, blockType, gender);
    } else {
        p = new ProfileResponseData(userId, displayName, avatarPath, avatarLink, coverPath, coverLink, feed, birthday,
                                    userName, friendType, userType, blockType, gender);
        profileCache_.insert(userId, p);
    }
    // Neither update() nor the constructor receives this name, so it is set separately, and an
    // empty one replaces the old.
    p->setMivuName(mivuName);

    // These defaults are stored when no metadata is parsed, also over the times of a profile that
    // was already cached.
    qint64 lastAction = -1;
    qint64 lastUpdate = 0;
    OAProfileInfo oa;
    if (!metadata.isEmpty() && !mivuName.isEmpty()) {
        // The parser hands over an object that must be deleted here, or null when it yields
        // nothing; what is needed is copied out before the delete.
        if (ProfileResponseData* parsed = parseProfileMetadata(metadata)) {
            lastAction = parsed->lastActionTime();
            lastUpdate = parsed->lastUpdateTime();
            oa = parsed->oaInfo();
            delete parsed;
        }
    }
    p->setLastActionTime(lastAction);
    p->setLastUpdateTime(lastUpdate);
    if (userType == 2)
        p->setOAInfo(oa);
    // With -1 the profile looks older than any usual interval: at time 1700000000 its age comes
    // out as 1700000001 seconds, so isNeedGetProfileOnline asks for it at once. A confirmed
    // profile starts its interval now.
    p->setLastRequestTime(confirmed ? nowSeconds() : -1);
    return p;
}

// User type 0 is what gets the own id past the check in addUserInternal. This is also the only add
// method that supplies a phone number, which goes on to the model's own info.
void ProfileControl::addMyProfile(qint64 userId, const QString& userName, const QString& displayName,
                                  const QString& avatarLink, const QString& coverLink, const QString& feed,
                                  const QString& birthday, const QString& phone, int gender) {
    addUserInternal(userId, userName, displayName, QString(), defaultAvatar(), avatarLink, Utils::getCoverDefault(),
                    coverLink, feed, birthday, gender, 1, 0, 0, phone, false, QString(), false);
}

// Friend type 1 with user type 1. The profile is left unconfirmed, so it remains due for an online
// request.
void ProfileControl::addTempFriend(qint64 userId, const QString& userName, const QString& displayName,
                                   const QString& mivuName, const QString& avatarLink, const QString& coverLink,
                                   const QString& feed, const QString& birthday, int gender, int blockType, int flag,
                                   const QString& metadata) {
    addUserInternal(userId, userName, displayName, mivuName, defaultAvatar(), avatarLink, Utils::getCoverDefault(),
                    coverLink, feed, birthday, gender, 1, 1, blockType, QString(), flag != 0, metadata, false);
}

void ProfileControl::addTempPage(qint64 userId, const QString& userName, const QString& displayName,
                                 const QString& avatarLink, const QString& coverLink, const QString& feed,
                                 const QString& birthday, int gender, int blockType, const QString& metadata) {
    addUserInternal(userId, userName, displayName, QString(), defaultAvatar(), avatarLink, Utils::getCoverDefault(),
                    coverLink, feed, birthday, gender, 0, 2, blockType, QString(), false, metadata, false);
}

// Differs from a friend only in friend type 0; the user type is 1 for both.
void ProfileControl::addTempStranger(qint64 userId, const QString& userName, const QString& displayName,
                                     const QString& mivuName, const QString& avatarLink, const QString& coverLink,
                                     const QString& feed, const QString& birthday, int gender, int blockType,
                                     const QString& metadata) {
    addUserInternal(userId, userName, displayName, mivuName, defaultAvatar(), avatarLink, Utils::getCoverDefault(),
                    coverLink, feed, birthday, gender, 0, 1, blockType, QString(), false, metadata, false);
}

// The caller's types go through unchanged. User type 0 is meant for the own profile only: for an
// id not yet cached it would make addUserInternal register that id as the signed-in user, with an
// empty phone.
void ProfileControl::addTempUser(qint64 userId, const QString& userName, const QString& displayName,
                                 const QString& mivuName, const QString& avatarLink, const QString& coverLink,
                                 const QString& feed, const QString& birthday, int gender, int friendType,
                                 int userType, int blockType) {
    addUserInternal(userId, userName, displayName, mivuName, defaultAvatar(), avatarLink, Utils::getCoverDefault(),
                    coverLink, feed, birthday, gender, friendType, userType, blockType, QString(), false, QString(),
                    false);
}

// Stores just what addTempUser stores, so the request time is -1 here too.
void ProfileControl::addValidUser(qint64 userId, const QString& userName, const QString& displayName,
                                  const QString& mivuName, const QString& avatarLink, const QString& coverLink,
                                  const QString& feed, const QString& birthday, int gender, int friendType,
                                  int userType, int blockType) {
    addTempUser(userId, userName, displayName, mivuName, avatarLink, coverLink, feed, birthday, gender, friendType,
                userType, blockType);
}

void ProfileControl::addValidStranger(qint64 userId, const QString& userName, const QString& displayName,
                                      const QString& mivuName, const QString& avatarLink, const QString& coverLink,
                                      const QString& feed, const QString& birthday, int gender, int blockType) {
    addUserInternal(userId, userName, displayName, mivuName, defaultAvatar(), avatarLink, Utils::getCoverDefault(),
                    coverLink, feed, birthday, gender, 0, 1, blockType, QString(), false, QString(), false);
}

// The one add method that passes confirmed, so no online request is due until the interval has run
// out. The contact's metadata is built as text and parsed again in addUserInternal, which happens
// only when its mivuName is not empty.
void ProfileControl::addValidFriend(const _base_contact* c) {
    if (!c)
        return;
    addUserInternal(c->userId, c->userName, c->displayName, c->mivuName, defaultAvatar(), c->avatar,
                    Utils::getCoverDefault(), c->cover, c->feed, c->birthday, c->gender, 1, 1, c->blockType, QString(),
                    false, buildProfileMetadata(c), true);
}

// A cached profile gets only the fields a search returns and keeps its friend, user and block
// types. An unknown id enters as a stranger, with the display name serving as mivuName too.
void ProfileControl::addOrUpdateProfileFromSearch(qint64 userId, const QString& displayName,
                                                  const QString& avatarLink, const QString& coverLink,
                                                  const QString& feed, const QString& birthday, int gender) {
    // Checked before the model is touched, since addUser would otherwise receive an id that the
    // cache then refuses.
    if (userId < 0)
        return;
    // Keeps the lookup and the following update or insert in one step. The methods called below
    // lock cacheMutex_ again on the same thread, so it has to stay recursive.
    Lock cache(cacheMutex_);
    if (find(userId)) {
        updateProfile(userId, displayName, avatarLink, coverLink, feed, birthday, gender);
        return;
    }
    MivuModel::instance()->addUser(userId);
    addTempStranger(userId, QString(), displayName, displayName, avatarLink, coverLink, feed, birthday, gender, 0,
                    QString());
}

// ---- generic properties

namespace {

// Depends on the order of the enum: the text properties must lie together from CoverLink to
// UserName. One added between them also needs its own case in textProperty and setTextProperty, or
// it would fall through to the user name.
bool isTextProperty(ProfileControl::ProfilePropertyType p) {
    return p >= ProfileControl::CoverLink && p <= ProfileControl::UserName;
}

// The same dependence on enum order, from Gender to LastActionTime; a number property without its
// own case would be treated as the last action time.
bool isNumberProperty(ProfileControl::ProfilePropertyType p) {
    return p >= ProfileControl::Gender && p <= ProfileControl::LastActionTime;
}

} // namespace

// Returns a copy, so the result stays usable after the lock is gone. The default is returned for
// an unknown user and also for an empty stored value, so callers cannot tell these apart. A number
// property throws before anything is locked.
QString ProfileControl::textProperty(qint64 userId, ProfilePropertyType property, const QString& def) {
    if (!isTextProperty(property))
        throw std::invalid_argument("type");
    Lock cache(cacheMutex_);
    const ProfileResponseData* p = find(userId);
    if (!p)
        return def;
    QString v;
    switch (property) {
    case CoverLink: v = p->coverLink(); break;
    case CoverPath: v = p->coverPath(); break;
    case DisplayName: v = p->displayName(); break;
    case MivuName: v = p->mivuName(); break;
    case AvatarLink: v = p->avatarLink(); break;
    case AvatarPath: v = p->avatarPath(); break;
    case Feed: v = p->feed(); break;
    case DobString: v = p->birthday(); break;
    default: v = p->userName(); break;
    }
    return v.isEmpty() ? def : v;
}

// Unlike the text version, the default stands only for an unknown user; a stored 0 is returned as
// 0.
qint64 ProfileControl::numberProperty(qint64 userId, ProfilePropertyType property, qint64 def) {
    if (!isNumberProperty(property))
        throw std::invalid_argument("type");
    Lock cache(cacheMutex_);
    const ProfileResponseData* p = find(userId);
    if (!p)
        return def;
    switch (property) {
    case Gender: return p->gender();
    case FriendType: return p->friendType();
    case UserType: return p->userType();
    case UsePC: return p->usePC();
    case BlockType: return p->blockType();
    default: return p->lastActionTime();
    }
}

// False means an unknown user or, for the display name, the mivuName and the two links, an
// unchanged value. The remaining properties are stored without comparing and give true for any
// cached user.
bool ProfileControl::setTextProperty(qint64 userId, ProfilePropertyType property, const QString& value) {
    if (!isTextProperty(property))
        throw std::invalid_argument("type");
    Lock cache(cacheMutex_);
    ProfileResponseData* p = find(userId);
    if (!p)
        return false;
    // Properties whose change is reported: stored only when they differ.
    auto changeTo = [&](const QString& current, void (ProfileResponseData::*store)(const QString&)) {
        if (current == value)
            return false;
        (p->*store)(value);
        return true;
    };
    switch (property) {
    case DisplayName:
        if (!changeTo(p->displayName(), &ProfileResponseData::setDisplayName))
            return false;
        // The new name is already stored, so a receiver that reads it back gets the new one. Event
        // and signal both go out with cacheMutex_ held; directly connected slots run inside that
        // lock and should be brief.
        pushUserEvent(userId, ViewEvent::NameChanged);
        emit nameChanged(userId, value);
        return true;
    case AvatarLink:
        if (!changeTo(p->avatarLink(), &ProfileResponseData::setAvatarLink))
            return false;
        pushUserEvent(userId, ViewEvent::AvatarChanged);
        emit avatarChanged(userId, value);
        return true;
    case CoverLink:
        return changeTo(p->coverLink(), &ProfileResponseData::setCoverLink);
    case MivuName:
        // Compared with originalMivuName(), not with the mivuName() that textProperty returns, so
        // a text equal to the latter is still stored if the former differs.
        return changeTo(p->originalMivuName(), &ProfileResponseData::setMivuName);
    case CoverPath: p->setCoverPath(value); break;
    case AvatarPath: p->setAvatarPath(value); break;
    case Feed: p->setFeed(value); break;
    case DobString: p->setBirthday(value); break;
    default: p->setUserName(value); break;
    }
    return true;
}

// For the own id the three type properties return false, while gender, usePC and last action time
// can still be set. Nothing is compared or reported: true means only that the user is cached. All
// values but the last action time are narrowed to int.
bool ProfileControl::setNumberProperty(qint64 userId, ProfilePropertyType property, qint64 value) {
    if (!isNumberProperty(property))
        throw std::invalid_argument("type");
    // Whatever names the own id as a friend, a close friend, a page or a
    // blocked user: the own profile keeps its own type.
    if ((property == FriendType || property == UserType || property == BlockType) && isOwnId(userId))
        return false;
    Lock cache(cacheMutex_);
    ProfileResponseData* p = find(userId);
    if (!p)
        return false;
    switch (property) {
    case Gender: p->setGender(int(value)); break;
    case FriendType: p->setFriendType(int(value)); break;
    case UserType: p->setUserType(int(value)); break;
    case UsePC: p->setUsePC(int(value)); break;
    case BlockType: p->setBlockType(int(value)); break;
    default: p->setLastActionTime(value); break;
    }
    return true;
}

// ---- reading

QString ProfileControl::getName(qint64 userId, const QString& def) { return textProperty(userId, DisplayName, def); }
QString ProfileControl::getMivuName(qint64 userId, const QString& def) { return textProperty(userId, MivuName, def); }
QString ProfileControl::getAvatarLink(qint64 userId, const QString& def) { return textProperty(userId, AvatarLink, def); }
QString ProfileControl::getAvatarPath(qint64 userId, const QString& def) { return textProperty(userId, AvatarPath, def); }
QString ProfileControl::getCoverLink(qint64 userId, const QString& def) { return textProperty(userId, CoverLink, def); }
QString ProfileControl::getCoverPath(qint64 userId, const QString& def) { return textProperty(userId, CoverPath, def); }
QString ProfileControl::getFeed(qint64 userId, const QString& def) { return textProperty(userId, Feed, def); }
QString ProfileControl::getBirthday(qint64 userId, const QString& def) { return textProperty(userId, DobString, def); }
int ProfileControl::getGender(qint64 userId) { return int(numberProperty(userId, Gender, -1)); }
int ProfileControl::getFriendType(qint64 userId) { return int(numberProperty(userId, FriendType, 0)); }
// With these defaults an unknown user reads as user type 1 and friend type 0, the same pair
// addTempStranger stores.
int ProfileControl::getUserType(qint64 userId) { return int(numberProperty(userId, UserType, 1)); }
int ProfileControl::getBlockType(qint64 userId) { return int(numberProperty(userId, BlockType, 0)); }
int ProfileControl::getUsePC(qint64 userId) { return int(numberProperty(userId, UsePC, 1)); }

OAProfileInfo ProfileControl::getOAInfo(qint64 userId) {
    Lock cache(cacheMutex_);
    const ProfileResponseData* p = find(userId);
    return p ? p->oaInfo() : OAProfileInfo();
}

// Reads all fields under one lock, so they belong to the same state, which separate getter calls
// would not ensure. Each output may be null to skip it; on false none is written. Empty texts are
// passed on as they are.
bool ProfileControl::getData(qint64 userId, QString* name, QString* avatarPath, qint64* lastActionTime,
                             int* friendType, int* userType, int* blockType) {
    Lock cache(cacheMutex_);
    const ProfileResponseData* p = find(userId);
    if (!p)
        return false;
    if (name)
        *name = p->displayName();
    if (avatarPath)
        *avatarPath = p->avatarPath();
    if (lastActionTime)
        *lastActionTime = p->lastActionTime();
    if (friendType)
        *friendType = p->friendType();
    if (userType)
        *userType = p->userType();
    if (blockType)
        *blockType = p->blockType();
    return true;
}

// Valid means present in the cache, whether or not the profile was ever confirmed.
bool ProfileControl::isValidUser(qint64 userId) {
    Lock cache(cacheMutex_);
    return find(userId) != nullptr;
}

bool ProfileControl::isFriend(qint64 userId) {
    Lock cache(cacheMutex_);
    const ProfileResponseData* p = find(userId);
    return p && p->isFriend();
}

bool ProfileControl::isPage(qint64 userId) {
    Lock cache(cacheMutex_);
    const ProfileResponseData* p = find(userId);
    return p && p->isOA();
}

bool ProfileControl::isVerifiedPage(qint64 userId) {
    Lock cache(cacheMutex_);
    const ProfileResponseData* p = find(userId);
    return p && p->isVerifiedOA();
}

// The comparison is strict: with an interval of 600 and a last request at 1000, time 1600 gives
// false and 1601 true. Unknown users are always due.
bool ProfileControl::isNeedGetProfileOnline(qint64 userId) {
    Lock cache(cacheMutex_);
    const ProfileResponseData* p = find(userId);
    return !p || nowSeconds() - p->lastRequestTime() > Core::instance()->getIntervalUpdateProfile();
}

// Walks the whole cache under the lock. The list is a copy in the cache's own iteration order and
// may be out of date as soon as it is returned.
QList<qint64> ProfileControl::getFriendIds() {
    Lock cache(cacheMutex_);
    QList<qint64> ids;
    for (auto it = profileCache_.cbegin(); it != profileCache_.cend(); ++it)
        if (it.value()->isFriend())
            ids.append(it.key());
    return ids;
}

// ---- writing

bool ProfileControl::setName(qint64 userId, const QString& name) { return setTextProperty(userId, DisplayName, name); }
bool ProfileControl::setAvatarLink(qint64 userId, const QString& link) { return setTextProperty(userId, AvatarLink, link); }
bool ProfileControl::setCoverLink(qint64 userId, const QString& link) { return setTextProperty(userId, CoverLink, link); }
bool ProfileControl::setMivuName(qint64 userId, const QString& name) { return setTextProperty(userId, MivuName, name); }
// The setters without a result drop the one they get, so a write for an unknown user passes
// silently.
void ProfileControl::setAvatarPath(qint64 userId, const QString& path) { setTextProperty(userId, AvatarPath, path); }
void ProfileControl::setCoverPath(qint64 userId, const QString& path) { setTextProperty(userId, CoverPath, path); }
void ProfileControl::setFeed(qint64 userId, const QString& feed) { setTextProperty(userId, Feed, feed); }
void ProfileControl::setBirthday(qint64 userId, const QString& birthday) { setTextProperty(userId, DobString, birthday); }
void ProfileControl::setGender(qint64 userId, int gender) { setNumberProperty(userId, Gender, gender); }
// For the own id this call, like those for user and block type, has no effect, because
// setNumberProperty refuses it.
void ProfileControl::setFriendType(qint64 userId, int type) { setNumberProperty(userId, FriendType, type); }
void ProfileControl::setUserType(qint64 userId, int type) { setNumberProperty(userId, UserType, type); }
void ProfileControl::setBlockType(qint64 userId, int type) { setNumberProperty(userId, BlockType, type); }
void ProfileControl::setLastActionTime(qint64 userId, qint64 time) { setNumberProperty(userId, LastActionTime, time); }

// Each argument replaces its field, so an empty string clears the stored text rather than meaning
// "leave as is". True means at least one field differed. Changes are reported only as view events;
// the nameChanged and avatarChanged signals come from setTextProperty.
bool ProfileControl::updateProfile(qint64 userId, const QString& displayName, const QString& avatarLink,
                                   const QString& coverLink, const QString& feed, const QString& birthday,
                                   int gender) {
    Lock cache(cacheMutex_);
    ProfileResponseData* p = find(userId);
    if (!p)
        return false;
    bool changed = false;
    // Stores a differing value, with its view event when it has one.
    auto apply = [&](bool differs, const std::function<void()>& store, int event) {
        if (!differs)
            return;
        store();
        // Event 0 stands for a field whose change is not reported to the view.
        if (event)
            pushUserEvent(userId, event);
        changed = true;
    };
    apply(p->coverLink() != coverLink, [&] { p->setCoverLink(coverLink); }, 0);
    // Fields are stored and reported one by one, so a receiver of the avatar event still reads the
    // old display name, which is replaced two steps later.
    apply(p->avatarLink() != avatarLink, [&] { p->setAvatarLink(avatarLink); }, ViewEvent::AvatarChanged);
    apply(p->feed() != feed, [&] { p->setFeed(feed); }, 0);
    apply(p->displayName() != displayName, [&] { p->setDisplayName(displayName); }, ViewEvent::NameChanged);
    apply(p->birthday() != birthday, [&] { p->setBirthday(birthday); }, 0);
    apply(p->gender() != gender, [&] { p->setGender(gender); }, 0);
    return changed;
}

// ---- saved values

class ProfileControl::Values {
public:
    // Held by value, not as pointers, so a saved set does not change or dangle when the cache
    // does.
    QHash<qint64, ProfileResponseData> profiles;
    qint64 phonebookVersion = -1;
    QMap<QString, qint64> phoneToUser, phoneRequestTime;
};

std::shared_ptr<const ProfileControl::Values> ProfileControl::saveValues() {
    auto saved = std::make_shared<Values>();
    {
        // Cache lock first, then request lock, as in restoreValues; keeping one order prevents two
        // threads from each waiting for the other. Profiles and phonebook version are thus taken
        // from the same moment.
        Lock cache(cacheMutex_);
        Lock requests(requestMutex_);
        for (auto it = profileCache_.cbegin(); it != profileCache_.cend(); ++it)
            saved->profiles.insert(it.key(), *it.value());
        saved->phonebookVersion = phonebookVersion_;
    }
    // Taken after the other two locks are released, so phoneMutex_ is never nested with them here.
    // The phone maps may therefore be slightly newer than the profiles.
    Lock phones(phoneMutex_);
    saved->phoneToUser = phoneToUser_;
    saved->phoneRequestTime = phoneRequestTime_;
    return saved;
}

// Replaces profiles, phonebook version and phone maps, leaving waiting requests alone. No signal
// or view event is sent, so views do not learn of the change from here.
void ProfileControl::restoreValues(const Values& values) {
    {
        Lock cache(cacheMutex_);
        Lock requests(requestMutex_);
        // The cache owns its profiles, so they are deleted before the pointers are cleared. Any
        // pointer got earlier from find() is invalid from here on.
        qDeleteAll(profileCache_);
        profileCache_.clear();
        // New copies are made, so the saved set stays whole and can be restored again.
        for (auto it = values.profiles.cbegin(); it != values.profiles.cend(); ++it)
            profileCache_.insert(it.key(), new ProfileResponseData(it.value()));
        phonebookVersion_ = values.phonebookVersion;
    }
    Lock phones(phoneMutex_);
    phoneToUser_ = values.phoneToUser;
    phoneRequestTime_ = values.phoneRequestTime;
}

// ---- phone numbers

void ProfileControl::updateProfileByPhone(const QString& phone, qint64 userId) {
    // One lock covers both maps, so a number never appears with a user but without its request
    // time. The time is noted whatever the id is, so a lookup stored with -1 also holds back
    // repeats until the interval ends.
    Lock hold(phoneMutex_);
    phoneToUser_.insert(phone, userId);
    phoneRequestTime_.insert(phone, nowSeconds());
}

// -1 means no user is known; passed on as a user id it is harmless, since find() answers null for
// negative ids. The number is compared as written, so two spellings of it are two entries.
qint64 ProfileControl::getUserIdForPhone(const QString& phone) {
    Lock hold(phoneMutex_);
    return phoneToUser_.value(phone, -1);
}

// A number with no recorded time is always due. The interval is the one used for profiles, but its
// clock runs per number, apart from the profile's own request time.
bool ProfileControl::isNeedRequestProfileByPhone(const QString& phone) {
    Lock hold(phoneMutex_);
    auto it = phoneRequestTime_.constFind(phone);
    return it == phoneRequestTime_.cend() || nowSeconds() - it.value() > Core::instance()->getIntervalUpdateProfile();
}

} // namespace Controls
} // namespace Mivu
