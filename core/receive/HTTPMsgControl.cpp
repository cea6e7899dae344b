// Control actions: dispatch by type, contacts, profiles, typing, mutes, the
// own status text and server notifications. Group changes and call
// signalling are in HTTPMsgControlGroup.cpp and HTTPMsgControlVoip.cpp.
#include "core/receive/HTTPMsgControl.h"

#include <QDateTime>
#include <QDir>
#include <QUrl>

#include "Logger/Logger.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "core/receive/ControlEvents.h"
#include "core/receive/ReceivedBounds.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/ControlJson.h"
#include "mvdatabase/DbUtils.h"
#include "core/protocol/ProtocolCodes.h"

namespace {

// A Qt resource path, so it resolves without a file on disk. It stands in both for a link notice
// whose picture cannot be fetched and for a chat notice whose sender is not a valid user yet.
const char kDefaultAvatar[] = ":/image/res/avatar_user_default.svg";

// Contact action codes of event 1181.
constexpr int kBlocked = 0;
// These two run opposite to the block flag in handleFriend: there 1 means blocked, here 0 does.
constexpr int kUnblocked = 1;
constexpr int kCloseFriendAdded = 3;
constexpr int kCloseFriendRemoved = 4;

// A typing piece part: quote characters blanked, white space trimmed.
QString cleanPart(QString part) { return part.replace(QLatin1Char('"'), QLatin1Char(' ')).trimmed(); }

// Empty parts vanish, so "gid::5" splits like "gid:5" into two parts.
QStringList splitParts(const QString& piece) { return piece.split(QLatin1Char(':'), Qt::SkipEmptyParts); }

// Empty pieces are left out, so doubled or trailing commas do no harm.
QStringList splitPieces(const QString& data) { return data.split(QLatin1Char(','), Qt::SkipEmptyParts); }


} // namespace

// services_ is a copy taken here, so a service replaced later is not seen by a message already
// built. push is the exception: it asks controlServices() again at the moment it shows an event.
HTTPMsgControl::HTTPMsgControl(const QString& actType, const QString& act, const QString& data)
    : actType_(actType), act_(act), data_(data), services_(controlServices()) {}

// Picks one handler by the action's type; each handler then looks at act_ and data_ itself. The
// "session" type is accepted and does nothing, just like a type that matches no branch.
void HTTPMsgControl::Handle() {
    if (actType_ == QLatin1String("fr"))
        handleFriend();
    else if (actType_ == QLatin1String("profile"))
        handleProfile();
    else if (actType_ == QLatin1String("session"))
        return;
    else if (actType_ == QLatin1String("group"))
        handleGroup();
    else if (actType_ == QLatin1String("typing"))
        handleTyping();
    else if (actType_ == QLatin1String("voip"))
        handleVoip();
    else if (actType_ == QLatin1String("mute"))
        handleMute();
    else if (actType_ == QLatin1String("user"))
        handleUserStatus();
    else if (actType_ == QLatin1String("notification"))
        handleNotification();
}

// Passes the payload on as a raw pointer and never deletes it, so callers must not touch a payload
// once it is pushed. Events whose id says everything go out with a null payload.
void HTTPMsgControl::push(int command, qint64 id, bool isGroup, base_event_st* payload) {
    controlServices().show(id, isGroup, command, payload);
}

// ---- contacts and profiles

