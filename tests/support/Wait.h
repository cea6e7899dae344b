#pragma once
// The tests' one bounded wait: a condition checked until it holds or a bound
// passes, with what the waiting thread does between two checks (nothing, its
// Qt events, or draining a front end's queue).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>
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

} // namespace mivutest
