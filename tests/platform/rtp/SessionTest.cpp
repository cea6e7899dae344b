// Two sessions over the IPv4 UDP transmitter on loopback: packets reach the
// other side's source table in order, receiver reports come back about the
// sender's stream, and a stop ends the poll thread's wait at once. The
// transmitter's refusals by code.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "rtp/RTPErrors.h"
#include "rtp/RTPSession.h"
#include "rtp/RTPUDPv4TransmitterBase.h"
#include "support/LoopbackUdp.h"
#include "support/RtpLoopback.h"
#include "support/Wait.h"

using namespace jrtplib;
using namespace std::chrono_literals;

using rtptest::kLoopback;
using rtptest::loopbackParams;
using rtptest::Peer;

TEST(RtpSession, PacketsArriveAndReportsComeBack) {
    Peer a, b;
    ASSERT_EQ(a.create(0.2), kRtpOk);
    ASSERT_EQ(b.create(0.2), kRtpOk);
    a.sendTo(b);
    b.sendTo(a);
    ASSERT_EQ(a.session.StartPollThread(), kRtpOk);
    ASSERT_EQ(b.session.StartPollThread(), kRtpOk);
    const std::uint8_t payload[20] = {7};
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(a.session.SendPacket(payload, sizeof payload, 96, i == 0, 160), kRtpOk);
    EXPECT_EQ(a.session.GetPacketsSent(), 50u);

    int received = 0;
    std::uint32_t lastSeq = 0;
    bool inOrder = true;
    ASSERT_TRUE(mivutest::waitUntil([&] {
        b.session.BeginDataAccess();
        if (b.session.GotoFirstSourceWithData()) {
            do {
                while (auto p = b.session.GetNextPacket()) {
                    if (received > 0 && p->GetExtendedSequenceNumber() != lastSeq + 1)
                        inOrder = false;
                    lastSeq = p->GetExtendedSequenceNumber();
                    EXPECT_EQ(p->GetSSRC(), a.session.GetLocalSSRC());
                    EXPECT_EQ(p->GetPayloadLength(), sizeof payload);
                    ++received;
                }
            } while (b.session.GotoNextSourceWithData());
        }
        b.session.EndDataAccess();
        return received == 50;
    }));
    EXPECT_TRUE(inOrder);

    // B's receiver report about A's stream (A keeps sending, as a call does):
    // nothing lost, a round trip once B has seen one of A's sender reports.
    bool reported = mivutest::waitUntil([&] {
        a.session.SendPacket(payload, sizeof payload, 96, false, 160);
        a.session.BeginDataAccess();
        RTPSourceData* s = a.session.GetSourceInfo(b.session.GetLocalSSRC());
        const bool ok = s && s->GetReportAboutUs().valid && s->GetReportAboutUs().roundTripSeconds >= 0;
        if (ok) {
            EXPECT_EQ(s->GetReportAboutUs().block.cumulativeLost, 0);
            EXPECT_LT(s->GetReportAboutUs().roundTripSeconds, 0.5);
        }
        a.session.EndDataAccess();
        return ok;
    });
    EXPECT_TRUE(reported);
    EXPECT_TRUE(a.session.IsPollThreadRunning());
}

// A poll thread waiting for a report due in a minute ends at once on Destroy.
TEST(RtpSession, DestroyEndsTheWaitingPollThread) {
    Peer a;
    ASSERT_EQ(a.create(60.0), kRtpOk);
    ASSERT_EQ(a.session.StartPollThread(), kRtpOk);
    std::this_thread::sleep_for(20ms);
    a.session.Destroy();
    EXPECT_FALSE(a.session.IsPollThreadRunning());
    EXPECT_EQ(a.session.GetPollThreadError(), kRtpOk);
    EXPECT_EQ(a.session.SendPacket("x", 1, 96, false, 1), kRtpErrSessionNotCreated);
}

TEST(RtpTransmitter, RefusalsByCode) {
    RTPUDPv4TransmitterBase t;
    RTPUDPv4TransmissionParams p = loopbackParams();
    EXPECT_EQ(t.Create(1400, &p), kRtpErrNotInitialised);
    EXPECT_EQ(t.Poll(), kRtpErrNotInitialised);
    ASSERT_EQ(t.Init(true), kRtpOk);
    EXPECT_EQ(t.SendRTPData("x", 1), kRtpErrNotCreated);
    EXPECT_EQ(t.AddDestination(RTPIPv4Address(kLoopback, 9)), kRtpErrNotCreated);
    p.portBase = 20001;
    EXPECT_EQ(t.Create(1400, &p), kRtpErrPortBaseNotEven);
    struct Other : RTPTransmissionParams {
        TransmissionProtocol GetProtocol() const override { return TransmissionProtocol::UserDefined; }
    } other;
    EXPECT_EQ(t.Create(1400, &other), kRtpErrIllegalParameters);
    p.portBase = 0;
    EXPECT_EQ(t.Create(70000, &p), kRtpErrPacketTooBig);
    EXPECT_EQ(t.GetSocket(true), -1); // nothing left open
    ASSERT_EQ(t.Create(1400, &p), kRtpOk);
    EXPECT_EQ(t.Create(1400, &p), kRtpErrAlreadyCreated);
    EXPECT_EQ(t.SetMaximumPacketSize(65536), kRtpErrPacketTooBig);
    EXPECT_EQ(t.AddDestination(RTPIPv6Address()), kRtpErrInvalidAddressType);
    EXPECT_EQ(t.AddDestination(RTPIPv4Address(kLoopback, 9)), kRtpOk);
    EXPECT_EQ(t.AddDestination(RTPIPv4Address(kLoopback, 9)), kRtpErrDuplicateDestination);
    EXPECT_EQ(t.DeleteDestination(RTPIPv4Address(kLoopback, 10)), kRtpErrDestinationNotFound);
    std::vector<std::uint8_t> big(1401);
    EXPECT_EQ(t.SendRTPData(big.data(), big.size()), kRtpErrPacketTooBig);
    EXPECT_EQ(t.Destroy(), kRtpOk);
    EXPECT_EQ(t.GetSocket(true), -1);
}

