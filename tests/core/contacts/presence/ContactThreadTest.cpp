// The contact refresh: its first tick with the engine's own requests against
// the fake service (1032, the group list, the stored mutes, the mute list,
// the own profile, the online friends); its counters over many ticks with the
// steps recorded (refreshes, online passes, trims, lowered intervals, a
// switch turned on late); start once, stop at once, and the stop of Core.
#include <QElapsedTimer>
#include <map>
#include <string>

#include "core/protocol/ProtocolCodes.h"
#include "cachemodel/MivuEvent.h"
#include "core/receive/ControlEvents.h"
#include "core/engine/MivuMain.h"
#include "core/contacts/ProfileControl.h"
#include "core/commands/ContactCommands.h"
#include "core/contacts/ContactThread.h"
#include "core/state/CoreComponents.h"
#include "core/state/WorkerQueues.h"
#include "PresenceFixture.h"
#include "support/EngineState.h"
#include "support/ProfileHost.h"

namespace {

using presencetest::PresenceTest;
using presencetest::storedMute;

// A thread that runs `ticks` ticks on the calling test's clock, then ends:
// each simulated second of a wait ends one tick (`afterTick` runs then), and
// a wait ends early once its plan changed, as the real one is woken.
struct Ticks {
    int ticks = 0;
    int waits = 0;
    std::function<void(int tick)> afterTick;
    ContactThread::Services services(int count) {
        ContactThread::Services s;
        s.clockMs = [this] { return qint64(ticks) * ContactThread::kTickMs; };
        s.wait = [this, count](mivu::mt::StopToken&, long long ms, const std::function<bool()>& done) {
            ++waits;
            for (long long left = ms; left > 0; left -= ContactThread::kTickMs) {
                ++ticks;
                if (afterTick)
                    afterTick(ticks);
                if (ticks >= count)
                    return false;
                if (done && done())
                    return true;
            }
            return true;
        };
        return s;
    }
};

TEST_F(PresenceTest, FirstTickRefreshesEverything) {
    const qint64 now = 1700000000;
    Core::instance()->setTimeCurrent(now);
    Core::instance()->setEnableShowNotifyLocal(true);
    mivu::DbUtils* db = mivu::DbUtils::instance();
    db->UpdateMuteConver(8001, false, 600, now - 60, now + 540); // 540 s left
    db->UpdateMuteConver(8002, true, 60, now - 70, now - 10);    // ended
    db->UpdateMuteConver(8003, false, 60, now - 60, now);        // ends exactly now
    db->UpdateMuteConver(8004, true, -1, now - 60, now - 61);    // without end
    // The service lists two of them (with its own clock) and one more.
    host().world().changeAccount(presencetest::kMe, [now](fakeservice::Account& a) {
        a.name = "Me Again";
        a.avatar = "http://pics/me.jpg";
        a.cover = "http://pics/me-cover.jpg";
        a.mutes = {{8001, false, now - 60, 600, now, false}, {8004, true, now - 60, -1, now, false},
                   {8005, false, now, 60, now, false}};
    });
    Mivu::Controls::ProfileControl::instance()->addMyProfile(presencetest::kMe, "me", "Me", QString(), QString(),
                                                             QString(), QString(), QString(), 0);
    QList<QString> presence;
    Ticks one;
    ContactThread::Services s = one.services(1);
    s.startPresence = [&presence] { presence << QStringLiteral("presence"); };
    ContactThread thread(s);
    thread.setReloadRequested(true);
    thread.doStart();
    thread.Join();

    EXPECT_EQ(presence, QList<QString>{"presence"});
    front.drain();
    QList<int> order;
    for (const auto& e : front.events())
        if (order.isEmpty() || order.last() != e.command)
            order << e.command;
    // 1032 first, the groups, the stored mutes and the service's, then the online friends.
    ASSERT_GE(order.size(), 4);
    EXPECT_EQ(order.first(), ViewEvent::ContactRefresh);
    EXPECT_TRUE(order.contains(ViewEvent::GroupList) || order.contains(ViewEvent::GroupChange));
    EXPECT_EQ(order.mid(order.size() - 3),
              (QList<int>{ViewEvent::OnlineFriends, ViewEvent::OwnStatus, ViewEvent::StatusChoices}));
    const auto refresh = front.eventsWith(ViewEvent::ContactRefresh);
    ASSERT_EQ(refresh.size(), 1);
    auto* flags = refresh[0].payloadAs<three_flags_event_st>();
    ASSERT_NE(flags, nullptr);
    EXPECT_FALSE(flags->first);
    EXPECT_TRUE(flags->second);
    EXPECT_FALSE(flags->third);

    // The stored mutes (in the order read), then the service's list.
    QList<QPair<qint64, qint64>> mutes;
    for (const auto& e : front.eventsWith(ViewEvent::MuteChanged))
        mutes << qMakePair(e.id, e.payloadAs<mute_event_st>()->remainingSeconds);
    const QList<QPair<qint64, qint64>> stored = mutes.mid(0, 4);
    using Pairs = QSet<QPair<qint64, qint64>>;
    EXPECT_EQ(Pairs(stored.begin(), stored.end()), (Pairs{{8001, 540}, {8002, 0}, {8003, 0}, {8004, -1}}));
    // Then the service: 8001, 8004 and 8005 listed; 8003 (kept by the look at
    // the stored rows, not cached) is not a cached mute, so nothing drops it.
    EXPECT_EQ(mutes.mid(4), (QList<QPair<qint64, qint64>>{{8001, 540}, {8005, 60}, {8004, -1}}));
    EXPECT_FALSE(storedMute(8002, true));
    EXPECT_TRUE(storedMute(8003, false));
    EXPECT_FALSE(MivuCache::instance()->hasMuteInLocal(8003, false));
    EXPECT_TRUE(MivuCache::instance()->hasMuteInLocal(8005, false));

    Mivu::Controls::ProfileControl* dir = Mivu::Controls::ProfileControl::instance();
    EXPECT_EQ(dir->getName(presencetest::kMe), QStringLiteral("Me Again"));
    EXPECT_EQ(dir->getAvatarLink(presencetest::kMe), QStringLiteral("http://pics/me.jpg"));
    EXPECT_EQ(dir->getCoverLink(presencetest::kMe), QStringLiteral("http://pics/me-cover.jpg"));
}

// The steps recorded by tick, over many ticks.
struct Recorded {
    std::map<std::string, QList<int>> at;
    Ticks ticks;
    ContactThread::Services services(int count) {
        ContactThread::Services s = ticks.services(count);
        auto record = [this](const char* step) { return [this, step] { at[step] << ticks.ticks + 1; }; };
        s.startPresence = [] {};
        s.cleanGifFolder = [] {};
        s.refreshGroups = record("groups");
        s.fetchMutes = record("mutes");
        s.refreshOwnProfile = record("profile");
        s.fetchOnline = record("online");
        s.trimCache = record("trim");
        return s;
    }
};

struct CounterCase {
    const char* name;
    int ticks;
    std::function<void(int tick)> afterTick;
    QList<int> refreshes, online, trims;
};

TEST_F(PresenceTest, CountersOverManyTicks) {
    Core* core = Core::instance();
    const CounterCase cases[] = {
        {"the intervals", 10900, {}, {1, 3601, 7201, 10801}, {1, 1801, 3601, 5401, 7201, 9001, 10801}, {30, 10830}},
        // Lowered below the count at tick 100: due at the next tick.
        {"a lowered interval", 300, [core](int t) {
             if (t == 100) {
                 core->setIntervalUpdateAll(50);
                 core->setIntervalUpdateListOnline(40);
             }
         },
         {1, 101, 151, 201, 251}, {1, 101, 141, 181, 221, 261}, {30}},
        // The online pass skipped while the switch is off comes once it is on.
        {"a switch turned on late", 2500, [core](int t) { core->setEnableShowNotifyLocal(t >= 2000); },
         {1}, {2001}, {30}},
    };
    for (const CounterCase& c : cases) {
        SCOPED_TRACE(c.name);
        core->setIntervalUpdateAll(3600);
        core->setIntervalUpdateListOnline(1800);
        core->setEnableShowNotifyLocal(true);
        Recorded r;
        r.ticks.afterTick = c.afterTick;
        ContactThread thread(r.services(c.ticks));
        if (c.afterTick)
            c.afterTick(0);
        thread.doStart();
        thread.Join();
        EXPECT_EQ(r.ticks.ticks, c.ticks);
        EXPECT_EQ(r.at["groups"], c.refreshes);
        EXPECT_EQ(r.at["mutes"], c.refreshes);
        EXPECT_EQ(r.at["profile"], c.refreshes);
        EXPECT_EQ(r.at["online"], c.online);
        EXPECT_EQ(r.at["trim"], c.trims);
        // The thread sleeps from one tick with something to do to the next
        // (and wakes once more for a change of plan), not tick by tick.
        QSet<int> busy;
        for (const QList<int>* at : {&c.refreshes, &c.online, &c.trims})
            for (int t : *at)
                busy.insert(t);
        EXPECT_LE(r.ticks.waits, busy.size() + 1);
        front.drain();
        EXPECT_EQ(front.eventsWith(ViewEvent::ContactRefresh).size(), c.refreshes.size());
        front.clear();
    }
    core->setIntervalUpdateAll(3600);
    core->setIntervalUpdateListOnline(1800);
    core->setEnableShowNotifyLocal(true);
}

// Switched off for the first pass (a first run): no 1032 then, one at the next.
TEST_F(PresenceTest, RefreshNoticeSwitchedOffForOnePass) {
    Core::instance()->setIntervalUpdateAll(2);
    Recorded r;
    ContactThread thread(r.services(3));
    thread.setNotifyRefresh(false);
    thread.doStart();
    thread.Join();
    Core::instance()->setIntervalUpdateAll(3600);
    EXPECT_EQ(r.at["groups"], (QList<int>{1, 3}));
    EXPECT_EQ(drained(ViewEvent::ContactRefresh).size(), 1);
}

TEST_F(PresenceTest, ContactThreadStartsOnceAndStopsAtOnce) {
    Recorded r;
    ContactThread never(r.services(1));
    QElapsedTimer t;
    t.start();
    never.stop();
    EXPECT_LT(t.elapsed(), 100);

    // On the real clock: a second doStart does nothing; stop ends the wait.
    ContactThread::Services s = r.services(1);
    s.wait = waitOnStopSignal;
    ContactThread thread(s);
    thread.doStart();
    thread.doStart();
    QThread::msleep(300);
    t.restart();
    thread.stop();
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_TRUE(thread.IsFinished());
    EXPECT_EQ(r.at["groups"], QList<int>{1});
}

// On the real clock: a thread asleep until its next refresh, an hour away,
// is woken by a lowered interval and refreshes at the next tick.
TEST_F(PresenceTest, LoweredIntervalWakesTheSleepingThread) {
    Core* core = Core::instance();
    core->setIntervalUpdateAll(3600);
    core->setIntervalUpdateListOnline(1800);
    std::atomic<int> refreshes{0};
    ContactThread::Services s;
    s.startPresence = [] {};
    s.cleanGifFolder = [] {};
    s.refreshGroups = [&refreshes] { ++refreshes; };
    s.fetchMutes = [] {};
    s.refreshOwnProfile = [] {};
    s.fetchOnline = [] {};
    s.trimCache = [] {};
    ContactThread thread(s);
    thread.doStart();
    QElapsedTimer t;
    t.start();
    while (refreshes.load() < 1 && t.elapsed() < 5000)
        QThread::msleep(5);
    ASSERT_EQ(refreshes.load(), 1);
    core->setIntervalUpdateAll(1);
    t.restart();
    while (refreshes.load() < 2 && t.elapsed() < 5000)
        QThread::msleep(5);
    thread.stop();
    core->setIntervalUpdateAll(3600);
    EXPECT_GE(refreshes.load(), 2);
    EXPECT_LT(t.elapsed(), 2500);
}

// The engine's own: a reload asked (1052) before the friend list loaded
// starts the thread; the start after the friend list then does nothing; Core's
// table stops it.
TEST_F(PresenceTest, ReloadStartsTheEngineThreadAndCoreStopsIt) {
    // The thread starts once and is stopped for good: a process of its own.
    MIVU_IN_OWN_PROCESS();
    ASSERT_FALSE(ContactThread::instance()->isStarted());
    Core::instance()->setEnableShowNotifyLocal(false);
    Core::instance()->setSettingNotificationLocal(false);
    contactCommandServices().reloadContacts();
    ASSERT_TRUE(ContactThread::instance()->isStarted());
    MivuMain::defaultServices().startContactRefresh();
    mivutest::RecordedEvent refresh;
    ASSERT_TRUE(front.waitFor(ViewEvent::ContactRefresh, 10000, &refresh));
    EXPECT_TRUE(refresh.payloadAs<three_flags_event_st>()->second);
    for (const CoreComponent& c : coreComponents())
        if (std::string(c.name) == "ContactThread" || std::string(c.name) == "MivuNotificationLocal") {
            ASSERT_TRUE(c.stop) << c.name;
            if (!c.running || c.running())
                c.stop();
        }
    EXPECT_TRUE(ContactThread::instance()->IsFinished());
    // What the refresh queued on the send queue (the online friends' request)
    // runs here, not in the next test, whose front end it would reach.
    if (HTTPQueueSend::instance()->wasStarted()) {
        EXPECT_TRUE(contactstest::flushQueue(HTTPQueueSend::instance()));
    }
    Core::instance()->setEnableShowNotifyLocal(true);
    Core::instance()->setSettingNotificationLocal(true);
}

} // namespace
