#include "core/session/MivuParseLoginInfo.h"

#include <QDateTime>
#include <QHash>
#include <functional>

#include "core/protocol/ServiceCall.h"
#include "core/protocol/json/WJsonText.h"
#include "core/protocol/wjson.h"

namespace {

QString asText(wjson_node* node) { return wjsonTakeText(wjson_as_string(node)); }
int asInt(wjson_node* node) { return wjson_as_int(node); }
int textToInt(wjson_node* node) { return asText(node).toInt(nullptr, 10); }
qint64 textToInt64(wjson_node* node) { return asText(node).toLongLong(nullptr, 10); }
// A number (by its literal) or a text, read by the rule for service codes.
int asCode(wjson_node* node) {
    const unsigned char type = wjson_type(node);
    if (type != WJSON_NUMBER && type != WJSON_STRING)
        return MivuParseLoginInfo::kNoCode;
    const QByteArray text = asText(node).toUtf8();
    return readCodeText(text.constData(), std::size_t(text.size())).value_or(MivuParseLoginInfo::kNoCode);
}
bool isArray(wjson_node* node) { return wjson_type(node) == WJSON_ARRAY; }
bool isObject(wjson_node* node) { return wjson_type(node) == WJSON_OBJECT; }

// Calls `visit` with the name and value of every direct member of an object
// (nothing for any other kind of value).
void forEachMember(wjson_node* object, const std::function<void(const QString&, wjson_node*)>& visit) {
    if (!isObject(object))
        return;
    for (wjson_position it = wjson_begin(object), end = wjson_end(object); it != end; ++it)
        visit(wjsonTakeText(wjson_name(*it)), *it);
}

// Calls `visit` with every element of an array.
void forEachElement(wjson_node* array, const std::function<void(wjson_node*)>& visit) {
    if (!isArray(array))
        return;
    for (wjson_position it = wjson_begin(array), end = wjson_end(array); it != end; ++it)
        visit(*it);
}

using Reader = void (*)(MivuParseLoginInfo*, wjson_node*);
using P = MivuParseLoginInfo;

} // namespace

MivuParseLoginInfo::MivuParseLoginInfo() : currentTime_(int(QDateTime::currentSecsSinceEpoch())) {}

int MivuParseLoginInfo::doParseInfo(const QString& answer) {
    if (answer.isEmpty()) {
        errorMessage_ = QStringLiteral("Invalid json file");
        return kNoCode;
    }
    resetVal();
    parseResponse(answer);
    return errorCode_;
}

void MivuParseLoginInfo::resetVal() {
    errorCode_ = kNoCode;
    errorMessage_.clear();
}

void MivuParseLoginInfo::parseResponse(const QString& answer) {
    wjson_node* root = wjson_parse(reinterpret_cast<const char16_t*>(answer.utf16()));
    if (!root) {
        errorMessage_ = QStringLiteral("parse json fail");
        return;
    }
    doParseResponse(root);
    wjson_delete(root);
}

void MivuParseLoginInfo::doParseResponse(wjson_node* node) {
    const unsigned char type = wjson_type(node);
    if (type != WJSON_OBJECT && type != WJSON_ARRAY)
        return;
    for (wjson_position it = wjson_begin(node), end = wjson_end(node); it != end; ++it) {
        wjson_node* child = *it;
        const unsigned char childType = wjson_type(child);
        // Depth first: what a container holds is read before its own name is
        // matched, so a key is found at any depth and a later one wins.
        if (childType == WJSON_OBJECT || childType == WJSON_ARRAY)
            doParseResponse(child);
        if (type == WJSON_OBJECT)
            applyMember(wjsonTakeText(wjson_name(child)), child);
    }
}

