#include "mvutils/Steps.h"

#include <atomic>
#include <mutex>

namespace mivu {
namespace steps {
namespace {
std::mutex& lock()
{
    static std::mutex m;
    return m;
}

// Whether a hook is set: a step passed without one (the shipped engine's
// case, on every received message) costs one load, no lock.
std::atomic<bool> hooked{false};

std::function<void(const char*)>& hook()
{
    static std::function<void(const char*)> h;
    return h;
}
} // namespace

void setHookForTests(std::function<void(const char* step)> h)
{
    std::lock_guard<std::mutex> g(lock());
    hooked.store(static_cast<bool>(h), std::memory_order_release);
    hook() = std::move(h);
}

void pass(const char* step)
{
    // Called outside the lock: a hook may stop its thread there for as long
    // as its test needs, and steps of other threads go on meanwhile.
    if (!hooked.load(std::memory_order_acquire))
        return;
    std::function<void(const char*)> h;
    {
        std::lock_guard<std::mutex> g(lock());
        h = hook();
    }
    if (h)
        h(step);
}

} // namespace steps
} // namespace mivu
