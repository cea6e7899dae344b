// Control actions, family by family: the view events each action raises, the
// calls it makes on the profile directory, the group-change reader and the
// call manager, and what it leaves in the caches, the model and the databases.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <memory>
#include <ostream>
#include <vector>

#include "Logger/Logger.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "core/calls/CallCommand.h"
#include "core/receive/ControlEvents.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/receive/HTTPMsgControl.h"
#include "support/StateTestHome.h"
#include "mvdatabase/DbUtils.h"
#include "support/FakeFrontEnd.h"
#include "support/ServiceHarness.h"

// gtest looks up PrintTo in the namespace of the printed type, so these two overloads stand
// outside the unnamed namespace below. With them a failed comparison shows the event lines as
// text, lists joined by a bar.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) { *os << '[' << list.join('|').toStdString() << ']'; }

namespace {

// Expected in a notice when the picture in the data is not used, as for the chat notice from
// unknown user 88 and for the refused or missing pictures of link notices.
const QString kDefaultAvatar = QStringLiteral(":/image/res/avatar_user_default.svg");

// Stand-in of the group-change record: what the reader took out of the data.
struct test_group_event_st : base_event_st {
    test_group_event_st(qint64 groupId, int code) : groupId(groupId), code(code) {}
    qint64 groupId;
    int code;
};

// Turns an event into one comparable line: command, id, g or u for group or user, then the
// payload's fields, as in "1181 42 u contact(0,1,-1)". A payload of a type not listed ends in "?",
// so a row expecting no payload still fails on it. The notice and media texts go in through a
// single arg call, so a percent sign inside one of them is not filled by the next.
QString describe(const mivutest::RecordedEvent& e) {
    QString line = QStringLiteral("%1 %2 %3").arg(e.command).arg(e.id).arg(e.isGroup ? "g" : "u");
    // May be null: dynamic_cast of a null pointer gives null, so no branch matches and the line
    // ends after the g or u.
    base_event_st* p = e.payload();
    if (auto* c = dynamic_cast<contact_action_st*>(p))
        line += QStringLiteral(" contact(%1,%2,%3)").arg(c->action).arg(c->result).arg(c->fbid);
    else if (auto* r = dynamic_cast<friend_request_event_st*>(p))
        line += QStringLiteral(" request(%1,%2,%3)").arg(r->source).arg(r->userId).arg(r->message);
    else if (auto* f = dynamic_cast<three_flags_event_st*>(p))
        line += QStringLiteral(" flags(%1,%2,%3)").arg(f->first).arg(f->second).arg(f->third);
    else if (auto* t = dynamic_cast<typing_event_st*>(p))
        line += QStringLiteral(" typing(%1)").arg(t->memberId);
    else if (auto* m = dynamic_cast<mute_event_st*>(p))
        line += QStringLiteral(" mute(%1,%2)").arg(m->flag).arg(m->remainingSeconds);
    else if (auto* n = dynamic_cast<notify_event_st*>(p))
        line += QStringLiteral(" notice(%1,%2,%3,%4,%5,%6,%7,%8)")
                    .arg(n->type)
                    .arg(n->category)
                    .arg(n->userId)
                    .arg(n->link, n->title, n->avatar, n->description, n->notifier);
    else if (auto* s = dynamic_cast<media_store_event_st*>(p))
        line += QStringLiteral(" media(%1,%2,%3,%4)").arg(s->firstId).arg(s->secondId).arg(s->text, s->data);
    else if (auto* g = dynamic_cast<test_group_event_st*>(p))
        line += QStringLiteral(" group(%1,%2)").arg(g->groupId).arg(g->code);
    else if (p)
        line += QStringLiteral(" ?");
    return line;
}

// Runs control actions against recording services. What an action asks of the services lands in
// calls, call commands land in commands, and view events land in fe. Tests compare these whole and
// in order, so an extra or misplaced effect fails as well as a missing one.
class ControlActions : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs on databases that
        // did not open.
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        // Draining first brings in events still queued from earlier work, and clearing then drops
        // them. In the other order they would show up in the first run of this test.
        fe.drain();
        fe.clear();
        calls.clear();
        commands.clear();
        // The one id that isValidUser accepts: the notice from 99 asks for no profile, the one
        // from 88 does.
        validUsers = {99};
        now = 1700000000;
        Core::instance()->setTimeCurrent(now); // the server clock is fresh
        Core::instance()->setEnableCall(true);
        ControlServices s;
        s.setFriendType = [this](qint64 id, int type) { calls << QStringLiteral("friendType %1 %2").arg(id).arg(type); };
        s.setBlockType = [this](qint64 id, int type) { calls << QStringLiteral("blockType %1 %2").arg(id).arg(type); };
        s.saveProfileProperty = [this](qint64 id, int value, const QString& column) {
            calls << QStringLiteral("property %1 %2 %3").arg(id).arg(value).arg(column);
        };
        s.getProfileSilent = [this](qint64 id) { calls << QStringLiteral("profile %1").arg(id); };
        s.getFriendProfileSilent = [this](qint64 id) { calls << QStringLiteral("friendProfile %1").arg(id); };
        s.isValidUser = [this](qint64 id) { return validUsers.contains(id); };
        s.setFeed = [this](qint64 id, const QString& feed) { calls << QStringLiteral("feed %1 %2").arg(id).arg(feed); };
        // The reader's rules: JSON with a "groupId" above 0, else nothing.
        s.parseGroupChange = [this](int code, const QString& data) {
            // Recorded before the data is read, so a call whose data names no group is still
            // visible: the row with "not json" expects "groupChange 1008" and no event.
            calls << QStringLiteral("groupChange %1").arg(code);
            GroupChange change;
            // Going through a variant accepts the id as text or as a number and keeps it 64 bits
            // wide. Data that is not JSON gives an empty object, whose missing value becomes 0 and
            // so no change.
            const qint64 id = QJsonDocument::fromJson(data.toUtf8()).object().value("groupId").toVariant().toLongLong();
            if (id > 0) {
                change.groupId = id;
                change.payload.reset(new test_group_event_st(id, code));
            }
            return change;
        };
        // The vector takes ownership of the command, which is freed when a test clears the vector
        // or the fixture ends.
        s.postCallCommand = [this](call_command_st* c) { commands.emplace_back(c); };
        s.refreshServerClock = [this] { calls << QStringLiteral("clock"); };
        // Reads the member at call time, so a test that changes now moves the clock without
        // setting the services again.
        s.nowSeconds = [this] { return now; };
        // The real download stays in place, because the link notice test fetches its picture over
        // HTTP.
        s.download = defaultControlServices().download;
        setControlServices(s);
    }
    void TearDown() override {
        // The recording services hold this fixture's address, so they must be replaced before it
        // is destroyed. Otherwise a later action would call into a dead object.
        setControlServices(defaultControlServices());
        fe.drain();
        fe.clear();
    }
    // Handles one action, brings in its queued events and returns them as lines. It empties the
    // events but not calls or commands, so tests that check those per row clear them first.
    QStringList run(const QString& type, const QString& act, const QString& data) {
        HTTPMsgControl(type, act, data).Handle();
        fe.drain();
        QStringList out;
        for (const auto& e : fe.events())
            out << describe(e);
        fe.clear();
        return out;
    }

    mivutest::FakeFrontEnd fe;
    QStringList calls;
    std::vector<std::unique_ptr<call_command_st>> commands;
    QList<qint64> validUsers;
    // In seconds, while call times in the data are in milliseconds; the call tests multiply by
    // 1000.
    qint64 now = 0;
};

