/*
 * Keeps the stop flag and an optional eventfd in step under one mutex, so condition waits and poll
 * waits see the same request.
 */
#include "mvutils/StopToken.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace mivu {
namespace mt {

namespace {
void signalFd(int fd) {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}
void drainFd(int fd) {
    uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}
} // namespace

StopToken::~StopToken() {
    if (fd_ >= 0)
        ::close(fd_);
}

void StopToken::stop() {
    {
        // Without the lock, a stop could fall between a waiter's test and its sleep, and the
        // notification would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopped_.exchange(true, std::memory_order_acq_rel) && fd_ >= 0)
            signalFd(fd_);
    }
    cv_.notify_all();
}

void StopToken::rearm() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_.exchange(false, std::memory_order_acq_rel) && fd_ >= 0)
        drainFd(fd_);
}

void StopToken::wake() {
    // Taking the lock orders the change a waiter looks for before its test.
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
}

int StopToken::pollFd() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // A stop made before the descriptor existed wrote nothing to it, so the pending request is
        // signalled now.
        if (fd_ >= 0 && stopRequested())
            signalFd(fd_);
    }
    return fd_;
}

} // namespace mt
} // namespace mivu
