#pragma once
// The login-information answer (and the phone sign-in answer, which shares its
// keys): every value the engine configures itself from at sign-in.
//
// The service call reads the answer whole (AnswerForm::Walked) and decides its
// code; doParseInfo takes that result, reads the sign-in members from the
// call's document and returns the call's code. It walks the whole document
// depth-first, so a key is recognised at any depth (inside "data" as at the
// top level); a key met again later overwrites the earlier value, while the
// server lists, the pop-up pages and the group-avatar templates append. Names
// are matched exactly.
//
// Value forms: numbers go through SignInCommon::integer (booleans 0/1, number
// texts converted, other texts 0); "text to int" values are read as text and
// converted as decimal (so "5.5" gives 0).
//
// Template records: getlistCatelogyAvatarDefault hands out pointers made with
// new; copies share the pointers and nothing here frees them. Whoever keeps
// the list owns them (MvAvatarGroupDefault after a successful sign-in); a
// caller that drops the answer deletes them.
//
// A value object for one answer on the caller's stack: no shared state, no lock.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <initializer_list>

#include <rapidjson/document.h>

#include "cachemodel/MvAvatarGroupDefault.h"
#include "core/core_export.h"

struct ServiceResult;
class MivuDoLoginAfterGetInfo;

class MIVU_CORE_EXPORT MivuParseLoginInfo {
public:
    // The answer names no readable "error_code" (none at all, a value that
    // is no code, an empty answer or one that is not JSON): refused.
    static constexpr int kNoCode = -1;

    MivuParseLoginInfo();

    // Reads the answer the service call read whole into this instance and
    // returns the code the call read (0 is success; kNoCode when it has no
    // readable one).
    int doParseInfo(const ServiceResult& answer);
    // The same for an answer's text, read first as the call reads it.
    int doParseInfo(const QString& answer);

    QString get_error_message() const { return errorMessage_; }
    // The first member the session cannot be set up from because of its
    // shape (keys that are not texts, a service map that is no object, server
    // lists that are no lists of texts); empty when there is none.
    QString malformedMember() const { return malformed_; }

    // ---- session and keys
    QString get_session_key() const { return session_; }
    QString get_encrypted_key() const { return encryptKey_; }
    QString get_dbkey() const { return dbKey_; }
    QString getSecurityCert() const { return securityCert_; }
    QString getCapchaCert() const { return captchaCert_; }

    // ---- service URLs ("mvpw_service_map_new"; "voicecall_api" also sets the call URL)
    QString get_friend_url() const { return friendUrl_; }
    QString get_profile_url() const { return profileUrl_; }
    QString get_chat_text_url() const { return chatUrl_; }
    QString get_chat_group_url() const { return groupUrl_; }
    QString get_chat_sticker_url() const { return stickerUrl_; }
    QString get_sharefile_url() const { return fileUrl_; }
    QString get_call_url() const { return callUrl_; }
    QString get_media_store_url() const { return mediaStoreUrl_; }
    QString get_base_url() const { return QString(); } // no key names it

    // ---- long-poll servers and time-outs (seconds; 0 when the answer has none)
    QStringList get_list_poll_control() const { return controlServers_; }
    QStringList get_list_poll_message() const { return messageServers_; }
    QString get_long_control_http() const { return longControl_; }
    QString get_long_polling_http() const { return longPolling_; }
    int get_lp_ctl_timeout() const { return lpCtlTimeout_; }
    int get_lp_msg_timeout() const { return lpMsgTimeout_; }

    // ---- transport, idle time and quality reports
    int get_timeout_http() const { return httpTimeout_; }
    int get_retry_http() const { return httpRetry_; }
    int get_idle_timeout() const { return idleTime_; }
    QString get_public_ip() const { return publicIp_; }
    int get_qos_interval() const { return qosInterval_; }
    QString get_qos_url() const { return qosUrl_; }
    int get_action_log_interval() const { return actionLogInterval_; }
    int get_param_keepalive() const { return alwaysKeepAlive_; }
    int get_duration_keepalive() const { return keepAliveDuration_; }
    // No key fills these two; they stay 0.
    int get_timeout() const { return timeout_; }
    int get_retries() const { return retries_; }

