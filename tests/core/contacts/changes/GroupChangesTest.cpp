// Member changes, settings, name and leaving through the fake group service:
// the exact parameters, what a later fetch shows, the events of refused
// members and failures, and leaving's order and resets.
#include "ChangesFixture.h"

#include "cachemodel/EventPayloads.h"
#include "cachemodel/StringHelper.h"
#include "core/contacts/GroupEvents.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/contacts/ContactsContext.h"
#include "core/contacts/GroupChanges.h"
#include "core/send/MivuDeleteTasks.h"
#include "support/RecordingTaskFactory.h"
#include "support/RecordingViewQueue.h"

using namespace changestest;

namespace {

// Returns a copy of the group as the service has it now, so it must be fetched again after a
// change. An unknown id records a failure and gives a default group.
fakeservice::Group group(qint64 id) {
    fakeservice::Group g;
    EXPECT_TRUE(host().service->world().group(id, &g));
    return g;
}

// The one 1252 result record of a failed change.
void expectFailure(const QList<mivutest::RecordedEvent>& events, qint64 groupId, int code, int text, int action) {
    // Fatal, since the lines below read the first event. Exactly one is allowed, so a failure that
    // is shown twice is caught too.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].id, groupId);
    EXPECT_TRUE(events[0].isGroup);
    auto* r = events[0].payloadAs<group_result_event_st>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, GroupType::kResult);
    EXPECT_EQ(r->sourceId, -1);
    // The service's own codes are passed on as they are, while an HTTP failure is negated: 503
    // arrives here as -503.
    EXPECT_EQ(r->errorCode, code);
    EXPECT_EQ(r->message, StringHelper::getAppString(text));
    EXPECT_EQ(r->action, action);
}

} // namespace

// Each kind: its path, the parameters as sent, the members the service
// refused (none: nothing shown), and the group as a later fetch has it.
TEST_F(ChangesTest, MemberChangesByKind) {
    // One group goes through all the kinds in turn, so each row builds on the state that the
    // previous one left.
    const qint64 g = 5101;
    host().service->world().addGroup({g, "Changes", {kMe, kFriend, 1003}, kMe});
    {
        std::lock_guard<std::mutex> l(desk().lock);
        desk().refusing = {kStranger};
    }
    struct Case {
        int kind;
        QList<qint64> members;
        const char* path;
        const char* params;
        QList<qint64> refused; // empty: nothing shown
    };
    // The order matters. The group starts with 1001, 1002 and 1003. 1002 and 1003 become admins,
    // 1003 loses that and is then removed, 1004 is invited, and blocking 1004 takes it out again.
    // 1004 is refused twice before the invitation because it is not in the group yet.
    const Case cases[] = {
        {MivuGroupChangeMember::MakeAdmin, {kFriend, 1003}, "/api/group/admins/add",
         "{\"grid\":\"5101\",\"members\":[\"1002\",\"1003\"]}", {}},
        {MivuGroupChangeMember::RemoveAdmin, {1003, 1004}, "/api/group/admins/remove",
         "{\"grid\":\"5101\",\"members\":[\"1003\",\"1004\"]}", {1004}},
        {MivuGroupChangeMember::Remove, {1003, 1004}, "/api/group/kickout",
         "{\"grid\":\"5101\",\"members\":[\"1003\",\"1004\"]}", {1004}},
        {MivuGroupChangeMember::Invite, {1004, kStranger}, "/api/group/invite",
         "{\"grid\":\"5101\",\"members\":[\"1004\",\"1005\"]}", {kStranger}},
        {MivuGroupChangeMember::Block, {1004}, "/api/group/blockedmems/add",
         "{\"grid\":\"5101\",\"members\":[\"1004\"]}", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        host().service->clearRequests();
        front_.clear();
        // Kept in a variable because its action() is compared with the event's type below.
        MivuGroupChangeMember task(g, c.members, c.kind);
        task.Handle();
        const auto sent = requestsTo(c.path);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].params, c.params);
        const auto shown = eventsOf({ViewEvent::GroupChange});
        // With nobody refused, success shows nothing here, so the payload checks are skipped.
        if (c.refused.isEmpty()) {
            EXPECT_TRUE(shown.isEmpty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].id, g);
        // A refusal carries bare ids, in another payload type than the member records of the
        // unblock below.
        auto* r = shown[0].payloadAs<group_member_id_event_st>();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->type, task.action());
        EXPECT_EQ(r->sourceId, -1);
        EXPECT_EQ(r->creatorId, 0);
        EXPECT_EQ(r->memberIds, c.refused);
    }
    // What is left of the rows together: 1003 is gone, 1002 is the only admin, and 1004 is blocked
    // and no longer a member.
    fakeservice::Group after = group(g);
    EXPECT_EQ(after.members, (std::vector<long long>{kMe, kFriend}));
    EXPECT_EQ(after.admins, (std::vector<long long>{kFriend}));
    EXPECT_EQ(after.blocked, (std::vector<long long>{1004}));

    // An unblock names the users asked for, without names or pictures.
    front_.clear();
    // Relies on the Block row above having put 1004 on the blocked list.
    MivuGroupChangeMember unblock(g, {1004}, MivuGroupChangeMember::Unblock);
    unblock.Handle();
    EXPECT_TRUE(group(g).blocked.empty());
    const auto shown = eventsOf({ViewEvent::GroupChange});
    ASSERT_EQ(shown.size(), 1);
    auto* r = shown[0].payloadAs<group_member_event_st>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, GroupType::kMembersUnblocked);
    ASSERT_EQ(r->members.size(), 1);
    EXPECT_EQ(r->members[0]->id, 1004);
    EXPECT_TRUE(r->members[0]->dName.isEmpty());
    EXPECT_TRUE(r->members[0]->avatar.isEmpty());
}

