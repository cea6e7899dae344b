/*
 * Fetches one user's profile by id and brings the contact directory, the database and the views in
 * line with it. The request step returns early on a failed call or a refusal, so only an accepted
 * answer reaches profile_. That answer is then sorted by what it says and by what the directory
 * already holds: a user who is gone, one already known, or a new one. Single values such as avatar
 * and name are copied last, as far as refreshMode_ asks.
 */
#include "core/contacts/ProfileFetches.h"
#include "core/contacts/ContactsContext.h"

#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ServiceCall.h"
#include "mvdatabase/DbUtils.h"

namespace {
constexpr int kContactRemoved = 114;

void push(qint64 userId, int command) {
    contactsContext().show(userId, false, command, nullptr);
}

Mivu::Controls::ProfileControl* directory() {
    return Mivu::Controls::ProfileControl::instance();
}
} // namespace

void HTTPGetProfileFriend::Handle() {
    // A negative id ends the task without a request and leaves the error fields as they were.
    if (userId_ < 0)
        return;
    const QString key = Core::instance()->getKey();
    ServiceRequest request = ServiceRequest::api(
        MivuCore::Request::ServiceMapManager::getInstance()->getProfileUrl(),
        ApiPath::SOCIAL_FRIEND_GETPROFILES, friendrecords::profileIdsParams({userId_}), key);
    // The call logs the opened data's refusal: -1 without a code, or without data.
    request.innerEnvelope = true;
    request.innerMissing = InnerMissing::Always;
    if (request.sealFailed) {
        errorCode_ = -1;
        errorMessage_ = QStringLiteral("encrypt data failure");
        return;
    }
    // An outer 600 ends the session inside callService.
    const ServiceResult result = callService(request, key);
    if (!result.ok()) {
        // Only transport 200 sets a code here: a value at or below kNoAnswer becomes -1, others
        // pass unchanged. The message is taken in both cases.
        if (result.transport == 200)
            errorCode_ = result.errorCode <= ServiceResult::kNoAnswer ? -1 : result.errorCode;
        errorMessage_ = result.errorMessage;
        return;
    }
    bool found = false;
    friendrecords::UserProfile profile;
    friendrecords::readUserProfile(result.json, &profile, &found);
    // The opened envelope's own code and message, as the call read them.
    errorCode_ = result.innerResult();
    errorMessage_ = result.innerMessage;
    if (!result.accepted()) {
        // Only the opened answer says the contact is gone for good.
        if (errorCode_ == kContactRemoved) {
            // Works on the database alone: this path changes no directory entry and pushes no
            // event.
            mivu::DbUtils* db = mivu::DbUtils::instance();
            db->DeleteChatId(userId_, false);
            db->DeleteContact(userId_, true);
        }
        return;
    }
    profile_ = profile;
    apply();
}

