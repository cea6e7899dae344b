/*
 * Converts RTCP sender and receiver reports between structures and network bytes. The writer emits
 * one report packet per call, while the reader walks a whole compound datagram, collecting reports
 * and the sources that said goodbye and stepping over other packet types by their length field.
 * Both sides share the same layout: an 8-byte head, 20 bytes of sender information in sender
 * reports only, then 24-byte blocks.
 */
#include "rtp/RTCPPacket.h"

#include <algorithm>

#include "rtp/RTPErrors.h"

namespace jrtplib {
namespace {
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}
constexpr std::size_t kBlockSize = 24;
constexpr std::size_t kSenderInfoSize = 20;

RTCPReportBlock readBlock(const std::uint8_t* p) {
    RTCPReportBlock b;
    b.ssrc = be32(p);
    b.fractionLost = p[4];
    // The loss count is a signed 24-bit number. Bytes FF FF FE give 0xFFFFFE; bit 23 is set, so
    // the upper byte is filled and the result is -2.
    std::uint32_t lost = (std::uint32_t(p[5]) << 16) | (std::uint32_t(p[6]) << 8) | p[7];
    if (lost & 0x800000)
        lost |= 0xFF000000u; // sign of the 24-bit field
    b.cumulativeLost = static_cast<std::int32_t>(lost);
    b.extendedHighestSequence = be32(p + 8);
    b.jitter = be32(p + 12);
    b.lsr = be32(p + 16);
    b.dlsr = be32(p + 20);
    return b;
}
} // namespace

namespace RTCP {

// Appends to out without clearing it, so bytes already there stay in front. Blocks after the 31st
// are left out because the count field has only five bits.
void build(const RTCPReport& report, std::vector<std::uint8_t>& out) {
    const std::size_t count = std::min<std::size_t>(report.blocks.size(), 31);
    const std::size_t bytes = 8 + (report.isSender ? kSenderInfoSize : 0) + count * kBlockSize;
    out.push_back(std::uint8_t(0x80 | count));
    out.push_back(report.isSender ? kSenderReport : kReceiverReport);
    // The length field counts 32-bit words minus one. A sender report with one block has 8 + 20 +
    // 24 = 52 bytes, so 12 is written.
    const std::size_t words = bytes / 4 - 1;
    out.push_back(std::uint8_t(words >> 8));
    out.push_back(std::uint8_t(words));
    put32(out, report.ssrc);
    if (report.isSender) {
        put32(out, report.sender.ntpMsw);
        put32(out, report.sender.ntpLsw);
        put32(out, report.sender.rtpTimestamp);
        put32(out, report.sender.packetCount);
        put32(out, report.sender.octetCount);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const RTCPReportBlock& b = report.blocks[i];
        put32(out, b.ssrc);
        // Cumulative loss is clamped to the 24-bit signed range.
        const std::int32_t lost =
            std::max<std::int32_t>(-0x800000, std::min<std::int32_t>(0x7FFFFF, b.cumulativeLost));
        // Masking keeps the low 24 bits of the two's complement value, so -2 becomes 0xFFFFFE and
        // the fraction byte above stays untouched.
        const std::uint32_t l = static_cast<std::uint32_t>(lost) & 0xFFFFFF;
        put32(out, (std::uint32_t(b.fractionLost) << 24) | l);
        put32(out, b.extendedHighestSequence);
        put32(out, b.jitter);
        put32(out, b.lsr);
        put32(out, b.dlsr);
    }
}

// Reports and goodbyes are appended as they are read, so after an error the outputs may hold those
// from before the fault and the caller has to discard them. byes may be null.
int parseCompound(const std::uint8_t* data, std::size_t len, std::vector<RTCPReport>& out,
                  std::vector<std::uint32_t>* byes) {
    if (!data || len < 4)
        return kRtpErrInvalidPacket;
    std::size_t offset = 0;
    bool first = true;
    while (offset < len) {
        if (len - offset < 4)
            return kRtpErrInvalidPacket;
        const std::uint8_t* p = data + offset;
        if ((p[0] >> 6) != 2)
            return kRtpErrInvalidPacket;
        const std::size_t count = p[0] & 0x1F;
        const std::uint8_t type = p[1];
        // Inverse of the writer's formula: a field of 12 gives 52 bytes. The result is at least 4,
        // so the loop always advances.
        const std::size_t bytes = (std::size_t((p[2] << 8) | p[3]) + 1) * 4;
        if (bytes > len - offset)
            return kRtpErrInvalidPacket;
        // A compound packet has to open with a report; later packets may be of another type.
        if (first && type != kSenderReport && type != kReceiverReport)
            return kRtpErrInvalidPacket;
        first = false;
        if (type == kSenderReport || type == kReceiverReport) {
            const bool sr = type == kSenderReport;
            const std::size_t fixed = 8 + (sr ? kSenderInfoSize : 0);
            // The size test comes first because the unsigned subtraction would otherwise wrap to a
            // huge value. Bytes beyond the announced blocks are tolerated and skipped.
            if (bytes < fixed || (bytes - fixed) / kBlockSize < count)
                return kRtpErrInvalidPacket;
            RTCPReport r;
            r.isSender = sr;
            r.ssrc = be32(p + 4);
            if (sr) {
                r.sender.ntpMsw = be32(p + 8);
                r.sender.ntpLsw = be32(p + 12);
                r.sender.rtpTimestamp = be32(p + 16);
                r.sender.packetCount = be32(p + 20);
                r.sender.octetCount = be32(p + 24);
            }
            for (std::size_t i = 0; i < count; ++i)
                r.blocks.push_back(readBlock(p + fixed + i * kBlockSize));
            out.push_back(std::move(r));
        } else if (type == kBye) {
            // The count is checked even when byes is null, so a malformed goodbye rejects the
            // datagram either way.
            if ((bytes - 4) / 4 < count)
                return kRtpErrInvalidPacket;
            for (std::size_t i = 0; byes && i < count; ++i)
                byes->push_back(be32(p + 4 + i * 4));
        }
        offset += bytes;
    }
    return kRtpOk;
}

} // namespace RTCP
} // namespace jrtplib
