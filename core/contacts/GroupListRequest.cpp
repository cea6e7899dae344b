/*
 * Fetches the user's groups in one request and hands them to the view as a single list. The
 * constructor sets path and parameters, parseData fills groups_ from the answer, and onFinish
 * shows either that list or a failure record, depending on error_.
 */
#include "core/contacts/GroupListRequest.h"
#include "core/contacts/ContactsContext.h"

#include "MivuUtils/JsonUtils.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/contacts/GroupJson.h"
#include "core/protocol/ProtocolCodes.h"

using Mivu::Utility::JsonUtils;

HTTPGetGroupAndAll::HTTPGetGroupAndAll() : groups_(new group_list_event_st) {
    // Starts as a failure: onFinish shows the list only if this has become 0.
    error_ = -1;
    params_ = QStringLiteral("{\"avatar_size\":%1}").arg(240);
    path_ = ApiPath::GROUP_GETLG_V2;
}

void HTTPGetGroupAndAll::parseData(const rapidjson::Value& envelope) {
    const rapidjson::Value& list = JsonUtils::tryGetJsonArray(envelope, "data");
    if (!list.IsArray())
        return;
    for (const rapidjson::Value& g : list.GetArray()) {
        if (!g.IsObject())
            continue; // this group only
        const qint64 groupId = JsonUtils::tryGetLongFromStr(g, "groupId", 0);
        if (groupId <= 0)
            continue;
        // Held by a unique_ptr while it is filled and released only when appended to the list.
        auto info = std::make_unique<group_info_st>(groupId, GroupType::kListItem);
        groupjson::readGroupFields(g, *info);
        groupjson::appendMembers(JsonUtils::tryGetJsonArray(g, "topMember"), info->members);
        groups_->groups.append(info.release());
    }
}

void HTTPGetGroupAndAll::onFinish() {
    if (error_ != 0) {
        contactsContext().show(-1, true, ViewEvent::GroupChange,
                               new group_result_event_st(-1, -1, error_, QString(), GroupType::kGroupList));
        return;
    }
    // Ownership passes to the event here, whereas after a failure the list stays in groups_ and is
    // freed with the request.
    if (groups_)
        contactsContext().show(-1, true, ViewEvent::GroupList, groups_.release());
}