// One action with the events and service calls it must cause, in order; an empty list means that
// none may happen. The data is held as a bare pointer, so text built at run time needs an owner
// that outlives the row.
struct Row {
    const char* name;
    const char* type;
    const char* act;
    const char* data;
    QStringList events;
    QStringList calls;
};

TEST_F(ControlActions, ContactProfileTypingStatusAndNoticeActions) {
    // The own id belongs to a shared instance, so it is saved here and put back after the rows.
    // The row checks are non-fatal, so a failing row does not skip that step.
    const qint64 myIdBefore = MivuMisc::instance()->getMyId();
    MivuMisc::instance()->setMyId(777001);
    const QString me = QString::number(MivuMisc::instance()->getMyId());
    // Becomes [11,777001]. It is a named string because the row keeps only its c_str() pointer.
    const std::string closeWithMe = "[11," + me.toStdString() + "]";
    // Ids such as 5000000000 do not fit 32 bits and would come out changed if cut. In the status
    // row the walk meets "away" in the object and then "busy" in the array; the later value wins
    // and is saved once. Friend actions match in any case, as "ReFresh" shows, but the type "FR"
    // matches nothing.
    const std::vector<Row> rows = {
        {"remove", "fr", "remove", "42", {"1012 42 u"}, {"friendType 42 0"}},
        {"add", "fr", "add", "42", {"1276 42 u"}, {"friendProfile 42"}},
        {"block", "fr", "block", "42", {"1181 42 u contact(0,1,-1)"}, {"blockType 42 1", "property 42 1 isBlock"}},
        {"unblock", "fr", "unblock", "42", {"1181 42 u contact(1,1,-1)"}, {"blockType 42 0", "property 42 0 isBlock"}},
        {"close friends added in order", "fr", "add_closefr", "[11,12]",
         {"1181 11 u contact(3,1,-1)", "1181 12 u contact(3,1,-1)"}, {}},
        {"close friend removed, id as text", "fr", "rm_closefr", "[\"5000000000\"]",
         {"1181 5000000000 u contact(4,1,-1)"}, {}},
        {"close friends naming the user: none for the own id", "fr", "add_closefr", closeWithMe.c_str(),
         {"1181 11 u contact(3,1,-1)"}, {}},
        {"close friends from data that is not JSON", "fr", "add_closefr", "11,12", {}, {}},
        {"request", "fr", "req", R"({"message":"hi","uid":"5000000001","src":2})",
         {"1275 -1 u request(2,5000000001,hi)"}, {}},
        {"request from data that is not JSON", "fr", "req", "oops", {"1275 -1 u request(-1,-1,)"}, {}},
        {"refresh in any case", "fr", "ReFresh", "", {"1032 -1 u flags(0,0,1)"}, {}},
        {"type compared exactly", "FR", "refresh", "", {}, {}},
        {"unknown friend action", "fr", "poke", "42", {}, {}},
        {"session actions do nothing", "session", "remove", "42", {}, {}},
        {"unknown type", "weather", "add", "42", {}, {}},
        {"profile update", "profile", "update", "77", {}, {"profile 77"}},
        {"other profile action", "profile", "delete", "77", {}, {}},
        {"group typing", "typing", "gtyping", R"("gid":"5","uid":"7")", {"1095 5 g typing(7)"}, {}},
        {"group typing without member", "typing", "gtyping", R"("gid":"5")", {}, {}},
        {"typing takes the first value whatever its key", "typing", "typing", R"("gid":"5","uid":"7")",
         {"1095 5 u"}, {}},
        {"typing without a value", "typing", "typing", "nothing", {"1095 -1 u"}, {}},
        {"own status at any depth", "user", "update_status", R"({"a":{"status":"away"},"b":[{"status":"busy"}]})",
         {"1192 " + me + " u"}, {"feed " + me + " busy"}},
        {"own status empty", "user", "update_status", R"({"status":""})", {}, {}},
        {"own status, other action", "user", "update_bio", R"({"status":"x"})", {}, {}},
        {"chat notice, unknown user", "notification", "action.open.createchat",
         R"({"data":{"friend_id":"88","display_name":"Ann","description":"hello","avatar":"http://a/b.png"}})",
         {"1203 88 u notice(100000,200000,88,,Ann," + kDefaultAvatar + ",hello,)"}, {"profile 88"}},
        {"chat notice, known user", "notification", "action.open.createchat",
         R"({"friend_id":"99","display_name":"Bo"})", {"1203 99 u notice(100000,200000,99,,Bo,,,)"}, {}},
        {"stickers invalid", "notification", "action.invalidate.sticker", "", {"1222 -1 u"}, {}},
    };
    for (const Row& r : rows) {
        calls.clear();
        EXPECT_EQ(run(r.type, r.act, r.data), r.events) << r.name;
        EXPECT_EQ(calls, r.calls) << r.name;
    }
    MivuMisc::instance()->setMyId(myIdBefore);
}

