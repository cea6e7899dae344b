// Group requests through the fake service: the two-envelope call's outcome
// table, the paged block list and group information, a group first met in a
// received message, the group list and the two refresh tasks.
#include <QSet>

#include <mutex>

#include "core/protocol/ProtocolCodes.h"
#include "GroupsFixture.h"
#include "MivuUtils/JsonUtils.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/StringHelper.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/contacts/GroupEvents.h"
#include "core/contacts/GroupBlockList.h"
#include "core/contacts/GroupInfoRequest.h"
#include "core/contacts/GroupListRequest.h"
#include "core/contacts/GroupRefreshTasks.h"
#include "core/receive/MivuChatMsg.h"
#include "core/receive/ReceiveServices.h"
#include "mvdatabase/DbUtils.h"

using namespace grouptest;
using fakeservice::Garbage;
using fakeservice::Script;

namespace {

// A group request that records what the base hands it.
class ProbeRequest : public MivuRequestMessage {
public:
    // Both fields belong to the base and are set before Handle() runs, since that is where the
    // call is made. Empty params stand for a call without parameters: the test then expects no
    // "params=" in what was sent.
    explicit ProbeRequest(const QString& params) {
        params_ = params;
        path_ = ApiPath::GROUP_GETLG_V2;
    }
    // Counters rather than flags, so that a second onFinish or a second parse shows up as 2
    // instead of passing unnoticed.
    int finishes = 0;
    int parsed = 0;
    QString innerData;

protected:
    // Writes the inner object back to text, so the test can compare it after Handle() has returned
    // without holding on to the parsed envelope.
    void parseData(const rapidjson::Value& envelope) override {
        ++parsed;
        innerData = Mivu::Utility::JsonUtils::toString(Mivu::Utility::JsonUtils::tryGetJsonObject(envelope, "data"));
    }
    void onFinish() override { ++finishes; }
};

// Keeps the list's order and any duplicates, so comparing the result checks the order in which
// pages were joined as well as which ids are there.
QList<qint64> idsOf(const GroupMemberList& list) {
    QList<qint64> out;
    for (const group_member_st* m : list)
        out << m->id;
    return out;
}

// The counterpart of the fixture's ids() as a QList, for comparing with idsOf(). range(20000, 120)
// runs from 20000 to 20119.
QList<qint64> range(qint64 first, int count) {
    QList<qint64> out;
    for (int i = 0; i < count; ++i)
        out << first + i;
    return out;
}

} // namespace

