/*
 * Sends a periodic ping from up to two sockets on a thread of its own, while other threads set its
 * sockets, targets and flags. All these values are guarded by lock_, and each tick reads them
 * afresh, so a change takes effect at the next ping without restarting the thread. Switching the
 * sender on and starting its thread are separate: a tick while it is disabled or has no socket
 * does nothing. Sockets leave the object either closed, when both release flags are set, or handed
 * over still open.
 */
#include "core/calls/relay/MivuCallPing.h"

#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "core/calls/relay/RelayMessages.h"


MivuCallPing* MivuCallPing::instance() {
    static MivuCallPing ping;
    return &ping;
}

MivuCallPing::MivuCallPing() = default;

MivuCallPing::~MivuCallPing() {
    shutdown();
}

// Only the number is replaced; an earlier socket is not closed here.
void MivuCallPing::setFirstSocket(int socket) {
    std::lock_guard<std::mutex> g(lock_);
    first_ = socket;
}

// The caller must hold lock_. Both flags have to be set, since the pair is closed together or not
// at all. If both fields hold the same descriptor it is closed once, because a second close could
// hit a number already reused elsewhere. A repeated call finds -1 twice and does nothing.
void MivuCallPing::closeOwnedLocked() {
    if (!(releaseFirst_ && releaseSecond_))
        return;
    const int a = first_, b = second_;
    first_ = second_ = -1;
    if (a >= 0)
        ::close(a);
    if (b >= 0 && b != a)
        ::close(b);
}

void MivuCallPing::setEnabled(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    enabled_ = on;
    if (!on)
        closeOwnedLocked();
}

// All values change under one lock, so a ping cannot mix the numbers of one call with the address
// of another.
void MivuCallPing::setFirstTarget(const QByteArray& sessionText, const QString& host, const QString& port,
                                  int calleeNumber, int callerNumber, int callId) {
    std::lock_guard<std::mutex> g(lock_);
    sessionText_ = sessionText;
    firstHost_ = host;
    firstPort_ = port;
    calleeNumber_ = calleeNumber;
    callerNumber_ = callerNumber;
    callId_ = callId;
}

void MivuCallPing::setSecondTargetAddress(const QString& host, const QString& port) {
    std::lock_guard<std::mutex> g(lock_);
    secondHost_ = host;
    secondPort_ = port;
}

void MivuCallPing::setSecondTarget(const QString& host, const QString& port, int socket, bool release) {
    std::lock_guard<std::mutex> g(lock_);
    // The socket and the release flag are replaced even when the empty host keeps the old address.
    second_ = socket;
    if (!host.isEmpty()) {
        secondHost_ = host;
        secondPort_ = port;
    }
    releaseSecond_ = release;
}

void MivuCallPing::setRelease(bool first) {
    std::lock_guard<std::mutex> g(lock_);
    releaseFirst_ = first;
    // The second flag is set whatever the argument is, so the argument alone decides whether the
    // pair is owned. A later setSecondTarget() can still change the second flag.
    releaseSecond_ = true;
}

void MivuCallPing::setOwner(const void* owner) {
    std::lock_guard<std::mutex> g(lock_);
    owner_ = owner;
}

bool MivuCallPing::takeOwned(const void* owner, int& first, int& second) {
    std::lock_guard<std::mutex> g(lock_);
    // All conditions are tested before anything is changed; one missing socket is enough to refuse
    // the pair.
    if (owner_ != owner || !(releaseFirst_ && releaseSecond_) || first_ < 0 || second_ < 0)
        return false;
    // Leaving -1 behind keeps a later setEnabled(false) or shutdown() from closing sockets that
    // now belong to the caller.
    first = std::exchange(first_, -1);
    second = std::exchange(second_, -1);
    enabled_ = false;
    return true;
}

const void* MivuCallPing::owner() const {
    std::lock_guard<std::mutex> g(lock_);
    return owner_;
}

bool MivuCallPing::isEnabled() const {
    std::lock_guard<std::mutex> g(lock_);
    return enabled_;
}
int MivuCallPing::firstSocket() const {
    std::lock_guard<std::mutex> g(lock_);
    return first_;
}
int MivuCallPing::secondSocket() const {
    std::lock_guard<std::mutex> g(lock_);
    return second_;
}

void MivuCallPing::startPing() {
    if (isRunning())
        return;
    // The loop's wake-up, which a later quit() writes to, is made by the new
    // thread before run(); run() reports its start on a standard semaphore,
    // so that the thread checker sees that order too (Qt's own is unseen).
    start(QThread::InheritPriority);
    started_.Wait(std::chrono::milliseconds(kStartWaitMs));
}

// Runs on the ping thread and holds the lock through both sends, so setters may wait for it
// briefly.
void MivuCallPing::tick() {
    std::lock_guard<std::mutex> g(lock_);
    if (!enabled_ || (first_ < 0 && second_ < 0))
        return;
    mvrtp::RelayCallNumbers n;
    n.callId = callId_;
    n.callerNumber = callerNumber_;
    n.calleeNumber = calleeNumber_;
    const std::vector<std::uint8_t> ping = mvrtp::buildPing(n, sessionText_);
    if (ping.empty())
        return;
    sockaddr_in to{};
    // Each side is judged separately: a missing socket or unusable address on one does not stop
    // the other.
    if (first_ >= 0 && mvrtp::relayAddress(firstHost_, firstPort_, to))
        ::sendto(first_, ping.data(), ping.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (second_ >= 0 && mvrtp::relayAddress(secondHost_, secondPort_, to))
        ::sendto(second_, ping.data(), ping.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    // Counts ticks that had a ping to send, not datagrams: two sends add 1, and failed sends are
    // not subtracted.
    ++sent_;
}

void MivuCallPing::run() {
    started_.Release();
    // Created inside run() so that the timer belongs to this thread and fires in its event loop.
    QTimer timer;
    timer.setInterval(kIntervalMs);
    QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
    // The first ping goes out at once rather than after the first interval.
    tick();
    timer.start();
    exec();
    // Ends under the lock shutdown() takes after Qt's wait, so that the
    // thread checker sees the join too (Qt's own is unseen).
    std::lock_guard<std::mutex> ended(lock_);
}

// The join comes before the lock is taken: tick() and the end of run() need that lock, so waiting
// while holding it would deadlock. Without a running thread it still disables the ping and closes
// owned sockets, and a second call finds nothing left to do.
void MivuCallPing::shutdown() {
    if (isRunning()) {
        quit();
        wait();
    }
    std::lock_guard<std::mutex> g(lock_);
    enabled_ = false;
    closeOwnedLocked();
}
