#pragma once
// Whether this test program is built with a sanitizer (MIVU_SANITIZE). Such a
// build runs the engine several times slower and keeps memory of its own
// (freed blocks set aside, shadow memory), so waits and peak-memory bounds of
// tests allow for it.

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

} // namespace mivutest