// Every outcome of the call: the code, the message, whether anything was sent
// or read, the failure lines, and onFinish exactly once.
TEST_F(GroupsTest, CallOutcomes) {
    // This test uses the harness's https host and not groupHost(), so the handler it installs does
    // not replace an endpoint of the groups' own host.
    auto& https = *testsupport::services().https;
    const std::string path = ApiPath::GROUP_GETLG_V2.toStdString();
    https.api(path, [](const fakeservice::ApiCall&) {
        return fakeservice::ApiAnswer{0, "", fakeservice::FakeService::envelope(0, "inner ok", "{\"x\":1}")};
    });
    // SetUp has already pointed the group service at groupHost(). This moves it for the present
    // test, and the next SetUp moves it back.
    pointAt(testsupport::httpsBase());
    // `key` false empties the request key for that row. `sent` counts requests that reached the
    // host, `parsed` the calls of parseData, and `lines` the failure lines logged for this path.
    struct Case {
        const char* name;
        QString params;
        bool key;
        Script script;
        int error;
        const char* message;
        size_t sent;
        int parsed;
        int lines;
    };
    Script notFound;
    notFound.status = 404;
    // A code alone is reported in the outer envelope. With innerError set, as for 164 below, the
    // outer one opens normally and the inner one carries the refusal. Both must end in the same
    // way for the caller.
    Script outer161;
    outer161.errorCode = 161;
    Script inner164;
    inner164.errorCode = 164;
    inner164.innerError = true;
    Script notJson;
    notJson.garbage = Garbage::NotJson;
    Script sealedWrong;
    sealedWrong.garbage = Garbage::Undecryptable;
    // The service accepts the call with code 0, but "data" is an empty string and not an object.
    // That counts as an unreadable answer: -3, and parseData is not called.
    Script noData;
    noData.body = fakeservice::FakeService::envelope(0, "", "\"\"");
    const QString params = QStringLiteral("{\"a\":\"1\"}");
    // The 404 row expects two requests because the suite sets one retry: a first attempt and one
    // more, yet a single failure line. The HTTP status comes back negated, -404. The rows where
    // the host did answer with an envelope or with garbage are sent once, and service codes such
    // as 161 keep their sign.
    const Case cases[] = {
        {"no parameters", QString(), true, Script(), 0, "inner ok", 1, 1, 0},
        {"sealed parameters", params, true, Script(), 0, "inner ok", 1, 1, 0},
        {"nothing sealed", params, false, Script(), -1, "", 0, 0, 0},
        {"HTTP 404", params, true, notFound, -404, "", 2, 0, 1},
        {"outer 161", params, true, outer161, 161, "scripted error", 1, 0, 1},
        {"inner 164", params, true, inner164, 164, "scripted error", 1, 0, 1},
        {"not JSON", params, true, notJson, -3, "parse json response failure", 1, 0, 1},
        {"data does not open", params, true, sealedWrong, -3, "parse json response failure", 1, 0, 1},
        {"accepted without data", params, true, noData, -3, "parse json response failure", 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        https.clearScript(path);
        // A default Script is not installed, so those rows are answered by the handler above with
        // "inner ok".
        if (c.script.status || c.script.errorCode || c.script.garbage != Garbage::None || !c.script.body.empty())
            https.script(path, c.script);
        https.clearRequests();
        Mivu::Log::Logger_p::getInstance()->clearRecentLines();
        // Without a key the parameters can't be sealed, and the call must end with -1 before
        // anything is sent, still passing through onFinish.
        if (!c.key)
            Core::instance()->setEncryptKey(QString());
        ProbeRequest r(c.params);
        r.Handle();
        // The key lives in the Core singleton that the other tests share. It is put back before
        // the checks, because a failing ASSERT leaves the function at once.
        Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));

        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(r.errorMessage(), QString::fromLatin1(c.message));
        EXPECT_EQ(r.finishes, 1);
        EXPECT_EQ(r.parsed, c.parsed);
        EXPECT_EQ(errorLines(ApiPath::GROUP_GETLG_V2), c.lines);
        const auto sent = requestsTo(https, path);
        // An ASSERT, since sent.front() is read below and would be undefined on an empty list.
        ASSERT_EQ(sent.size(), c.sent);
        if (c.sent == 0)
            continue;
        // The parameters may travel in the query or as a form body, and either is accepted here.
        // rfind with position 0 matches only at the start, so it is a prefix test.
        const bool hasParams = sent.front().target.find("params=") != std::string::npos ||
                               sent.front().body.rfind("params=", 0) == 0;
        EXPECT_EQ(hasParams, !c.params.isEmpty());
        // A scripted body is given before the parameters are read.
        if (!c.params.isEmpty() && c.script.status == 0 && c.script.body.empty()) {
            // What the host recorded equals the plain text given to the request, which shows that
            // the sealed parameters could be opened at the other end.
            EXPECT_EQ(sent.front().params, c.params.toStdString());
        }
        if (c.parsed) {
            EXPECT_EQ(r.innerData, "{\"x\":1}");
        }
    }
    // TearDown clears scripts on groupHost() only, so the last row's script has to be removed from
    // this host here.
    https.clearScript(path);
}

// ---- block list