// The friendType service is only a recorder here, so the change seen in the database comes from
// the action's own work and not from that call. isFriend must go from 1 to 0 while the rest of the
// row is kept.
TEST_F(ControlActions, FriendRemovalDeletesTheContactRow) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    _base_contact f;
    f.userId = 4242;
    f.isFriend = 1;
    f.displayName = QStringLiteral("Gone");
    ASSERT_TRUE(db->InsertOrUpdateContactList({f}));
    run("fr", "remove", "4242");
    _base_contact got;
    ASSERT_TRUE(db->GetContact(4242, got));
    EXPECT_EQ(got.isFriend, 0);
    EXPECT_EQ(got.displayName, QStringLiteral("Gone")); // the row stays
}

TEST_F(ControlActions, MutesKeepTimesWholeAndReportWhatRemains) {
    MivuCache* cache = MivuCache::instance();
    // Gives "duration start end" of the mute row in the database, or an empty string when there is
    // none. The tests ask the cache separately, so the two cannot hide each other's mistakes.
    auto stored = [](qint64 id, bool isGroup) {
        for (const _mute_conver& m : mivu::DbUtils::instance()->GetAllMuteConver())
            if (m.conversationId == id && m.isGroup == isGroup)
                return QStringLiteral("%1 %2 %3").arg(m.duration).arg(m.startTime).arg(m.endTime);
        return QString();
    };
    // The mute began 100 seconds ago and lasts 3600, so 3500 remain and it ends at now + 3500.
    // muteType 1 stands for a user conversation, 2 for a group.
    EXPECT_EQ(run("mute", "set", QString(R"({"toId":"501","muteType":"1","duration":"3600","startTime":"%1"})").arg(now - 100)),
              QStringList{"1152 501 u mute(0,3500)"});
    EXPECT_TRUE(cache->hasMuteInLocal(501, false));
    EXPECT_EQ(stored(501, false), QStringLiteral("3600 %1 %2").arg(now - 100).arg(now + 3500));

    // A duration of -1 is reported as -1 remaining, whatever the start. The stored end is still
    // start plus duration, 5000000000 - 1 = 4999999999, and the start is above 32 bits to show
    // that it is not cut. The fields are found although they sit inside "data".
    EXPECT_EQ(run("mute", "set", R"({"data":{"toId":"502","muteType":"2","duration":"-1","startTime":"5000000000"}})"),
              QStringList{"1152 502 g mute(0,-1)"});
    EXPECT_EQ(stored(502, true), QStringLiteral("-1 5000000000 4999999999"));

    EXPECT_EQ(run("mute", "unset", R"({"toId":"501","muteType":"1"})"), QStringList{"1152 501 u mute(0,0)"});
    EXPECT_FALSE(cache->hasMuteInLocal(501, false));
    EXPECT_TRUE(stored(501, false).isEmpty());
    EXPECT_TRUE(calls.isEmpty()); // the clock was fresh

    // Everything unmuted: users first, then groups.
    for (qint64 id : cache->getSetMute(false))
        cache->deleteMuteConversation(id, false);
    // Mutes left over, such as group 502 from above, would add events to the three counted below.
    for (qint64 id : cache->getSetMute(true))
        cache->deleteMuteConversation(id, true);
    cache->cacheMuteConversation(601, false);
    cache->cacheMuteConversation(602, false);
    cache->cacheMuteConversation(603, true);
    // The data names no conversation, so the list of what to unmute comes from the cached sets
    // filled just above.
    const QStringList all = run("mute", "unset_all", "{}");
    // Fatal, because the entries are indexed next.
    ASSERT_EQ(all.size(), 3);
    // The two users may come in either order, so their lines are joined and counted; only the
    // group's place at the end is fixed.
    EXPECT_EQ(QStringList({all[0], all[1]}).join(' ').count(" u mute(0,0)"), 2) << all.join('|').toStdString();
    EXPECT_EQ(all[2], QStringLiteral("1152 603 g mute(0,0)"));
    EXPECT_TRUE(cache->getSetMute(false).isEmpty());
    EXPECT_TRUE(cache->getSetMute(true).isEmpty());
}

