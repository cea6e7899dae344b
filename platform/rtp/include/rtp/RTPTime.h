#pragma once
// Times of the RTP stack: seconds as double on the steady clock (intervals,
// expiry, arrival times) and the wall clock in NTP form for sender reports.
#include <cstdint>

namespace jrtplib {

struct NTPTime {
    std::uint32_t msw = 0; // seconds since 1900
    std::uint32_t lsw = 0; // fraction of a second, 1/2^32 units
    // The middle 32 bits, as receiver reports carry them (1/65536 s units).
    std::uint32_t middle() const { return (msw << 16) | (lsw >> 16); }
};

namespace RTPTime {
// Monotonic seconds (any origin).
double steadySeconds();
// Wall-clock now in NTP form.
NTPTime ntpNow();
} // namespace RTPTime

} // namespace jrtplib
