// The clock fields of the model: the base, the delta between the service's
// clock and the machine's, and a monotonic timer since the last re-base or
// continuity update. Readers take no lock; the updates are serialised.
#include <QMutexLocker>
#include <atomic>
#include <chrono>

#include "cachemodel/MivuModel.h"

namespace {
qint64 monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

struct MivuModel::ClockData {
    std::atomic<qint64> base{0};
    std::atomic<qint64> delta{0};
    std::atomic<qint64> timerStartNs{0};
    std::atomic<bool> timerStarted{false};
    QMutex updateLock; // re-base and continuity updates only

    QMutex suspendLock; // the store-only suspend and resume values
    QDateTime suspendedTime, resumedTime;
    qint64 suspendedValue = 0, resumedValue = 0;
};

void MivuModel::initClock() { clock_.reset(new ClockData); }

void MivuModel::AreaDeleter::operator()(ClockData* p) const { delete p; }

qint64 MivuModel::getCurrentTime() const { return clock_->base.load(std::memory_order_relaxed); }
void MivuModel::setCurrentTime(qint64 ms) { clock_->base.store(ms, std::memory_order_relaxed); }
void MivuModel::setCurrentTime(const QDateTime& t) { setCurrentTime(t.toMSecsSinceEpoch()); }
qint64 MivuModel::getDelta() const { return clock_->delta.load(std::memory_order_relaxed); }
void MivuModel::setDelta(qint64 delta) { clock_->delta.store(delta, std::memory_order_relaxed); }

void MivuModel::startElapsedTimer() {
    clock_->timerStartNs.store(monotonicNs());
    clock_->timerStarted.store(true);
}

void MivuModel::restartElapsedTimer() { clock_->timerStartNs.store(monotonicNs()); }

qint64 MivuModel::nsecsElapsedTime() const {
    // A timer that never started measures nothing.
    return clock_->timerStarted.load() ? monotonicNs() - clock_->timerStartNs.load() : 0;
}

qint64 MivuModel::elapsedTime() const { return nsecsElapsedTime() / 1000000; }

bool MivuModel::isElapsedTimerStarted() const { return clock_->timerStarted.load(); }

void MivuModel::setSuspendedTime(const QDateTime& t, qint64 value) {
    QMutexLocker lock(&clock_->suspendLock);
    clock_->suspendedTime = t;
    clock_->suspendedValue = value;
}

void MivuModel::setResumedTime(const QDateTime& t, qint64 value) {
    QMutexLocker lock(&clock_->suspendLock);
    clock_->resumedTime = t;
    clock_->resumedValue = value;
}

void MivuModel::rebaseClock(qint64 local, qint64 server) {
    QMutexLocker lock(&clock_->updateLock);
    startElapsedTimer();
    setCurrentTime(local);
    // A server time at or before the epoch is no time at all (a missing value):
    // the local clock stays uncorrected rather than running decades behind.
    setDelta(server > 0 ? server - local : 0);
}

void MivuModel::carryClock(qint64 newLocal) {
    QMutexLocker lock(&clock_->updateLock);
    if (!isElapsedTimerStarted()) {
        // Never based: no real time to carry forward. Start measuring from here.
        startElapsedTimer();
        setCurrentTime(newLocal);
        return;
    }
    const qint64 elapsed = elapsedTime();
    restartElapsedTimer();
    const qint64 oldBase = getCurrentTime();
    const qint64 oldDelta = getDelta();
    setCurrentTime(newLocal);
    setDelta(oldDelta + elapsed - (newLocal - oldBase));
}