TEST_F(GroupsTest, BlockListPagesArriveAsOneEvent) {
    // 120 blocked members at 50 a page make pages of 50, 50 and 20, hence the three requests
    // below. Pages count from 1.
    fakeservice::Group g;
    g.id = 301;
    g.blocked = ids(20000, 120);
    seed(g);
    MivuRequestGroupBlockList(301).Handle();

    const auto sent = requestsTo(groupHost(), "/api/group/blockedmems/list");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].params, R"({"count":"50","grid":"301","page":"1"})");
    EXPECT_EQ(sent[2].params, R"({"count":"50","grid":"301","page":"3"})");
    const auto got = eventsFor(301);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].command, ViewEvent::GroupChange);
    EXPECT_EQ(got[0].id, 301);
    auto* list = got[0].payloadAs<group_member_event_st>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->type, 1012);
    EXPECT_EQ(list->sourceId, -1);
    // The pages are joined in the order they were asked for: 20000 to 20119 in one record, with no
    // gap and nothing twice.
    EXPECT_EQ(idsOf(list->members), range(20000, 120));
    EXPECT_EQ(list->members.first()->dName, "Member 20000");
}

// skip = 1 lets page 1 through and fails page 2. The 50 members already read are dropped: a
// partial list must not look like the whole one to the front end.
TEST_F(GroupsTest, BlockListFailingSecondPageReportsOnlyTheFailure) {
    fakeservice::Group g;
    g.id = 302;
    g.blocked = ids(21000, 120);
    seed(g);
    Script failing;
    failing.status = 500;
    failing.skip = 1;
    groupHost().script("/api/group/blockedmems/list", failing);
    MivuRequestGroupBlockList(302).Handle();

    const auto got = eventsFor(302);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].command, ViewEvent::GroupChange);
    auto* r = got[0].payloadAs<group_result_event_st>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->groupId, 302);
    // A failure is a record of type 1000, with the kind of request that failed in `action`: 1012,
    // the same number a successful block list has as its type.
    EXPECT_EQ(r->type, 1000);
    EXPECT_EQ(r->action, 1012);
    EXPECT_EQ(r->errorCode, -500);
    EXPECT_EQ(r->message, StringHelper::getAppString(1005));
    // Were text 1005 not loaded, the comparison above could pass with both sides empty.
    EXPECT_FALSE(r->message.isEmpty());
}

// Only has_more 1 asks for a further page.
TEST_F(GroupsTest, BlockListHasMoreTwoEndsPaging) {
    auto& https = *testsupport::services().https;
    // has_more is 2 here, and a test for "not zero" would ask for page 2. The member with id 0
    // names nobody and must not reach the list, which leaves just 5.
    https.api("/api/group/blockedmems/list", [](const fakeservice::ApiCall&) {
        return fakeservice::ApiAnswer{
            0, "", fakeservice::FakeService::envelope(0, "", R"({"blocked_members":[{"id":"5"},{"id":"0"}],"has_more":2})")};
    });
    https.clearRequests();
    pointAt(testsupport::httpsBase());
    MivuRequestGroupBlockList(304).Handle();
    EXPECT_EQ(requestsTo(https, "/api/group/blockedmems/list").size(), 1u);
    const auto got = eventsFor(304);
    ASSERT_EQ(got.size(), 1);
    auto* list = got[0].payloadAs<group_member_event_st>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(idsOf(list->members), QList<qint64>{5});
}

// A service that always says "more" is not followed past the cap.
TEST_F(GroupsTest, BlockListPageCapHolds) {
    constexpr int cap = MivuRequestGroupBlockList::kMaxPages;
    fakeservice::Group g;
    g.id = 303;
    // Ten members more than the cap can fetch, so that a further page would still have something
    // to give. If paging ended for want of members, the test would prove nothing about the cap.
    g.blocked = ids(100000, cap * MivuRequestGroupBlockList::kPageSize + 10);
    seed(g);
    Script more;
    more.more = true;
    groupHost().script("/api/group/blockedmems/list", more);
    MivuRequestGroupBlockList(303).Handle();
    EXPECT_EQ(requestsTo(groupHost(), "/api/group/blockedmems/list").size(), size_t(cap));
    const auto got = eventsFor(303);
    ASSERT_EQ(got.size(), 1);
    auto* list = got[0].payloadAs<group_member_event_st>();
    ASSERT_NE(list, nullptr);
    // Reaching the cap is not a failure: the members read up to there are still delivered as a
    // normal list.
    EXPECT_EQ(list->members.size(), cap * MivuRequestGroupBlockList::kPageSize);
}

