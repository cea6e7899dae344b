#pragma once
// Named steps of the engine's work that must leave the user's files whole
// (a database being made, a deletion the user asked for): each is passed
// here as it is reached. Tests install a hook to stop the process at a
// chosen step and check what the next start finds; the product installs none.
#include <functional>

namespace mivu {
namespace steps {

// May be set or cleared at any time; a step passed while it changes sees
// the old hook or the new one.
void setHookForTests(std::function<void(const char* step)> hook);
void pass(const char* step);

// Passes `step` when the scope it guards is left, whichever way.
class PassOnLeaving {
public:
    explicit PassOnLeaving(const char* step) : step_(step) {}
    ~PassOnLeaving() { pass(step_); }
    PassOnLeaving(const PassOnLeaving&) = delete;
    PassOnLeaving& operator=(const PassOnLeaving&) = delete;

private:
    const char* step_;
};

} // namespace steps
} // namespace mivu