TEST_F(ControlActions, MuteRefreshesAServerClockOlderThanFiveSeconds) {
    // Ages are counted from the stamp that Core holds. The two values sit on either side of the
    // limit: at 5 seconds the clock is left alone, at 6 it is refreshed once.
    const qint64 updated = Core::instance()->getLastUpdateTimeServer();
    for (qint64 age : {5, 6}) {
        calls.clear();
        now = updated + age;
        run("mute", "unset", R"({"toId":"1","muteType":"1"})");
        EXPECT_EQ(calls, age > 5 ? QStringList{"clock"} : QStringList{}) << age;
    }
}

TEST_F(ControlActions, GroupChangesDeletionAndMedia) {
    // The code given to the group reader must be the one in its payload, so each such row names it
    // twice, as 1002 for add_admin. The media rows skip the reader and carry the data unparsed:
    // the space after "groupId": and the é must survive.
    const std::vector<Row> rows = {
        {"settings", "group", "update_setting", R"({"groupId":"77"})", {"1252 77 g group(77,1001)"}, {"groupChange 1001"}},
        {"admin added", "group", "add_admin", R"({"groupId":"77"})", {"1252 77 g group(77,1002)"}, {"groupChange 1002"}},
        {"admin removed", "group", "remove_admin", R"({"groupId":"77"})", {"1252 77 g group(77,1003)"}, {"groupChange 1003"}},
        {"member blocked", "group", "block_member", R"({"groupId":"77"})", {"1252 77 g group(77,1004)"}, {"groupChange 1004"}},
        {"member removed", "group", "remove_member", R"({"groupId":"77"})", {"1252 77 g group(77,1006)"}, {"groupChange 1006"}},
        {"join", "group", "join", R"({"groupId":"77"})", {"1252 77 g group(77,1008)"}, {"groupChange 1008"}},
        {"leave", "group", "leave", R"({"groupId":"77"})", {"1252 77 g group(77,1009)"}, {"groupChange 1009"}},
        {"renamed", "group", "update", R"({"groupId":"77"})", {"1252 77 g group(77,1010)"}, {"groupChange 1010"}},
        {"new picture", "group", "update_avatar", R"({"groupId":"5000000000"})",
         {"1252 5000000000 g group(5000000000,1013)"}, {"groupChange 1013"}},
        {"no change in the data: nothing pushed", "group", "join", "not json", {}, {"groupChange 1008"}},
        {"deletion without a group id", "group", "delete", R"({"name":"x"})", {}, {}},
        {"deletion from data that is not JSON", "group", "delete", "77", {}, {}},
        {"media added, data as sent", "group", "add_media", R"({"groupId": 77, "x":"é"})",
         {QStringLiteral("1261 -1 u media(-1,-1,,{\"groupId\": 77, \"x\":\"é\"})")}, {}},
        {"media removed", "group", "remove_media", "raw", {"1262 -1 u media(-1,-1,,raw)"}, {}},
        {"unknown group action", "group", "explode", R"({"groupId":"77"})", {}, {}},
    };
    for (const Row& r : rows) {
        calls.clear();
        EXPECT_EQ(run(r.type, r.act, r.data), r.events) << r.name;
        EXPECT_EQ(calls, r.calls) << r.name;
    }
    // What was skipped is logged.
    Mivu::Log::Logger_p* log = Mivu::Log::Logger_p::getInstance();
    // Emptied so that the counts below cover just the next two actions.
    log->clearRecentLines();
    run("group", "leave", "[]");
    run("group", "delete", "{}");
    QStringList lines;
    for (const std::string& line : log->recentLines())
        lines << QString::fromStdString(line);
    EXPECT_EQ(lines.filter("1009: no group change").size(), 1) << lines.join('|').toStdString();
    EXPECT_EQ(lines.filter("deletion without a group id").size(), 1) << lines.join('|').toStdString();
}

