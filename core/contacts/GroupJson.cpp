/*
 * Turns the service's JSON for groups and members into the records the rest of the contacts code
 * uses. The functions keep no state and write only to what the caller passes in. readGroupFields
 * fills the plain fields and calls settingText, while members are appended separately, since
 * callers find them under different names.
 */
#include "core/contacts/GroupJson.h"


#include "MivuUtils/JsonUtils.h"

#include <algorithm>

using Mivu::Utility::JsonUtils;

namespace groupjson {

int appendMembers(const rapidjson::Value& array, GroupMemberList& into, int limit) {
    if (!array.IsArray())
        return 0;
    // The limit counts elements looked at, not members added: with limit 3 and a bad second
    // element, two are appended.
    const rapidjson::SizeType read =
        limit < 0 ? array.Size() : std::min(array.Size(), rapidjson::SizeType(limit));
    int added = 0;
    for (rapidjson::SizeType i = 0; i < read; ++i) {
        const rapidjson::Value& e = array[i];
        if (!e.IsObject())
            continue; // this element only
        // A missing id reads as 0 and is dropped by the test below.
        const qint64 id = JsonUtils::tryGetLongFromStr(e, "id", 0);
        if (id <= 0)
            continue;
        into.append(new group_member_st(id, JsonUtils::tryGetString(e, "dName"), JsonUtils::tryGetString(e, "avatar")));
        ++added;
    }
    return added;
}

// Each digit is known by its place alone, so the order must stay. blockName 1, addMemberOnly 0,
// signAdminMsg 1 and no "extraInfo" give "1010".
QString settingText(const rapidjson::Value& group) {
    QString text;
    const rapidjson::Value& s = JsonUtils::tryGetJsonObject(group, "setting");
    if (s.IsObject())
        text = QString::number(JsonUtils::tryGetInt(s, "blockName")) +
               QString::number(JsonUtils::tryGetInt(s, "addMemberOnly")) +
               QString::number(JsonUtils::tryGetInt(s, "signAdminMsg"));
    else
        text = QStringLiteral("000");
    const rapidjson::Value& extra = JsonUtils::tryGetJsonObject(group, "extraInfo");
    text += extra.IsObject() ? QString::number(JsonUtils::tryGetInt(extra, "enable_media_store")) : QStringLiteral("0");
    return text;
}

// Overwrites these fields even when the JSON lacks them, but leaves groupId and the member lists
// alone: callers set those themselves.
void readGroupFields(const rapidjson::Value& group, group_info_st& info) {
    info.name = JsonUtils::tryGetString(group, "name");
    info.avatar = JsonUtils::tryGetString(group, "avt");
    info.fullAvatar = JsonUtils::tryGetString(group, "fullAvt");
    info.groupCreatorId = JsonUtils::tryGetLongFromStr(group, "creatorId", 0);
    info.groupType = JsonUtils::tryGetInt(group, "type");
    info.subType = JsonUtils::tryGetInt(group, "sub_type");
    info.totalMember = JsonUtils::tryGetInt(group, "totalMember");
    info.maxMember = JsonUtils::tryGetInt(group, "maxMember");
    info.setting = settingText(group);
}

} // namespace groupjson
