// The local online notice on a clock of the test's own (hours of schedule at
// once): when notices come, who may be offered, the front end's answers, the
// network holding a notice back, an empty list; then on the real clock: stop
// from every wait, and an idle thread that does not spin.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <ctime>
#include <random>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/contacts/MivuNotificationLocal.h"

namespace {

constexpr qint64 kMinute = 60000;
constexpr qint64 kStart = 1700000000000LL;

// One run of a notice thread on the test's clock. The front end answers each
// offer at once (as `answer` says); the service's switch goes off after
// `offersWanted` offers, which ends the run.
struct NoticeRun {
    using Answer = std::function<void(MivuNotificationLocal&, qint64 userId)>;

    qint64 now = kStart;
    std::mt19937 random{1};
    bool drawLowest = false, drawHighest = false;
    int offersWanted = 1;
    int networkDownChecks = 0; // checks that find the network down, from the first on
    int fetches = 0;
    int waits = 0;
    QList<QPair<qint64, qint64>> offers; // (time since start, user id)
    Answer answer = [](MivuNotificationLocal& n, qint64 id) { n.setShowResult(id, true); };
    std::function<void(qint64 now)> onWait;
    std::unique_ptr<MivuNotificationLocal> notices;

    void start(const QList<qint64>& online) {
        MivuNotificationLocal::Services s;
        s.nowMs = [this] { return now; };
        s.wait = [this](mivu::mt::StopToken& stop, long long ms, const std::function<bool()>& done) {
            if (done && done())
                return !stop.stopRequested(); // already answered: no time passes
            now += ms;
            ++waits;
            if (onWait)
                onWait(now);
            return !stop.stopRequested();
        };
        s.draw = [this](int lo, int hi) {
            if (drawLowest)
                return lo;
            if (drawHighest)
                return hi;
            return std::uniform_int_distribution<int>(lo, hi)(random);
        };
        s.fetchOnline = [this] { ++fetches; };
        s.noticesOn = [this] { return offers.size() < offersWanted; };
        s.networkDown = [this] { return networkDownChecks-- > 0; };
        s.offer = [this](qint64 id) {
            offers << qMakePair(now - kStart, id);
            answer(*notices, id);
        };
        notices = std::make_unique<MivuNotificationLocal>(s);
        notices->setOnlineList(online);
        notices->doStart();
    }
    bool finished() { return notices->WaitFinished(std::chrono::milliseconds(10000)); }
};

// Friend ids of their own per case, so no case sees another's shown times.
qint64 nextFriend() {
    static std::atomic<qint64> id{900000};
    return ++id;
}

TEST(LocalNotices, ScheduleOverManySeeds) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        QList<qint64> friends;
        for (int i = 0; i < 5; ++i)
            friends << nextFriend();
        NoticeRun run;
        run.random.seed(seed);
        run.offersWanted = 6;
        run.start(friends);
        ASSERT_TRUE(run.finished());
        ASSERT_EQ(run.offers.size(), 6);
        EXPECT_EQ(run.fetches, 2);
        // The first at minute 5 to 10, then 5 to 20 minutes apart.
        EXPECT_GE(run.offers[0].first, 5 * kMinute);
        EXPECT_LE(run.offers[0].first, 10 * kMinute);
        QSet<qint64> shown;
        for (int i = 0; i < 5; ++i) {
            shown << run.offers[i].second;
            if (i > 0) {
                const qint64 gap = run.offers[i].first - run.offers[i - 1].first;
                EXPECT_GE(gap, 5 * kMinute);
                EXPECT_LE(gap, 20 * kMinute);
            }
        }
        // Five different friends; the sixth notice waits until the first one
        // shown may be shown again, three hours later.
        EXPECT_EQ(shown.size(), 5);
        EXPECT_EQ(run.offers[5].second, run.offers[0].second);
        EXPECT_GE(run.offers[5].first - run.offers[0].first, 3 * 60 * kMinute);
        EXPECT_LE(run.offers[5].first - run.offers[0].first, 3 * 60 * kMinute + kMinute);
    }
}