TEST_F(ControlActions, GroupDeletionMarksTheGroupInModelAndDatabase) {
    MivuModel* model = MivuModel::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    model->addGroup(7001, QStringLiteral("g"), 1, {1, 2}, QString(), 0, QString(), QString());
    // Only 7001 gets a database row, since its deleted mark is read back there; 7002 is checked in
    // the model alone.
    ASSERT_TRUE(db->AddNewGroup(7001, 1, QStringLiteral("1,2"), QStringLiteral("g"), QString(), QString()));
    model->addGroup(7002, QStringLiteral("h"), 1, {1}, QString(), 0, QString(), QString());

    EXPECT_EQ(run("group", "delete", R"({"data":{"groupId":"7001"}})"), QStringList{"1105 7001 g"});
    // Neither expected value, so a call that left it unwritten could not pass for a 0 or a 1.
    int type = -1;
    ASSERT_TRUE(model->getGroupData(7001, nullptr, nullptr, nullptr, nullptr, nullptr, &type, nullptr, nullptr));
    EXPECT_EQ(type, 1);
    EXPECT_TRUE(db->isGroupDeleted(7001));

    // Without a usable id nothing is touched (formerly group 0).
    run("group", "delete", R"({"groupId":"-3"})");
    // type still holds 1 from group 7001, so the 0 expected next must have been read from 7002.
    ASSERT_TRUE(model->getGroupData(7002, nullptr, nullptr, nullptr, nullptr, nullptr, &type, nullptr, nullptr));
    EXPECT_EQ(type, 0);
}

