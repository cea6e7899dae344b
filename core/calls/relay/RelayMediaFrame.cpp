/*
 * Puts the prefix on outgoing packets and finds the payload of incoming datagrams; the incoming
 * side copies nothing, so the packet pointer lives only as long as the datagram.
 */
#include "core/calls/relay/RelayMediaFrame.h"

#include <cstring>

#include "core/calls/relay/MvBufferWrapper.h"

namespace mvrtp {

void buildMediaFrame(std::uint8_t type, std::int32_t callToken, const std::uint8_t* packet, std::size_t len,
                     std::vector<std::uint8_t>& out) {
    out.resize(len + kMediaPrefix);
    MvBufferWrapper w(out.data(), out.size());
    // Room cannot run short here, since out was just sized for exactly these three fields.
    w.putU8(type);
    w.putI32(callToken);
    w.putBytes(packet, len);
}

IncomingFrame readIncoming(bool rtpSocket, const std::uint8_t* data, std::size_t len) {
    IncomingFrame f;
    if (!data || len == 0)
        return f;
    if (!rtpSocket) {
        if (len < kMinRtcpFrame)
            return f;
        f.kind = IncomingFrame::Rtcp;
        f.packet = data + kMinRtcpFrame;
        f.length = len - kMinRtcpFrame;
        return f;
    }
    if (data[0] == kTypeMediaIn) {
        f.kind = IncomingFrame::RelayedRtp;
        f.packet = data + 1;
        f.length = len - 1;
    } else if (data[0] == kTypeRequest) {
        f.kind = IncomingFrame::EchoReply;
        // Keeps the type byte, because readEchoReply decodes the message from its first byte.
        f.packet = data;
        f.length = len;
    }
    return f;
}

} // namespace mvrtp
