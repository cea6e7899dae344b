#pragma once
// Reading group records from the group service's answers and from group
// system messages: member arrays, the four-digit setting text and the fields
// every group object carries. Only the tolerant getters are used outside one
// element, so a bad element is skipped on its own and nothing throws out.
#include <rapidjson/document.h>

#include "core/contacts/GroupEvents.h"

namespace groupjson {

// Appends the members of `array` (elements {"id", "dName", "avatar"}) with an
// id above 0, in order; an element that is not an object is skipped. Only the
// first `limit` elements are looked at (all when it is below 0). Returns how
// many were appended.
int appendMembers(const rapidjson::Value& array, GroupMemberList& into, int limit = -1);

// "blockName", "addMemberOnly", "signAdminMsg" of "setting" ("000" without it),
// then "enable_media_store" of "extraInfo" ("0" without it).
QString settingText(const rapidjson::Value& group);

// Name, avatars, creator, type, sub type, member counts and the setting text.
void readGroupFields(const rapidjson::Value& group, group_info_st& info);

} // namespace groupjson
