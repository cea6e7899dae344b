// The cache's counters, flags and session values. Numbers are atomic; the
// texts and the muted sets share one small lock.
#include "cachemodel/MivuCache.h"

#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/Utils.h"

#include "os/Os.h"

#include <QDateTime>

#include <atomic>
#include <mutex>

using Lock = std::lock_guard<std::mutex>;

namespace {
qint64 localSecondsNow() { return QDateTime::currentSecsSinceEpoch(); }

// Text that does not parse as a number gives 0, because toFloat() reports failure that way; the
// fallback text "5.1" gives 5.1.
float readWindowsVersion() {
    return Mivu::Os::registryValue(QStringLiteral("CurrentVersion"), QStringLiteral("5.1")).toString().toFloat();
}
} // namespace

struct MivuCache::CounterData {
    std::atomic<int> msgInQueue{0};
    std::atomic<qint64> lastKeepAlive{0};
    std::atomic<int> durationKeepAlive{120};
    std::atomic<int> enableKeepAlive{0};
    std::atomic<int> keepAliveInvalid{0};
    std::atomic<int> couldntResolveHost{0};
    std::atomic<int> lastExecTime{4000};
    std::atomic<qint64> lastOnlineList{0}; // seconds; 64 bits so the gate outlives 2038
    std::atomic<int> minStatusInterval{5};
    std::atomic<qint64> callId{0};
    // Atomic like the numbers, so the clock can be swapped while another thread is asking
    // isNeedGetOnlineList().
    std::atomic<qint64 (*)()> secondsNow{&localSecondsNow};
    // Read once at construction and const afterwards, so GetWinVer() needs neither the lock nor an
    // atomic.
    const float winVer = readWindowsVersion();

    std::mutex lock; // the texts and sets below
    QString loginStep;
    QString phone, iso, countryCode;
    QSet<qint64> mutedUsers, mutedGroups;
};

// Has to run before any other method here: they all dereference counters_ without a null check.
void MivuCache::initCounters() { counters_.reset(new CounterData); }

// The delete sits in this file because CounterData is defined here, and deleting needs the
// complete type to run its destructor.
void MivuCache::AreaDeleter::operator()(CounterData* p) const { delete p; }

// Null puts the local clock back, so the stored pointer is never null and the gate can call it
// unchecked.
void MivuCache::setGateClock(qint64 (*secondsNow)()) { counters_->secondsNow = secondsNow ? secondsNow : &localSecondsNow; }

void MivuCache::IncreaseMsg() { ++counters_->msgInQueue; }

// Lowers the count but never below zero. With the count at 1 and two threads here, one stores 0;
// the other's exchange fails, reloads n as 0 and ends the loop. A plain decrement would leave -1,
// and the next IncreaseMsg() would then reach only 0, so hasMsgInQueue() would miss that message.
void MivuCache::DecreaseMsg() {
    int n = counters_->msgInQueue.load();
    while (n > 0 && !counters_->msgInQueue.compare_exchange_weak(n, n - 1)) {
    }
}

bool MivuCache::hasMsgInQueue() { return counters_->msgInQueue.load() > 0; }

// Stamped in milliseconds, whereas the keep-alive duration is set in seconds; convert before
// comparing the two.
void MivuCache::setTimeKeepAlive() { counters_->lastKeepAlive = MvTimeUtilities::currentMSecsSinceEpoch(); }
qint64 MivuCache::getTimeKeepAlive() { return counters_->lastKeepAlive.load(); }
void MivuCache::setDurationKeepAlive(int seconds) { counters_->durationKeepAlive = seconds; }
int MivuCache::getDurationKeepAlive() { return counters_->durationKeepAlive.load(); }
void MivuCache::setParamEnableKeepAlive(int on) { counters_->enableKeepAlive = on; }
int MivuCache::getParamEnableKeepAlive() { return counters_->enableKeepAlive.load(); }
void MivuCache::increaseKeepAliveInvalid() { ++counters_->keepAliveInvalid; }
void MivuCache::resetIdxKeepAliveInvalid() { counters_->keepAliveInvalid = 0; }