// A friend shown or chatted with lately waits; the pass that first finds him
// offerable offers him (the first pass is at minute 5, then one a minute).
TEST(LocalNotices, ShownAndChatLimitsAtTheirEdges) {
    const qint64 firstPass = kStart + 5 * kMinute;
    const struct {
        const char* name;
        qint64 shownAt, chatAt;
        qint64 offeredAtMinute;
    } cases[] = {
        {"never seen", 0, 0, 5},
        {"shown 2 h 59 min ago", firstPass - 179 * kMinute, 0, 6},
        {"shown 3 h ago", firstPass - 180 * kMinute, 0, 5},
        {"chat 1 h ago", 0, firstPass - 60 * kMinute, 6},
        {"chat 1 h 1 min ago", 0, firstPass - 61 * kMinute, 5},
        {"chat time ahead of the clock", 0, firstPass + kMinute, 67},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 id = nextFriend();
        MivuCache::instance()->cacheIdShowOnline(id, c.shownAt);
        MivuCache::instance()->cacheLastTimeChat(id, c.chatAt);
        NoticeRun run;
        run.drawLowest = true;
        run.start({id});
        ASSERT_TRUE(run.finished());
        ASSERT_EQ(run.offers.size(), 1);
        EXPECT_EQ(run.offers[0].first, c.offeredAtMinute * kMinute);
        EXPECT_EQ(MivuCache::instance()->getTimeShowOnline(id), kStart + c.offeredAtMinute * kMinute);
    }
}

