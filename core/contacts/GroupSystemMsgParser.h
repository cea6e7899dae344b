#pragma once
// Turns the data of a group action of the control channel into a group record
// for view event 1252. The caller maps the action name to the type code
// (1001-1013) and owns what comes back; null: nothing to show.
#include <QString>
#include <memory>

#include "core/contacts/GroupEvents.h"

class GroupSystemMsgParser {
public:
    explicit GroupSystemMsgParser(int type) : type_(type) {}
    // Null for a text that is not JSON, a group id that is missing or not
    // above 0, a settings change without "groupSetting", a member change
    // without "updateMembers", or a code this parser does not serve.
    std::unique_ptr<group_event_st> parse(const QString& text) const;

private:
    int type_;
};
