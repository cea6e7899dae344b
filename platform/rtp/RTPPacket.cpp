/*
 * Splits a received RTP datagram into header fields and a payload range, and assembles outgoing
 * packets with the fixed header. Parsing moves an offset past the contributing sources and the
 * optional extension, then takes padding off the end; each step is bounds-checked before the next
 * read. A parsed packet owns a copy of the whole datagram and finds its payload by offset and
 * length.
 */
#include "rtp/RTPPacket.h"

#include "rtp/RTPErrors.h"

namespace jrtplib {
namespace {
std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}
} // namespace

// The output is written only after all checks have passed, so a rejected datagram leaves it
// unchanged.
int RTPPacket::parse(const std::uint8_t* data, std::size_t len, RTPPacket& out) {
    if (!data || len < kHeaderSize)
        return kRtpErrInvalidPacket;
    if ((data[0] >> 6) != 2)
        return kRtpErrInvalidPacket;
    const bool padding = (data[0] & 0x20) != 0;
    const bool extension = (data[0] & 0x10) != 0;
    const std::size_t csrcCount = data[0] & 0x0F;
    const std::uint8_t pt = data[1] & 0x7F;
    // RTCP types 200 to 204 look like this once the marker bit is masked off (200 & 0x7F = 72), so
    // such packets are refused as RTP.
    if (pt >= 72 && pt <= 76)
        return kRtpErrInvalidPacket;
    std::size_t offset = kHeaderSize + csrcCount * 4;
    if (offset > len)
        return kRtpErrInvalidPacket;
    if (extension) {
        if (len - offset < 4)
            return kRtpErrInvalidPacket;
        // The extension length counts words after its own 4-byte head; a value of 2 skips 4 + 8
        // bytes.
        const std::size_t words = be16(data + offset + 2);
        offset += 4;
        if ((len - offset) / 4 < words)
            return kRtpErrInvalidPacket;
        offset += words * 4;
    }
    std::size_t padLen = 0;
    if (padding) {
        // The last byte tells how many bytes to drop, itself included. With 20 bytes, offset 12
        // and a last byte of 4, the payload is 4 bytes long.
        padLen = data[len - 1];
        if (padLen == 0 || padLen > len - offset)
            return kRtpErrInvalidPacket;
    }
    out.bytes_.assign(data, data + len);
    out.payloadOffset_ = offset;
    out.payloadLen_ = len - offset - padLen;
    out.payloadType_ = pt;
    out.marker_ = (data[1] & 0x80) != 0;
    out.sequence_ = be16(data + 2);
    // Starts out as the plain 16-bit number, since a single packet says nothing about earlier
    // wraparounds.
    out.extendedSequence_ = out.sequence_;
    out.timestamp_ = be32(data + 4);
    out.ssrc_ = be32(data + 8);
    out.receiveTime_ = 0;
    return kRtpOk;
}

void RTPPacket::build(std::uint8_t payloadType, bool marker, std::uint16_t sequence, std::uint32_t timestamp,
                      std::uint32_t ssrc, const std::uint8_t* payload, std::size_t payloadLen,
                      std::vector<std::uint8_t>& out) {
    // Replaces whatever out held. The first byte, 0x80, means version 2 with no padding, extension
    // or contributing sources.
    out.assign(kHeaderSize, 0);
    std::uint8_t* p = out.data();
    p[0] = 0x80;
    p[1] = std::uint8_t((payloadType & 0x7F) | (marker ? 0x80 : 0));
    p[2] = std::uint8_t(sequence >> 8);
    p[3] = std::uint8_t(sequence);
    put32(p + 4, timestamp);
    put32(p + 8, ssrc);
    if (payload && payloadLen)
        out.insert(out.end(), payload, payload + payloadLen);
}

} // namespace jrtplib
