#pragma once
// The tests' one bounded wait: a condition checked until it holds or a bound
// passes, with what the waiting thread does between two checks (nothing, its
// Qt events, or draining a front end's queue).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <string>
#include <utility>

#include "support/SanitizerBuild.h"

namespace mivutest {

// Between two checks: only the pause.
struct JustPause {
    void operator()() const {}
};

// Between two checks: the waiting thread's own Qt events run (timers, queued
// calls, network replies handled on it).
struct RunQtEvents {
    void operator()() const { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }
};

// A bound taken as it is, in every build: for a wait whose caller already
// chose the bound for this build, or one that must not grow with it.
struct ExactMs {
    int ms;
};

// Checks `done` every `stepMs` until it holds (true) or `limit.ms` have passed
// (false); `between` runs between two checks. The condition is checked once
// more after the last pause, so a wait never fails on a condition that came
// true meanwhile.
template <class Done, class Between = JustPause>
bool waitUntil(Done&& done, ExactMs limit, Between&& between = Between{}, int stepMs = 5) {
    QElapsedTimer clock;
    clock.start();
    const qint64 bound = limit.ms;
    for (;;) {
        if (done())
            return true;
        if (clock.elapsed() > bound)
            return false;
        between();
        QThread::msleep(static_cast<unsigned long>(stepMs));
    }
}

// The same with a bound written for the plain build: four times as long in a
// sanitizer build (see waitBound).
template <class Done, class Between = JustPause>
bool waitUntil(Done&& done, int ms = 5000, Between&& between = Between{}, int stepMs = 5) {
    return waitUntil(std::forward<Done>(done), ExactMs{waitBound(ms)}, std::forward<Between>(between),
                     stepMs);
}

// The same with a bound as a duration.
template <class Done, class Rep, class Period, class Between = JustPause>
bool waitUntil(Done&& done, std::chrono::duration<Rep, Period> limit, Between&& between = Between{},
               int stepMs = 5) {
    return waitUntil(std::forward<Done>(done),
                     int(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()),
                     std::forward<Between>(between), stepMs);
}

// How a wait on progress ended (waitWhileMoving): done, or given up, and
// what it saw until then.
struct Waited {
    bool done = false;
    bool stalled = false;     // given up: nothing moved for the quiet bound
    qint64 waitedMs = 0;      // in all
    qint64 stillMs = 0;       // since the progress last moved
    long long progress = 0;   // the progress last read
    explicit operator bool() const { return done; }
    // What it saw, for a failure message.
    std::string seen() const {
        if (done)
            return "done after " + std::to_string(waitedMs) + " ms";
        return std::string(stalled ? "nothing moved for " : "still moving, given up at the ceiling, after ") +
               std::to_string(stillMs) + " ms (waited " + std::to_string(waitedMs) + " ms in all; progress at " +
               std::to_string(progress) + ")";
    }
};

// Checks `done` every `stepMs` for work whose pace follows the machine's
// load: it gives up only when `progress` (a count that grows while the work
// moves on: bytes sent, entries read, rows stored) has not changed for
// `quietMs`, or after `ceilingMs` in all, however it moves (a loop that asks
// again for ever moves too). Both bounds are four times longer in a
// sanitizer build.
template <class Done, class Progress, class Between = JustPause>
Waited waitWhileMoving(Done&& done, Progress&& progress, int quietMs, int ceilingMs,
                       Between&& between = Between{}, int stepMs = 5) {
    QElapsedTimer clock;
    clock.start();
    const qint64 quiet = waitBound(quietMs);
    const qint64 ceiling = waitBound(ceilingMs);
    Waited w;
    w.progress = progress();
    qint64 movedAt = 0;
    for (;;) {
        const qint64 now = clock.elapsed();
        if (done()) {
            w.done = true;
            w.waitedMs = now;
            return w;
        }
        const long long p = progress();
        if (p != w.progress) {
            w.progress = p;
            movedAt = now;
        }
        w.waitedMs = now;
        w.stillMs = now - movedAt;
        if (w.stillMs > quiet || now > ceiling) {
            w.stalled = w.stillMs > quiet;
            w.done = done(); // never fails on a condition that came true meanwhile
            return w;
        }
        between();
        QThread::msleep(static_cast<unsigned long>(stepMs));
    }
}

} // namespace mivutest
