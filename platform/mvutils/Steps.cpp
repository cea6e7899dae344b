#include "mvutils/Steps.h"

namespace mivu {
namespace steps {
namespace {
std::function<void(const char*)>& hook()
{
    static std::function<void(const char*)> h;
    return h;
}
} // namespace

void setHookForTests(std::function<void(const char* step)> h) { hook() = std::move(h); }

void pass(const char* step)
{
    if (hook())
        hook()(step);
}

} // namespace steps
} // namespace mivu
