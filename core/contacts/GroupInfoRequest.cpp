/*
 * Collects one group's record over as many requests as its member list needs. fetch asks for a
 * page, readPage merges it into the shared record and sets hasMore_ and addedOnPage_, and the loop
 * decides from these whether to go on. The id lists are derived from that record, so they are
 * complete only after a successful fetch and empty once the record has been taken over.
 */
#include "core/contacts/GroupInfoRequest.h"

#include <QSet>

#include "Logger/Logger.h"
#include "MivuUtils/JsonUtils.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/ServiceMap.h"
#include "core/contacts/GroupJson.h"
#include "core/protocol/ServiceTask.h"

using Mivu::Utility::JsonUtils;

GroupInfoRequest::GroupInfoRequest(qint64 groupId)
    : groupId_(groupId), info_(new group_info_st(groupId, GroupType::kInfo)) {}

int GroupInfoRequest::fetch() {
    // With the record taken over there is nothing to fill, so the earlier result is returned and
    // no request is made.
    if (!info_)
        return error_;
    TaskRequest spec;
    spec.base = MivuCore::Request::ServiceMapManager::getInstance()->getChatGroupUrl();
    spec.path = ApiPath::GROUP_GETGI_V2;
    spec.unreadableCode = -1;
    while (error_ == 0 && hasMore_) {
        // Cleared before each call: a page that fails or has no "data" object leaves it false, and
        // the loop ends.
        hasMore_ = false;
        addedOnPage_ = 0;
        rapidjson::Document p;
        JsonUtils::addMember(p, "grid", QString::number(groupId_));
        JsonUtils::addMember(p, "mpage", QString::number(page_));
        JsonUtils::addMember(p, "mcount", QString::number(kPageSize));
        JsonUtils::addMember(p, "avatar_size", "240");
        spec.params = JsonUtils::toString(p);
        const TaskAnswer a = callTask(spec);
        error_ = a.code;
        errorMessage_ = a.message;
        if (a.accepted())
            readPage(a.result.json);
        ++page_;
        if (error_ != 0 || !hasMore_)
            break;
        // page_ already names the next page here: after page 100 it is 101, above kMaxPages, and
        // paging stops. A page that added nobody stops it too, or a service that keeps promising
        // more would hold the loop.
        if (addedOnPage_ == 0 || page_ > kMaxPages) {
            Mivu::Log::Logger_p::getInstance()->log(3, "Group {0} information: paging stopped at page {1}",
                                                    groupId_, page_ - 1);
            hasMore_ = false;
        }
    }
    return error_;
}

void GroupInfoRequest::readPage(const rapidjson::Value& envelope) {
    const rapidjson::Value& d = JsonUtils::tryGetJsonObject(envelope, "data");
    if (!d.IsObject())
        return;
    // Runs for each page, so name, counts and settings end up as the last page gave them, while
    // members and admins accumulate.
    groupjson::readGroupFields(d, *info_);
    // The record is of the group asked for, whatever id a page names (or
    // leaves out): the next page asks for the same group.
    info_->groupId = groupId_;
    addedOnPage_ += groupjson::appendMembers(JsonUtils::tryGetJsonArray(d, "currentMems"), info_->members);
    addedOnPage_ += groupjson::appendMembers(JsonUtils::tryGetJsonArray(d, "admins"), info_->admins);
    hasMore_ = JsonUtils::tryGetInt(d, "hasMoreMember", 0) != 0;
}

QStringList GroupInfoRequest::getMemberIdList() const {
    QStringList out;
    if (!info_)
        return out;
    QSet<qint64> taken;
    // Members {5, 7} and admins {7, 9} give 5, 7, 9.
    for (const GroupMemberList* list : {&info_->members, &info_->admins})
        for (const group_member_st* m : *list)
            if (!taken.contains(m->id)) {
                taken.insert(m->id);
                out << QString::number(m->id);
            }
    return out;
}

// An empty `isKnown` counts no one as known, so the full list is returned.
QStringList GroupInfoRequest::getMissingProfileIdList(const std::function<bool(qint64)>& isKnown) const {
    QStringList out;
    for (const QString& id : getMemberIdList())
        if (!isKnown || !isKnown(id.toLongLong()))
            out << id;
    return out;
}

QString GroupInfoRequest::getGroupName() const { return info_ ? info_->name : QString(); }
