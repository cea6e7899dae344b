#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QThread>
#include <QTimeZone>
#include <poll.h>
#include <sys/timerfd.h>
#include <thread>
#include <vector>

#include "ModelFixture.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/NativeEventFilter.h"
#include "support/EngineState.h"
#include "support/SanitizerBuild.h"

namespace {

using mivutest::newModel;

// Restores the process model's clock after a test that re-bases it.
struct ClockReset {
    ~ClockReset() { MvTimeUtilities::update(qint64(0), qint64(0)); }
};

// A process's clock before anything based it: only a fresh process has one.
TEST(Clock, UnbasedClockReadsTheLocalClock) {
    MIVU_IN_OWN_PROCESS();
    ASSERT_FALSE(MivuModel::instance()->isElapsedTimerStarted());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = MvTimeUtilities::currentMSecsSinceEpoch();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(Clock, ContinuityUpdateBeforeAnyRebaseOnlyStartsTheTimer) {
    auto m = newModel();
    EXPECT_FALSE(m->isElapsedTimerStarted());
    EXPECT_EQ(m->elapsedTime(), 0);
    m->carryClock(123456);
    EXPECT_EQ(m->getDelta(), 0);
    EXPECT_EQ(m->getCurrentTime(), 123456);
    EXPECT_TRUE(m->isElapsedTimerStarted());
}

TEST(Clock, RebaseSetsBaseAndDelta) {
    ClockReset reset;
    const QDateTime local = QDateTime::currentDateTimeUtc();
    const QDateTime server = local.addMSecs(-90000);
    MvTimeUtilities::update(local, server);
    MivuModel* m = MivuModel::instance();
    EXPECT_EQ(m->getDelta(), -90000);
    EXPECT_EQ(m->getCurrentTime(), local.toMSecsSinceEpoch());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const qint64 corrected = MvTimeUtilities::currentMSecsSinceEpoch();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_GE(corrected, before - 90000);
    EXPECT_LE(corrected, after - 90000);
    EXPECT_EQ(MvTimeUtilities::correctCurrentTimeStamp(qint64(1000000)), 1000000 - 90000);
    EXPECT_EQ(MvTimeUtilities::fromMSecsSinceEpoch(1000000).toMSecsSinceEpoch(), 1000000 - 90000);
    EXPECT_EQ(MvTimeUtilities::timestampToDateTime(1000000).toMSecsSinceEpoch(), 1000000);

    const QDateTime utc = MvTimeUtilities::currentDateTimeUtc();
    EXPECT_EQ(utc.timeSpec(), Qt::LocalTime);
    EXPECT_NEAR(double(utc.toMSecsSinceEpoch()), double(MvTimeUtilities::currentMSecsSinceEpoch()), 50.0);
    EXPECT_NEAR(double(MvTimeUtilities::currentTimeSeconds()), double((after - 90000) / 1000), 1.0);
}

// A server time that is missing or invalid leaves the clock uncorrected,
// instead of a delta of minus the local time (a clock decades behind).
TEST(Clock, InvalidServerTimeGivesDeltaZero) {
    ClockReset reset;
    const QDateTime local = QDateTime::currentDateTimeUtc();
    struct Case {
        const char* what;
        QDateTime server;
    } const cases[] = {
        {"null date-time", QDateTime()},
        {"invalid date", QDateTime(QDate(2024, 2, 30), QTime(1, 0))},
        {"the epoch", MvTimeUtilities::timestampToDateTime(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MvTimeUtilities::update(local, local.addMSecs(-5000));
        ASSERT_EQ(MivuModel::instance()->getDelta(), -5000);
        MvTimeUtilities::update(local, c.server);
        EXPECT_EQ(MivuModel::instance()->getDelta(), 0);
        EXPECT_NEAR(double(MvTimeUtilities::currentMSecsSinceEpoch()), double(QDateTime::currentMSecsSinceEpoch()),
                    1000.0);
    }
    MvTimeUtilities::update(qint64(1000), qint64(0));
    EXPECT_EQ(MivuModel::instance()->getDelta(), 0);
}

TEST(Clock, WallClockJumpKeepsCorrectedNowContinuous) {
    auto m = newModel();
    const qint64 local = 1'700'000'000'000;
    const qint64 delta = 5000;
    QElapsedTimer real;
    real.start();
    m->rebaseClock(local, local + delta);
    QThread::msleep(30);
    const qint64 elapsed = real.elapsed();
    // The machine's clock went one hour forward.
    m->carryClock(local + 3600000 + elapsed);
    EXPECT_NEAR(double(m->getDelta()), double(delta - 3600000), 15.0);
    EXPECT_NEAR(double(m->getCurrentTime() + m->getDelta()), double(local + delta + elapsed), 15.0);

    // Two updates in a row without a clock change leave the delta as it was.
    const qint64 settled = m->getDelta();
    m->carryClock(m->getCurrentTime() + m->elapsedTime());
    m->carryClock(m->getCurrentTime() + m->elapsedTime());
    EXPECT_NEAR(double(m->getDelta()), double(settled), 3.0);
}

TEST(Clock, ConcurrentUpdatesAndReadersSeeWholeValues) {
    auto m = newModel();
    constexpr qint64 kA = 0x0000000100000001LL, kB = 0x7fffffff00000000LL;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const qint64 d = m->getDelta();
            if (d != 0 && d != kA - 1 && d != kB - 1)
                ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
                m->rebaseClock(1, (t + i) % 2 ? kA : kB);
        });
    for (auto& w : writers)
        w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

TEST(Clock, ConversionsWithoutCorrection) {
    struct DeltaCase {
        qint64 a, b;
        int type;
        qint64 expected;
    };
    const DeltaCase cases[] = {
        {1000, 3500, 0, 2}, {1000, 3500, 1, 0}, {0, -1500, 0, -1}, {0, 2 * 86400000LL + 5, 1, 2}, {7, 3, 2, -4},
        {7, 3, 9, -4},
    };
    for (const DeltaCase& c : cases)
        EXPECT_EQ(MvTimeUtilities::deltaTime(c.a, c.b, DeltaType(c.type)), c.expected) << c.a << " " << c.b;

    const QDateTime a(QDate(2024, 3, 1), QTime(8, 0));
    const QDateTime b(QDate(2024, 3, 1), QTime(23, 0));
    EXPECT_EQ(MvTimeUtilities::deltaTime(a, b, DeltaType(0)), 0);
    EXPECT_EQ(MvTimeUtilities::deltaTime(a, b, DeltaType(1)), 15 * 3600);
    EXPECT_EQ(MvTimeUtilities::deltaTime(a, b, DeltaType(2)), 15 * 3600 * 1000LL);

    const qint64 lastMs = QDateTime(QDate(2024, 5, 6), QTime(23, 59, 59, 999)).toMSecsSinceEpoch();
    const qint64 midnight = QDateTime(QDate(2024, 5, 7), QTime(0, 0)).toMSecsSinceEpoch();
    const qint64 yearLater = QDateTime(QDate(2025, 5, 6), QTime(12, 0)).toMSecsSinceEpoch();
    EXPECT_FALSE(MvTimeUtilities::IsSameDay(lastMs, midnight));
    EXPECT_TRUE(MvTimeUtilities::IsSameDay(midnight, midnight + 3600000));
    EXPECT_FALSE(MvTimeUtilities::IsSameDay(lastMs, yearLater));
    EXPECT_EQ(MvTimeUtilities::GetHourInDay(lastMs), 23);
    EXPECT_EQ(MvTimeUtilities::dateTimeToTimeStamp(QDateTime::fromMSecsSinceEpoch(42)), 42);
}

// A filter connects to the system bus, which starts Qt's own bus thread. At
// the process's exit that thread closes its loop's wake-up (a GLib eventfd)
// after the application's thread wrote to it to quit the loop: both inside
// GLib's nameless frames, ordered only by Qt's locks, which the thread
// checker cannot see, and nothing of ours runs on that thread to order them
// visibly. The checker's build leaves these tests out; the watch itself runs
// on the test's own thread, with nothing for the checker to see.
struct ClockWatcher : ::testing::Test {
    void SetUp() override {
        if (mivutest::kThreadCheckerBuild)
            GTEST_SKIP() << "Qt's bus thread ends in nameless GLib frames the thread checker cannot order";
    }
};

TEST_F(ClockWatcher, FilterPassesEventsOnAndDeclaresItsSignals) {
    NativeEventFilter filter;
    long result = 7;
    EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", nullptr, &result));
    EXPECT_EQ(result, 7);
    EXPECT_NE(filter.qt_metacast("NativeEventFilter"), nullptr);
    EXPECT_EQ(filter.qt_metacast("QAbstractNativeEventFilter"), static_cast<QAbstractNativeEventFilter*>(&filter));
    const QMetaObject* mo = filter.metaObject();
    EXPECT_EQ(mo->method(mo->methodOffset()).methodSignature(), "timeChanged()");
    EXPECT_EQ(mo->method(mo->methodOffset() + 1).methodSignature(), "systemSuspending(bool)");

    int changed = 0;
    QList<bool> suspending;
    QObject::connect(&filter, &NativeEventFilter::timeChanged, [&] { ++changed; });
    QObject::connect(&filter, &NativeEventFilter::systemSuspending, [&](bool b) { suspending.append(b); });
    emit filter.timeChanged();
    emit filter.systemSuspending(true);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(suspending, QList<bool>{true});
}

} // namespace

struct NativeEventFilterTestAccess {
    static int clockFd(const NativeEventFilter& f) { return f.clockFd_; }
    static void onClockWatch(NativeEventFilter& f) { f.onClockWatch(); }
};

namespace {

bool clockWatchArmed(int fd) {
    itimerspec now{};
    return ::timerfd_gettime(fd, &now) == 0 && (now.it_value.tv_sec > 0 || now.it_value.tv_nsec > 0);
}

// The watch timer that fires (its date was reached, whatever that date is) is
// armed again far ahead and reports a change; a watch that finds nothing to
// read stays as it is.
TEST_F(ClockWatcher, WatchIsArmedAgainAfterItFires) {
    NativeEventFilter filter;
    const int fd = NativeEventFilterTestAccess::clockFd(filter);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(clockWatchArmed(fd));
    itimerspec left{};
    ASSERT_EQ(::timerfd_gettime(fd, &left), 0);
    EXPECT_GT(left.it_value.tv_sec, time_t(50) * 365 * 24 * 3600) << "armed far beyond today";

    int changed = 0;
    QObject::connect(&filter, &NativeEventFilter::timeChanged, [&] { ++changed; });
    NativeEventFilterTestAccess::onClockWatch(filter); // nothing to read
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(clockWatchArmed(fd));

    // The timer reaches its date: 1 ms from now.
    itimerspec soon{};
    soon.it_value.tv_nsec = 1000000;
    ASSERT_EQ(::timerfd_settime(fd, 0, &soon, nullptr), 0);
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 2000), 1);
    NativeEventFilterTestAccess::onClockWatch(filter);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(clockWatchArmed(fd)) << "the watch goes on after it fired";
}

} // namespace