// ---- group information

namespace {
// The settings and the media store flag together give the setting text "1101": block name 1, add
// member only 1, sign admin message 0, media store 1. The creator 30000 is also the first member.
fakeservice::Group climbers(long long id, int members) {
    fakeservice::Group g;
    g.id = id;
    g.name = "Climbers";
    g.creator = 30000;
    g.avatar = "http://127.0.0.1/a.jpg";
    g.type = 2;
    g.members = ids(30000, members);
    g.admins = {30005, 39999}; // one of them also a member
    g.settings = R"({"blockName":1,"addMemberOnly":1,"signAdminMsg":0})";
    g.extraInfo = R"({"enable_media_store":1})";
    return g;
}
} // namespace

TEST_F(GroupsTest, GroupInformationWithAllMembers) {
    seed(climbers(401, 120));
    GroupInfoRequest r(401);
    ASSERT_EQ(r.fetch(), 0);
    // page() is the number of the next page to ask for. After pages 1 to 3 with 50, 50 and 20
    // members it stands at 4.
    EXPECT_EQ(r.page(), 4);
    const auto sent = requestsTo(groupHost(), "/api/group/getgi/v2");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].params, R"({"grid":"401","mpage":"2","mcount":"50","avatar_size":"240"})");
    const group_info_st* info = r.info();
    EXPECT_EQ(info->groupId, 401);
    EXPECT_EQ(info->type, 1011);
    EXPECT_EQ(info->name, "Climbers");
    EXPECT_EQ(info->groupCreatorId, 30000);
    EXPECT_EQ(info->groupType, 2);
    EXPECT_EQ(info->totalMember, 120);
    EXPECT_EQ(info->setting, "1101");
    EXPECT_EQ(idsOf(info->members), range(30000, 120));
    EXPECT_EQ(idsOf(info->admins), (QList<qint64>{30005, 39999}));
    // Members come first, then the admins who are not among them. 30005 is already the member at
    // index 5 and is not repeated, while 39999 is appended: 120 + 1 = 121 ids.
    const QStringList all = r.getMemberIdList();
    ASSERT_EQ(all.size(), 121);
    EXPECT_EQ(all.at(5), "30005");
    EXPECT_EQ(all.count("30005"), 1);
    EXPECT_EQ(all.last(), "39999");
    // Two of the 121 ids are known, so 119 are left. The admin who is no member counts among those
    // missing a profile.
    const QSet<qint64> known{30000, 30001};
    EXPECT_EQ(r.getMissingProfileIdList([&](qint64 id) { return known.contains(id); }).size(), 119);
}

// A service that always says more stops at the first page that adds nobody.
TEST_F(GroupsTest, GroupInformationStopsAtAnEmptyPage) {
    // 60 members fill page 1 with 50 and page 2 with 10. Page 3 adds nobody and ends the paging,
    // although the service still says there is more. That end is a success, not an error.
    seed(climbers(402, 60));
    Script more;
    more.more = true;
    groupHost().script("/api/group/getgi/v2", more);
    GroupInfoRequest r(402);
    EXPECT_EQ(r.fetch(), 0);
    EXPECT_EQ(requestsTo(groupHost(), "/api/group/getgi/v2").size(), 3u);
    EXPECT_EQ(r.info()->members.size(), 60);
}