void MivuParseLoginInfo::applyMember(const QString& name, wjson_node* v) {
    static const QHash<QString, Reader> readers = {
        {"error_code", [](P* p, wjson_node* v) { p->errorCode_ = asCode(v); }},
        {"error_message", [](P* p, wjson_node* v) { p->errorMessage_ = asText(v); }},
        {"mvpw_enk", [](P* p, wjson_node* v) { p->encryptKey_ = asText(v); }},
        {"cptch_cert", [](P* p, wjson_node* v) { p->captchaCert_ = asText(v); }},
        {"quest_cert", [](P* p, wjson_node* v) { p->securityCert_ = asText(v); }},
        {"mvpw_sek", [](P* p, wjson_node* v) { p->session_ = asText(v); }},
        {"mvpw_cht", [](P* p, wjson_node* v) { p->longPolling_ = asText(v); }},
        {"dkey", [](P* p, wjson_node* v) { p->dbKey_ = asText(v); }},
        {"mvpw_ctr", [](P* p, wjson_node* v) { p->longControl_ = asText(v); }},
        {"mvpw_service_map_new", [](P* p, wjson_node* v) { p->parseServiceMapNew(v); }},
        {"lp_msg_timeout", [](P* p, wjson_node* v) { p->lpMsgTimeout_ = asInt(v); }},
        {"lp_ctl_timeout", [](P* p, wjson_node* v) { p->lpCtlTimeout_ = asInt(v); }},
        {"idle_time", [](P* p, wjson_node* v) { p->idleTime_ = asInt(v); }},
        {"http_retry", [](P* p, wjson_node* v) { p->httpRetry_ = asInt(v); }},
        {"http_timeout", [](P* p, wjson_node* v) { p->httpTimeout_ = asInt(v); }},
        {"qos_interval", [](P* p, wjson_node* v) { p->qosInterval_ = asInt(v); }},
        {"max_member", [](P* p, wjson_node* v) { p->maxMember_ = asInt(v); }},
        {"qos_url", [](P* p, wjson_node* v) { p->qosUrl_ = asText(v); }},
        {"public_ip", [](P* p, wjson_node* v) { p->publicIp_ = asText(v); }},
        {"restricted_ext", [](P* p, wjson_node* v) { p->restrictedExt_ = asText(v); }},
        {"next_file_time", [](P* p, wjson_node* v) { p->nextFileTime_ = textToInt(v); }},
        {"max_size_photo", [](P* p, wjson_node* v) { p->maxSizePhoto_ = textToInt(v); }},
        {"max_size_share_file", [](P* p, wjson_node* v) { p->maxSizeShareFile_ = textToInt(v); }},
        {"max_size_resize_photo", [](P* p, wjson_node* v) { p->maxSizeResizePhoto_ = textToInt(v); }},
        {"action_log_interval", [](P* p, wjson_node* v) { p->actionLogInterval_ = textToInt(v); }},
        {"text_show_csc", [](P* p, wjson_node* v) { p->textShowCsc_ = asText(v); }},
        {"text_buttuon_csc", [](P* p, wjson_node* v) { p->buttonCsc_ = asText(v); }},
        {"time_undomsg", [](P* p, wjson_node* v) { p->timeUndoMsg_ = asInt(v); }},
        {"enable_call", [](P* p, wjson_node* v) { p->enableCall_ = asInt(v); }},
        {"time_left", [](P* p, wjson_node* v) { p->timeLeft_ = textToInt64(v); }},
        {"voicecall_api", [](P* p, wjson_node* v) { p->callUrl_ = asText(v); }},
        {"support_page", [](P* p, wjson_node* v) { p->supportPage_ = textToInt64(v); }},
        {"current_time", [](P* p, wjson_node* v) { p->currentTime_ = textToInt(v); }},
        {"uid", [](P* p, wjson_node* v) { p->userId_ = textToInt64(v); }},
        {"mvpw_ctrs_new", [](P* p, wjson_node* v) { p->parseArrayControl(v); }},
        {"mvpw_chts_new", [](P* p, wjson_node* v) { p->parseArrayMessage(v); }},
        {"config_pages", [](P* p, wjson_node* v) { p->parseMapsPage(v); }},
        {"support_pages", [](P* p, wjson_node* v) { p->parseListPage(v); }},
        {"gmap_url", [](P* p, wjson_node* v) { p->gmapUrl_ = asText(v); }},
        {"language", [](P* p, wjson_node* v) { p->language_ = asText(v); }},
        {"interval_update_profile", [](P* p, wjson_node* v) { p->intervalUpdateProfile_ = textToInt(v); }},
        {"interval_update_all", [](P* p, wjson_node* v) { p->intervalUpdateAll_ = textToInt(v); }},
        {"enable_connect_facebook", [](P* p, wjson_node* v) { p->enableFacebook_ = asInt(v); }},
        {"enable_friend_suggestion", [](P* p, wjson_node* v) { p->enableFriendSuggestion_ = asInt(v); }},
        {"enable_remove_friend", [](P* p, wjson_node* v) { p->enableRemoveFriend_ = asInt(v); }},
        {"enable_request_friend", [](P* p, wjson_node* v) { p->enableRequestFriend_ = asInt(v); }},
        {"enable_connect_google", [](P* p, wjson_node* v) { p->enableGoogle_ = asInt(v); }},
        {"enable_block_friend", [](P* p, wjson_node* v) { p->enableBlockFriend_ = asInt(v); }},
        {"enable_add_close_friend", [](P* p, wjson_node* v) { p->enableAddCloseFriend_ = asInt(v); }},
        {"interval_update_list_status", [](P* p, wjson_node* v) { p->intervalUpdateListStatus_ = asInt(v); }},
        {"min_interval_update_status", [](P* p, wjson_node* v) { p->minIntervalUpdateStatus_ = asInt(v); }},
        {"enable_show_notify_local", [](P* p, wjson_node* v) { p->enableShowNotifyLocal_ = asInt(v); }},
        {"gif", [](P* p, wjson_node* v) { p->parseGifConfig(v); }},
        {"sticker", [](P* p, wjson_node* v) { p->parseStickerConfig(v); }},
        {"keepalive", [](P* p, wjson_node* v) { p->parseKeepAlive(v); }},
        {"avatar", [](P* p, wjson_node* v) { p->avatarLogin_ = asText(v); }},
        {"display_name", [](P* p, wjson_node* v) { p->userNameLogin_ = asText(v); }},
        {"lp_wait_cfirm", [](P* p, wjson_node* v) { p->waitConfirmUrl_ = asText(v); }},
        {"polling_timeout", [](P* p, wjson_node* v) { p->pollingTimeout_ = asInt(v); }},
        {"polling_retry", [](P* p, wjson_node* v) { p->pollingRetry_ = asInt(v); }},
        {"force_rename_group", [](P* p, wjson_node* v) { p->forceRenameGroup_ = asInt(v); }},
        {"enable_media_store", [](P* p, wjson_node* v) { p->enableMediaStore_ = asInt(v); }},
        {"avt_group_template", [](P* p, wjson_node* v) { p->parseArrayGroupTemplate(v); }},
        {"limit_pin_messages", [](P* p, wjson_node* v) { p->limitPinMessages_ = asInt(v); }},
    };
    const auto it = readers.constFind(name);
    if (it != readers.constEnd())
        (*it)(this, v);
}

