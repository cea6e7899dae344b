#pragma once
// The engine's process-wide state between tests. Each part of it that tests
// change (the corrected clock, Core's values, the transport's settings) is
// registered once by the support library of its area; the test main installs
// the guard, which saves every part before each test suite and each test and
// puts back what it saved once the test (or the suite, after its tear-down)
// has ended. So every test starts from the state the program had before it
// and leaves none behind, in any order and when a program runs twice
// (--gtest_repeat).
//
// What cannot be put back (a component stopped for good, a value built once
// per process) is tested in a process of its own: MIVU_IN_OWN_PROCESS() below.
#include <functional>

namespace mivutest {

// Puts back what one save read.
using RestoreState = std::function<void()>;

// Registers a part; `save` reads the part and returns how to put it back. Meant
// for a static initialiser: `const bool kept = addEngineStatePart("clock", ...)`.
bool addEngineStatePart(const char* name, std::function<RestoreState()> save);

// Adds the guard to GoogleTest's listeners (the test mains call it once).
void installEngineStateGuard();

// True at the first call since the guard last saved the state (before a
// suite's set-up, before a test) for the caller's `last` round: a fixture made
// once per process applies its engine values there again, since the guard
// put them back, and later calls in the same test leave the test's own
// changes alone.
bool firstUseSinceSave(int* last);

// Runs the current test again in a process of this program of its own (only
// that test, with its suite's set-up) and reports its result here; true in
// this process, false in that one, which goes on with the test's body.
bool runInOwnProcess();

} // namespace mivutest

// First statement of a test that ends a component for good or needs the
// engine as a fresh process has it.
#define MIVU_IN_OWN_PROCESS()              \
    do {                                   \
        if (mivutest::runInOwnProcess())   \
            return;                        \
    } while (false)