// Every page asks for the group the request was made for, and the record is of
// that group, whatever id a page names or leaves out.
TEST_F(GroupsTest, GroupInformationKeepsTheGroupAskedFor) {
    struct Case {
        const char* name;
        const char* idOfFirstPage; // the "groupId" member of page 1, or none
    };
    // The fragment is pasted in right after the opening brace and brings its own trailing comma,
    // so the page is well-formed with it and without it.
    for (const Case& c : {Case{"page without an id", ""}, Case{"page naming another group", R"("groupId":"999",)"}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> grids;
        std::mutex lock;
        // The handler refers to `grids` and `lock`, which live for one round of the loop. It
        // therefore has to be replaced before the round ends, which addGroupEndpoints does below.
        // The mutex covers the host calling it from a thread of its own.
        groupHost().api("/api/group/getgi/v2", [&, c](const fakeservice::ApiCall& call) {
            rapidjson::Document p;
            p.Parse(call.params.c_str());
            // A missing "grid" is recorded as an empty string, so it shows as a difference in
            // `grids` instead of tripping an assertion inside rapidjson.
            const std::string grid = p.IsObject() && p.HasMember("grid") ? p["grid"].GetString() : "";
            const bool first = p.IsObject() && p.HasMember("mpage") && std::string(p["mpage"].GetString()) == "1";
            {
                std::lock_guard<std::mutex> g(lock);
                grids.push_back(grid);
            }
            // Page 1 says there is more and page 2 says there is not, so exactly two requests are
            // expected. If the id of page 1 were taken over, the second would ask for 999.
            const std::string page = first ? std::string("{") + c.idOfFirstPage +
                                                 R"("name":"Walkers","currentMems":[{"id":"41001"}],"admins":[],"hasMoreMember":1})"
                                           : R"({"groupId":"406","name":"Walkers","currentMems":[{"id":"41002"}],"admins":[],"hasMoreMember":0})";
            return fakeservice::ApiAnswer{0, "", fakeservice::FakeService::envelope(0, "", page)};
        });
        GroupInfoRequest r(406);
        EXPECT_EQ(r.fetch(), 0);
        fakeservice::addGroupEndpoints(groupHost()); // the world's answers again
        EXPECT_EQ(grids, (std::vector<std::string>{"406", "406"}));
        EXPECT_EQ(r.info()->groupId, 406);
        EXPECT_EQ(idsOf(r.info()->members), (QList<qint64>{41001, 41002}));
    }
}

TEST_F(GroupsTest, GroupInformationFailures) {
    seed(climbers(404, 3));
    Script kicked;
    kicked.errorCode = 600;
    Script innerKick;
    innerKick.errorCode = 600;
    innerKick.innerError = true;
    Script notJson;
    notJson.garbage = Garbage::NotJson;
    struct Case {
        Script script;
        int code;
        bool kickOut;
    };
    // A 600 ends the session in either envelope.
    for (const Case& c : {Case{kicked, 600, true}, Case{innerKick, 600, true}, Case{notJson, -1, false}}) {
        groupHost().script("/api/group/getgi/v2", c.script);
        // Without this the kick-out of an earlier row would still be recorded, and the last row,
        // which expects none, would fail.
        front_.clear();
        GroupInfoRequest r(404);
        EXPECT_EQ(r.fetch(), c.code);
        if (c.code == -1) {
            EXPECT_EQ(r.errorMessage(), "parse json response failure");
        }
        // The kick-out concerns the session and no one group, so its event carries the id -1.
        EXPECT_EQ(codesFor(-1).contains(ViewEvent::KickedOut), c.kickOut) << c.code;
    }
}

// The message task fetches a group it has never seen, with the engine's own services.
TEST_F(GroupsTest, MessageForAnUnknownGroupStoresTheGroup) {
    // A group of its own each run: the program's databases keep the groups
    // an earlier run stored (--gtest_repeat).
    static qint64 nextGroup = 405;
    const qint64 group = nextGroup;
    nextGroup += 1000;
    fakeservice::Group g = climbers(group, 3);
    g.name = "Hikers";
    seed(g);
    setReceiveServices({});
    // Derived from the group id, so a repeated run also gets new message ids: 405000 first, then
    // 1405000.
    const qint64 msgId = group * 1000;
    auto* m = new MivuChatMsg(1, 30001, group, msgId, msgId + 1, MvTimeUtilities::currentMSecsSinceEpoch(),
                              QStringLiteral("Sender"), QStringLiteral("hi all"), QString(), QString(), -1, -1, 0,
                              Core::instance()->getLastActionInsert() + 1, 1, {}, {});
    m->setIsGroup(true);
    std::unique_ptr<MivuChatMsg> task(m);
    task->Handle();

    EXPECT_EQ(requestsTo(groupHost(), "/api/group/getgi/v2").size(), 1u);
    EXPECT_EQ(MivuModel::instance()->getGroupName(group), "Hikers");
    // With three members, 30005 is not among them, so both admins are appended this time. The
    // model and the database must hold the same five ids in the same order.
    EXPECT_EQ(MivuModel::instance()->getGroupListMember(group), (QList<qint64>{30000, 30001, 30002, 30005, 39999}));
    EXPECT_EQ(mivu::DbUtils::instance()->GetListMember(group), "30000,30001,30002,30005,39999");
    EXPECT_TRUE(codesFor(group).contains(ViewEvent::GroupAdded));
}

// ---- group list

TEST_F(GroupsTest, GroupList) {
    fakeservice::Account me;
    me.id = kMe;
    me.name = "Me";
    // The 0 names no group and must be skipped, which leaves two entries in the list, 501 before
    // 502.
    me.groups = {501, 0, 502};
    groupHost().world().addAccount(me);
    fakeservice::Group a = climbers(501, 12);
    fakeservice::Group b;
    b.id = 502;
    b.name = "Plain";
    b.members = {kMe};
    b.extraInfo = R"({"enable_media_store":1})";
    seed(a);
    seed(b);

    HTTPGetGroupAndAll().Handle();
    // The avatar size is a number in this call, whereas the group information call sends it as the
    // string "240".
    EXPECT_EQ(requestsTo(groupHost(), "/api/group/getlg/v2").front().params, R"({"avatar_size":240})");
    // Asking for both commands shows that a success brings the list and no result record beside
    // it.
    auto got = eventsOf({ViewEvent::GroupChange, ViewEvent::GroupList});
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].command, ViewEvent::GroupList);
    EXPECT_EQ(got[0].id, -1);
    auto* list = got[0].payloadAs<group_list_event_st>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->groups.size(), 2);
    EXPECT_EQ(list->groups[0]->groupId, 501);
    EXPECT_EQ(list->groups[0]->type, 0);
    EXPECT_EQ(list->groups[0]->members.size(), 10); // the first members only
    EXPECT_EQ(list->groups[0]->setting, "1101");
    EXPECT_EQ(list->groups[1]->groupId, 502);
    EXPECT_EQ(list->groups[1]->setting, "0001");

    front_.clear();
    Script badGateway;
    // An HTTP status here, not the group 502 seeded above. It comes back as -502, in a record with
    // group id -1 because the call is about no single group.
    badGateway.status = 502;
    groupHost().script("/api/group/getlg/v2", badGateway);
    HTTPGetGroupAndAll().Handle();
    got = eventsOf({ViewEvent::GroupChange, ViewEvent::GroupList});
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].command, ViewEvent::GroupChange);
    auto* r = got[0].payloadAs<group_result_event_st>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode, -502);
    EXPECT_EQ(r->action, 1014);
    EXPECT_EQ(r->groupId, -1);
}

