/*
 * Connects the service tables of three areas to the one shared profile directory, and gives two of
 * them network fetches besides. The control and sign-in tables are assigned outright, while the
 * receive table keeps each function its caller has already set. Most entries forward straight to
 * the directory; the fetches either run on the calling thread and answer at once, or go to a queue
 * and return without a result.
 */
#include "core/engine/ProfileWiring.h"

#include "core/contacts/HTTPAvatarHandle.h"
#include "core/contacts/ProfileControl.h"
#include "core/state/WorkerQueues.h"
#include "core/contacts/ProfileFetches.h"
#include "core/receive/ControlServices.h"
#include "core/receive/ReceiveServices.h"
#include "core/session/SignInServices.h"

namespace Mivu {
namespace Controls {

namespace {
// Looked up at each call instead of being captured by the lambdas, so filling a table does not
// itself touch the directory.
ProfileControl* directory() {
    return ProfileControl::instance();
}

// Shared by both sign-in picture services, which differ only in the route. The task is fully set
// up before the push, since the queue may take it up from then on; it is not touched here
// afterwards.
void queueSignInPicture(const QString& link, int route) {
    auto* picture = new HTTPAvatarHandle;
    picture->setLink(link);
    picture->setIsMe(true);
    picture->setIsAvatar(true);
    picture->setLogin(true, route);
    AvatarThreadHandle::instance()->PushMessage(picture);
}
} // namespace

QString supportPageName() {
    // The literal holds Vietnamese letters outside ASCII, so it must be decoded as UTF-8; reading
    // it as Latin-1 would garble the name.
    return QString::fromUtf8("Mivu Hỗ Trợ PC");
}

void installProfileDirectory(ControlServices& s) {
    s.setFriendType = [](qint64 userId, int type) { directory()->setFriendType(userId, type); };
    s.setBlockType = [](qint64 userId, int type) { directory()->setBlockType(userId, type); };
    s.getProfileSilent = [](qint64 userId) { directory()->getProfileSilent(userId); };
    s.getFriendProfileSilent = [](qint64 userId) { directory()->getFriendProfileSilent(userId); };
    s.isValidUser = [](qint64 userId) { return directory()->isValidUser(userId); };
    s.setFeed = [](qint64 userId, const QString& feed) { directory()->setFeed(userId, feed); };
}

void installProfileDirectory(ReceiveServices& s) {
    if (!s.profile)
        s.profile = [](qint64 userId, CachedProfile* out) {
            // Read into a local first: when the lookup fails, the caller's record stays as it was.
            CachedProfile p;
            if (!directory()->getData(userId, &p.name, &p.avatarPath, nullptr, &p.friendType, &p.userType, nullptr))
                return false;
            // A null out is allowed; the call then just tells whether the lookup succeeded.
            if (out)
                *out = p;
            return true;
        };
    if (!s.isValidUser)
        s.isValidUser = [](qint64 userId) { return directory()->isValidUser(userId); };
    if (!s.name)
        s.name = [](qint64 userId) { return directory()->getName(userId); };
    if (!s.fetchProfileSilent)
        s.fetchProfileSilent = [](qint64 userId) { directory()->getProfileSilent(userId); };
    if (!s.setUserType)
        s.setUserType = [](qint64 userId, int type) { directory()->setUserType(userId, type); };
    if (!s.saveIsFriend)
        s.saveIsFriend = [](qint64 userId, int dbUserType) { directory()->saveIsFriendAsync(userId, dbUserType); };
    if (!s.setLastActionTime)
        s.setLastActionTime = [](qint64 userId, qint64 time) { directory()->setLastActionTime(userId, time); };
    // The profile service, asked on the calling thread; the answer also
    // reconciles the directory (a user not known yet is added).
    if (!s.fetchProfile)
        s.fetchProfile = [](qint64 userId, FetchedProfile* out) {
            HTTPGetProfileFriend fetch;
            fetch.setUserId(userId);
            fetch.setRefreshMode(2);
            fetch.Handle();
            // Handle() has run on this thread, so its error code can be read here. Any code but 0
            // returns before out is written.
            if (fetch.getErrorCode() != 0)
                return false;
            if (out) {
                // Several fields change name on the way: mivuName becomes accountName, birthday
                // dateOfBirth and isFr isFriend.
                const friendrecords::UserProfile& p = fetch.profile();
                out->username = p.userName;
                out->displayName = p.displayName;
                out->accountName = p.mivuName;
                out->avatar = p.avatar;
                out->cover = p.cover;
                out->status = p.status;
                out->dateOfBirth = p.birthday;
                out->gender = p.gender;
                out->isFriend = p.isFr;
            }
            return true;
        };
    if (!s.fetchNotFriends)
        s.fetchNotFriends = [](const QStringList& userIds) {
            // Runs on the calling thread too, but reports no outcome to the caller.
            HTTPGetListNotFriend fetch(userIds);
            fetch.Handle();
        };
    if (!s.addTempProfile)
        s.addTempProfile = [](const TempProfile& t) {
            const FetchedProfile& f = t.profile;
            ProfileControl* d = directory();
            // Friendship is tested before the type: a friend with userType 2 is added as a friend,
            // a non-friend with 2 as a page, and a non-friend with any other type as a stranger.
            // The flag read is the one in t, not the isFriend inside the fetched profile. The page
            // call takes no account name.
            if (t.isFriend)
                d->addTempFriend(t.userId, f.username, f.displayName, f.accountName, f.avatar, f.cover, f.status,
                                 f.dateOfBirth, f.gender, 0, 0, QString());
            else if (t.userType == 2)
                d->addTempPage(t.userId, f.username, f.displayName, f.avatar, f.cover, f.status, f.dateOfBirth,
                               f.gender, 0, QString());
            else
                d->addTempStranger(t.userId, f.username, f.displayName, f.accountName, f.avatar, f.cover, f.status,
                                   f.dateOfBirth, f.gender, 0, QString());
            // The save is given just the id, so the entry has to be added first.
            d->saveProfileAsync(t.userId);
        };
}

void installProfileDirectory(MivuSignIn::Services& s) {
    // The own profile after a sign-in sets up the user's storage; a retry
    // waits a moment first.
    s.fetchOwnProfile = [](bool delayed) {
        // Unlike the receive table's fetchProfile, this one is queued: the caller gets control
        // back without the profile or an error code. All options are set before the push.
        auto* fetch = new HTTPGetProfile;
        fetch->setRequestFlag(1);
        fetch->setOpenUserData(true);
        fetch->setSubmitStats(true);
        fetch->setDelay(delayed);
        HTTPQueueSend::instance()->PushMessage(fetch);
    };
    // The account's picture while signing in, into the home folder's "temp/".
    s.fetchSignInPicture = [](const QString& link, int route) { queueSignInPicture(link, route); };
    s.fetchLoginPicture = [](const QString& link) { queueSignInPicture(link, HTTPAvatarHandle::kRouteOther); };
    // Seven of these arguments are strings matched by position, so a swapped pair would still
    // compile; keep the order in step with addMyProfile.
    s.registerOwnProfile = [](qint64 userId, const QString& userName, const QString& displayName,
                              const QString& avatar, const QString& cover, const QString& feed,
                              const QString& birthday, const QString& phone, int gender) {
        directory()->addMyProfile(userId, userName, displayName, avatar, cover, feed, birthday, phone, gender);
    };
}

void addSupportPage(qint64 pageId) {
    ProfileControl* d = directory();
    // The placeholder goes in before the fetch is asked for, so the page already has a name
    // meanwhile. Only the id and name are filled; the other texts are empty and the gender is -1.
    d->addTempPage(pageId, QString(), supportPageName(), QString(), QString(), QString(), QString(), -1, 0, QString());
    d->getProfileSilent(pageId);
}

} // namespace Controls
} // namespace Mivu