TEST_F(ControlActions, CallActionsBecomeCallManagerCommands) {
    struct CallRow {
        const char* act;
        int status;
        int code;
        int kind;
    };
    // Status decides the code for "answer" alone: 1 gives 417, 2 and 3 give 405, and the other
    // values tried give 403. "Cancel" with a capital matches no action, yet a command is still
    // posted, with code and kind 0.
    const CallRow table[] = {
        {"answer_ack", 0, 408, 2},     {"answer", 1, 417, 1},       {"answer", 2, 405, 1},
        {"answer", 3, 405, 1},         {"answer", 0, 403, 1},       {"answer", 4, 403, 1},
        {"answer", -1, 403, 1},        {"ring_ring", 0, 407, 2},    {"cancel", 0, 405, 2},
        {"end_call", 0, 409, 2},       {"hold_request", 0, 411, 1}, {"hold_response", 0, 412, 2},
        {"unhold_request", 0, 413, 2}, {"unhold_response", 0, 414, 2}, {"Cancel", 0, 0, 0},
    };
    const qint64 ts = now * 1000;
    for (const CallRow& r : table) {
        commands.clear();
        // The ids lie above 32 bits: 4294967297 cut to 32 bits would be 1. "params" is JSON held
        // as text inside the JSON, hence the escaped quotes, and its settings have distinct values
        // so that a swapped pair shows.
        run("voip", r.act,
            QString(R"({"uidFrom":"4294967297","uidTo":"4294967298","callId":"5000000000","status":%1,"ts":"%2",)"
                    R"("uidN":"4294967299","codec":"opus","session":"s1","rtpAddress":"a:1","rtcpAddress":"a:2",)"
                    R"("params":"{\"voipFTimeWifi\":\"10\",\"voipFTime3G\":\"11\",\"voipResetTime\":\"12\",)"
                    R"(\"checkPkgSent\":\"13\",\"checkTimeOut\":\"14\",\"checkPkgRec\":\"15\",\"dynamicBitrate\":\"16\"}"})")
                .arg(r.status)
                .arg(ts));
        ASSERT_EQ(commands.size(), 1u) << r.act;
        const call_command_st& c = *commands[0];
        EXPECT_EQ(c.code, r.code) << r.act << " " << r.status;
        EXPECT_EQ(c.kind, r.kind) << r.act << " " << r.status;
        EXPECT_EQ(c.uidFrom, 4294967297LL);
        EXPECT_EQ(c.uidTo, 4294967298LL);
        EXPECT_EQ(c.callId, 5000000000LL);
        EXPECT_EQ(c.partnerId, 4294967299LL);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(QStringList({c.codec, c.session, c.rtpAddress, c.rtcpAddress}),
                  QStringList({"opus", "s1", "a:1", "a:2"}));
        EXPECT_EQ(QList<int>({c.voipFTimeWifi, c.voipFTime3G, c.voipResetTime, c.checkPkgSent, c.checkTimeOut,
                              c.checkPkgRec, c.dynamicBitrate}),
                  QList<int>({10, 11, 12, 13, 14, 15, 16}));
        EXPECT_TRUE(c.handled && c.notifyServer && !c.reservedFlag);
    }
}