// ---- refreshes

TEST_F(GroupsTest, RefreshForTheFrontEnd) {
    seed(climbers(601, 4));
    Script s165, s162, s500;
    s165.errorCode = 165;
    s162.errorCode = 162;
    s500.status = 500;
    struct Case {
        const char* name;
        Script script;
        bool notify;
        int code; // 0: the group's information
        QString text;
    };
    const Case cases[] = {
        {"success", Script(), true, 0, QString()},
        {"165", s165, false, 165, StringHelper::getAppString(876).arg(165)},
        {"162", s162, false, 162, QString()},
        {"HTTP 500", s500, true, -500, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        groupHost().clearScript("/api/group/getgi/v2");
        if (c.script.status || c.script.errorCode)
            groupHost().script("/api/group/getgi/v2", c.script);
        front_.clear();
        MivuGroupInfo task(601);
        task.setNotifyStatus(c.notify);
        task.Handle();
        const auto got = eventsFor(601);
        // With notify set, a status list follows the group's record, giving two events. The HTTP
        // 500 row shows that it follows a failure as well.
        ASSERT_EQ(got.size(), c.notify ? 2 : 1);
        EXPECT_EQ(got[0].command, ViewEvent::GroupChange);
        EXPECT_EQ(got[0].id, 601);
        if (c.code == 0) {
            auto* info = got[0].payloadAs<group_info_st>();
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->type, 1011);
            EXPECT_EQ(info->members.size(), 4);
        } else {
            auto* r = got[0].payloadAs<group_result_event_st>();
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->errorCode, c.code);
            EXPECT_EQ(r->action, 1011);
            // Of the codes tried here, 165 alone brings a text, with the code filled in. The
            // others leave the message empty.
            EXPECT_EQ(r->message, c.text);
        }
        if (c.notify) {
            EXPECT_EQ(got[1].command, ViewEvent::StatusList);
            auto* s = got[1].payloadAs<status_list_event_st>();
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(s->items.size(), 1);
            EXPECT_EQ(s->items[0]->isGroup, 1);
            EXPECT_EQ(s->items[0]->id, 601);
        }
    }
    // Guards the 165 row, whose comparison would also hold if the text were missing and both sides
    // were empty.
    EXPECT_FALSE(StringHelper::getAppString(876).arg(165).isEmpty());
}

