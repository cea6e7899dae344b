/*
 * Turns the server's answer to a sign-in request into the state of a running session, or into a
 * refusal. The answer is parsed first; a non-zero code or a member of the wrong shape ends in
 * refuse(), which picks the view event from the code, the saved-session flag and the sign-in type.
 * Otherwise the parsed values are spread over Core, MivuModel, MivuCache and the service URL
 * manager, the certificates are merged into the saved ones, and the hooks of Services start what
 * follows. No value of the answer is applied before both checks have passed.
 */
#include "core/session/MivuDoLoginAfterGetInfo.h"

#include <QDir>
#include <QFile>
#include <QSize>
#include <climits>

#include "Logger/Logger.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "cachemodel/MvAvatarGroupDefault.h"
#include "cachemodel/Utils.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/state/MivuUtil.h"
#include "core/session/Login.h"
#include "core/session/LoginEvents.h"
#include "core/session/MivuParseLoginInfo.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/SessionSetting.h"
#include "core/protocol/MvProtocol.h"
#include "core/session/SignInCommon.h"
#include "core/session/SignInServices.h"
#include "core/protocol/ProtocolCodes.h"

namespace {

using MivuSignIn::pushViewEvent;

// Language text of a general refusal.
constexpr int kRefusedText = 837;
// Saved sessions of an older form are rewritten once applied.
constexpr int kCurrentSessionVersion = 19;
// Below these the core's own transport defaults stand.
constexpr int kHttpTimeoutFloor = 10;
// Both floors are compared with ">", so the floor itself is not applied either: a timeout of 10 or
// a retry count of 5 changes nothing, 11 and 6 are the first values taken.
constexpr int kHttpRetryFloor = 5;
// The sign-in progress marker once the answer is applied.
const char kLoginStepApplied[] = "8";
const char kDefaultPublicIp[] = "192.168.1.1";



// A refused saved session: the remembered account goes back to the sign-in
// window, the session and its files are forgotten.
void refuseSavedSession(const MivuSignIn::Services& services) {
    // Read once, before the settings are reset, so that the report here and the one at the end
    // rest on the same answer.
    const bool newInstall = Utils::isNewInstall();
    if (newInstall)
        Utils::submitToGA(Utils::isDataEmpty() ? QStringLiteral("Login_Empty") : QStringLiteral("Login_NoSes"),
                          QStringLiteral("StartLogin"), QString());

    // Fetched before the reset and the deletion below; without the hook the list is empty and the
    // window opens with nothing remembered.
    const QStringList remembered = services.rememberedLogin ? services.rememberedLogin() : QStringList();
    bool complete = false;
    // Entries up to index 4 are read, so a shorter list is ignored as a whole and "complete" stays
    // false.
    if (remembered.size() >= 5) {
        const QString& picture = remembered.at(3);
        QString localPicture;
        // The local path is derived from the file name in the picture's URL and handed on even if
        // the file does not exist yet; the download below is what fills it.
        if (!picture.isEmpty())
            localPicture = QDir(Mivu::Paths::homeDir()).filePath(QStringLiteral("temp/") + MivuUtil::getFileNameFromURL(picture));
        MivuSetting::instance()->setInfoLoginRemember(remembered.at(0), remembered.at(1), remembered.at(2),
                                                      remembered.at(4), localPicture);
        // Downloads only when there is a picture URL, no local copy and a non-empty first entry.
        if (!picture.isEmpty() && !QFile::exists(localPicture) && !remembered.at(0).isEmpty())
            callIfSet(services.fetchLoginPicture, picture);
        complete = !remembered.at(0).isEmpty() && !remembered.at(1).isEmpty() && !remembered.at(2).isEmpty();
    }
    // The event carries 0 when the first three entries are all filled and 1 otherwise; a list of
    // five with an empty third entry gives 1.
    pushViewEvent(ViewEvent::ShowSignInRemembered, new int_event_st(complete ? 0 : 1));

    Mivu::Setting::getInstance()->ResetSetting();
    callIfSet(services.deleteSessionFiles);
    // refuse() tests this flag, so clearing it sends the next refusal down the branch of its
    // sign-in type instead of back here.
    Core::instance()->setLoginFromOldSession(false);
    if (newInstall)
        Utils::submitToGA(QStringLiteral("Login_KickOut"), QStringLiteral("KickOut"), QString());
}

// Reports a refused answer and gives the caller -1 whatever the code was; the code itself travels
// only in the log and in some of the events. The branches are tried in order and one runs. The
// template records of "info" are deleted here, so its template list must not be used afterwards.
int refuse(const MivuParseLoginInfo& info, int code, int type) {
    // The templates were made for this answer only.
    qDeleteAll(info.getlistCatelogyAvatarDefault());
    if (Mivu::Log::Logger::LOG_CORE.load()) {
        Mivu::Log::Logger_p* log = Mivu::Log::Logger_p::getInstance();
        log->initLogFile();
        log->log(4, "[Error-] [{}] Error {}", type, code);
    }
    // Comes before the saved-session test, so with this code a saved session and its files are
    // left as they are.
    if (code == Login::kRefused18009) {
        pushViewEvent(ViewEvent::SignInRefused18009);
    } else if (Core::instance()->isLoginFromOldSession()) {
        refuseSavedSession(MivuSignIn::services());
    } else if (type == MivuDoLoginAfterGetInfo::kPhoneSignIn) {
        // Only the phone sign-in passes on the time left from the answer; the front-end event
        // below has -1 in that place.
        pushViewEvent(ViewEvent::SignInResult, new login_result_st(false, code, info.get_time_left(), QString()));
    } else if (type == MivuDoLoginAfterGetInfo::kFrontEndSignIn) {
        pushViewEvent(ViewEvent::FrontEndSignInRefused, new login_result_st(false, code, -1, QString()));
    } else {
        pushViewEvent(ViewEvent::SignInFailed, new text_id_event_st(-1, kRefusedText));
    }
    return -1;
}

// Certificates of the answer, saved with the three texts of the caller.
void saveCertificates(const MivuParseLoginInfo& info, const QString& t1, const QString& t2, const QString& t3,
                      const MivuSignIn::Services& services) {
    const QString security = info.getSecurityCert();
    const QString captcha = info.getCapchaCert();
    // Needs at least one certificate in the answer and all three texts; otherwise the stored set
    // is not touched.
    if ((security.isEmpty() && captcha.isEmpty()) || t1.isEmpty() || t2.isEmpty() || t3.isEmpty())
        return;
    // The save hook takes both certificates at once, so the stored pair is loaded first and only
    // what the answer brings is replaced. With a captcha certificate alone in the answer, the
    // stored security certificate at index 3 is written back unchanged.
    const QStringList saved = services.savedCertificates ? services.savedCertificates() : QStringList();
    QString savedSecurity = saved.size() >= 5 ? saved.at(3) : QString();
    QString savedCaptcha = saved.size() >= 5 ? saved.at(4) : QString();
    if (!security.isEmpty())
        savedSecurity = security;
    if (!captcha.isEmpty())
        savedCaptcha = captcha;
    callIfSet(services.saveCertificates, t1, t2, t3, savedSecurity, savedCaptcha);
}

} // namespace

