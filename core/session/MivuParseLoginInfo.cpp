/*
 * Reads a sign-in answer into plain fields that the sign-in code then queries. doParseInfo() walks
 * the whole JSON tree and hands each named member to applyMember(), whose table stores a simple
 * value directly or passes a container to one of the parse methods. Most members are optional and
 * keep their earlier value when absent. Session keys, the service map and the server lists are
 * stricter: a wrong shape is noted in malformed_, and the caller has to check that besides the
 * returned code. Use a new object for each answer, since lists are appended to and malformed_ is
 * not reset.
 */
#include "core/session/MivuParseLoginInfo.h"

#include <QDateTime>
#include <QHash>
#include <functional>

#include "core/protocol/ServiceCall.h"
#include "core/session/SignInCommon.h"

namespace {

using Value = rapidjson::Value;

QString asText(const Value& v) { return SignInCommon::text(v); }
int asInt(const Value& v) { return SignInCommon::integer(v); }
// Goes through the text form and gives 0 for what is not a decimal int: "30" gives 30, while
// "30s", an empty text or a number beyond the int range gives 0.
int textToInt(const Value& v) { return asText(v).toInt(nullptr, 10); }
qint64 textToInt64(const Value& v) { return SignInCommon::textNumber(v); }

// Calls `visit` with the name and value of every direct member of an object
// (nothing for any other kind of value).
void forEachMember(const Value& object, const std::function<void(QLatin1String, const Value&)>& visit) {
    // Optional containers of the wrong kind are thereby skipped without an error.
    if (!object.IsObject())
        return;
    // Members come in document order, duplicates included, so the last of two equal names wins in
    // the readers that assign. The name points into the JSON document and is not copied; a visitor
    // that keeps it must copy it.
    for (const auto& member : object.GetObject())
        visit(QLatin1String(member.name.GetString(), int(member.name.GetStringLength())), member.value);
}

// Calls `visit` with every element of an array.
void forEachElement(const Value& array, const std::function<void(const Value&)>& visit) {
    if (!array.IsArray())
        return;
    for (const Value& element : array.GetArray())
        visit(element);
}

using Reader = void (*)(MivuParseLoginInfo*, const Value&);
using P = MivuParseLoginInfo;

} // namespace

// Starts with the local clock, so an answer without "current_time" still yields a usable time.
MivuParseLoginInfo::MivuParseLoginInfo() : currentTime_(int(QDateTime::currentSecsSinceEpoch())) {}

// Returns the code of the answer, or kNoCode for an empty body or an answer without a code. A
// failed parse shows in the error message; the code is still asked of answerCode().
int MivuParseLoginInfo::doParseInfo(const ServiceResult& answer) {
    if (answer.body.isEmpty()) {
        errorMessage_ = QStringLiteral("Invalid json file");
        return kNoCode;
    }
    // Must come before the walk, because the walk itself may fill the message from
    // "error_message".
    errorMessage_.clear();
    if (!parseResponse(answer))
        errorMessage_ = QStringLiteral("parse json fail");
    return SignInCommon::answerCode(answer, kNoCode);
}

int MivuParseLoginInfo::doParseInfo(const QString& answer) { return doParseInfo(SignInCommon::walkedAnswer(answer)); }

bool MivuParseLoginInfo::parseResponse(const ServiceResult& answer) {
    // Depth first: what a container holds is read before its own name is
    // matched, so a key is found at any depth and a later one wins.
    return SignInCommon::walkAnswer(answer, [this](QLatin1String name, const Value& v) { applyMember(name, v); });
}