// The received-packet queue holds at most kMaxQueuedPackets: what finds it
// full is dropped and counted, and a packet taken makes room again.
TEST(RtpTransmitter, TheReceiveQueueIsBounded) {
    struct Queue : RTPUDPv4TransmitterBase {
        using RTPUDPv4TransmitterBase::queuePacket;
    } t;
    RTPUDPv4TransmissionParams p = loopbackParams();
    ASSERT_EQ(t.Init(true), kRtpOk);
    ASSERT_EQ(t.Create(1400, &p), kRtpOk);
    const std::uint8_t datagram[12] = {0x80, 96};
    const sockaddr_in from{};
    const int offered = int(RTPUDPv4TransmitterBase::kMaxQueuedPackets) + 44;
    for (int i = 0; i < offered; ++i)
        EXPECT_EQ(t.queuePacket(true, datagram, sizeof datagram, from, 0), kRtpOk);
    EXPECT_EQ(t.GetQueuedPacketCount(), RTPUDPv4TransmitterBase::kMaxQueuedPackets);
    EXPECT_EQ(t.GetQueueOverflowCount(), 44);
    ASSERT_NE(t.GetNextPacket(), nullptr);
    EXPECT_EQ(t.queuePacket(true, datagram, sizeof datagram, from, 0), kRtpOk);
    EXPECT_EQ(t.GetQueuedPacketCount(), RTPUDPv4TransmitterBase::kMaxQueuedPackets);
    EXPECT_EQ(t.GetQueueOverflowCount(), 44);
}

// With one destination each socket hears only it (connected: the kernel drops
// what anyone else sends before it takes room in the socket's buffer, which
// holds a call's bursts); with a second destination the RTP socket hears
// everyone again.
TEST(RtpTransmitter, OnlyTheDestinationIsHeard) {
    Peer a, relay;
    ASSERT_EQ(a.create(10), kRtpOk);
    ASSERT_EQ(relay.create(10), kRtpOk);
    a.sendTo(relay);
    int buffer = 0;
    socklen_t size = sizeof buffer;
    ASSERT_EQ(::getsockopt(a.tx->GetSocket(true), SOL_SOCKET, SO_RCVBUF, &buffer, &size), 0);
    EXPECT_GT(buffer, 65536);

    std::uint16_t strangerPort = 0;
    const int stranger = relaytest::loopbackUdpSocket(strangerPort);
    ASSERT_GE(stranger, 0);
    const std::uint8_t datagram[12] = {0x80, 96};
    // The ports stay bound whatever the destinations.
    const std::uint16_t rtpPort = a.tx->GetLocalPort(true), rtcpPort = a.tx->GetLocalPort(false);
    auto send = [&](int from, bool rtp) {
        const sockaddr_in to = relaytest::loopbackAddress(rtp ? rtpPort : rtcpPort);
        return ::sendto(from, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    // Everything queued from now on, by sender port.
    std::vector<std::uint16_t> heard;
    auto take = [&] {
        a.tx->Poll();
        while (auto p = a.tx->GetNextPacket())
            heard.push_back(p->sender.GetPort());
    };
    auto hear = [&](std::size_t count) {
        return mivutest::waitUntil([&] {
            take();
            return heard.size() >= count;
        });
    };
    for (bool rtp : {true, false})
        ASSERT_EQ(send(stranger, rtp), ssize_t(sizeof datagram));
    ASSERT_EQ(send(relay.tx->GetSocket(true), true), ssize_t(sizeof datagram));
    ASSERT_EQ(send(relay.tx->GetSocket(false), false), ssize_t(sizeof datagram));
    ASSERT_TRUE(hear(2));
    std::this_thread::sleep_for(100ms); // the stranger's would have come by now
    take();
    EXPECT_EQ(heard, (std::vector<std::uint16_t>{relay.tx->GetLocalPort(true), relay.tx->GetLocalPort(false)}));

    heard.clear();
    ASSERT_EQ(a.session.AddDestination(RTPIPv4Address(kLoopback, strangerPort), 0), kRtpOk);
    int refused = 0; // the kernel's answer to the stranger's earlier datagrams, taken
    size = sizeof refused;
    ::getsockopt(stranger, SOL_SOCKET, SO_ERROR, &refused, &size);
    ASSERT_EQ(send(stranger, true), ssize_t(sizeof datagram));
    ASSERT_TRUE(hear(1));
    EXPECT_EQ(heard, std::vector<std::uint16_t>{strangerPort});
    ::close(stranger);
}
