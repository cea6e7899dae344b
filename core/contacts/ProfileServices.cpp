/*
 * Connects three service tables to the process-wide ProfileControl. The functions put into the
 * tables look the directory up when they are called, not when they are installed, and pass their
 * arguments on to it. The ControlServices and sign-in overloads assign outright and so replace
 * what was set before, while the ReceiveServices overload fills only empty slots, so a function
 * the caller supplied stays in use. The support page is entered on its own path, as a temporary
 * page followed by a silent profile request.
 */
#include "core/contacts/ProfileServices.h"

#include "core/ProfileControl.h"
#include "core/receive/ControlServices.h"
#include "core/receive/ReceiveServices.h"
#include "core/session/SignInServices.h"

namespace Mivu {
namespace Controls {

namespace {
ProfileControl* directory() {
    return ProfileControl::instance();
}
} // namespace

// The name holds Vietnamese letters outside ASCII, so it is decoded explicitly as UTF-8; saving
// this source in another encoding would change the name shown.
QString supportPageName() {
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
            // Read into a local record first, so a failed lookup returns false and leaves the
            // caller's record as it was. A null `out` is allowed, for a caller that only asks
            // whether the profile is there.
            CachedProfile p;
            if (!directory()->getData(userId, &p.name, &p.avatarPath, nullptr, &p.friendType, &p.userType, nullptr))
                return false;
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
    if (!s.addTempProfile)
        s.addTempProfile = [](const TempProfile& t) {
            const FetchedProfile& f = t.profile;
            ProfileControl* d = directory();
            // Friendship is tested before the user type: a friend whose userType is 2 is entered
            // as a friend, not as a page. Whoever is neither becomes a stranger. The page form
            // takes no account name.
            if (t.isFriend)
                d->addTempFriend(t.userId, f.username, f.displayName, f.accountName, f.avatar, f.cover, f.status,
                                 f.dateOfBirth, f.gender, 0, 0, QString());
            else if (t.userType == 2)
                d->addTempPage(t.userId, f.username, f.displayName, f.avatar, f.cover, f.status, f.dateOfBirth,
                               f.gender, 0, QString());
            else
                d->addTempStranger(t.userId, f.username, f.displayName, f.accountName, f.avatar, f.cover, f.status,
                                   f.dateOfBirth, f.gender, 0, QString());
            // The save is given the user id alone and none of the fields, so the entry has to be
            // added to the directory before it.
            d->saveProfileAsync(t.userId);
        };
}

void installProfileDirectory(MivuSignIn::Services& s) {
    s.registerOwnProfile = [](qint64 userId, const QString& userName, const QString& displayName,
                              const QString& avatar, const QString& cover, const QString& feed,
                              const QString& birthday, const QString& phone, int gender) {
        directory()->addMyProfile(userId, userName, displayName, avatar, cover, feed, birthday, phone, gender);
    };
}

void addSupportPage(qint64 pageId) {
    ProfileControl* d = directory();
    // Just the id and the fixed name are known at this point; the other texts stay empty and the
    // gender is passed as -1. The entry is made before the request, so the page has a name without
    // waiting for an answer.
    d->addTempPage(pageId, QString(), supportPageName(), QString(), QString(), QString(), QString(), -1, 0, QString());
    d->getProfileSilent(pageId);
}

} // namespace Controls
} // namespace Mivu