// A failure shows the kind's text; 166, 173 and 175 their own.
TEST_F(ChangesTest, MemberChangeFailures) {
    struct Case {
        int kind;
        int status;
        int code;
        bool inner;
        int shownCode;
        int text;
    };
    // The text depends on the kind as well as the code: 161 gives 1000 when removing an admin but
    // 826 when inviting. 173 and 175 share text 825. The HTTP row shows the failure as -503 with
    // the text for blocking.
    const Case cases[] = {
        {MivuGroupChangeMember::Remove, 0, 166, false, 166, 998},
        {MivuGroupChangeMember::Invite, 0, 173, true, 173, 825},
        {MivuGroupChangeMember::MakeAdmin, 0, 175, true, 175, 825},
        {MivuGroupChangeMember::Block, 503, 0, false, -503, 1001},
        {MivuGroupChangeMember::RemoveAdmin, 0, 161, true, 161, 1000},
        {MivuGroupChangeMember::Invite, 0, 161, false, 161, 826},
    };
    for (const Case& c : cases) {
        MivuGroupChangeMember task(kGroup, {1004}, c.kind);
        SCOPED_TRACE(task.path().toStdString());
        front_.clear();
        // The path comes from the task itself, so the script is sure to meet the request that this
        // kind sends.
        script(task.path().toStdString(), c.status, c.code, c.inner);
        task.Handle();
        // Removed before the next row, because two rows use the invite path with different codes.
        host().service->clearScript(task.path().toStdString());
        expectFailure(eventsOf({ViewEvent::GroupChange}), kGroup, c.shownCode, c.text, task.action());
    }
}

