/*
 * Reads the JSON text of a group change and builds the record type that fits the code. Checks
 * shared by every kind come first, the switch then picks the record, and the creator is filled in
 * last because all kinds carry it. A unique_ptr to the base type owns the record throughout, so an
 * early return leaks nothing.
 */
#include "core/contacts/GroupSystemMsgParser.h"

#include "Logger/Logger.h"
#include "MivuUtils/JsonUtils.h"
#include "core/contacts/GroupJson.h"

using Mivu::Utility::JsonUtils;

namespace {
// The most members one group change names (a join, a removal, admins); the
// rest of a longer list is not read.
constexpr int kChangedMembers = 1000;
} // namespace

std::unique_ptr<group_event_st> GroupSystemMsgParser::parse(const QString& text) const {
    // Integer division lets 1000 to 1999 through, so 1013 passes and 2001 does not. Codes in that
    // range without a case end in the default branch.
    if (type_ / 1000 != 1)
        return nullptr;
    const rapidjson::Document doc = JsonUtils::tryParseJson(text);
    if (!doc.IsObject())
        return nullptr;
    // A missing id reads as 0 and is refused below; a missing sourceId also reads as 0 but is
    // accepted.
    const qint64 groupId = JsonUtils::tryGetLongFromStr(doc, "groupId", 0);
    const qint64 sourceId = JsonUtils::tryGetLongFromStr(doc, "sourceId", 0);
    if (groupId <= 0)
        return nullptr;

    std::unique_ptr<group_event_st> record;
    switch (type_) {
    case GroupType::kSetting: {
        const rapidjson::Value& s = JsonUtils::tryGetJsonObject(doc, "groupSetting");
        if (!s.IsObject())
            return nullptr;
        record.reset(new group_setting_event_st(groupId, sourceId, JsonUtils::tryGetInt(s, "blockName"),
                                                JsonUtils::tryGetInt(s, "signAdminMsg"),
                                                JsonUtils::tryGetInt(s, "addMemberOnly")));
        break;
    }
    case GroupType::kAdminsAdded:
    case GroupType::kAdminsRemoved:
    case GroupType::kMembersBlocked:
    case GroupType::kMembersRemoved:
    case GroupType::kMembersJoined:
    case GroupType::kMemberLeft: {
        const rapidjson::Value& members = JsonUtils::tryGetJsonArray(doc, "updateMembers");
        if (!members.IsArray())
            return nullptr;
        // The typed pointer is kept beside the owner because the members list is reached through
        // the derived type.
        auto* r = new group_member_event_st(groupId, sourceId, type_);
        record.reset(r);
        // With 1200 members the log tells of 200 left out, and the first 1000 are still used.
        if (members.Size() > rapidjson::SizeType(kChangedMembers))
            Mivu::Log::Logger_p::getInstance()->log(3, "Group change of {0}: {1} members past {2} not read", groupId,
                                                    members.Size() - kChangedMembers, kChangedMembers);
        groupjson::appendMembers(members, r->members, kChangedMembers);
        break;
    }
    case GroupType::kNameChanged:
        record.reset(new group_name_event_st(groupId, sourceId, type_, JsonUtils::tryGetString(doc, "groupName")));
        break;
    case GroupType::kAvatarChanged:
        // An avatar change uses the name record with an empty name; the type code tells the two
        // apart.
        record.reset(new group_name_event_st(groupId, sourceId, type_, QString()));
        break;
    default:
        return nullptr;
    }
    // Each case that reaches this line has set the record; the others have returned.
    record->creatorId = JsonUtils::tryGetLongFromStr(doc, "creatorId", 0);
    return record;
}
