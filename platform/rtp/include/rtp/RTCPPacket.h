#pragma once
// RTCP sender and receiver reports (RFC 3550, sections 6.4.1 and 6.4.2),
// built and parsed with bounds checks; the sources a BYE (section 6.6) names
// are read too. Other packet types of a compound packet (SDES, APP, a BYE's
// reason) are skipped when parsing; only reports are built.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jrtplib {

struct RTCPReportBlock {
    std::uint32_t ssrc = 0;          // the source this block reports on
    std::uint8_t fractionLost = 0;   // lost since the previous report, 1/256 units
    std::int32_t cumulativeLost = 0; // 24-bit signed on the wire
    std::uint32_t extendedHighestSequence = 0;
    std::uint32_t jitter = 0; // timestamp units
    std::uint32_t lsr = 0;    // middle 32 bits of the last SR's NTP time
    std::uint32_t dlsr = 0;   // delay since that SR, 1/65536 s units
};

struct RTCPSenderInfo {
    std::uint32_t ntpMsw = 0, ntpLsw = 0;
    std::uint32_t rtpTimestamp = 0;
    std::uint32_t packetCount = 0;
    std::uint32_t octetCount = 0;
};

// One SR (isSender) or RR.
struct RTCPReport {
    bool isSender = false;
    std::uint32_t ssrc = 0;
    RTCPSenderInfo sender;               // SR only
    std::vector<RTCPReportBlock> blocks; // at most 31
};

namespace RTCP {
constexpr std::uint8_t kSenderReport = 200;
constexpr std::uint8_t kReceiverReport = 201;
constexpr std::uint8_t kBye = 203;

// Appends one SR or RR packet (blocks beyond 31 are left out).
void build(const RTCPReport& report, std::vector<std::uint8_t>& out);
// Reads a compound packet: every SR and RR in it is appended to `out`, and
// with `byes` the sources each BYE names; other packet types are skipped.
// kRtpErrInvalidPacket when the first packet is not an SR or RR, when any
// packet's version is not 2 or its length runs past the end, or when report
// blocks or a BYE's sources do not fit in their packet. `out` and `byes` then
// hold what was read before the fault.
int parseCompound(const std::uint8_t* data, std::size_t len, std::vector<RTCPReport>& out,
                  std::vector<std::uint32_t>* byes = nullptr);
} // namespace RTCP

} // namespace jrtplib