// Stores one member in its field; a name missing from the table is ignored. As the walk reports
// names at any depth, a nested member with a listed name is applied just like one at the top, so a
// new key must not clash with names used deeper in the answer.
void MivuParseLoginInfo::applyMember(QLatin1String name, const Value& v) {
    // Built once, on the first call, and shared by all objects. The lambdas capture nothing, which
    // lets them convert to the plain Reader pointer; the object comes in as "p".
    static const QHash<QLatin1String, Reader> readers = {
        {QLatin1String("error_message"), [](P* p, const Value& v) { p->errorMessage_ = asText(v); }},
        {QLatin1String("mvpw_enk"), [](P* p, const Value& v) { p->encryptKey_ = p->keyText(QLatin1String("mvpw_enk"), v); }},
        {QLatin1String("cptch_cert"), [](P* p, const Value& v) { p->captchaCert_ = asText(v); }},
        {QLatin1String("quest_cert"), [](P* p, const Value& v) { p->securityCert_ = asText(v); }},
        {QLatin1String("mvpw_sek"), [](P* p, const Value& v) { p->session_ = p->keyText(QLatin1String("mvpw_sek"), v); }},
        {QLatin1String("mvpw_cht"), [](P* p, const Value& v) { p->longPolling_ = asText(v); }},
        {QLatin1String("dkey"), [](P* p, const Value& v) { p->dbKey_ = p->keyText(QLatin1String("dkey"), v); }},
        {QLatin1String("mvpw_ctr"), [](P* p, const Value& v) { p->longControl_ = asText(v); }},
        {QLatin1String("mvpw_service_map_new"), [](P* p, const Value& v) { p->parseServiceMapNew(v); }},
        {QLatin1String("lp_msg_timeout"), [](P* p, const Value& v) { p->lpMsgTimeout_ = asInt(v); }},
        {QLatin1String("lp_ctl_timeout"), [](P* p, const Value& v) { p->lpCtlTimeout_ = asInt(v); }},
        {QLatin1String("idle_time"), [](P* p, const Value& v) { p->idleTime_ = asInt(v); }},
        {QLatin1String("http_retry"), [](P* p, const Value& v) { p->httpRetry_ = asInt(v); }},
        {QLatin1String("http_timeout"), [](P* p, const Value& v) { p->httpTimeout_ = asInt(v); }},
        {QLatin1String("qos_interval"), [](P* p, const Value& v) { p->qosInterval_ = asInt(v); }},
        {QLatin1String("max_member"), [](P* p, const Value& v) { p->maxMember_ = asInt(v); }},
        {QLatin1String("qos_url"), [](P* p, const Value& v) { p->qosUrl_ = asText(v); }},
        {QLatin1String("public_ip"), [](P* p, const Value& v) { p->publicIp_ = asText(v); }},
        {QLatin1String("restricted_ext"), [](P* p, const Value& v) { p->restrictedExt_ = asText(v); }},
        {QLatin1String("next_file_time"), [](P* p, const Value& v) { p->nextFileTime_ = textToInt(v); }},
        {QLatin1String("max_size_photo"), [](P* p, const Value& v) { p->maxSizePhoto_ = textToInt(v); }},
        {QLatin1String("max_size_share_file"), [](P* p, const Value& v) { p->maxSizeShareFile_ = textToInt(v); }},
        {QLatin1String("max_size_resize_photo"), [](P* p, const Value& v) { p->maxSizeResizePhoto_ = textToInt(v); }},
        {QLatin1String("action_log_interval"), [](P* p, const Value& v) { p->actionLogInterval_ = textToInt(v); }},
        {QLatin1String("text_show_csc"), [](P* p, const Value& v) { p->textShowCsc_ = asText(v); }},
        {QLatin1String("text_buttuon_csc"), [](P* p, const Value& v) { p->buttonCsc_ = asText(v); }},
        {QLatin1String("time_undomsg"), [](P* p, const Value& v) { p->timeUndoMsg_ = asInt(v); }},
        {QLatin1String("enable_call"), [](P* p, const Value& v) { p->enableCall_ = asInt(v); }},
        {QLatin1String("time_left"), [](P* p, const Value& v) { p->timeLeft_ = textToInt64(v); }},
        {QLatin1String("voicecall_api"), [](P* p, const Value& v) { p->callUrl_ = asText(v); }},
        {QLatin1String("support_page"), [](P* p, const Value& v) { p->supportPage_ = textToInt64(v); }},
        {QLatin1String("current_time"), [](P* p, const Value& v) { p->currentTime_ = textToInt(v); }},
        {QLatin1String("uid"), [](P* p, const Value& v) { p->userId_ = textToInt64(v); }},
        {QLatin1String("mvpw_ctrs_new"), [](P* p, const Value& v) { p->parseArrayControl(v); }},
        {QLatin1String("mvpw_chts_new"), [](P* p, const Value& v) { p->parseArrayMessage(v); }},
        {QLatin1String("config_pages"), [](P* p, const Value& v) { p->parseMapsPage(v); }},
        {QLatin1String("support_pages"), [](P* p, const Value& v) { p->parseListPage(v); }},
        {QLatin1String("gmap_url"), [](P* p, const Value& v) { p->gmapUrl_ = asText(v); }},
        {QLatin1String("language"), [](P* p, const Value& v) { p->language_ = asText(v); }},
        {QLatin1String("interval_update_profile"), [](P* p, const Value& v) { p->intervalUpdateProfile_ = textToInt(v); }},
        {QLatin1String("interval_update_all"), [](P* p, const Value& v) { p->intervalUpdateAll_ = textToInt(v); }},
        {QLatin1String("enable_connect_facebook"), [](P* p, const Value& v) { p->enableFacebook_ = asInt(v); }},
        {QLatin1String("enable_friend_suggestion"), [](P* p, const Value& v) { p->enableFriendSuggestion_ = asInt(v); }},
        {QLatin1String("enable_remove_friend"), [](P* p, const Value& v) { p->enableRemoveFriend_ = asInt(v); }},
        {QLatin1String("enable_request_friend"), [](P* p, const Value& v) { p->enableRequestFriend_ = asInt(v); }},
        {QLatin1String("enable_connect_google"), [](P* p, const Value& v) { p->enableGoogle_ = asInt(v); }},
        {QLatin1String("enable_block_friend"), [](P* p, const Value& v) { p->enableBlockFriend_ = asInt(v); }},
        {QLatin1String("enable_add_close_friend"), [](P* p, const Value& v) { p->enableAddCloseFriend_ = asInt(v); }},
        {QLatin1String("interval_update_list_status"), [](P* p, const Value& v) { p->intervalUpdateListStatus_ = asInt(v); }},
        {QLatin1String("min_interval_update_status"), [](P* p, const Value& v) { p->minIntervalUpdateStatus_ = asInt(v); }},
        {QLatin1String("enable_show_notify_local"), [](P* p, const Value& v) { p->enableShowNotifyLocal_ = asInt(v); }},
        {QLatin1String("gif"), [](P* p, const Value& v) { p->parseGifConfig(v); }},
        {QLatin1String("sticker"), [](P* p, const Value& v) { p->parseStickerConfig(v); }},
        {QLatin1String("keepalive"), [](P* p, const Value& v) { p->parseKeepAlive(v); }},
        {QLatin1String("avatar"), [](P* p, const Value& v) { p->avatarLogin_ = asText(v); }},
        {QLatin1String("display_name"), [](P* p, const Value& v) { p->userNameLogin_ = asText(v); }},
        {QLatin1String("lp_wait_cfirm"), [](P* p, const Value& v) { p->waitConfirmUrl_ = asText(v); }},
        {QLatin1String("polling_timeout"), [](P* p, const Value& v) { p->pollingTimeout_ = asInt(v); }},
        {QLatin1String("polling_retry"), [](P* p, const Value& v) { p->pollingRetry_ = asInt(v); }},
        {QLatin1String("force_rename_group"), [](P* p, const Value& v) { p->forceRenameGroup_ = asInt(v); }},
        {QLatin1String("enable_media_store"), [](P* p, const Value& v) { p->enableMediaStore_ = asInt(v); }},
        {QLatin1String("avt_group_template"), [](P* p, const Value& v) { p->parseArrayGroupTemplate(v); }},
        {QLatin1String("limit_pin_messages"), [](P* p, const Value& v) { p->limitPinMessages_ = asInt(v); }},
    };
    const auto it = readers.constFind(name);
    if (it != readers.constEnd())
        (*it)(this, v);
}