// An empty user name counts as gone, and so does isValid 0 with type 0. A named page with isValid
// 0 and type 1 is not gone and goes on to the second half.
void HTTPGetProfileFriend::apply() {
    Mivu::Controls::ProfileControl* d = directory();
    const friendrecords::UserProfile& p = profile_;
    if (p.userName.isEmpty() || (p.isValid == 0 && p.type == 0)) {
        // "No longer a friend" only for someone who was one; the account's
        // closing is told once, not again at each fetch of a closed account.
        const bool wasFriend = d->isFriend(userId_);
        int knownType = 0;
        // Read before setUserType below: afterwards the type would read as gone already, and the
        // first fetch would push no event either.
        const bool wasGone =
            d->getData(userId_, nullptr, nullptr, nullptr, nullptr, &knownType, nullptr) && knownType == kUserGone;
        d->setUserType(userId_, kUserGone);
        d->saveProfileAsync(userId_, p.userName, p.displayName, p.mivuName, p.avatar, p.cover, p.status,
                            p.birthday, p.gender, kUserGone, -1);
        // The type and the profile are written on every such fetch; only the events depend on this
        // being news.
        if (wasGone)
            return;
        push(userId_, ViewEvent::CoverChanged);
        if (wasFriend)
            push(userId_, ViewEvent::NoLongerFriend);
        push(userId_, ViewEvent::UserDeletedStateChanged);
        return;
    }
    int friendType = 0;
    int userType = 0;
    // The two types are a snapshot: the tests below see the values from before any change made
    // here.
    const bool cached = d->getData(userId_, nullptr, nullptr, nullptr, &friendType, &userType, nullptr);
    if (cached && userType == 2 && p.type == 0)
        d->saveIsFriendAsync(userId_, 1);
    if (cached) {
        // Friend again: isFr 1 while the cache says friendType 0 or gone. With friendType 1 and a
        // user type that is not gone, nothing changes, so repeated fetches of a friend push no
        // BecameFriend.
        if (p.isFr == 1 && (friendType == 0 || userType == kUserGone)) {
            d->setFriendType(userId_, 1);
            d->saveIsFriendAsync(userId_, 1);
            d->setUserType(userId_, 1);
            push(userId_, ViewEvent::BecameFriend);
            push(userId_, ViewEvent::UserDeletedStateChanged);
        } else if (p.isFr == 0 && userType == kUserGone) {
            d->setFriendType(userId_, 0);
            d->saveIsFriendAsync(userId_, 0);
            push(userId_, ViewEvent::UserDeletedStateChanged);
        }
    } else {
        MivuModel::instance()->addUser(userId_);
        // Flags are folded to the directory's values: isFr 3 with type 0 gives 1 and 1, isFr 0
        // with type 5 gives 0 and 2.
        d->addTempUser(userId_, p.userName, p.displayName, p.mivuName, p.avatar, p.cover, p.status, p.sdob,
                       p.gender, p.isFr != 0 ? 1 : 0, p.type != 0 ? 2 : 1, 0);
        // Hands over only the id, so the directory entry has to be added first.
        d->saveProfileAsync(userId_);
    }
    // Comes after the saves above, so for a non-zero type the 2 follows any 1 or 0 they stored.
    if (p.type != 0)
        d->saveIsFriendAsync(userId_, 2);
    if (refreshMode_ == kRefreshLastAction)
        refresh(false);
    else if (refreshMode_ == kRefreshAll)
        refresh(true);
}

void HTTPGetProfileFriend::refresh(bool all) {
    Mivu::Controls::ProfileControl* d = directory();
    const friendrecords::UserProfile& p = profile_;
    d->setLastActionTime(userId_, p.lastActionTime);
    push(userId_, ViewEvent::UserUpdated);
    if (!all)
        return;
    // AvatarChanged is pushed by this method only on the forced path; a true return from
    // setAvatarLink just saves the link.
    if (d->setAvatarLink(userId_, p.avatar)) {
        d->saveAvatarLinkAsync(userId_, p.avatar);
    } else if (forceAvatarEvent_) {
        d->saveAvatarLinkAsync(userId_, p.avatar);
        push(userId_, ViewEvent::AvatarChanged);
    }
    if (d->setName(userId_, p.displayName))
        d->saveNameAsync(userId_, p.displayName);
    if (d->setCoverLink(userId_, p.cover))
        d->saveProfilePropertyAsync(userId_, p.cover, QStringLiteral("CoverLink"));
    // Pushed on every full refresh, whether or not setCoverLink reported a change.
    push(userId_, ViewEvent::CoverChanged);
    const QString birthday = d->getBirthday(userId_);
    // An empty cached birthday is written over even when the answer's is empty too.
    if (birthday.isEmpty() || birthday != p.sdob) {
        d->setBirthday(userId_, p.sdob);
        d->saveProfilePropertyAsync(userId_, p.sdob, QStringLiteral("Dob"));
    }
    if (p.status != d->getFeed(userId_)) {
        d->setFeed(userId_, p.status);
        d->saveProfilePropertyAsync(userId_, p.status, QStringLiteral("Feed"));
    }
    const int gender = d->getGender(userId_);
    // A cached -1 leads to a write whatever the answer holds; otherwise only a different value
    // does.
    if (gender == -1 || gender != p.gender) {
        d->setGender(userId_, p.gender);
        d->saveProfilePropertyAsync(userId_, p.gender, QStringLiteral("Gender"));
    }
}