TEST_F(ControlActions, IncomingCallAgeLimitAndSwitch) {
    // The services as the engine wires them (whatever of the call manager the
    // control poll may read), but for the manager's queue and the clocks.
    ControlServices s = defaultControlServices();
    s.postCallCommand = [this](call_command_st* c) { commands.emplace_back(c); };
    s.refreshServerClock = [this] { calls << QStringLiteral("clock"); };
    s.nowSeconds = [this] { return now; };
    setControlServices(s);
    MivuCache* cache = MivuCache::instance();
    // Sends a call request made ageMs before now and returns what was posted as
    // code/partner/callId, in order. A negative age puts the request in the future.
    auto request = [&](qint64 callId, qint64 ageMs) {
        commands.clear();
        run("voip", "request",
            QString(R"({"callId":"%1","uidN":"4294967299","ts":"%2"})").arg(callId).arg(now * 1000 - ageMs));
        QStringList posted;
        for (const auto& c : commands)
            posted << QStringLiteral("%1/%2/%3").arg(c->code).arg(c->partnerId).arg(c->callId);
        return posted;
    };
    // The call the front end reads as current is the call manager's to name
    // when it takes the call: reading a request never changes it.
    const qint64 current = cache->getCallId();
    // 702 for the partner first (the session's call id from its start), then 402.
    EXPECT_EQ(request(6000000001, 45000),
              QStringList({"702/4294967299/6000000001", "402/4294967299/6000000001"}));
    // One millisecond past the limit: 45000 is still accepted above, 45001 is dropped.
    EXPECT_TRUE(request(6000000002, 45001).isEmpty()); // too old
    EXPECT_EQ(request(6000000003, -60000).size(), 2);   // from the future: acted on
    EXPECT_EQ(cache->getCallId(), current);
    // Calls disabled: nothing posted.
    Core::instance()->setEnableCall(false);
    // With age 0 the request is well within the limit, so the switch alone explains the empty
    // list. SetUp turns calls on again for the next test.
    EXPECT_TRUE(request(6000000005, 0).isEmpty());
    EXPECT_EQ(cache->getCallId(), current);
}