TEST(LocalNotices, OnlyAShownNoticeCounts) {
    const qint64 id = nextFriend();
    const struct {
        const char* name;
        NoticeRun::Answer answer;
        qint64 secondOfferAfter; // since the first
    } cases[] = {
        // Answered for someone else: not shown, another pick at once.
        {"answer for another user", [](MivuNotificationLocal& n, qint64 u) { n.setShowResult(u + 1, true); }, 0},
        {"declined", [](MivuNotificationLocal& n, qint64 u) { n.setShowResult(u, false); }, 0},
        // No answer: given up after a minute, not shown.
        {"no answer", [](MivuNotificationLocal&, qint64) {}, MivuNotificationLocal::kAnswerWaitMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoticeRun run;
        run.drawLowest = true;
        run.offersWanted = 2;
        run.answer = c.answer;
        run.start({id});
        ASSERT_TRUE(run.finished());
        ASSERT_EQ(run.offers.size(), 2);
        EXPECT_EQ(run.offers[1].first - run.offers[0].first, c.secondOfferAfter);
        EXPECT_EQ(MivuCache::instance()->getTimeShowOnline(id), 0);
    }
}

// The network down before a notice holds it back and moves the schedule on
// by the whole minutes waited (300 waits of 200 ms). With the latest draws
// the first notice is due at minute 10, the end of its window, and the next
// at minute 20; a shift moves the first past its window, so the next one is
// due at the end of the window after: minute 30.
TEST(LocalNotices, NetworkWaitShiftsTheSchedule) {
    const struct {
        int checks;
        int gapMinutes;
    } cases[] = {{0, 10}, {299, 10}, {300, 19}, {450, 19}, {600, 18}};
    for (const auto& c : cases) {
        const int checks = c.checks;
        SCOPED_TRACE(checks);
        NoticeRun run;
        run.drawHighest = true;
        run.offersWanted = 2;
        run.networkDownChecks = checks;
        run.start({nextFriend(), nextFriend()});
        ASSERT_TRUE(run.finished());
        ASSERT_EQ(run.offers.size(), 2);
        EXPECT_EQ(run.offers[0].first, 10 * kMinute + checks * MivuNotificationLocal::kNetworkWaitMs);
        EXPECT_EQ(run.offers[1].first - run.offers[0].first, c.gapMinutes * kMinute);
    }
}

// Nobody online: a look once a minute, never a pick; the first friend who
// comes online is offered at the next look.
TEST(LocalNotices, EmptyListWaitsAMinuteBetweenLooks) {
    NoticeRun run;
    run.drawLowest = true;
    const qint64 id = nextFriend();
    run.onWait = [&run, id](qint64 now) {
        if (now - kStart >= 30 * kMinute)
            run.notices->setOnlineList({id});
    };
    run.start({});
    ASSERT_TRUE(run.finished());
    ASSERT_EQ(run.offers.size(), 1);
    EXPECT_EQ(run.offers[0].first, 30 * kMinute);
    EXPECT_EQ(run.waits, 1 + 25 + 1); // the first wait, 25 looks, the wait after the notice
}

// On the real clock: `stop` ends each wait within a second and joins.
TEST(LocalNotices, StopEndsEveryWaitAtOnce) {
    const struct {
        const char* name;
        bool skipFirstWait;  // the first wait (5 to 10 minutes) passes at once
        QList<qint64> online;
        bool answers;
        bool networkDown;
    } cases[] = {
        {"first wait", false, {}, false, false},
        {"nobody to offer", true, {}, false, false},
        {"waiting for the answer", true, {nextFriend()}, false, false},
        {"after a shown notice", true, {nextFriend()}, true, false},
        {"network down", true, {nextFriend()}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> longWaits{0}, offers{0};
        MivuNotificationLocal* self = nullptr;
        MivuNotificationLocal::Services s;
        s.wait = [&](mivu::mt::StopToken& stop, long long ms, const std::function<bool()>& done) {
            if (ms >= 5 * kMinute && c.skipFirstWait && longWaits++ == 0)
                ms = 0;
            return waitOnStopSignal(stop, ms, done);
        };
        s.fetchOnline = [] {};
        s.noticesOn = [] { return true; };
        s.networkDown = [&c] { return c.networkDown; };
        s.offer = [&](qint64 id) {
            ++offers;
            if (c.answers)
                self->setShowResult(id, true);
        };
        MivuNotificationLocal notices(s);
        self = &notices;
        notices.setOnlineList(c.online);
        notices.doStart();
        QThread::msleep(300);
        QElapsedTimer t;
        t.start();
        notices.stop();
        EXPECT_LT(t.elapsed(), 1000);
        EXPECT_TRUE(notices.IsFinished());
        EXPECT_EQ(offers.load(), c.online.isEmpty() || c.networkDown ? 0 : 1);
    }
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Every friend shown lately: the idle thread looks once a minute and uses
// almost no processor time.
TEST(LocalNotices, IdleThreadDoesNotSpin) {
    const qint64 id = nextFriend();
    MivuCache::instance()->cacheIdShowOnline(id, MvTimeUtilities::currentMSecsSinceEpoch());
    std::atomic<int> waits{0};
    MivuNotificationLocal::Services s;
    s.wait = [&](mivu::mt::StopToken& stop, long long ms, const std::function<bool()>& done) {
        return waitOnStopSignal(stop, waits++ == 0 ? 0 : ms, done);
    };
    s.fetchOnline = [] {};
    s.noticesOn = [] { return true; };
    s.offer = [](qint64) { ADD_FAILURE() << "offered"; };
    MivuNotificationLocal notices(s);
    notices.setOnlineList({id});
    const double before = processCpuSeconds();
    notices.doStart();
    QThread::msleep(2500);
    const double used = processCpuSeconds() - before;
    notices.stop();
    EXPECT_LE(waits.load(), 2);
    EXPECT_LT(used, 0.25);
}

TEST(LocalNotices, StopOfAThreadNeverStarted) {
    MivuNotificationLocal notices;
    QElapsedTimer t;
    t.start();
    notices.stop();
    EXPECT_LT(t.elapsed(), 100);
    notices.doStart(); // ended for good: it runs no pass
    EXPECT_TRUE(notices.WaitFinished(std::chrono::milliseconds(1000)));
}

} // namespace
