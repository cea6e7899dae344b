/*
 * Each Peer owns one session bound to 127.0.0.1. Call create on both peers before either calls
 * sendTo, since sendTo asks the other's transmitter which ports it got.
 */
#pragma once
// Two RTP sessions over the IPv4 UDP transmitter on loopback (port base 0:
// any free ports), and a bounded wait for a condition.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "rtp/RTPSession.h"
#include "rtp/RTPUDPv4TransmitterBase.h"
#include "support/Wait.h"

namespace rtptest {
constexpr std::uint32_t kLoopback = 0x7F000001;

inline jrtplib::RTPUDPv4TransmissionParams loopbackParams() {
    jrtplib::RTPUDPv4TransmissionParams p;
    p.portBase = 0;
    p.bindIP = kLoopback;
    return p;
}

struct Peer {
    jrtplib::RTPSession session;
    // Borrowed: create moves the transmitter into the session and keeps this pointer to read its
    // ports. It is null until create runs.
    jrtplib::RTPUDPv4TransmitterBase* tx = nullptr;
    int create(double rtcpInterval, double timestampUnit = 1.0 / 8000) {
        jrtplib::RTPSessionParams sp;
        sp.ownTimestampUnit = timestampUnit;
        sp.rtcpIntervalSeconds = rtcpInterval;
        auto t = std::make_unique<jrtplib::RTPUDPv4TransmitterBase>();
        tx = t.get();
        const jrtplib::RTPUDPv4TransmissionParams p = loopbackParams();
        return session.Create(sp, std::move(t), &p);
    }
    // Adds the other's RTP port, then its RTCP port. A failed ASSERT leaves only this method, so
    // the caller runs on.
    void sendTo(Peer& other) {
        ASSERT_EQ(session.AddDestination(jrtplib::RTPIPv4Address(kLoopback, other.tx->GetLocalPort(true)), 0), 0);
        ASSERT_EQ(session.AddRTCPDestination(jrtplib::RTPIPv4Address(kLoopback, other.tx->GetLocalPort(false))), 0);
    }
};

} // namespace rtptest
