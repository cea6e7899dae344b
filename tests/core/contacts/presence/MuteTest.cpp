// Mutes: a change through the service with its exact parameters, stored rows,
// cache and report; failures that change nothing; the list from the service
// into the rows, the cache and the front end, local mutes the service no
// longer lists dropped, and the server clock corrected by every entry.
#include <QDateTime>

#include <rapidjson/document.h>

#include "cachemodel/MvTimeUtilities.h"
#include "core/receive/ControlEvents.h"
#include "core/contacts/MuteRequests.h"
#include "PresenceFixture.h"
#include "core/protocol/ProtocolCodes.h"

namespace {

using presencetest::PresenceTest;
using presencetest::storedMute;

struct MuteChange {
    const char* name;
    qint64 durationMs;
    qint64 id;
    bool isGroup;
    bool mutedBefore;
    int muteType;
    int action;
    const char* duration; // the text sent
    qint64 endOffset;     // stored end - server time; unused when unmuting
};

const MuteChange kChanges[] = {
    {"an hour", 3600000, 7001, false, false, 1, 1, "3600", 3600},
    {"unmute a group", 0, 7002, true, true, 2, 3, "0", 0},
    {"without end", -1, 7003, false, false, 1, 1, "-1", -1},
    {"under a second", 999, 7004, false, false, 1, 1, "0", 0},
    {"a century, past 32 bits of seconds", 3153600000000LL, 7005, false, false, 1, 1, "3153600000", 3153600000LL},
};

TEST_F(PresenceTest, MuteChangesSendExactParametersAndStore) {
    const qint64 serverTime = 1700000000;
    for (const MuteChange& c : kChanges) {
        SCOPED_TRACE(c.name);
        Core::instance()->setTimeCurrent(serverTime);
        if (c.mutedBefore) {
            MivuCache::instance()->cacheMuteConversation(c.id, c.isGroup);
            mivu::DbUtils::instance()->UpdateMuteConver(c.id, c.isGroup, 60, serverTime, serverTime + 60);
        }
        host().clearRequests();
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        MivuSetMute(c.durationMs, c.id, c.isGroup).Handle();

        const auto sent = requestsTo(fakeservice::kSetMutePath);
        ASSERT_EQ(sent.size(), 1u);
        rapidjson::Document p;
        p.Parse(sent[0].params.c_str());
        ASSERT_TRUE(p.IsObject()) << sent[0].params;
        EXPECT_STREQ(p["toid"].GetString(), std::to_string(c.id).c_str());
        EXPECT_EQ(p["muteType"].GetInt(), c.muteType);
        EXPECT_EQ(p["action"].GetInt(), c.action);
        EXPECT_STREQ(p["duration"].GetString(), c.duration);
        const qint64 start = QString::fromLatin1(p["startTime"].GetString()).toLongLong();
        EXPECT_GE(start, before);
        EXPECT_LE(start, QDateTime::currentSecsSinceEpoch());

        _mute_conver row;
        const bool muted = c.action == MivuSetMute::kMute;
        ASSERT_EQ(storedMute(c.id, c.isGroup, &row), muted);
        EXPECT_EQ(MivuCache::instance()->hasMuteInLocal(c.id, c.isGroup), muted);
        if (muted) {
            EXPECT_EQ(row.duration, QByteArray(c.duration).toLongLong());
            EXPECT_EQ(row.startTime, serverTime);
            EXPECT_EQ(row.endTime, serverTime + c.endOffset);
        }
        const auto done = drained(ViewEvent::MuteSet);
        ASSERT_EQ(done.size(), 1);
        EXPECT_EQ(done[0].id, c.id);
        EXPECT_EQ(done[0].isGroup, c.isGroup);
        ASSERT_NE(done[0].payloadAs<mute_event_st>(), nullptr);
        EXPECT_TRUE(done[0].payloadAs<mute_event_st>()->flag);
        EXPECT_EQ(done[0].payloadAs<mute_event_st>()->remainingSeconds, QByteArray(c.duration).toLongLong());
        front.clear();
    }
    Core::instance()->setTimeCurrent(QDateTime::currentSecsSinceEpoch()); // back to now for the rest
}

TEST_F(PresenceTest, RefusedMuteChangesReportAndChangeNothing) {
    fakeservice::Script refused;
    refused.errorCode = 212;
    fakeservice::Script innerRefused = refused;
    innerRefused.innerError = true;
    fakeservice::Script down;
    down.status = 503;
    const struct {
        const char* name;
        fakeservice::Script script;
    } cases[] = {{"refused", refused}, {"refused inside", innerRefused}, {"no answer", down},
                 {"empty data", answerWith("")}, {"no code inside", answerWith("{\"data\":{}}")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host().script(fakeservice::kSetMutePath, c.script);
        MivuSetMute(3600000, 7010, false).Handle();
        EXPECT_FALSE(storedMute(7010, false));
        EXPECT_FALSE(MivuCache::instance()->hasMuteInLocal(7010, false));
        const auto done = drained(ViewEvent::MuteSet);
        ASSERT_EQ(done.size(), 1);
        EXPECT_FALSE(done[0].payloadAs<mute_event_st>()->flag);
        EXPECT_EQ(done[0].payloadAs<mute_event_st>()->remainingSeconds, 3600);
        front.clear();
    }
}

// The remaining seconds of each entry, by conversation.
QMap<QPair<qint64, bool>, qint64> reported(const QList<mivutest::RecordedEvent>& events) {
    QMap<QPair<qint64, bool>, qint64> out;
    for (const auto& e : events)
        out[{e.id, e.isGroup}] = e.payloadAs<mute_event_st>()->remainingSeconds;
    return out;
}

TEST_F(PresenceTest, MuteListFollowsTheService) {
    constexpr qint64 t = 1700000000; // the service's clock
    host().world().changeAccount(presencetest::kMe, [](fakeservice::Account& a) {
        a.mutes = {{7101, false, t + 1000, 3600, t + 1600, false},   // 3000 s left
                   {7102, true, t + 1000, -1, t + 1700, true},       // without end, values as texts
                   {7103, false, t + 1000, 100, t + 1800, false},    // ended 700 s ago
                   {7104, false, t, 4000000000LL, t + 1750, false}}; // past 32 bits of seconds
    });
    // Muted here, but no longer on the service.
    MivuCache::instance()->cacheMuteConversation(7199, true);
    mivu::DbUtils::instance()->UpdateMuteConver(7199, true, -1, 10, 9);

    MivuGetMute list;
    list.Handle();
    EXPECT_EQ(list.errorCode(), 0);
    const auto events = drained(ViewEvent::MuteChanged);
    const QMap<QPair<qint64, bool>, qint64> want = {{{7101, false}, 3000},
                                                     {{7102, true}, -1},
                                                     {{7103, false}, -700},
                                                     {{7104, false}, 4000000000LL - 1750},
                                                     {{7199, true}, 0}};
    EXPECT_EQ(reported(events), want);
    EXPECT_EQ(events.size(), 5);
    for (const auto& e : events)
        EXPECT_FALSE(e.payloadAs<mute_event_st>()->flag);
    // Every listed entry is stored and cached, the ended one too.
    _mute_conver row;
    ASSERT_TRUE(storedMute(7101, false, &row));
    EXPECT_EQ(row.startTime, t + 1000);
    EXPECT_EQ(row.endTime, t + 4600);
    ASSERT_TRUE(storedMute(7102, true, &row));
    EXPECT_EQ(row.endTime, t + 999);
    EXPECT_TRUE(storedMute(7103, false));
    ASSERT_TRUE(storedMute(7104, false, &row));
    EXPECT_EQ(row.duration, 4000000000LL);
    EXPECT_EQ(row.endTime, t + 4000000000LL);
    EXPECT_FALSE(storedMute(7199, true));
    EXPECT_EQ(MivuCache::instance()->getSetMute(false), (QSet<qint64>{7101, 7103, 7104}));
    EXPECT_EQ(MivuCache::instance()->getSetMute(true), (QSet<qint64>{7102}));
    // Every entry sets the server clock: the last one read (the group list
    // comes after the users') is the server's time now.
    EXPECT_EQ(Core::instance()->getTimeServer(), t + 1700);
    Core::instance()->setTimeCurrent(QDateTime::currentSecsSinceEpoch()); // back to now for the rest
}

// A change is kept by the service, so the next list shows it.
TEST_F(PresenceTest, ChangedMuteComesBackInTheList) {
    MivuSetMute(7200000, 7201, true).Handle();
    MivuGetMute list;
    list.Handle();
    ASSERT_EQ(list.entries().size(), 1);
    EXPECT_EQ(list.entries()[0].id, 7201);
    EXPECT_TRUE(list.entries()[0].isGroup);
    EXPECT_EQ(list.entries()[0].duration, 7200);
    EXPECT_TRUE(MivuCache::instance()->hasMuteInLocal(7201, true));
}

// An entry that lacks a value reads it as 0, never as the entry before it.
TEST_F(PresenceTest, MuteEntriesDoNotShareValues) {
    host().script(fakeservice::kMuteListPath,
                  answerWith("{\"error_code\":0,\"data\":{\"chatEntries\":["
                             "{\"id\":7301,\"systemTime\":500,\"currentTime\":600,\"duration\":900},"
                             "{\"id\":\"7302\",\"currentTime\":\"650\"}]}}"));
    MivuGetMute list;
    list.Handle();
    ASSERT_EQ(list.entries().size(), 2);
    EXPECT_EQ(list.entries()[1].duration, 0);
    EXPECT_EQ(list.entries()[1].systemTime, 0);
    EXPECT_EQ(reported(drained(ViewEvent::MuteChanged)),
              (QMap<QPair<qint64, bool>, qint64>{{{7301, false}, 800}, {{7302, false}, -650}}));
}

// A "currentTime" that names no real time (here 1970) leaves the engine's
// server clock and its corrected clock where they were.
TEST_F(PresenceTest, MuteEntryOfAnImpossibleTimeLeavesTheClock) {
    Core* core = Core::instance();
    core->setTimeCurrent(QDateTime::currentSecsSinceEpoch());
    const qint64 before = core->getTimeServer();
    host().script(fakeservice::kMuteListPath,
                  answerWith("{\"error_code\":0,\"data\":{\"chatEntries\":["
                             "{\"id\":7311,\"systemTime\":500,\"currentTime\":600,\"duration\":900}]}}"));
    MivuGetMute list;
    list.Handle();
    ASSERT_EQ(list.entries().size(), 1);
    EXPECT_EQ(core->getTimeServer(), before);
    EXPECT_NEAR(double(MvTimeUtilities::currentMSecsSinceEpoch()), double(QDateTime::currentMSecsSinceEpoch()), 5000.0);
}

TEST_F(PresenceTest, FailedMuteListChangesNothing) {
    MivuCache::instance()->cacheMuteConversation(7401, false);
    mivu::DbUtils::instance()->UpdateMuteConver(7401, false, -1, 10, 9);
    fakeservice::Script refused;
    refused.errorCode = 212;
    const struct {
        const char* name;
        fakeservice::Script script;
    } cases[] = {{"empty data", answerWith("")},
                 {"refused", refused},
                 {"no code inside", answerWith("{\"data\":{\"chatEntries\":[]}}")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host().script(fakeservice::kMuteListPath, c.script);
        MivuGetMute list;
        list.Handle();
        EXPECT_NE(list.errorCode(), 0);
        EXPECT_TRUE(drained(ViewEvent::MuteChanged).isEmpty());
        EXPECT_TRUE(storedMute(7401, false));
        EXPECT_TRUE(MivuCache::instance()->hasMuteInLocal(7401, false));
    }
}

} // namespace
