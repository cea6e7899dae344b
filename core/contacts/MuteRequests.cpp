/*
 * Fetches the service's list of muted conversations and brings the cache and the database into
 * line with it, or sends one mute change and records it locally once the service has accepted it.
 * Both requests go to the profile URL through callTask and reach the front end through pushMute.
 * The fetch gathers the listed ids while it walks the answer and needs them complete before it
 * removes the local mutes that are missing from them.
 */
#include "core/contacts/MuteRequests.h"
#include "core/contacts/ContactsContext.h"

#include <QDateTime>
#include <QSet>

#include "MivuUtils/JsonUtils.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/receive/ControlEvents.h"
#include "core/state/Core.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/json/KeyTableWalk.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ServiceTask.h"
#include "mvdatabase/DbUtils.h"

using Mivu::Utility::JsonUtils;

namespace {

const contactwalk::Column<MuteEntry> kMuteTable[] = {
    {"id", nullptr, nullptr, &MuteEntry::id},
    {"systemTime", nullptr, nullptr, &MuteEntry::systemTime},
    {"currentTime", nullptr, nullptr, &MuteEntry::currentTime},
    {"duration", nullptr, nullptr, &MuteEntry::duration},
};

// The answer's code was decided by the call; a member of an entry named
// like it is read as nothing.
contactwalk::Options entriesOnly() {
    contactwalk::Options o;
    o.itemsInArraysOnly = true;
    o.stopOnError = false;
    return o;
}

QString profileUrl() { return MivuCore::Request::ServiceMapManager::getInstance()->getProfileUrl(); }

// The flag is the acceptance of a set request; the fetch passes false with each of its events,
// where the seconds carry the news.
void pushMute(int event, qint64 id, bool isGroup, bool ok, qint64 seconds) {
    contactsContext().show(id, isGroup, event, new mute_event_st(ok, seconds));
}

} // namespace

void MivuGetMute::Handle() {
    const TaskAnswer call = callTask(TaskRequest(profileUrl(), ApiPath::SOCIAL_PROFILE_GETMUTE, QString(), -1));
    error_ = call.answeredCode();
    if (!call.accepted())
        return; // logged; an answer with empty data changes nothing either
    const rapidjson::Value& json = call.result.json;

    // Both lists, wherever they stand; each element is one entry.
    QList<qint64> userIds, groupIds;
    // The two lists go into separate id lists, because a user and a group are told apart by the
    // flag and not by the number alone.
    walkMembers(json, [&](QLatin1String name, const rapidjson::Value& value) {
        const bool users = name == QLatin1String("chatEntries");
        if ((!users && name != QLatin1String("groupChatEntries")) || !value.IsArray())
            return;
        contactwalk::walkRecords(value, kMuteTable, entriesOnly(), [&](MuteEntry& e) {
            // An entry without an id keeps the default 0 and is dropped here, before it can reach
            // the cache or the database.
            if (e.id <= 0)
                return; // not a conversation
            e.isGroup = !users;
            (users ? userIds : groupIds) << e.id;
            entries_ << e;
        });
    });

    Core* core = Core::instance();
    MivuCache* cache = MivuCache::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    for (const MuteEntry& e : entries_) {
        // An entry that lacks the member leaves 0, which must not become the engine's server
        // clock.
        if (e.currentTime > 0)
            core->setTimeCurrent(e.currentTime);
        // With a start of 1000, a duration of 600 and a server clock of 1200, the row ends at 1600
        // and the event below reports 400 seconds left.
        db->UpdateMuteConver(e.id, e.isGroup, e.duration, e.systemTime, e.systemTime + e.duration);
        cache->cacheMuteConversation(e.id, e.isGroup);
        pushMute(ViewEvent::MuteChanged, e.id, e.isGroup, false, e.remaining());
    }
    // Local mutes the service no longer lists.
    for (const bool isGroup : {false, true}) {
        // An accepted answer that lists nothing leaves both id lists empty, so every cached mute
        // of both kinds is dropped. An id is looked up only in the list of its own kind.
        const QList<qint64>& listed = isGroup ? groupIds : userIds;
        for (qint64 id : cache->getSetMute(isGroup)) {
            if (listed.contains(id))
                continue;
            db->DeleteMuteConver(id, isGroup);
            pushMute(ViewEvent::MuteChanged, id, isGroup, false, 0);
            cache->deleteMuteConversation(id, isGroup);
        }
    }
}

MivuSetMute::MivuSetMute(qint64 durationMs, qint64 conversationId, bool isGroup)
    : conversationId_(conversationId), durationMs_(durationMs), isGroup_(isGroup) {}

// A duration of 3600000 ms gives action 1 and "3600", -1 gives action 1 and "-1", and 0 gives
// action 3 and "0". The id, the start and the duration are sent as text, the two codes as numbers.
QString MivuSetMute::paramsJson(qint64 startSeconds) const {
    rapidjson::Document p;
    JsonUtils::addMember(p, "toid", QString::number(conversationId_));
    JsonUtils::addMember(p, "muteType", isGroup_ ? kGroupConversation : kUserConversation);
    JsonUtils::addMember(p, "action", durationMs_ != 0 ? kMute : kUnmute);
    JsonUtils::addMember(p, "startTime", QString::number(startSeconds));
    JsonUtils::addMember(p, "duration", QString::number(durationSeconds()));
    return JsonUtils::toString(p);
}

void MivuSetMute::Handle() {
    const TaskAnswer call = callTask(
        TaskRequest(profileUrl(), ApiPath::SOCIAL_PROFILE_SETMUTE, paramsJson(QDateTime::currentSecsSinceEpoch()), -1));
    error_ = call.answeredCode();
    // A refusal leaves the cache and the database as they were; the front end is still told, with
    // the seconds it asked for.
    if (!call.accepted()) {
        report(false);
        return;
    }
    MivuCache* cache = MivuCache::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const qint64 seconds = durationSeconds();
    if (durationMs_ != 0) {
        cache->cacheMuteConversation(conversationId_, isGroup_);
        // The row starts at the engine's server clock, like the rows written by the fetch,
        // although the request itself carried the local clock.
        const qint64 start = Core::instance()->getTimeServer();
        db->UpdateMuteConver(conversationId_, isGroup_, seconds, start, start + seconds);
    } else {
        cache->deleteMuteConversation(conversationId_, isGroup_);
        db->DeleteMuteConver(conversationId_, isGroup_);
    }
    // Reported last, so a front end that reacts by looking up the mute finds it already cached.
    report(true);
}

void MivuSetMute::report(bool ok) const {
    pushMute(ViewEvent::MuteSet, conversationId_, isGroup_, ok, durationSeconds());
}