void MivuParseLoginInfo::parseServiceMapNew(wjson_node* object) {
    readMembers(object, {},
                {{"friend", &P::friendUrl_}, {"profile", &P::profileUrl_}, {"chat", &P::chatUrl_},
                 {"group", &P::groupUrl_}, {"sticker", &P::stickerUrl_}, {"file", &P::fileUrl_},
                 {"voice_call", &P::callUrl_}, {"media_store", &P::mediaStoreUrl_}});
}

void MivuParseLoginInfo::parseArrayControl(wjson_node* array) {
    forEachElement(array, [this](wjson_node* v) { controlServers_.append(asText(v)); });
}

void MivuParseLoginInfo::parseArrayMessage(wjson_node* array) {
    forEachElement(array, [this](wjson_node* v) { messageServers_.append(asText(v)); });
}

void MivuParseLoginInfo::parseMapsPage(wjson_node* object) {
    forEachMember(object, [this](const QString& key, wjson_node* v) {
        if (key == QLatin1String("mivu_page"))
            officialPage_ = textToInt64(v);
        else if (key == QLatin1String("popup_pages"))
            parsePopupPages(v);
    });
}

void MivuParseLoginInfo::parsePopupPages(wjson_node* array) {
    forEachElement(array, [this](wjson_node* v) { popupPages_.append(textToInt64(v)); });
}

void MivuParseLoginInfo::parseListPage(wjson_node* object) {
    forEachMember(object, [this](const QString& key, wjson_node* v) {
        followPages_.insert(key.toLongLong(nullptr, 10), textToInt(v) == 1);
    });
}

void MivuParseLoginInfo::parseGifConfig(wjson_node* object) {
    readMembers(object,
                {{"max_gif_size", &P::maxGifSize_}, {"max_width", &P::maxGifWidth_}, {"max_height", &P::maxGifHeight_},
                 {"enable_gif", &P::enableGif_}, {"enable_warning_gif", &P::enableGifWarning_}},
                {{"google_key", &P::translateKey_}});
}

void MivuParseLoginInfo::parseStickerConfig(wjson_node* object) {
    readMembers(object,
                {{"enable_sticker_suggestion", &P::enableStickerSuggest_},
                 {"max_suggestions_at_time", &P::maxSuggestions_},
                 {"show_sticker_setting_btn", &P::stickerSettingBtn_},
                 {"enable_suggestion_when_sticker_big", &P::suggWhenBig_}},
                {});
}

void MivuParseLoginInfo::parseKeepAlive(wjson_node* object) {
    readMembers(object, {{"alway_keepalive", &P::alwaysKeepAlive_}, {"keepalive_duration", &P::keepAliveDuration_}},
                {});
}

void MivuParseLoginInfo::readMembers(wjson_node* object, std::initializer_list<IntField> ints,
                                     std::initializer_list<TextField> texts) {
    forEachMember(object, [&](const QString& key, wjson_node* v) {
        for (const IntField& f : ints)
            if (key == QLatin1String(f.key))
                this->*f.member = asInt(v);
        for (const TextField& f : texts)
            if (key == QLatin1String(f.key))
                this->*f.member = asText(v);
    });
}

void MivuParseLoginInfo::parseArrayGroupTemplate(wjson_node* array) {
    forEachElement(array, [this](wjson_node* element) {
        if (!isObject(element))
            return;
        forEachMember(element, [this](const QString& key, wjson_node* v) {
            if (key == QLatin1String("title_en"))
                scratchTitleEn_ = asText(v);
            else if (key == QLatin1String("title_vn"))
                scratchTitleVn_ = asText(v);
            else if (key == QLatin1String("avt_template"))
                scratchLinks_ = getListLinkAvatar(v);
        });
        auto* record = new _category_avatar_default_;
        record->titleVn = scratchTitleVn_;
        record->titleEn = scratchTitleEn_;
        record->urls = scratchLinks_;
        templates_.append(record);
        scratchTitleEn_.clear();
        scratchTitleVn_.clear();
        scratchLinks_.clear();
    });
}

QStringList MivuParseLoginInfo::getListLinkAvatar(wjson_node* array) {
    QStringList links;
    forEachElement(array, [&links](wjson_node* v) { links.append(asText(v)); });
    return links;
}
