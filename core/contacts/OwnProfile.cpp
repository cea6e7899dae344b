/*
 * Fetches the signed-in user's own profile and, when the task was created to initialise the user,
 * copies it into Core and starts the user set-up. Handle checks in turn the sealing of the
 * request, the transport, the outer envelope and the opened one, and stops at the first that
 * fails. Refusals with a code go through refused, which may drop the session. applyProfile and
 * userSetUp both read profile_, so it has to be stored before either runs.
 */
#include "core/contacts/ProfileFetches.h"

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/contacts/ContactsContext.h"
#include "core/state/Core.h"
#include "core/session/LoginEvents.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/SessionSetting.h"
#include "core/state/WorkerQueues.h"
#include "core/protocol/ServiceCall.h"

namespace {
// Codes that refused() treats apart; other codes count as an ordinary failed sign-in.
constexpr int kSessionGone = 210;
constexpr int kSessionMoved = 212;
constexpr int kRetryLater = 226;

} // namespace

// Statistics of the first sign-in of a new install (only through the
// configured statistics page; none when it is empty).
void HTTPGetProfile::report(const char* action) const {
    if (!submitStats_ || !openUserData_ || !Utils::isNewInstall())
        return;
    const QString what = QString::fromLatin1(action);
    Utils::submitToGA(QStringLiteral("ProfileMe_Full"), what, QString());
    // At most one of the two further events is sent: an empty data store wins, and otherwise the
    // sign-in must not come from an old session.
    if (Utils::isDataEmpty())
        Utils::submitToGA(QStringLiteral("ProfileMe_Empty"), what, QString());
    else if (!Core::instance()->isLoginFromOldSession())
        Utils::submitToGA(QStringLiteral("ProfileMe_NoSes"), what, QString());
}

// Without loginState_ a failure stays silent towards the sign-in.
void HTTPGetProfile::loginFailed() const {
    if (loginState_)
        contactsContext().ownProfileFailed(false);
}

// Sorts a refusal by its code: the session is forgotten, a retry is reported, or the sign-in
// fails.
void HTTPGetProfile::refused(int code) const {
    switch (code) {
    case kSessionGone:
    case kSessionMoved:
        contactsContext().show(
            -1, false, ViewEvent::Notice,
            new text_event_st(code == kSessionGone ? kNoticeSessionGone : kNoticeSessionMoved, QString()));
        // Both session codes clear the settings and delete the session file; they differ only in
        // the notice shown before.
        Mivu::Setting::getInstance()->ResetSetting();
        Core::instance()->DeleteSessionFile();
        break;
    case kRetryLater:
        // Reported whatever loginState_ says, and with true where an ordinary failure passes
        // false.
        contactsContext().ownProfileFailed(true);
        break;
    default:
        loginFailed();
        break;
    }
}

void HTTPGetProfile::Handle() {
    // A delayed fetch waits here first, and an exit during that wait ends the task before anything
    // is sent or reported.
    if (delay_ && MvProtocolConfig::instance()->waitExiting(kDelayMs))
        return; // the program is leaving
    Core* core = Core::instance();
    session_ = core->getSession();
    // Read once, so the answer is opened with the key that sealed the request even if Core's key
    // changes in between.
    const QString key = core->getKey();
    ServiceRequest request =
        ServiceRequest::api(MivuCore::Request::ServiceMapManager::getInstance()->getProfileUrl(),
                            ApiPath::SOCIAL_PROFILE_ME, QStringLiteral("{\"avatar_size\":%1}").arg(240), key);
    // The call logs the opened data's refusal: -1 without a code, or without data.
    request.innerEnvelope = true;
    request.innerMissing = InnerMissing::Always;
    if (request.sealFailed) {
        loginFailed();
        return;
    }
    report("StartGetProf");
    const ServiceResult result = callService(request, key);
    if (result.transport != 200) {
        report("GetProfFailed");
        loginFailed();
        return;
    }
    if (!result.ok()) {
        // Every code at or below kNoAnswer is folded into -1, which refused() then handles as an
        // ordinary failure.
        errorCode_ = result.errorCode <= ServiceResult::kNoAnswer ? -1 : result.errorCode;
        errorMessage_ = result.errorMessage;
        refused(errorCode_);
        return;
    }
    bool found = false;
    friendrecords::OwnProfile profile;
    // Read into a local profile first; profile_ stays untouched if the opened envelope turns out
    // to be a refusal below.
    friendrecords::readOwnProfile(result.json, &profile, &found);
    // The opened envelope's own code and message, as the call read them.
    errorCode_ = result.innerResult();
    if (!result.innerMessage.isEmpty())
        errorMessage_ = result.innerMessage;
    if (!result.accepted()) {
        refused(errorCode_);
        return;
    }
    profile_ = profile;
    // A sign-out since the profile was asked for ends the set-up it would start.
    const bool setUp = initUser_ && !core->isSignInEnded();
    // Core is filled before the event goes out, so a receiver that asks Core for the user's name
    // or id finds the new ones.
    if (setUp)
        applyProfile();
    // Told before the set-up it starts is queued, so 1225 comes before that
    // set-up's 1280 whatever the threads' pace.
    contactsContext().show(-1, false, ViewEvent::OwnProfileLoaded, new user_id_event_st(profile_.userId));
    if (setUp)
        contactsContext().setUpUser(userSetUp());
}

// Gathers the set-up's input from the stored profile, except openUserData, which comes from the
// task itself.
UserSetUp HTTPGetProfile::userSetUp() const {
    UserSetUp user;
    user.avatar = profile_.avatar;
    user.backgroundAvatar = profile_.bgavatar;
    user.displayName = profile_.displayName;
    user.birthday = profile_.sdob;
    user.gender = profile_.gender;
    user.active = profile_.isActive;
    user.extraValue = 0; // the answer carries no such value
    user.lastActionTime = profile_.lastActionTime;
    user.userId = profile_.userId;
    user.userName = profile_.userName;
    user.openUserData = openUserData_;
    user.phoneNumber = profile_.phoneNumber;
    user.cover = profile_.cover;
    return user;
}

// Copies into Core the five values it keeps about the signed-in user; the rest of the profile
// travels in userSetUp.
void HTTPGetProfile::applyProfile() const {
    Core* core = Core::instance();
    core->setMyAvatarLink(profile_.avatar);
    core->setMyDisplayName(profile_.displayName);
    core->setMyUserId(profile_.userId);
    core->setMyUserName(profile_.userName);
    core->setMyMsisdn(profile_.phoneNumber);
}
