#pragma once
// A call party on the fake media relay: the relay transmitter on two free
// loopback ports, registered with the relay (caller or callee) from its own
// RTP socket, with the relay's two addresses as destinations and the token
// the relay assigned.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <thread>

#include "support/LoopbackUdp.h"
#include "core/calls/relay/RTPUDPv4Transmitter.h"
#include "core/calls/relay/RelayMessages.h"
#include "fakeservice/MediaRelay.h"
#include "rtp/RTPErrors.h"
#include "support/RtpLoopback.h"
#include "support/Wait.h"

namespace relaytest {

using rtptest::kLoopback;

inline jrtplib::RTPUDPv4TransmissionParams loopbackPorts() { return rtptest::loopbackParams(); }

// Sends a registration from `socket` and reads the answer (2 s at most).
inline mvrtp::RegistrationAnswer registerAt(int socket, const fakeservice::MediaRelay& relay, bool caller,
                                            std::int32_t callId = 1700000001) {
    mvrtp::RelayCallNumbers n;
    n.callId = callId;
    n.callerNumber = 11111;
    n.calleeNumber = 22222;
    const auto req = mvrtp::buildRegistration(caller ? mvrtp::RelayCommand::RegisterCaller
                                                     : mvrtp::RelayCommand::RegisterCallee,
                                              n, "session-text");
    const sockaddr_in to = loopbackAddress(static_cast<std::uint16_t>(relay.rtpPort()));
    ::sendto(socket, req.data(), req.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd pfd{socket, POLLIN, 0};
    if (::poll(&pfd, 1, 2000) <= 0)
        return {};
    std::uint8_t answer[mvrtp::kRegistrationAnswerSize];
    const ssize_t got = ::recv(socket, answer, sizeof answer, 0);
    return got > 0 ? mvrtp::readRegistrationAnswer(answer, static_cast<std::size_t>(got))
                   : mvrtp::RegistrationAnswer{};
}

struct Party {
    std::unique_ptr<mvrtp::RTPUDPv4Transmitter> tx = std::make_unique<mvrtp::RTPUDPv4Transmitter>();
    std::int32_t token = 0;

    // Created on free ports, optionally registered, the relay as destination.
    void setUp(const fakeservice::MediaRelay& relay, bool caller, bool doRegister = true) {
        const jrtplib::RTPUDPv4TransmissionParams p = loopbackPorts();
        ASSERT_EQ(tx->Init(true), jrtplib::kRtpOk);
        ASSERT_EQ(tx->Create(64000, &p), jrtplib::kRtpOk);
        if (doRegister) {
            const mvrtp::RegistrationAnswer a = registerAt(tx->GetSocket(true), relay, caller);
            ASSERT_TRUE(a.accepted);
            token = a.callToken;
            tx->SetCallToken(token);
        }
        ASSERT_EQ(tx->AddDestination(jrtplib::RTPIPv4Address(kLoopback, relay.rtpPort()), 5.1f),
                  jrtplib::kRtpOk);
        ASSERT_EQ(tx->AddRTCPDestination(jrtplib::RTPIPv4Address(kLoopback, relay.rtcpPort())),
                  jrtplib::kRtpOk);
    }
    // Polls until `done` holds; raw packets are handed to `each`.
    template <class Each, class Done>
    bool pollUntil(Each each, Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return mivutest::waitUntil(
            [&] {
                tx->WaitForIncomingData(0.02);
                if (tx->Poll() < 0)
                    return false;
                while (auto p = tx->GetNextPacket())
                    each(*p);
                return done();
            },
            limit);
    }
};

} // namespace relaytest