TEST_F(ControlActions, LinkNoticePictureIsFetchedOnlyOverTheWebIntoTheTemporaryFolder) {
    auto& s = testsupport::services();
    s.http->file("/pics/p1.png", "PNGBYTES");
    const QString base = testsupport::httpBase();
    const QString tmp = MivuMisc::instance()->getDataDir() + QStringLiteral("/MivuDownloads/tmp/");
    struct NoticeRow {
        const char* name;
        QString avatar;
        QString shown;
    };
    // The query is dropped from the saved name, so "p1.png?size=2" becomes p1.png. In the climbing
    // row %2F decodes to a slash, which makes the name ../../p2.png.
    const std::vector<NoticeRow> rows = {
        {"web picture", base + "/pics/p1.png?size=2", tmp + "p1.png"},
        {"missing picture", base + "/pics/none.png", kDefaultAvatar},
        {"file link refused", "file:///etc/hostname", kDefaultAvatar},
        {"other scheme refused", "ftp://127.0.0.1/p1.png", kDefaultAvatar},
        {"a climbing path names no file outside", base + "/pics/..%2F..%2Fp2.png", kDefaultAvatar},
    };
    for (const NoticeRow& r : rows) {
        // The avatar goes in through a single arg call, so the %2F in the climbing row is not
        // taken for a place to fill.
        const QString data = QString(R"({"data":{"title":"T","data":"x","description":"D","avatar":"%1",)"
                                     R"("url":"https://mivu.example/x","notify_name":"N"}})")
                                 .arg(r.avatar);
        EXPECT_EQ(run("notification", "action.open.outapp", data),
                  QStringList{"1203 0 u notice(100002,200000,0,https://mivu.example/x,T," + r.shown + ",D,N)"})
            << r.name;
    }
    QFile got(tmp + "p1.png");
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), QByteArray("PNGBYTES"));
    // Nothing was written outside the temporary folder.
    EXPECT_FALSE(QFile::exists(MivuMisc::instance()->getDataDir() + "/p2.png"));
    // From the temporary folder one step up leads to MivuDownloads and two steps to the data
    // folder, so both places are looked at.
    EXPECT_FALSE(QFile::exists(MivuMisc::instance()->getDataDir() + "/MivuDownloads/p2.png"));
}

TEST(ControlReaders, TypingPiecesAndIdLists) {
    qint64 g = 0, u = 0;
    // The pieces are read in order: uid 7, then gid 5, and reading ends there, so the later uid 8
    // does not replace 7. Spaces around keys and colons do no harm.
    HTTPMsgControl::readGroupTyping(R"( "uid" : "7" , "gid":"5", "uid":"8")", &g, &u);
    EXPECT_EQ(g, 5);
    EXPECT_EQ(u, 7); // stops once both are known
    HTTPMsgControl::readGroupTyping(R"("gid":"5":"x")", &g, &u);
    // g held 5 from the call before, so -1 also shows that the reader resets its results.
    EXPECT_EQ(g, -1); // a piece of three parts is skipped
    // "noise" has no value and is passed over; the key "k" shows that the name does not matter.
    EXPECT_EQ(HTTPMsgControl::readTypingUser(R"(noise,"k":"9000000000")"), 9000000000LL);
    // An entry that is no number becomes 0 and keeps its place in the list, and an object in place
    // of an array gives an empty list.
    EXPECT_EQ(HTTPMsgControl::readIdList("[1,\"2\",\"x\"]"), QList<qint64>({1, 2, 0}));
    EXPECT_TRUE(HTTPMsgControl::readIdList(R"({"a":1})").isEmpty());
}

TEST(ControlReaders, CommonReaderWalksEveryDepthAndKeepsWholeValues) {
    ControlValues v;
    v.parseData(R"({"a":{"groupId":"1","deeper":[{"groupId":5000000000}]},"uidFrom":4294967297,)"
                R"("startTime":"5000000000","muteType":"x","status":"3","toId":"-2"})");
    EXPECT_EQ(v.groupId, 5000000000LL); // the later one wins
    EXPECT_EQ(v.uidFrom, 4294967297LL);
    EXPECT_EQ(v.startTime, 5000000000LL);
    EXPECT_EQ(v.muteType, 0);
    // The status in the data is the text "3", which is not taken, while toId is read from the text
    // "-2".
    EXPECT_EQ(v.status, 0); // read as an integer value only
    EXPECT_EQ(v.toId, -2);
    ControlValues none;
    none.parseData("not json");
    EXPECT_EQ(none.groupId, 0);
    // Settings stop at the first missing one.
    ControlValues c;
    // voipResetTime is missing, so reading ends after the first two settings and checkPkgSent
    // stays 0 although the data gives it as 4.
    c.parseVoipConfig(R"({"voipFTimeWifi":"1","voipFTime3G":"2","checkPkgSent":"4"})");
    EXPECT_EQ(QList<int>({c.voipFTimeWifi, c.voipFTime3G, c.voipResetTime, c.checkPkgSent}), QList<int>({1, 2, 0, 0}));
}

} // namespace