TEST_F(GroupsTest, UpdateGroupFromTheDatabaseOrTheService) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    // A stored name and no members: nothing is asked of the service.
    db->AddNewGroup(701, 0, QString(), QStringLiteral("Stored"), QString(), QString());
    MivuUpdateGroup(701).Handle();
    EXPECT_TRUE(requestsTo(groupHost(), "/api/group/getgi/v2").empty());
    EXPECT_EQ(MivuModel::instance()->getGroupName(701), "Stored");
    EXPECT_TRUE(MivuModel::instance()->getGroupListMember(701).isEmpty());
    EXPECT_EQ(codesFor(701), QList<int>{ViewEvent::GroupAdded});

    // Unknown to the database: fetched and stored.
    front_.clear();
    seed(climbers(702, 2));
    MivuUpdateGroup(702).Handle();
    EXPECT_EQ(db->GetGroupName(702), "Climbers");
    // The two members, then both admins, since neither of them is among the two.
    EXPECT_EQ(db->GetListMember(702), "30000,30001,30005,39999");
    EXPECT_EQ(codesFor(702), QList<int>{ViewEvent::GroupAdded});

    // Any refusal leaves the group unknown: nothing stored, nothing shown.
    Script notJson, refused;
    notJson.garbage = Garbage::NotJson;
    refused.errorCode = 165;
    refused.innerError = true;
    qint64 id = 703;
    // Each refusal has an id of its own, so nothing stored for one can affect the other. The group
    // is seeded first, so it is the scripted answer that fails and not an unknown group.
    for (const Script& s : {notJson, refused}) {
        seed(climbers(id, 2));
        groupHost().script("/api/group/getgi/v2", s);
        front_.clear();
        MivuUpdateGroup(id).Handle();
        EXPECT_TRUE(codesFor(id).isEmpty()) << id;
        EXPECT_TRUE(db->GetListMember(id).isEmpty()) << id;
        EXPECT_TRUE(db->GetGroupName(id).isEmpty()) << id;
        // Only the return value matters: false means the model holds no such group, so no out
        // parameter is passed.
        EXPECT_FALSE(MivuModel::instance()->getGroupData(id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, nullptr))
            << id;
        ++id;
    }
}