void HTTPMsgControl::handleFriend() {
    // Holds only for the acts whose data is a bare number. For a JSON list or object the
    // conversion gives 0, which does no harm because those branches read data_ on their own and do
    // not use userId.
    const qint64 userId = data_.toLongLong();
    if (act_ == QLatin1String("remove")) {
        push(ViewEvent::NoLongerFriend, userId, false);
        callIfSet(services_.setFriendType, userId, 0);
        mivu::DbUtils::instance()->DeleteContact(userId, false);
    } else if (act_ == QLatin1String("add")) {
        // The profile is asked for before the event is shown, and the event itself carries only
        // the id.
        callIfSet(services_.getFriendProfileSilent, userId);
        push(ViewEvent::FriendAdded, userId, false);
    } else if (act_ == QLatin1String("unblock") || act_ == QLatin1String("block")) {
        // The flag is 1 for a block and 0 for an unblock, and the same value goes to the block
        // state and to the stored "isBlock" property, so the two agree.
        const int blocked = act_ == QLatin1String("block") ? 1 : 0;
        callIfSet(services_.setBlockType, userId, blocked);
        callIfSet(services_.saveProfileProperty, userId, blocked, QStringLiteral("isBlock"));
        // The event code is the reverse of the flag above: a block sends kBlocked, which is 0, and
        // an unblock sends kUnblocked, which is 1. Passing the flag itself here would show the
        // opposite action.
        push(ViewEvent::ContactActionDone, userId, false, new contact_action_st(blocked ? kBlocked : kUnblocked, 1));
    } else if (act_ == QLatin1String("add_closefr") || act_ == QLatin1String("rm_closefr")) {
        const int code = act_ == QLatin1String("add_closefr") ? kCloseFriendAdded : kCloseFriendRemoved;
        // The user is never a close friend of its own.
        const qint64 me = MivuMisc::instance()->getMyId();
        // One action can name several users, and each gets its own event. With the data [5,7,9]
        // and an own id of 7, events go out for 5 and 9.
        for (qint64 id : readIdList(data_))
            if (id != me)
                push(ViewEvent::ContactActionDone, id, false, new contact_action_st(code, 1));
    } else if (act_ == QLatin1String("req")) {
        readFriendRequest();
        // The event goes out whatever the reader found: a member it did not meet keeps its
        // starting value, which is -1 for the source and the user and an empty text for the
        // message.
        push(ViewEvent::FriendRequest, -1, false, new friend_request_event_st(requestSource_, requestUser_, requestMessage_));
    } else if (act_.compare(QLatin1String("refresh"), Qt::CaseInsensitive) == 0) {
        // The only act here matched without regard to case; the others must match exactly.
        push(ViewEvent::ContactRefresh, -1, false, new three_flags_event_st(false, false, true));
    }
}

// Turns a JSON array of ids into a list in the array's order, duplicates included. Text that is
// not JSON, or JSON that is not an array, gives an empty list, so the caller's loop simply does
// not run.
QList<qint64> HTTPMsgControl::readIdList(const QString& data) {
    QList<qint64> ids;
    rapidjson::Document doc;
    if (!controljson::parse(data, doc) || !doc.IsArray())
        return ids;
    // The count is limited before the list is reserved and filled, which also limits how many view
    // events one action can cause. The ids that are kept are the first ones of the array.
    const rapidjson::SizeType read = rapidjson::SizeType(receivedbounds::readable(doc.Size(), receivedbounds::kControlIds));
    if (read < doc.Size())
        Mivu::Log::Logger_p::getInstance()->log(3, "Control id list: {0} ids past {1} not read", doc.Size() - read,
                                                receivedbounds::kControlIds);
    ids.reserve(int(read));
    for (rapidjson::SizeType i = 0; i < read; ++i)
        ids << controljson::number64(doc[i]);
    return ids;
}

// Fills the three request fields from the top level of the object, in whatever order the members
// come; if a name is repeated, the last one wins. "src" counts only as a JSON number that fits an
// int, so a quoted "3" gives -1.
void HTTPMsgControl::readFriendRequest() {
    rapidjson::Document doc;
    if (!controljson::parse(data_, doc) || !doc.IsObject())
        return;
    for (auto m = doc.MemberBegin(); m != doc.MemberEnd(); ++m) {
        // Refers to the name inside the parsed document without copying it, so it must not outlive
        // doc.
        const QLatin1String name(m->name.GetString(), int(m->name.GetStringLength()));
        if (name == QLatin1String("message"))
            requestMessage_ = controljson::text(m->value);
        else if (name == QLatin1String("uid"))
            requestUser_ = controljson::number64(m->value);
        else if (name == QLatin1String("src"))
            requestSource_ = m->value.IsInt() ? m->value.GetInt() : -1;
    }
}

void HTTPMsgControl::handleProfile() {
    if (act_ == QLatin1String("update"))
        callIfSet(services_.getProfileSilent, data_.toLongLong());
}

// ---- typing

void HTTPMsgControl::readGroupTyping(const QString& data, qint64* groupId, qint64* userId) {
    *groupId = -1;
    *userId = -1;
    // For the data "gid":"12","uid":"34" the first piece splits into a key and a value; cleanPart
    // turns the quotes into spaces and trims them, leaving gid and 12. The second piece gives 34
    // in the same way.
    for (const QString& piece : splitPieces(data)) {
        const QStringList parts = splitParts(piece);
        // A piece must have exactly two parts, so a value that itself holds a colon is passed
        // over.
        if (parts.size() == 2) {
            const QString key = cleanPart(parts[0]);
            if (key == QLatin1String("gid"))
                *groupId = cleanPart(parts[1]).toLongLong();
            else if (key == QLatin1String("uid"))
                *userId = cleanPart(parts[1]).toLongLong();
        }
        // Stops once both ids are positive, so later pieces cannot change them. Until then a
        // repeated key overwrites the earlier value.
        if (*groupId > 0 && *userId > 0)
            break;
    }
}

