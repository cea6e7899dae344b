#include "core/contacts/ProfileFetches.h"

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/session/Login.h"
#include "core/session/LoginEvents.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/SessionSetting.h"
#include "core/state/WorkerQueues.h"
#include "core/protocol/ServiceCall.h"
#include "core/session/MivuUser.h"

namespace {
constexpr int kSessionGone = 210;
constexpr int kSessionMoved = 212;
constexpr int kRetryLater = 226;

void pushEvent(int command, base_event_st* payload) {
    MivuViewEvent::instance()->PushEvent(new MivuEvent(-1, false, command, payload));
}
} // namespace

// Statistics of the first sign-in of a new install (only through the
// configured statistics page; none when it is empty).
void HTTPGetProfile::report(const char* action) const {
    if (!submitStats_ || !openUserData_ || !Utils::isNewInstall())
        return;
    const QString what = QString::fromLatin1(action);
    Utils::submitToGA(QStringLiteral("ProfileMe_Full"), what, QString());
    if (Utils::isDataEmpty())
        Utils::submitToGA(QStringLiteral("ProfileMe_Empty"), what, QString());
    else if (!Core::instance()->isLoginFromOldSession())
        Utils::submitToGA(QStringLiteral("ProfileMe_NoSes"), what, QString());
}

void HTTPGetProfile::loginFailed() const {
    if (loginState_)
        Login::instance()->setState(Login::kProfileFailed);
}

void HTTPGetProfile::refused(int code) const {
    switch (code) {
    case kSessionGone:
    case kSessionMoved:
        pushEvent(
            ViewEvent::Notice,
            new text_event_st(code == kSessionGone ? kNoticeSessionGone : kNoticeSessionMoved, QString()));
        Mivu::Setting::getInstance()->ResetSetting();
        Core::instance()->DeleteSessionFile();
        break;
    case kRetryLater:
        Login::instance()->setState(Login::kProfileRetry);
        break;
    default:
        loginFailed();
        break;
    }
}

void HTTPGetProfile::Handle() {
    if (delay_ && MvProtocolConfig::instance()->waitExiting(kDelayMs))
        return; // the program is leaving
    Core* core = Core::instance();
    session_ = core->getSession();
    const QString key = core->getKey();
    const ServiceRequest request =
        ServiceRequest::api(MivuCore::Request::ServiceMapManager::getInstance()->getProfileUrl(),
                            ApiPath::SOCIAL_PROFILE_ME, QStringLiteral("{\"avatar_size\":%1}").arg(240), key);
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
        errorCode_ = result.errorCode <= ServiceResult::kNoAnswer ? -1 : result.errorCode;
        errorMessage_ = result.errorMessage;
        refused(errorCode_);
        return;
    }
    bool found = false;
    friendrecords::OwnProfile profile;
    const contactwalk::Status inner = friendrecords::readOwnProfile(result.json, &profile, &found);
    errorCode_ = inner.hasCode ? inner.errorCode : -1;
    if (!inner.errorMessage.isEmpty())
        errorMessage_ = inner.errorMessage;
    if (!inner.ok()) {
        logInnerRefusal(request, result, errorCode_);
        refused(errorCode_);
        return;
    }
    profile_ = profile;
    // A sign-out since the profile was asked for ends the set-up it would start.
    if (initUser_ && !core->isSignInEnded())
        applyProfile();
    pushEvent(ViewEvent::OwnProfileLoaded, new user_id_event_st(profile_.userId));
}

void HTTPGetProfile::applyProfile() const {
    Core* core = Core::instance();
    auto* user = new MivuUser;
    user->setAvatar(profile_.avatar);
    user->setBackgroundAvatar(profile_.bgavatar);
    user->setDisplayName(profile_.displayName);
    user->setBirthdayText(profile_.sdob);
    user->setGender(profile_.gender);
    user->setActive(profile_.isActive);
    user->setExtraValue(0); // the answer carries no such value
    user->setLastActionTime(profile_.lastActionTime);
    user->setUserId(profile_.userId);
    user->setUserName(profile_.userName);
    user->setOpenUserData(openUserData_);
    user->setPhoneNumber(profile_.phoneNumber);
    user->setCover(profile_.cover);
    core->setMyAvatarLink(profile_.avatar);
    core->setMyDisplayName(profile_.displayName);
    core->setMyUserId(profile_.userId);
    core->setMyUserName(profile_.userName);
    core->setMyMsisdn(profile_.phoneNumber);
    MivuMainQueue::instance()->PushMessage(user);
}
