#include "cachemodel/NativeEventFilter.h"

#include <QSocketNotifier>
#include <QtDBus/QDBusConnection>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

NativeEventFilter::NativeEventFilter() : QObject(nullptr) {
    clockFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (clockFd_ >= 0 && armClockWatch()) {
        clockNotifier_ = new QSocketNotifier(clockFd_, QSocketNotifier::Read, this);
        connect(clockNotifier_, &QSocketNotifier::activated, this, &NativeEventFilter::onClockWatch);
    } else if (clockFd_ >= 0) {
        ::close(clockFd_);
        clockFd_ = -1;
    }

    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected())
        bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                    "PrepareForSleep", this, SLOT(onPrepareForSleep(bool)));
}

NativeEventFilter::~NativeEventFilter() {
    delete clockNotifier_;
    if (clockFd_ >= 0)
        ::close(clockFd_);
}

bool NativeEventFilter::nativeEventFilter(const QByteArray&, void*, long*) {
    // Clock and power changes arrive through the watchers, not as window events.
    return false;
}

// An absolute timer far beyond the current date, whatever that is, that the
// kernel cancels whenever the wall clock is set: the descriptor then reads
// ECANCELED.
bool NativeEventFilter::armClockWatch() {
    constexpr time_t kFarAheadSeconds = time_t(100) * 366 * 24 * 3600;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    itimerspec spec{};
    spec.it_value.tv_sec = (now.tv_sec > 0 ? now.tv_sec : 0) + kFarAheadSeconds;
    return ::timerfd_settime(clockFd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

// Any outcome but "nothing to read" leaves the timer disarmed: arm it again,
// so the watch goes on. A cancellation, or the far date being reached (the
// clock was set beyond it), is a change of the clock.
void NativeEventFilter::onClockWatch() {
    uint64_t expirations = 0;
    const ssize_t n = ::read(clockFd_, &expirations, sizeof expirations);
    const int error = n < 0 ? errno : 0;
    if (error == EAGAIN)
        return;
    armClockWatch();
    if (n > 0 || error == ECANCELED)
        emit timeChanged();
}

void NativeEventFilter::onPrepareForSleep(bool start) { emit systemSuspending(start); }