// Does not look at the key: the first piece with at least two parts decides, so "uid":"34" gives
// 34. A value that is not a number gives 0, and -1 is left for data without such a piece.
qint64 HTTPMsgControl::readTypingUser(const QString& data) {
    for (const QString& piece : splitPieces(data)) {
        const QStringList parts = splitParts(piece);
        if (parts.size() >= 2)
            return cleanPart(parts[1]).toLongLong();
    }
    return -1;
}

void HTTPMsgControl::handleTyping() {
    if (act_ == QLatin1String("gtyping")) {
        qint64 groupId = -1, userId = -1;
        readGroupTyping(data_, &groupId, &userId);
        // Both ids are needed: the group selects the conversation and the payload names the member
        // who is typing.
        if (groupId > 0 && userId > 0)
            push(ViewEvent::Typing, groupId, true, new typing_event_st(userId));
        return;
    }
    // Each act other than "gtyping" ends here as a one-to-one notice. It needs no payload, since
    // the conversation id already names who is typing.
    push(ViewEvent::Typing, readTypingUser(data_), false);
}

// ---- mutes

void HTTPMsgControl::refreshClockIfStale() {
    // The service can supply the time; without it the system clock is used.
    const qint64 now = services_.nowSeconds ? services_.nowSeconds() : QDateTime::currentSecsSinceEpoch();
    // With a last update at 1000, second 1005 still counts as fresh and 1006 asks for a refresh.
    if (now > Core::instance()->getLastUpdateTimeServer() + kClockStaleSeconds)
        callIfSet(services_.refreshServerClock);
}

void HTTPMsgControl::handleMute() {
    values_.parseData(data_);
    // Asked for before the server time is used below to work out what is left of a mute.
    refreshClockIfStale();
    // Only type 1 means a single contact. Any other value is a group, including the 0 that stands
    // when the data carries no type.
    const bool isGroup = values_.muteType != 1;
    const qint64 id = values_.toId;
    MivuCache* cache = MivuCache::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    if (act_ == QLatin1String("set")) {
        // A start of 1000 and a duration of 3600 end at 4600; at server time 1600 the event then
        // reports 3000 seconds remaining. A duration of -1 has no end, so the sum means nothing
        // there and the event passes -1 on instead.
        const qint64 end = values_.startTime + values_.duration;
        cache->cacheMuteConversation(id, isGroup);
        db->UpdateMuteConver(id, isGroup, values_.duration, values_.startTime, end);
        const qint64 remaining = values_.duration == -1 ? -1 : end - Core::instance()->getTimeServer();
        push(ViewEvent::MuteChanged, id, isGroup, new mute_event_st(false, remaining));
    } else if (act_ == QLatin1String("unset")) {
        // The cache and the database are both cleared before the view hears of it, and the 0 in
        // the event means no muted time is left. It differs from -1, which is a mute without end.
        cache->deleteMuteConversation(id, isGroup);
        db->DeleteMuteConver(id, isGroup);
        push(ViewEvent::MuteChanged, id, isGroup, new mute_event_st(false, 0));
    } else if (act_ == QLatin1String("unset_all")) {
        // The data's id plays no part here. Single conversations are cleared first, then groups,
        // each with the same three steps as "unset", so the view gets one event for every
        // conversation that was muted.
        for (bool groups : {false, true}) {
            for (qint64 muted : cache->getSetMute(groups)) {
                cache->deleteMuteConversation(muted, groups);
                db->DeleteMuteConver(muted, groups);
                push(ViewEvent::MuteChanged, muted, groups, new mute_event_st(false, 0));
            }
        }
    }
}

// ---- own status text

void HTTPMsgControl::readStatus() {
    // feed_ starts empty and is set only when a "status" member turns up, which is how
    // handleUserStatus can tell that there was none.
    controljson::walkText(data_, [this](QLatin1String name, const rapidjson::Value& v) {
        if (name == QLatin1String("status"))
            feed_ = controljson::text(v);
    });
}

