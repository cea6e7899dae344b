// Group records read from group system messages and group objects, and one
// group action of the control channel reaching the front end as 1252.
#include <rapidjson/document.h>

#include "core/protocol/ProtocolCodes.h"
#include "GroupsFixture.h"
#include "core/contacts/GroupEvents.h"
#include "core/contacts/GroupJson.h"
#include "core/contacts/GroupSystemMsgParser.h"
#include "core/receive/HTTPMsgControl.h"

using namespace grouptest;

namespace {

QList<qint64> memberIds(const GroupMemberList& list) {
    QList<qint64> out;
    for (const group_member_st* m : list)
        out << m->id;
    return out;
}

} // namespace

// Every kind the parser serves, and every way a text gives no record.
TEST(GroupSystemMessage, RecordsByTypeCode) {
    struct Case {
        int type;
        const char* json;
        bool record;
    };
    const char* members = R"({"groupId":"5","sourceId":"7","creatorId":"9","updateMembers":[{"id":"0"},{"id":"42","dName":"Ann"},5,{"dName":"no id"}]})";
    const Case cases[] = {
        {1002, members, true},
        {1003, members, true},
        {1004, members, true},
        {1006, members, true},
        {1008, members, true},
        {1009, members, true},
        {1010, R"({"groupId":"5","sourceId":"7","creatorId":"9","groupName":"Climbers"})", true},
        {1013, R"({"groupId":"5","sourceId":"7","creatorId":"9","groupName":"ignored"})", true},
        {1001, R"({"groupId":"5","sourceId":"7","creatorId":"9","groupSetting":{"blockName":1}})", true},
        // served codes with nothing to read, codes not served, bad group ids, not JSON
        {1001, R"({"groupId":"5","sourceId":"7"})", false},
        {1002, R"({"groupId":"5","sourceId":"7","updateMembers":{}})", false},
        {1005, members, false},
        {1007, members, false},
        {1011, members, false},
        {1012, members, false},
        {2001, members, false},
        {1010, R"({"groupId":"0","groupName":"x"})", false},
        {1010, R"({"groupId":"-3","groupName":"x"})", false},
        {1010, R"({"groupName":"x"})", false},
        {1010, "not json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.json);
        std::unique_ptr<group_event_st> r = GroupSystemMsgParser(c.type).parse(QString::fromUtf8(c.json));
        ASSERT_EQ(r != nullptr, c.record);
        if (!r)
            continue;
        EXPECT_EQ(r->type, c.type);
        EXPECT_EQ(r->groupId, 5);
        EXPECT_EQ(r->sourceId, 7);
        EXPECT_EQ(r->creatorId, 9);
        if (auto* m = dynamic_cast<group_member_event_st*>(r.get())) {
            EXPECT_EQ(memberIds(m->members), QList<qint64>{42});
            EXPECT_EQ(m->members.first()->dName, "Ann");
        } else if (auto* n = dynamic_cast<group_name_event_st*>(r.get())) {
            EXPECT_EQ(n->name, c.type == 1010 ? "Climbers" : "");
            EXPECT_TRUE(n->extra.isEmpty());
        } else if (auto* s = dynamic_cast<group_setting_event_st*>(r.get())) {
            EXPECT_EQ(s->blockName, 1);
            EXPECT_EQ(s->signAdminMsg, 0); // missing values read 0
            EXPECT_EQ(s->addMemberOnly, 0);
        } else {
            ADD_FAILURE() << "unexpected record kind";
        }
    }
}

// Block name, add member only, sign admin message, then the media store.
TEST(GroupSystemMessage, SettingTextOfAGroupObject) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", "0000"},
        {R"({"extraInfo":{"enable_media_store":1}})", "0001"},
        {R"({"setting":{"blockName":1,"signAdminMsg":0,"addMemberOnly":1},"extraInfo":{"enable_media_store":1}})", "1101"},
        {R"({"setting":{"blockName":1,"signAdminMsg":0,"addMemberOnly":1}})", "1100"},
        {R"({"setting":{"signAdminMsg":1},"extraInfo":{}})", "0010"},
    };
    for (const auto& c : cases) {
        rapidjson::Document d;
        d.Parse(c.first);
        EXPECT_EQ(groupjson::settingText(d), QString::fromLatin1(c.second)) << c.first;
    }
}

// The engine's own control-action reader hands a group action to the parser:
// the settings record reaches the view queue as 1252 under the group's id.
TEST_F(GroupsTest, SettingChangeOnTheControlChannelReachesTheFrontEnd) {
    HTTPMsgControl("group", "update_setting",
                   R"({"groupId":"61","sourceId":"7","creatorId":"9","groupSetting":{"blockName":1,"signAdminMsg":1,"addMemberOnly":0}})")
        .Handle();
    const auto got = eventsOf({ViewEvent::GroupChange});
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got.first().command, ViewEvent::GroupChange);
    EXPECT_EQ(got.first().id, 61);
    EXPECT_TRUE(got.first().isGroup);
    auto* s = got.first().payloadAs<group_setting_event_st>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, 1001);
    EXPECT_EQ(s->sourceId, 7);
    EXPECT_EQ(s->blockName, 1);
    EXPECT_EQ(s->signAdminMsg, 1);
    EXPECT_EQ(s->addMemberOnly, 0);

    // Data naming no group: nothing is shown.
    HTTPMsgControl("group", "join", R"({"groupId":"0","updateMembers":[]})").Handle();
    EXPECT_EQ(eventsOf({ViewEvent::GroupChange}).size(), 1);
}
