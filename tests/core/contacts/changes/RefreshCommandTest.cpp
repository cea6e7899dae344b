// Command 1150 as the front end sends it: pushed onto the control queue, run
// by the dispatcher, the group refreshes on the update-info queue against the
// fake group service and the user handed to the profile directory.
#include "ChangesFixture.h"

#include "core/commands/ContactCommandPayloads.h"
#include "core/contacts/GroupEvents.h"
#include "core/state/MivuProcessEvent.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/contacts/ProfileRecords.h"
#include "support/EngineState.h"

using namespace changestest;

// The dispatcher is stopped for good at the end: a process of its own.
TEST_F(ChangesTest, RefreshCommandThroughTheQueues) {
    MIVU_IN_OWN_PROCESS();
    const qint64 first = 5401, second = 5402;
    service().world().addGroup({first, "First", {kMe, kFriend, 1003}, kMe});
    service().world().addGroup({second, "Second", {kMe, kFriend}, kMe});
    const qint64 user = 1004;

    // The update-info queue runs since Core started; the dispatcher is
    // started as the front end's start-up does.
    MivuProcessEvent* dispatcher = MivuProcessEvent::instance();
    dispatcher->start();
    auto* list = new profile_refresh_cmd_st;
    list->items << new profile_refresh_item_st{true, first} << new profile_refresh_item_st{false, user}
                << new profile_refresh_item_st{true, second};
    mivutest::FakeFrontEnd::push(Command::RefreshProfiles, -1, false, list);

    // Both groups' status reports arrive (the second after a pause).
    int statusReports = 0;
    for (int i = 0; i < 2; ++i)
        statusReports += front_.waitFor(ViewEvent::StatusList, 10000) ? 1 : 0;
    EXPECT_TRUE(dispatcher->stopAndWait(5000));
    ASSERT_EQ(statusReports, 2);

    // Each group's information, then its status report, one group after the other.
    const auto events = eventsOf({ViewEvent::GroupChange, ViewEvent::StatusList});
    ASSERT_EQ(events.size(), 4);
    const qint64 groups[] = {first, second};
    const char* names[] = {"First", "Second"};
    const std::vector<long long> members[] = {{kMe, kFriend, 1003}, {kMe, kFriend}};
    for (int g = 0; g < 2; ++g) {
        SCOPED_TRACE(groups[g]);
        const auto& info = events[2 * g];
        EXPECT_EQ(info.command, ViewEvent::GroupChange);
        EXPECT_EQ(info.id, groups[g]);
        auto* record = info.payloadAs<group_info_st>();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->type, GroupType::kInfo);
        EXPECT_EQ(record->name, QLatin1String(names[g]));
        std::vector<long long> ids;
        for (const group_member_st* m : record->members)
            ids.push_back(m->id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, members[g]);

        const auto& status = events[2 * g + 1];
        EXPECT_EQ(status.command, ViewEvent::StatusList);
        EXPECT_EQ(status.id, groups[g]);
        auto* items = status.payloadAs<status_list_event_st>();
        ASSERT_NE(items, nullptr);
        ASSERT_EQ(items->items.size(), 1);
        EXPECT_EQ(items->items[0]->isGroup, 1);
        EXPECT_EQ(items->items[0]->id, groups[g]);
    }

    // One information request per group, in list order.
    const auto fetches = requestsTo("/api/group/getgi/v2");
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_LT(fetches[0].seq, fetches[1].seq);
    EXPECT_NE(fetches[0].params.find(std::to_string(first)), std::string::npos) << fetches[0].params;
    EXPECT_NE(fetches[1].params.find(std::to_string(second)), std::string::npos) << fetches[1].params;

    // The user: the profile directory asks the front end for the profile.
    int asked = 0;
    for (const auto& e : eventsOf({ViewEvent::FetchProfiles}))
        if (auto* p = e.payloadAs<profile_fetch_event_st>())
            for (const auto& r : p->requests)
                asked += r.first == user ? 1 : 0;
    EXPECT_EQ(asked, 1);
}