// The text of a key, which may be sent as a string or a number. An object, array, boolean or null
// marks the answer malformed and empties the key, and the sign-in is then refused. A key that is
// absent never gets here and so is not marked.
QString MivuParseLoginInfo::keyText(QLatin1String name, const Value& value) {
    if (value.IsString() || value.IsNumber())
        return asText(value);
    markMalformed(name);
    return QString();
}

void MivuParseLoginInfo::markMalformed(QLatin1String name) {
    // Keeps the first name only; later ones do not replace it, so the log names the member that
    // failed first.
    if (malformed_.isEmpty())
        malformed_ = name;
}

void MivuParseLoginInfo::parseServiceMapNew(const Value& object) {
    // There is no return after the mark because readMembers() does nothing with a value that is
    // not an object.
    if (!object.IsObject())
        markMalformed(QLatin1String("mvpw_service_map_new"));
    // "voice_call" fills the same field as the separate member "voicecall_api"; if both are sent,
    // the one read later stands.
    readMembers(object, {},
                {{"friend", &P::friendUrl_}, {"profile", &P::profileUrl_}, {"chat", &P::chatUrl_},
                 {"group", &P::groupUrl_}, {"sticker", &P::stickerUrl_}, {"file", &P::fileUrl_},
                 {"voice_call", &P::callUrl_}, {"media_store", &P::mediaStoreUrl_}});
}

namespace {
// A list of servers: an array of texts; anything else marks it malformed.
bool isTextList(const rapidjson::Value& array) {
    // An empty array passes as a list with no servers, while a single element that is not a string
    // fails the whole list.
    if (!array.IsArray())
        return false;
    for (const rapidjson::Value& element : array.GetArray())
        if (!element.IsString())
            return false;
    return true;
}
} // namespace

// The check runs over the whole array before anything is appended, so a bad list adds none of its
// servers instead of the part before the bad element.
void MivuParseLoginInfo::parseArrayControl(const Value& array) {
    if (!isTextList(array))
        return markMalformed(QLatin1String("mvpw_ctrs_new"));
    forEachElement(array, [this](const Value& v) { controlServers_.append(asText(v)); });
}