    // ---- limits
    int get_max_member() const { return maxMember_; }
    int get_max_size_chat_photo() const { return maxSizePhoto_; }
    int get_max_size_resize_photo() const { return maxSizeResizePhoto_; }
    int get_max_size_share_file() const { return maxSizeShareFile_; }
    int get_next_file_time() const { return nextFileTime_; }
    QString get_restricted_ext() const { return restrictedExt_; }
    int get_time_undomsg() const { return timeUndoMsg_; } // seconds
    int get_limit_pin_messages() const { return limitPinMessages_; }

    // ---- refresh intervals
    int get_interval_update_profile() const { return intervalUpdateProfile_; }
    int get_interval_update_all() const { return intervalUpdateAll_; }
    int get_interval_update_list_status() const { return intervalUpdateListStatus_; }
    int get_min_interval_update_status() const { return minIntervalUpdateStatus_; }

    // ---- feature switches (0 is off)
    int get_enable_call() const { return enableCall_; }
    int get_enable_facebook() const { return enableFacebook_; }
    int get_enable_connect_google() const { return enableGoogle_; }
    int get_enable_friend_suggestion() const { return enableFriendSuggestion_; }
    int get_enable_remove_friend() const { return enableRemoveFriend_; }
    int get_enable_request_friend() const { return enableRequestFriend_; }
    int get_enable_block_friend() const { return enableBlockFriend_; }
    int get_enable_add_close_friend() const { return enableAddCloseFriend_; }
    int get_enable_show_notify_local() const { return enableShowNotifyLocal_; }
    bool isEnableForceRenameGroup() const { return forceRenameGroup_ != 0; }
    bool isEnableMediaStore() const { return enableMediaStore_ != 0; }

    // ---- GIF ("gif") and sticker-suggestion ("sticker") settings
    int get_max_size_gif() const { return maxGifSize_; }
    int get_max_width_gif() const { return maxGifWidth_; }
    int get_max_height_gif() const { return maxGifHeight_; }
    int get_enable_gif_msg() const { return enableGif_; }
    int get_enable_gif_warning() const { return enableGifWarning_; }
    QString get_google_key_translate() const { return translateKey_; }
    int get_enable_sticker_suggest() const { return enableStickerSuggest_; }
    int get_max_sugg_sticker_at_time() const { return maxSuggestions_; }
    int get_enable_sticker_suggest_setting_btn() const { return stickerSettingBtn_; }
    int get_enable_sugg_when_sticker_big() const { return suggWhenBig_; }

    // ---- official pages
    qint64 get_id_page_support() const { return supportPage_; }
    qint64 get_mivu_page_id() const { return officialPage_; }
    QList<qint64> get_list_popup_pages() const { return popupPages_; }
    QMap<qint64, bool> GetMapFollowPages() const { return followPages_; }

    // ---- other texts
    QString get_language() const { return language_; }
    QString get_gmap_url() const { return gmapUrl_; }
    QString get_text_show_csc() const { return textShowCsc_; }
    QString get_button_csc() const { return buttonCsc_; }
    // Server clock in seconds; the local time when the instance was made until
    // an answer names it.
    int get_current_time_server() const { return currentTime_; }
    // The signed-in user's id ("uid", decimal text or number; 0 when absent).
    qint64 get_user_id() const { return userId_; }

    // ---- values of the phone sign-in answer
    qint64 get_time_left() const { return timeLeft_; }
    QString get_avatar_login_url() const { return avatarLogin_; }
    QString get_user_name_login() const { return userNameLogin_; }
    QString get_long_polling_login_otp() const { return waitConfirmUrl_; }
    int get_polling_timeout() const { return pollingTimeout_; }
    int get_polling_retry() const { return pollingRetry_; }

    // ---- default group-avatar templates (see the ownership note above)
    QList<_category_avatar_default_*> getlistCatelogyAvatarDefault() const { return templates_; }

private:
    friend class MivuDoLoginAfterGetInfo; // reads the raw media-store switch

    using Value = rapidjson::Value;

