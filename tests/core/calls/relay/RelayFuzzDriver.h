#pragma once
// What the relay fuzz target and its replay test run on one input: the first
// byte picks the socket the datagram arrives on, the rest is the datagram.
// It goes through the relay message decoders, the incoming framing, and the
// RTP or RTCP parser with the source table behind it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/calls/relay/RelayMediaFrame.h"
#include "core/calls/relay/RelayMessages.h"
#include "rtp/RTCPPacket.h"
#include "rtp/RTPErrors.h"
#include "rtp/RTPPacket.h"
#include "rtp/RTPSources.h"

namespace relayfuzz {

inline void exercise(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return;
    const bool rtpSocket = (data[0] & 1) == 0;
    const std::uint8_t* d = data + 1;
    const std::size_t n = size - 1;

    mvrtp::MessageReqUDP req;
    if (req.decode(d, n))
        (void)req.toString();
    mvrtp::MessageResUDP res;
    if (res.decode(d, n))
        (void)res.toString();
    mvrtp::EchoReply echo;
    (void)mvrtp::readEchoReply(d, n, echo);
    (void)mvrtp::readRegistrationAnswer(d, n);

    static jrtplib::RTPSources sources; // kept across inputs, as in a call
    const mvrtp::IncomingFrame f = mvrtp::readIncoming(rtpSocket, d, n);
    if (f.kind == mvrtp::IncomingFrame::RelayedRtp) {
        auto p = std::make_unique<jrtplib::RTPPacket>();
        if (jrtplib::RTPPacket::parse(f.packet, f.length, *p) == jrtplib::kRtpOk) {
            sources.onRTPPacket(std::move(p), jrtplib::RTPIPv4Address(0x7F000001, 9), 1.0 / 8000);
        }
    } else if (f.kind == mvrtp::IncomingFrame::Rtcp) {
        std::vector<jrtplib::RTCPReport> reports;
        if (jrtplib::RTCP::parseCompound(f.packet, f.length, reports) == jrtplib::kRtpOk) {
            sources.onRTCPReports(reports, 1234, 1.0);
            std::vector<std::uint8_t> again;
            for (const auto& r : reports)
                jrtplib::RTCP::build(r, again);
        }
    }
    for (auto& [ssrc, s] : sources.all()) {
        (void)s->makeReportBlock(2.0);
        while (s->GetNextPacket()) {
        }
    }
    if (sources.size() > 64)
        sources.clear();
}

} // namespace relayfuzz