void HTTPMsgControl::handleUserStatus() {
    readStatus();
    // An empty text is ignored, so it never replaces the stored status.
    if (act_ != QLatin1String("update_status") || feed_.isEmpty())
        return;
    const qint64 me = MivuMisc::instance()->getMyId();
    callIfSet(services_.setFeed, me, feed_);
    push(ViewEvent::OwnStatus, me, false);
}

// ---- notifications

void HTTPMsgControl::readChatNotice() {
    // In a chat notice the title comes from "display_name", whereas a link notice uses "title".
    // Both readers write to the same fields, which works because one message carries one action.
    controljson::walkText(data_, [this](QLatin1String name, const rapidjson::Value& v) {
        if (name == QLatin1String("friend_id"))
            friendId_ = controljson::number64(v);
        else if (name == QLatin1String("display_name"))
            title_ = controljson::text(v);
        else if (name == QLatin1String("description"))
            description_ = controljson::text(v);
        else if (name == QLatin1String("avatar"))
            avatar_ = controljson::text(v);
    });
}

void HTTPMsgControl::readLinkNotice() {
    controljson::walkText(data_, [this](QLatin1String name, const rapidjson::Value& v) {
        if (name == QLatin1String("title"))
            title_ = controljson::text(v);
        else if (name == QLatin1String("data"))
            noticeData_ = controljson::text(v);
        else if (name == QLatin1String("description"))
            description_ = controljson::text(v);
        else if (name == QLatin1String("avatar"))
            avatar_ = controljson::text(v);
        else if (name == QLatin1String("url"))
            url_ = controljson::text(v);
        else if (name == QLatin1String("notify_name"))
            notifyName_ = controljson::text(v);
    });
}

QString HTTPMsgControl::downloadNoticePicture(const QString& link) const {
    const QString fallback = QString::fromLatin1(kDefaultAvatar);
    // The link comes from the service: only web links are fetched, and only
    // its last path segment, cleaned, names the file.
    const QUrl url(link, QUrl::StrictMode);
    // Lower-cased so that the comparison below does not depend on how the scheme is written.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // The link itself is kept out of the log line.
        Mivu::Log::Logger_p::getInstance()->log(3, "Notice picture refused: not a web link");
        return fallback;
    }
    const QString dataDir = MivuMisc::instance()->getDataDir();
    if (dataDir.isEmpty())
        return fallback;
    const QString folder = dataDir + QStringLiteral("/MivuDownloads/tmp");
    // mkpath creates missing parent folders too and also succeeds when the folder is already
    // there.
    if (!QDir().mkpath(folder))
        return fallback;
    const QString target = folder + QLatin1Char('/') + MivuUtil::getFileNameFromURL(url.path());
    // The local path is returned only when the download reports success. A service that is not set
    // counts as a failed download, so the view is not pointed at a picture that was never fetched.
    return services_.download && services_.download(target, link) ? target : fallback;
}

void HTTPMsgControl::handleNotification() {
    // Stays 0 if the data has no "friend_id".
    friendId_ = 0;
    if (act_ == QLatin1String("action.open.createchat")) {
        readChatNotice();
        QString avatar;
        // A sender who is not a valid user, or who cannot be checked because the service is not
        // set, has the profile requested and is shown with the default avatar. For a valid user
        // the avatar is left empty.
        if (!services_.isValidUser || !services_.isValidUser(friendId_)) {
            callIfSet(services_.getProfileSilent, friendId_);
            avatar = QString::fromLatin1(kDefaultAvatar);
        }
        push(ViewEvent::Notify, friendId_,
             false,
             new notify_event_st(friendId_, QString(), notify_event_st::kOpenChat, notify_event_st::kCategory, title_,
                                 avatar, description_, QString()));
    } else if (act_ == QLatin1String("action.open.outapp")) {
        readLinkNotice();
        // Here avatar_ is a web link; the event gets the local path made from it or the default
        // avatar.
        const QString avatar = downloadNoticePicture(avatar_);
        // The notice belongs to no conversation, hence the id 0; what it opens is carried by url_
        // in the payload.
        push(ViewEvent::Notify, 0, false,
             new notify_event_st(0, url_, notify_event_st::kOpenLink, notify_event_st::kCategory, title_, avatar,
                                 description_, notifyName_));
    } else if (act_ == QLatin1String("action.invalidate.sticker")) {
        push(ViewEvent::StickersInvalid, -1, false);
    }
}