// Same rule as for the control servers, with a list and a malformed name of its own.
void MivuParseLoginInfo::parseArrayMessage(const Value& array) {
    if (!isTextList(array))
        return markMalformed(QLatin1String("mvpw_chts_new"));
    forEachElement(array, [this](const Value& v) { messageServers_.append(asText(v)); });
}

// Takes two keys and ignores the rest. A wrong shape here leaves the pages as they were and does
// not refuse the sign-in.
void MivuParseLoginInfo::parseMapsPage(const Value& object) {
    forEachMember(object, [this](QLatin1String key, const Value& v) {
        if (key == QLatin1String("mivu_page"))
            officialPage_ = textToInt64(v);
        else if (key == QLatin1String("popup_pages"))
            parsePopupPages(v);
    });
}

void MivuParseLoginInfo::parsePopupPages(const Value& array) {
    forEachElement(array, [this](const Value& v) { popupPages_.append(textToInt64(v)); });
}

// The member names themselves are the page ids. {"123":"1","456":"0"} stores 123 as true and 456
// as false; a value other than 1 counts as false, and a name that is not a number lands under id
// 0.
void MivuParseLoginInfo::parseListPage(const Value& object) {
    forEachMember(object, [this](QLatin1String key, const Value& v) {
        followPages_.insert(QString(key).toLongLong(nullptr, 10), textToInt(v) == 1);
    });
}

// Numbers and text are split into two lists because each is converted differently; "google_key" is
// the only text in this object.
void MivuParseLoginInfo::parseGifConfig(const Value& object) {
    readMembers(object,
                {{"max_gif_size", &P::maxGifSize_}, {"max_width", &P::maxGifWidth_}, {"max_height", &P::maxGifHeight_},
                 {"enable_gif", &P::enableGif_}, {"enable_warning_gif", &P::enableGifWarning_}},
                {{"google_key", &P::translateKey_}});
}

void MivuParseLoginInfo::parseStickerConfig(const Value& object) {
    readMembers(object,
                {{"enable_sticker_suggestion", &P::enableStickerSuggest_},
                 {"max_suggestions_at_time", &P::maxSuggestions_},
                 {"show_sticker_setting_btn", &P::stickerSettingBtn_},
                 {"enable_suggestion_when_sticker_big", &P::suggWhenBig_}},
                {});
}

void MivuParseLoginInfo::parseKeepAlive(const Value& object) {
    readMembers(object, {{"alway_keepalive", &P::alwaysKeepAlive_}, {"keepalive_duration", &P::keepAliveDuration_}},
                {});
}

// Copies the listed members of an object into the fields their pointers name. A member that is
// absent leaves its field unchanged, and an unlisted one is skipped, so supporting a new key takes
// just one more entry in the caller's list.
void MivuParseLoginInfo::readMembers(const Value& object, std::initializer_list<IntField> ints,
                                     std::initializer_list<TextField> texts) {
    // Capturing by reference is fine because the visits end before this call returns, while the
    // two lists still exist.
    forEachMember(object, [&](QLatin1String key, const Value& v) {
        for (const IntField& f : ints)
            if (key == QLatin1String(f.key))
                this->*f.member = asInt(v);
        for (const TextField& f : texts)
            if (key == QLatin1String(f.key))
                this->*f.member = asText(v);
    });
}

// Makes one record for each object in the array, in order. The members may come in any order, so
// they are gathered in the scratch fields first and copied into the record once the element has
// been read.
void MivuParseLoginInfo::parseArrayGroupTemplate(const Value& array) {
    forEachElement(array, [this](const Value& element) {
        // Such an element is passed over without a record; an object with none of the three keys
        // still gives one, with empty fields.
        if (!element.IsObject())
            return;
        forEachMember(element, [this](QLatin1String key, const Value& v) {
            if (key == QLatin1String("title_en"))
                scratchTitleEn_ = asText(v);
            else if (key == QLatin1String("title_vn"))
                scratchTitleVn_ = asText(v);
            else if (key == QLatin1String("avt_template"))
                scratchLinks_ = getListLinkAvatar(v);
        });
        // Allocated here and only pointed to by templates_. The sign-in code hands the records on
        // when it succeeds and deletes them when it refuses.
        auto* record = new _category_avatar_default_;
        record->titleVn = scratchTitleVn_;
        record->titleEn = scratchTitleEn_;
        record->urls = scratchLinks_;
        templates_.append(record);
        // Without this an element would inherit from the one before: after a first with "title_vn"
        // and a second without, the second record would carry the first one's title.
        scratchTitleEn_.clear();
        scratchTitleVn_.clear();
        scratchLinks_.clear();
    });
}

// Keeps the order of the links; a value that is not an array gives an empty list.
QStringList MivuParseLoginInfo::getListLinkAvatar(const Value& array) {
    QStringList links;
    forEachElement(array, [&links](const Value& v) { links.append(asText(v)); });
    return links;
}
