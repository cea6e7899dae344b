#pragma once
// Media frames exchanged with a relay (docs/PROTOCOL.md, "Media relay"):
//   out, RTP socket:  [3][int32 call token][RTP packet]
//   out, RTCP socket: [5][int32 call token][RTCP compound packet]
//   in, RTP socket:   [4][RTP packet] relayed media, or [1]... an echo reply
//   in, RTCP socket:  [type][int32][RTCP packet] (neither examined)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/calls/relay/RelayMessages.h"

namespace mvrtp {

constexpr std::size_t kMediaPrefix = 5; // type byte and call token
constexpr std::size_t kMinRtcpFrame = 5;

// Writes the frame of `len` packet bytes into `out` (len + kMediaPrefix bytes).
void buildMediaFrame(std::uint8_t type, std::int32_t callToken, const std::uint8_t* packet, std::size_t len,
                     std::vector<std::uint8_t>& out);

// What an incoming datagram holds.
struct IncomingFrame {
    enum Kind { Dropped, RelayedRtp, EchoReply, Rtcp } kind = Dropped;
    const std::uint8_t* packet = nullptr; // RelayedRtp, Rtcp: the packet inside
    std::size_t length = 0;
};
// RTP socket: by the type byte. RTCP socket: the bytes from offset 5; a
// datagram shorter than 5 bytes is dropped.
IncomingFrame readIncoming(bool rtpSocket, const std::uint8_t* data, std::size_t len);

} // namespace mvrtp
