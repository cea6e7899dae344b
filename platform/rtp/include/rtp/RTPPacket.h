#pragma once
// RTP data packets (RFC 3550, section 5.1), built and parsed with bounds
// checks. Contributing sources and header extensions of received packets are
// skipped (their room is checked); packets built here carry neither.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jrtplib {

class RTPPacket {
public:
    static constexpr std::size_t kHeaderSize = 12;

    // Parses one datagram's bytes. Refused (kRtpErrInvalidPacket): shorter than
    // the fixed header, version other than 2, contributing sources or extension
    // beyond the end, padding larger than what follows the header, or a payload
    // type in 72..76 (an RTCP packet type with the marker bit).
    static int parse(const std::uint8_t* data, std::size_t len, RTPPacket& out);
    // Builds the packet bytes into `out` (replacing its contents).
    static void build(std::uint8_t payloadType, bool marker, std::uint16_t sequence, std::uint32_t timestamp,
                      std::uint32_t ssrc, const std::uint8_t* payload, std::size_t payloadLen,
                      std::vector<std::uint8_t>& out);

    std::uint8_t GetPayloadType() const { return payloadType_; }
    bool HasMarker() const { return marker_; }
    std::uint16_t GetSequenceNumber() const { return sequence_; }
    // The extended sequence number the receiving source assigned (cycles in the
    // upper 16 bits); equal to the 16-bit number until a source sets it.
    std::uint32_t GetExtendedSequenceNumber() const { return extendedSequence_; }
    void SetExtendedSequenceNumber(std::uint32_t s) { extendedSequence_ = s; }
    std::uint32_t GetTimestamp() const { return timestamp_; }
    std::uint32_t GetSSRC() const { return ssrc_; }
    const std::uint8_t* GetPayloadData() const { return bytes_.data() + payloadOffset_; }
    std::size_t GetPayloadLength() const { return payloadLen_; }
    const std::uint8_t* GetPacketData() const { return bytes_.data(); }
    std::size_t GetPacketLength() const { return bytes_.size(); }
    double GetReceiveTime() const { return receiveTime_; }
    void SetReceiveTime(double t) { receiveTime_ = t; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t payloadOffset_ = 0;
    std::size_t payloadLen_ = 0;
    std::uint8_t payloadType_ = 0;
    bool marker_ = false;
    std::uint16_t sequence_ = 0;
    std::uint32_t extendedSequence_ = 0;
    std::uint32_t timestamp_ = 0;
    std::uint32_t ssrc_ = 0;
    double receiveTime_ = 0;
};

} // namespace jrtplib