void MivuCache::increaseCouldntResolveHost() { ++counters_->couldntResolveHost; }
void MivuCache::resetCouldntResolveHost() { counters_->couldntResolveHost = 0; }
int MivuCache::countCouldntResolveHostReachable() { return counters_->couldntResolveHost.load(); }

void MivuCache::setLastExecTime(int ms) { counters_->lastExecTime = ms; }
int MivuCache::getLastExecTime() { return counters_->lastExecTime.load(); }

void MivuCache::setMinIntervalUpdateStatus(int seconds) { counters_->minStatusInterval = seconds; }

// Asks and claims in one step: a true answer has already stored the current time, so a second call
// straight after it gets false. The stored time starts at 0, which lets the first call through on
// a normal clock.
bool MivuCache::isNeedGetOnlineList() {
    const qint64 now = counters_->secondsNow.load()();
    qint64 last = counters_->lastOnlineList.load();
    // Strictly more than the interval must pass: with 5 seconds and a last time of 100, 105 is
    // refused and 106 passes. When two threads arrive at 106, the loser's failed exchange reloads
    // last as 106, the difference becomes 0 and it returns false. A spurious failure just tries
    // again.
    while (now - last > counters_->minStatusInterval.load()) {
        if (counters_->lastOnlineList.compare_exchange_weak(last, now))
            return true;
    }
    return false;
}

void MivuCache::setLoginStep(const QString& step) {
    Lock lock(counters_->lock);
    counters_->loginStep = step;
}

QString MivuCache::getLoginStep() {
    Lock lock(counters_->lock);
    return counters_->loginStep;
}

bool MivuCache::isNeedSubmitGA() {
    // The install test runs only when the step is not "9".
    return getLoginStep() != QLatin1String("9") && Utils::isNewInstall();
}

void MivuCache::setLoginInfo(const QString& phone, const QString& iso, const QString& countryCode) {
    // One lock spans all three stores, so no getter can run between them.
    Lock lock(counters_->lock);
    counters_->phone = phone;
    counters_->iso = iso;
    counters_->countryCode = countryCode;
}

QString MivuCache::getPhone() {
    Lock lock(counters_->lock);
    return counters_->phone;
}

QString MivuCache::getIso() {
    Lock lock(counters_->lock);
    return counters_->iso;
}

QString MivuCache::getCountryCode() {
    Lock lock(counters_->lock);
    return counters_->countryCode;
}

void MivuCache::setCallId(qint64 callId) {
    // Zero is ignored, so an id once set can be replaced but not cleared through here.
    if (callId != 0)
        counters_->callId = callId; // storing the same id again changes nothing
}

qint64 MivuCache::getCallId() const { return counters_->callId.load(); }

// Users and groups have separate sets, so equal ids of the two kinds do not collide; muting twice
// changes nothing.
void MivuCache::cacheMuteConversation(qint64 targetId, bool isGroup) {
    Lock lock(counters_->lock);
    (isGroup ? counters_->mutedGroups : counters_->mutedUsers).insert(targetId);
}

void MivuCache::deleteMuteConversation(qint64 targetId, bool isGroup) {
    Lock lock(counters_->lock);
    (isGroup ? counters_->mutedGroups : counters_->mutedUsers).remove(targetId);
}

bool MivuCache::hasMuteInLocal(qint64 targetId, bool isGroup) {
    Lock lock(counters_->lock);
    return (isGroup ? counters_->mutedGroups : counters_->mutedUsers).contains(targetId);
}

// The set is returned by value, copied under the lock, so the caller can walk it unlocked; later
// mutes do not show in it.
QSet<qint64> MivuCache::getSetMute(bool isGroup) {
    Lock lock(counters_->lock);
    return isGroup ? counters_->mutedGroups : counters_->mutedUsers;
}

float MivuCache::GetWinVer() const { return counters_->winVer; }