TEST_F(ChangesTest, SettingsAndName) {
    const qint64 g = 5102;
    host().service->world().addGroup({g, "Old", {kMe, kFriend}, kMe});
    // The middle value is signAdminMsg, as the 0 in the request shows; the other two are
    // addMemberOnly and blockName.
    MivuUpdateGroupInfo settings(g, 1, 0, 1);
    settings.Handle();
    // The quotes in the name check the escaping: they must be escaped in the request and come back
    // plain in the group's name.
    MivuUpdateGroupInfo name(g, QStringLiteral("New \"name\""));
    name.Handle();
    ASSERT_EQ(requestsTo("/api/group/setting/update").size(), 1u);
    // The numbers and the group's id are sent as strings. The keys come in alphabetical order,
    // which the comparison of the whole text depends on.
    EXPECT_EQ(requestsTo("/api/group/setting/update")[0].params,
              "{\"addMemberOnly\":\"1\",\"blockName\":\"1\",\"grid\":\"5102\",\"signAdminMsg\":\"0\"}");
    ASSERT_EQ(requestsTo("/api/group/updateinfo").size(), 1u);
    // A change of name also sends a description, which is empty here.
    EXPECT_EQ(requestsTo("/api/group/updateinfo")[0].params,
              "{\"gdesc\":\"\",\"gname\":\"New \\\"name\\\"\",\"grid\":\"5102\"}");
    EXPECT_EQ(group(g).name, "New \"name\"");
    EXPECT_EQ(group(g).settings, "{\"blockName\":1,\"addMemberOnly\":1,\"signAdminMsg\":0}");
    EXPECT_TRUE(eventsOf({ViewEvent::GroupChange}).isEmpty()); // shown by the system messages

    struct Case {
        bool isName;
        int status;
        int code;
        int shownCode;
        int text;
    };
    // 160 has a text of its own only for a name, 823; for the settings it falls back to 999, the
    // same as HTTP 503. 166 shows 998 for both.
    const Case cases[] = {
        {true, 0, 160, 160, 823}, {true, 0, 166, 166, 998},    {true, 0, 161, 161, 822},
        {false, 0, 166, 166, 998}, {false, 503, 0, -503, 999}, {false, 0, 160, 160, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.isName << " " << c.code << " " << c.status);
        front_.clear();
        const char* path = c.isName ? "/api/group/updateinfo" : "/api/group/setting/update";
        script(path, c.status, c.code, true);
        // The constructor chosen decides the request: one string changes the name, three numbers
        // change the settings.
        if (c.isName)
            MivuUpdateGroupInfo(g, QStringLiteral("x")).Handle();
        else
            MivuUpdateGroupInfo(g, 0, 0, 0).Handle();
        host().service->clearScript(path);
        // The action tells the two apart, although both report through the same kind of event.
        expectFailure(eventsOf({ViewEvent::GroupChange}), g, c.shownCode, c.text,
                      c.isName ? GroupType::kNameChanged : GroupType::kSetting);
    }
}

// Leaving: the group's id as a number under "grids"; on success the model
// drops the group, then 1025 and 1016, the stored group goes and the
// conversation's deletion is queued on the receive queue.
TEST_F(ChangesTest, Leaving) {
    // Set up in the service, the model and the database, since leaving has to remove the user or
    // the group from each of them.
    const qint64 g = 5103;
    host().service->world().addGroup({g, "Leave me", {kMe, kFriend, 1003}, kMe});
    MivuModel::instance()->addGroup(g, "Leave me", kMe, {kMe, kFriend, 1003}, QString(), 0, QString(), QString());
    ASSERT_TRUE(mivu::DbUtils::instance()->AddNewGroup(g, kMe, "1001,1002,1003", "Leave me", QString(), QString()));

    // Failures keep the group, clear the mark and say so; 164 says nothing.
    struct Case {
        int status;
        int code;
        bool inner;
        bool notice;
    };
    const Case failures[] = {{503, 0, false, true}, {0, 166, false, true}, {0, 161, true, true}};
    for (const Case& c : failures) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.code);
        front_.clear();
        script("/api/group/leave", c.status, c.code, c.inner);
        MivuLeaveGroup(g).Handle();
        host().service->clearScript("/api/group/leave");
        // Back to 0, so a failed attempt does not leave the group marked as being left.
        EXPECT_EQ(MivuMisc::instance()->getGroupState(g), 0);
        // The filter includes both removal events, so a count of one also proves that the group
        // was not taken off the screen.
        const auto notices = eventsOf({ViewEvent::Notice, ViewEvent::GroupRemoved, ViewEvent::GroupLeft});
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0].command, ViewEvent::Notice);
        EXPECT_EQ(notices[0].id, g);
        EXPECT_TRUE(notices[0].isGroup);
        ASSERT_NE(notices[0].payloadAs<text_event_st>(), nullptr);
        EXPECT_EQ(notices[0].payloadAs<text_event_st>()->text, StringHelper::noticeText(868));
        EXPECT_FALSE(MivuModel::instance()->getGroupName(g).isEmpty());
    }

    // The failed attempts above went to the same path and would spoil the count of one below.
    host().service->clearRequests();
    front_.clear();
    // The receive queue is held so that the deletion can be looked at before a worker runs it.
    Hold* hold = Hold::on(HTTPQueueReceive::instance()); // the deletion stays queued
    ASSERT_NE(hold, nullptr);
    MivuLeaveGroup(g).Handle();
    ASSERT_EQ(requestsTo("/api/group/leave").size(), 1u);
    EXPECT_EQ(requestsTo("/api/group/leave")[0].params, "{\"grids\":[5103]}");
    // The order is part of the check: GroupRemoved has to come before GroupLeft, with no notice.
    EXPECT_EQ(codesOf({ViewEvent::GroupRemoved, ViewEvent::GroupLeft, ViewEvent::Notice}),
              (QList<int>{ViewEvent::GroupRemoved, ViewEvent::GroupLeft}));
    EXPECT_TRUE(MivuModel::instance()->getGroupName(g).isEmpty());
    EXPECT_TRUE(mivu::DbUtils::instance()->GetGroupName(g).isEmpty());
    // After a success the mark stays set, unlike after a failure.
    EXPECT_EQ(MivuMisc::instance()->getGroupState(g), MivuLeaveGroup::kLeaving);
    std::deque<mivu::mt::Ptr> queued;
    // Takes the tasks out of the queue, so the deletion does not run once the hold is released.
    HTTPQueueReceive::instance()->GetQueue().TakeAll(queued);
    ASSERT_EQ(queued.size(), 1u);
    // The queue holds tasks by their base type; the cast gives null if something other than a
    // conversation's deletion was queued.
    auto* deletion = dynamic_cast<MivuDeleteConversation*>(queued[0].get());
    ASSERT_NE(deletion, nullptr);
    EXPECT_EQ(deletion->targetId(), g);
    EXPECT_TRUE(deletion->isGroup());
    hold->release();
    const auto members = group(g).members;
    EXPECT_EQ(std::count(members.begin(), members.end(), kMe), 0);

    // Leaving again: the service answers 164 (not a member): nothing shown.
    front_.clear();
    MivuLeaveGroup(g).Handle();
    EXPECT_TRUE(eventsOf({ViewEvent::Notice, ViewEvent::GroupRemoved, ViewEvent::GroupLeft}).isEmpty());
    // The answer 164 also clears the mark that the successful leave had kept.
    EXPECT_EQ(MivuMisc::instance()->getGroupState(g), 0);
}

