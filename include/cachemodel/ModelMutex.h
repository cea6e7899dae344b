#pragma once
// The lock of the model's maps, conversations and message records: a plain
// lock (not recursive, not shared) that std::lock_guard and std::unique_lock
// take.
//
// In normal builds it is Qt's basic mutex, whose uncontended lock and unlock
// are one inline atomic each. The thread checker cannot see what Qt's mutex
// orders when it waits in Qt's libraries (not built with the checker), so in
// the checker's build it is the standard mutex, which the checker knows.
#if defined(__SANITIZE_THREAD__)
#define MIVU_MODEL_STANDARD_MUTEX 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MIVU_MODEL_STANDARD_MUTEX 1
#endif
#endif

#if defined(MIVU_MODEL_STANDARD_MUTEX)
#include <mutex>
#else
#include <QMutex>
#endif

namespace mivu::model {

#if defined(MIVU_MODEL_STANDARD_MUTEX)
using Mutex = std::mutex;
#else
class Mutex {
public:
    constexpr Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() noexcept { m_.lock(); }
    void unlock() noexcept { m_.unlock(); }
    bool try_lock() noexcept { return m_.try_lock(); }

private:
    QBasicMutex m_;
};
#endif

} // namespace mivu::model
