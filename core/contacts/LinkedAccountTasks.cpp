/*
 * Tasks that call the friend service directly. Two of them send a single request through
 * sendPlain() and keep nothing of the answer. The third walks the pages of linked friends, gathers
 * the entries in entries_ and runs process() over them after each page. process() stores a contact
 * that the cache lacks and queues an HTTPAvatarHandle for a picture not yet on disk, so the
 * picture itself arrives later on another queue.
 */
#include "core/contacts/LinkedAccountTasks.h"
#include "core/contacts/ContactsContext.h"

#include <memory>

#include "MivuUtils/FileUtils.h"
#include "cachemodel/MivuCache.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/contacts/HTTPAvatarHandle.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/WorkerQueues.h"
#include "core/contacts/FriendServiceParams.h"
#include "core/protocol/ServiceCall.h"
#include "mvdatabase/DbUtils.h"

namespace {

QString friendUrl() { return MivuCore::Request::ServiceMapManager::getInstance()->getFriendUrl(); }

// Sends `params` to `path`; only the envelope's code is read (callService
// logs a failure).
void sendPlain(const QString& path, const QString& params) {
    const QString key = Core::instance()->getKey();
    ServiceRequest req = ServiceRequest::api(friendUrl(), path, params, key);
    // Without a key or a sealed request nothing is sent, and as callService is not reached it logs
    // nothing either.
    if (req.sealFailed || key.isEmpty())
        return;
    req.answer = AnswerForm::Plain; // the data is not opened
    callService(req, key);
}

// The entries of a page: every object of the list.
void readEntries(const rapidjson::Value& list, QList<MivuGetFaceFriend::Entry>& out) {
    // Anything but an array adds no entries, which in turn ends the paging in MivuGetFaceFriend.
    if (!list.IsArray())
        return;
    for (const rapidjson::Value& v : list.GetArray()) {
        if (!v.IsObject())
            continue;
        // A missing uid keeps its default of -1 and so fails the test below, as does 0.
        const LinkedFriendEntry e = readLinkedFriend(v);
        // An entry that names no user could only be stored under a made-up id.
        if (e.uid > 0)
            out << e;
    }
}

} // namespace

// Walks the members once, ignoring unknown keys and leaving defaults for absent ones. "fbid" and
// "fid" fill the same field, so the later one wins: "fid" 9 followed by "fbid" 8 gives 8.
LinkedFriendEntry readLinkedFriend(const rapidjson::Value& object) {
    LinkedFriendEntry e;
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
        const QLatin1String key(m->name.GetString(), int(m->name.GetStringLength()));
        if (key == QLatin1String("is_friend"))
            e.isFriend = int(jsonInt64(m->value));
        else if (key == QLatin1String("uid"))
            e.uid = jsonInt64(m->value);
        else if (key == QLatin1String("fbid") || key == QLatin1String("fid"))
            e.fbid = jsonInt64(m->value);
        else if (key == QLatin1String("display_name"))
            e.displayName = jsonText(m->value);
        else if (key == QLatin1String("avatar"))
            e.avatar = jsonText(m->value);
    }
    return e;
}

void MivuRequestFriend::Handle() {
    // All values go out as texts, the numeric id included.
    sendPlain(ApiPath::FRIEND_SENDREQ, friendparams::object({{"toid", QString::number(toId_)},
                                                             {"msg", message_},
                                                             {"reqsrc", QStringLiteral("40")}}));
}

void MivuFacebookAction::Handle() {
    sendPlain(ApiPath::FRIEND_FACEBOOK_LINK, friendparams::object({{"action", QString::number(action_)},
                                                                   {"fbid", fbId_},
                                                                   {"fbname", fbName_},
                                                                   {"fbtoken", fbToken_},
                                                                   {"fbemail", fbEmail_}}));
}

void MivuGetFaceFriend::Handle() {
    const QString key = Core::instance()->getKey();
    // Pages count from 1. The limit ends the loop even if the service keeps announcing more.
    for (int page = 1; page <= kMaxPages; ++page) {
        ServiceRequest req = ServiceRequest::api(
            friendUrl(), ApiPath::FRIEND_FACEBOOK_GETFR,
            friendparams::object({{"page", QString::number(page)},
                                  {"count", QString::number(kPageSize)},
                                  {"avatar_size", QStringLiteral("240")}}),
            key);
        // The key is read once before the loop and serves every page; with an empty one the task
        // ends before its first call.
        if (req.sealFailed || key.isEmpty())
            return;
        req.innerEnvelope = true;
        // Logs the transport's, the envelope's and the opened data's failures.
        const ServiceResult r = callService(req, key);
        // The opened data: {"error_code":0, "data":[entries], "has_more":0|1}.
        if (!r.accepted())
            return;
        // Taken before the page is read, so that growth can be measured. If two pages gave 100
        // entries and the third adds none, the size is still 100 and the loop ends, whatever
        // "has_more" says.
        const int before = entries_.size();
        readEntries(r.innerData(), entries_);
        // An absent "has_more" counts as no more; the end iterator must not be dereferenced, so it
        // is tested first.
        const auto more = r.json.FindMember("has_more");
        const bool hasMore = more != r.json.MemberEnd() && jsonInt64(more->value) == 1;
        // Every entry so far, earlier pages' too: a picture still missing is queued again.
        for (const Entry& e : entries_)
            process(e);
        if (!hasMore || entries_.size() == before)
            return;
    }
}

// Runs again for the same entry after each later page, so both halves check first: the cache
// lookup prevents a second contact, and the file test skips a picture already on disk.
void MivuGetFaceFriend::process(const Entry& e) const {
    const QString defaultAvatar = QString::fromLatin1(HTTPAvatarHandle::kDefaultAvatar);
    MivuCache* cache = MivuCache::instance();
    if (!cache->getFaceFriend(e.uid)) {
        // The contact is added before its picture is queued, because the download task later
        // updates AvatarPath for this uid. Until then the default picture stands in, here and in
        // the cache.
        mivu::DbUtils::instance()->AddFaceContact(e.uid, e.displayName, defaultAvatar);
        auto record = std::make_shared<face_contact_st>();
        record->uid = e.uid;
        record->displayName = e.displayName;
        record->avatar = defaultAvatar;
        cache->setFaceFriend(e.uid, record);
    }
    const QString name = MivuUtil::getFileNameFromURL(e.avatar);
    // Must match the path HTTPAvatarHandle builds for an avatar, "avatar/" plus the link's file
    // name; if the two differed, stored pictures would be fetched again on every run.
    const QString path = MivuMisc::instance()->getDataDir() + QStringLiteral("/avatar/") + name;
    if (name == QLatin1String("default") || Mivu::Utility::FileUtils::fileExists(path))
        return;
    TaskFactory& tasks = contactsContext().taskFactory();
    auto* picture = tasks.make<HTTPAvatarHandle>();
    picture->setIsAvatar(true);
    // This flag makes the handle write only AvatarPath and return, instead of treating the uid as
    // an ordinary contact.
    picture->setIsFaceFriend();
    picture->setIsMe(false);
    picture->setLastUser(false);
    picture->setLink(e.avatar);
    picture->setUserId(e.uid, false);
    tasks.push(AvatarThreadHandle::instance(), picture);
}