// The contacts area's context carries what its tasks queue and show: with a
// recording task factory and a private view queue, a group left shows its
// removal there and hands its conversation's deletion to the receive queue
// there. The front end's queue gets none of it.
TEST_F(ChangesTest, TasksAndEventsGoThroughTheContactsContext) {
    // A group of its own, because the test before has already left 5103.
    const qint64 g = 5104;
    host().service->world().addGroup({g, "Through the context", {kMe, kFriend}, kMe});
    MivuModel::instance()->addGroup(g, "Through the context", kMe, {kMe, kFriend}, QString(), 0, QString(),
                                    QString());
    ASSERT_TRUE(mivu::DbUtils::instance()->AddNewGroup(g, kMe, "1001,1002", "Through the context", QString(),
                                                       QString()));
    // Anything in the front end's queue afterwards must then come from this leave.
    front_.clear();
    testsupport::RecordingTaskFactory tasks;
    testsupport::RecordingViewQueue view;
    ContactsContext context;
    // The context holds plain pointers to these local objects, so it may not stay installed after
    // the test ends.
    context.tasks = &tasks;
    context.view = &view;
    setContactsContext(context);
    MivuLeaveGroup(g).Handle();
    // Reset before the checks, because a fatal assertion would return early and leave the context
    // pointing at destroyed objects.
    setContactsContext({});

    EXPECT_EQ(view.takeCodes(), (QList<int>{ViewEvent::GroupRemoved, ViewEvent::GroupLeft}));
    EXPECT_TRUE(eventsOf({ViewEvent::GroupRemoved, ViewEvent::GroupLeft}).isEmpty());
    const auto deletions = tasks.pushedOf<MivuDeleteConversation>();
    ASSERT_EQ(deletions.size(), 1u);
    // Each record pairs the target queue with the task. The factory only recorded the push, so the
    // queue is compared by address.
    EXPECT_EQ(deletions.front().first, HTTPQueueReceive::instance());
    EXPECT_EQ(deletions.front().second->targetId(), g);
    EXPECT_TRUE(deletions.front().second->isGroup());
}
