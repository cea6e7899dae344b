#pragma once
// Whether this test program is built with a sanitizer (MIVU_SANITIZE). Such a
// build runs the engine several times slower and keeps memory of its own
// (freed blocks set aside, shadow memory), so waits and peak-memory bounds of
// tests allow for it.

#include <string_view>

namespace mivutest {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// Whether it is the thread checker's build, whose instrumented memory
// accesses run our threads far slower relative to the kernel's scheduling
// than any other build: checks of how a few microseconds are spent (a
// worker's spin, real-time media) hold only outside it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadCheckerBuild = true;
#else
constexpr bool kThreadCheckerBuild = false;
#endif

// The bound of a wait written for the plain build, in this build.
constexpr int waitBound(int ms) {
    return kSanitizerBuild ? ms * 4 : ms;
}

// The mark of a sanitizer's report in a process's output (the same marks
// fail a ctest entry: mivu_test_entry_rules), or null when it holds none. A
// test that starts a process of ours reads its output with this, also where it
// shows the output only on a failure.
inline const char* sanitizerReport(std::string_view output) {
    for (const char* mark :
         {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error: ", "WARNING: ThreadSanitizer"})
        if (output.find(mark) != std::string_view::npos)
            return mark;
    return nullptr;
}

} // namespace mivutest