// The text form only prepares the answer; the overload below holds the whole sequence for both.
int MivuDoLoginAfterGetInfo::DoLogin(const QString& answer, int type, const QString& text1, const QString& text2,
                                     const QString& text3, bool unused) {
    return DoLogin(SignInCommon::walkedAnswer(answer), type, text1, text2, text3, unused);
}

// Returns 0 once everything is applied and -1 after a refusal. The three texts are used for
// nothing but the certificates, and the last parameter is ignored.
int MivuDoLoginAfterGetInfo::DoLogin(const ServiceResult& answer, int type, const QString& text1,
                                     const QString& text2, const QString& text3, bool) {
    MivuParseLoginInfo info;
    const int code = info.doParseInfo(answer);
    // Tested before the shape of the members, so a refusal by the server keeps its own code even
    // if the answer is also malformed.
    if (code != 0)
        return refuse(info, code, type);
    // An answer the session cannot be set up from signs in to nothing: it is
    // refused like one without a code, and nothing of it is kept.
    if (!info.malformedMember().isEmpty()) {
        Mivu::Log::Logger_p::getInstance()->log(4, "[Login] sign-in answer refused: \"{}\" has the wrong shape",
                                                info.malformedMember());
        return refuse(info, MivuParseLoginInfo::kNoCode, type);
    }

    // One copy of the hooks serves the whole set-up.
    const MivuSignIn::Services services = MivuSignIn::services();
    Core* core = Core::instance();
    MivuModel* model = MivuModel::instance();
    MivuCache* cache = MivuCache::instance();
    auto* urls = MivuCore::Request::ServiceMapManager::getInstance();

    // The order below is the order in which the values take effect.
    core->setEncryptKey(info.get_encrypted_key());
    core->setSession(info.get_session_key());
    core->setDbKey(info.get_dbkey());
    // An answer without long-poll time-outs (or with 0) keeps the core's own:
    // a time-out of 0 would have the watchdog restart the polls every round.
    if (info.get_lp_ctl_timeout() > 0)
        core->setTimeoutLpCtl(info.get_lp_ctl_timeout());
    if (info.get_lp_msg_timeout() > 0)
        core->setTimeoutLpMsg(info.get_lp_msg_timeout());
    core->setMapFollowPages(info.GetMapFollowPages());
    core->setGmapUrl(info.get_gmap_url());
    core->setIntervalUpdateAll(info.get_interval_update_all());
    core->setIntervalUpdateProfile(info.get_interval_update_profile());
    core->setMivuOfficialId(info.get_mivu_page_id());

    urls->setFriendUrl(info.get_friend_url());
    urls->setProfileUrl(info.get_profile_url());
    urls->setFileUrl(info.get_sharefile_url());
    urls->setChatTextUrl(info.get_chat_text_url());
    urls->setChatGroupUrl(info.get_chat_group_url());
    urls->setChatStickerUrl(info.get_chat_sticker_url());
    urls->setVoipCallUrl(info.get_call_url());
    urls->setMediaStoreUrl(info.get_media_store_url());

    for (qint64 page : info.get_list_popup_pages())
        model->setPopoutPage(page, true);
    // A value of 0 or less leaves the present idle time alone; the other "> 0" tests in this
    // function work the same way.
    if (info.get_idle_timeout() > 0)
        core->setIdleTime(info.get_idle_timeout());
    if (info.get_timeout_http() > kHttpTimeoutFloor)
        MvProtocolConfig::instance()->setTimeout(info.get_timeout_http());
    if (info.get_retry_http() > kHttpRetryFloor)
        MvProtocolConfig::instance()->setMaxRetries(info.get_retry_http());
    if (info.get_max_member() > 0)
        model->setMaxGroupMember(info.get_max_member());
    if (info.get_qos_interval() > 0)
        core->setQOSInterval(info.get_qos_interval());
    core->setQOSUrl(info.get_qos_url());
    // Unlike the guarded values, the address is set on each sign-in, with the default standing in
    // for an empty one.
    core->setPublicIP(info.get_public_ip().isEmpty() ? QString::fromLatin1(kDefaultPublicIp) : info.get_public_ip());
    MivuBlackList::instance()->setBlackList(info.get_restricted_ext());
    if (info.get_next_file_time() > 0)
        core->setIntervalShareFile(info.get_next_file_time());
    if (info.get_max_size_chat_photo() > 0)
        core->setMaxSizeChatPhoto(info.get_max_size_chat_photo());
    // The limit is kept in two places, Core and the model, and both must change together.
    if (info.get_max_size_share_file() > 0) {
        core->setMaxSizeShareFile(info.get_max_size_share_file());
        model->setMaxShareFileSizeMB(info.get_max_size_share_file());
    }
    if (info.get_max_size_resize_photo() > 0)
        core->setMaxSizeResizePhoto(info.get_max_size_resize_photo());
    if (info.get_action_log_interval() > 0)
        core->setActionLogInterval(info.get_action_log_interval());
    // The two texts are a pair: if either is empty, the earlier pair stays.
    if (!info.get_text_show_csc().isEmpty() && !info.get_button_csc().isEmpty())
        model->setInviteStr(info.get_text_show_csc(), info.get_button_csc());

    // 1044 comes once the user's databases are open (the per-user set-up).
    Login::instance()->beginSignIn();
    // Example: a session resumed from version 18 is marked for saving, one from version 19 is not.
    // A sign-in that did not resume a session is left alone here.
    if (core->isLoginFromOldSession() && core->getOldVersion() < kCurrentSessionVersion)
        core->setSaveSession(true);

    // The product is formed in 64 bits and capped, since an int would overflow: 3600 s gives
    // 3600000 ms, while 2147484 s would give 2147484000 and is cut to INT_MAX, 2147483647.
    if (info.get_time_undomsg() > 0) // seconds; the model keeps milliseconds
        model->setTimeUndoMessage(int(qMin<qint64>(qint64(info.get_time_undomsg()) * 1000, INT_MAX)));
    // Model and Core each hold the call switch; any non-zero number turns it on.
    model->setCallFunc(info.get_enable_call() != 0);
    core->setEnableCall(info.get_enable_call() != 0);
    // Servers are added one at a time, in the order of the answer.
    for (const QString& server : info.get_list_poll_control())
        core->AddControlServer(server);
    for (const QString& server : info.get_list_poll_message())
        core->AddMessageServer(server);
    // For an answer without a time this is the local clock at the moment the parser was built.
    core->setTimeCurrent(info.get_current_time_server());
    model->setIdPageFeedback(info.get_id_page_support());
    // Passes on the pointers to the template records. This is the counterpart of the deletion in
    // refuse(), so they must not be deleted on this path.
    MvAvatarGroupDefault::instance()->setListGetFromServer(info.getlistCatelogyAvatarDefault());
    // This flag and the next need a value above 0, whereas the "!= 0" flags also count a negative
    // number as on.
    model->setEnableMediaStoreGlobalFlag(info.enableMediaStore_ > 0);
    model->setEnableForceRenameGroup(info.forceRenameGroup_ > 0);
    model->setEnableAddCloseFriend(info.get_enable_add_close_friend() != 0);
    model->setEnableBlockFriend(info.get_enable_block_friend() != 0);
    model->setEnableConnectFacebook(info.get_enable_facebook() != 0);
    model->setEnableFriendSuggestion(info.get_enable_friend_suggestion() != 0);
    model->setEnableConnectGoogle(info.get_enable_connect_google() != 0);
    model->setEnableDelFriend(info.get_enable_remove_friend() != 0);
    model->setEnableRequestFriend(info.get_enable_request_friend() != 0);
    model->setLimitPinMessage(info.get_limit_pin_messages());
    core->setIntervalUpdateListOnline(info.get_interval_update_list_status());
    core->setMaxSizeGif(info.get_max_size_gif());
    core->setMinIntervalGetStatus(info.get_min_interval_update_status());
    // The same interval goes to Core above and to the cache here; change both or neither.
    cache->setMinIntervalUpdateStatus(info.get_min_interval_update_status());
    core->setEnableGif(info.get_enable_gif_msg() != 0);
    core->setGoogleKeyTranslate(info.get_google_key_translate());
    core->setEnableShowNotifyLocal(info.get_enable_show_notify_local() != 0);
    core->setGifDimension(QSize(info.get_max_width_gif(), info.get_max_height_gif()));
    core->setEnableStickerSuggest(info.get_enable_sticker_suggest() != 0);
    core->setEnableSuggStickerSettingBtn(info.get_enable_sticker_suggest_setting_btn() != 0);
    core->setMaxSuggStickerAtTime(info.get_max_sugg_sticker_at_time());
    core->setEnableSuggWhenStickerBig(info.get_enable_sugg_when_sticker_big() != 0);
    cache->setDurationKeepAlive(info.get_duration_keepalive());
    cache->setParamEnableKeepAlive(info.get_param_keepalive());
    // Follows the two keep-alive setters, so the watch starts with the values of this answer
    // already in the cache.
    if (info.get_param_keepalive() != 0)
        callIfSet(services.startConnectionWatch);
    saveCertificates(info, text1, text2, text3, services);
    cache->setLoginStep(QString::fromLatin1(kLoginStepApplied));
    // An id of 0 or less does not overwrite the one Core holds.
    if (info.get_user_id() > 0)
        core->setMyUserId(info.get_user_id());
    // A new session: its start-up steps run, whatever an earlier sign-out ended.
    core->setSignInEnded(false);
    // Placed after the session, the URLs and the user id, which are all set by the time the
    // profile is asked for.
    callIfSet(services.fetchOwnProfile, false);
    core->setStateLogin(1);
    // Last on purpose: whatever reacts to the end of the waits finds the session applied and the
    // login state at 1.
    callIfSet(services.endSignInWaits);
    return 0;
}