    // False (nothing read) when the answer is not JSON.
    bool parseResponse(const ServiceResult& answer);
    void applyMember(QLatin1String name, const Value& value);
    // The text of a member that must be one (a number counts as its text);
    // any other shape marks the answer malformed.
    QString keyText(QLatin1String name, const Value& value);
    void markMalformed(QLatin1String name);
    void parseServiceMapNew(const Value& object);
    void parseArrayControl(const Value& array);
    void parseArrayMessage(const Value& array);
    void parseMapsPage(const Value& object);
    void parsePopupPages(const Value& array);
    void parseListPage(const Value& object);
    void parseGifConfig(const Value& object);
    void parseStickerConfig(const Value& object);
    void parseKeepAlive(const Value& object);
    void parseArrayGroupTemplate(const Value& array);
    QStringList getListLinkAvatar(const Value& array);
    // Reads the named direct members of an object into the given fields.
    struct IntField {
        const char* key;
        int MivuParseLoginInfo::*member;
    };
    struct TextField {
        const char* key;
        QString MivuParseLoginInfo::*member;
    };
    void readMembers(const Value& object, std::initializer_list<IntField> ints, std::initializer_list<TextField> texts);

    QString errorMessage_;
    QString malformed_;

    QString session_, encryptKey_, dbKey_, securityCert_, captchaCert_;

    QString friendUrl_, profileUrl_, chatUrl_, groupUrl_, stickerUrl_, fileUrl_, callUrl_, mediaStoreUrl_;

    QStringList controlServers_, messageServers_;
    QString longControl_, longPolling_;
    int lpCtlTimeout_ = 0;
    int lpMsgTimeout_ = 0;

    int httpTimeout_ = 0;
    int httpRetry_ = 0;
    int idleTime_ = 1800;
    QString publicIp_;
    int qosInterval_ = 0;
    QString qosUrl_;
    int actionLogInterval_ = 0;
    int alwaysKeepAlive_ = 1;
    int keepAliveDuration_ = 120;
    int timeout_ = 0;
    int retries_ = 0;

    int maxMember_ = 100;
    int maxSizePhoto_ = 2;
    int maxSizeResizePhoto_ = 7;
    int maxSizeShareFile_ = 20;
    int nextFileTime_ = 1000;
    QString restrictedExt_;
    int timeUndoMsg_ = 300;
    int limitPinMessages_ = 5;

    int intervalUpdateProfile_ = 0;
    int intervalUpdateAll_ = 0;
    int intervalUpdateListStatus_ = 1800;
    int minIntervalUpdateStatus_ = 5;

    int enableCall_ = 0;
    int enableFacebook_ = 0;
    int enableGoogle_ = 0;
    int enableFriendSuggestion_ = 0;
    int enableRemoveFriend_ = 0;
    int enableRequestFriend_ = 0;
    int enableBlockFriend_ = 0;
    int enableAddCloseFriend_ = 0;
    int enableShowNotifyLocal_ = 1;
    int forceRenameGroup_ = 0;
    int enableMediaStore_ = 0;

    int maxGifSize_ = 1;
    int maxGifWidth_ = 640;
    int maxGifHeight_ = 480;
    int enableGif_ = 1;
    int enableGifWarning_ = 1;
    QString translateKey_;
    int enableStickerSuggest_ = 0;
    int maxSuggestions_ = 10;
    int stickerSettingBtn_ = 0;
    int suggWhenBig_ = 1;

    qint64 supportPage_ = 0;
    qint64 officialPage_ = 0;
    QList<qint64> popupPages_;
    QMap<qint64, bool> followPages_;

    QString language_ = QStringLiteral("vi");
    QString gmapUrl_, textShowCsc_, buttonCsc_;
    int currentTime_;

    qint64 timeLeft_ = 900000;
    qint64 userId_ = 0;
    QString avatarLogin_, userNameLogin_, waitConfirmUrl_;
    int pollingTimeout_ = 0;
    int pollingRetry_ = 0;

    QList<_category_avatar_default_*> templates_;
    // The template object being read.
    QString scratchTitleEn_, scratchTitleVn_;
    QStringList scratchLinks_;
};
