// The relay transmitter against the fake media relay: framing both ways,
// counters, refusals, the incoming edge cases, echo replies tallied per
// round, DSCP marking, and whole RTP sessions through the relay (receiver
// reports that read what the relay did; a short RTCP datagram that no longer
// ends the poll thread).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RelayFixture.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/calls/relay/RelayMediaFrame.h"
#include "rtp/RTPPacket.h"
#include "rtp/RTPSession.h"
#include "support/AudioSignals.h"
#include "support/Wait.h"

#include <opus/opus.h>

using namespace jrtplib;
using namespace relaytest;
using Bytes = std::vector<std::uint8_t>;
using fakeservice::MediaRelay;

namespace {
Bytes rtpPacket(std::uint16_t seq) {
    Bytes b;
    const std::uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    RTPPacket::build(112, false, seq, 640u * seq, 0xABCDEF01, payload, sizeof payload, b);
    return b;
}
Bytes frame(std::uint8_t type, std::int32_t token, const Bytes& packet) {
    Bytes out;
    mvrtp::buildMediaFrame(type, token, packet.data(), packet.size(), out);
    return out;
}
bool relaySaw(const MediaRelay& relay, bool rtcpPort, const Bytes& bytes) {
    for (const auto& d : relay.datagrams())
        if (d.incoming && d.rtcpPort == rtcpPort && d.bytes == bytes)
            return true;
    return false;
}
} // namespace

TEST(RelayTransmitter, FramesRtpAndRtcpBothWays) {
    MediaRelay relay;
    Party a, b;
    a.setUp(relay, true);
    b.setUp(relay, false);
    ASSERT_NE(a.token, b.token);

    const Bytes rtp = rtpPacket(1);
    ASSERT_EQ(a.tx->SendRTPData(rtp.data(), rtp.size()), kRtpOk);
    Bytes got;
    ASSERT_TRUE(b.pollUntil(
        [&](const RTPRawPacket& p) {
            if (p.isRTP)
                got = p.data;
        },
        [&] { return !got.empty(); }));
    EXPECT_EQ(got, rtp);
    EXPECT_TRUE(relaySaw(relay, false, frame(3, a.token, rtp)));
    EXPECT_EQ(b.tx->GetReceivedPacketCount(), 1);

    // The relay learns each party's RTCP address from its own first frame.
    const Bytes rtcpB = {0x80, 201, 0, 1, 0, 0, 0, 2};
    const Bytes rtcpA = {0x80, 201, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(b.tx->SendRTCPData(rtcpB.data(), rtcpB.size()), kRtpOk);
    ASSERT_TRUE(mivutest::waitUntil([&] { return relaySaw(relay, true, frame(5, b.token, rtcpB)); }));
    ASSERT_EQ(a.tx->SendRTCPData(rtcpA.data(), rtcpA.size()), kRtpOk);
    got.clear();
    ASSERT_TRUE(b.pollUntil(
        [&](const RTPRawPacket& p) {
            if (!p.isRTP)
                got = p.data;
        },
        [&] { return !got.empty(); }));
    EXPECT_EQ(got, rtcpA);
    EXPECT_TRUE(relaySaw(relay, true, frame(5, a.token, rtcpA)));
}

TEST(RelayTransmitter, CountersWithNoneAndWithTwoDestinations) {
    MediaRelay relay;
    const RTPUDPv4TransmissionParams ports = loopbackPorts();
    const Bytes packet(100, 0x11);
    mvrtp::RTPUDPv4Transmitter none;
    ASSERT_EQ(none.Init(true), kRtpOk);
    ASSERT_EQ(none.Create(1400, &ports), kRtpOk);
    EXPECT_EQ(none.SendRTPData(packet.data(), packet.size()), kRtpOk);
    EXPECT_EQ(none.GetSentPacketCount(), 1);
    EXPECT_EQ(none.GetSentDatagramCount(), 0);
    EXPECT_EQ(none.GetSentBytes(), 0.0);

    mvrtp::RTPUDPv4Transmitter two;
    ASSERT_EQ(two.Init(true), kRtpOk);
    ASSERT_EQ(two.Create(1400, &ports), kRtpOk);
    ASSERT_EQ(two.AddDestination(RTPIPv4Address(kLoopback, relay.rtpPort())), kRtpOk);
    ASSERT_EQ(two.AddDestination(RTPIPv4Address(kLoopback, relay.rtcpPort())), kRtpOk);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(two.SendRTPData(packet.data(), packet.size()), kRtpOk);
    EXPECT_EQ(two.GetSentPacketCount(), 2);
    EXPECT_EQ(two.GetSentDatagramCount(), 4);
    EXPECT_EQ(two.GetSentBytes(), 4 * 105.0);
    two.ResetSentBytes();
    EXPECT_EQ(two.GetSentBytes(), 0.0);
    EXPECT_EQ(two.GetSentDatagramCount(), 4);
    // RTCP touches no counter.
    ASSERT_EQ(two.SendRTCPData(packet.data(), packet.size()), kRtpOk);
    EXPECT_EQ(two.GetSentDatagramCount(), 4);
}

TEST(RelayTransmitter, RefusalsByCode) {
    mvrtp::RTPUDPv4Transmitter t;
    EXPECT_EQ(t.SendEchoProbes(0), kRtpErrNotInitialised);
    EXPECT_EQ(t.AddRTCPDestination(RTPIPv4Address(kLoopback, 9)), kRtpErrNotInitialised);
    EXPECT_EQ(t.SendRTPData("x", 1), kRtpErrNotInitialised);
    ASSERT_EQ(t.Init(true), kRtpOk);
    EXPECT_EQ(t.SendEchoProbes(0), kRtpErrNotCreated);
    EXPECT_EQ(t.SendRTCPData("x", 1), kRtpErrNotCreated);
    EXPECT_EQ(t.AddRTCPDestination(RTPIPv4Address(kLoopback, 9)), kRtpErrNotCreated);
    const RTPUDPv4TransmissionParams ports = loopbackPorts();
    ASSERT_EQ(t.Create(100, &ports), kRtpOk);
    for (bool rtcp : {false, true}) {
        auto add = [&](const RTPAddress& a) {
            return rtcp ? t.AddRTCPDestination(a) : t.AddDestination(a, 6.1f);
        };
        EXPECT_EQ(add(RTPIPv4Address(kLoopback, 9)), kRtpOk);
        EXPECT_EQ(add(RTPIPv4Address(kLoopback, 9)), kRtpErrDuplicateDestination);
        EXPECT_EQ(add(RTPIPv4Address(kLoopback, 10)), kRtpOk);
        EXPECT_EQ(add(RTPIPv6Address()), kRtpErrInvalidAddressType);
    }
    const Bytes big(101, 0);
    EXPECT_EQ(t.SendRTPData(big.data(), big.size()), kRtpErrPacketTooBig);
    EXPECT_EQ(t.SendRTCPData(big.data(), big.size()), kRtpErrPacketTooBig);
    EXPECT_EQ(t.GetSentPacketCount(), 0);
}

// What arrives at the sockets, datagram by datagram.
TEST(RelayTransmitter, IncomingDatagramsByTypeAndLength) {
    MediaRelay relay;
    Party a;
    a.setUp(relay, true);
    const std::uint16_t rtpPort = a.tx->GetLocalPort(true), rtcpPort = a.tx->GetLocalPort(false);
    relay.sendTo(false, rtpPort, {4});                   // type 4, empty RTP packet: queued and counted
    relay.sendTo(false, rtpPort, {2, 1, 0, 0, 0, 0});    // a response on the RTP socket: dropped
    relay.sendTo(false, rtpPort, {9, 1, 2, 3});          // unknown type: dropped
    relay.sendTo(true, rtcpPort, {5, 0, 0});             // shorter than the prefix: dropped
    relay.sendTo(true, rtcpPort, {5, 1, 2, 3, 4});       // exactly the prefix: empty RTCP packet
    relay.sendTo(true, rtcpPort, {5, 1, 2, 3, 4, 0x80}); // the rest is the packet
    std::vector<RTPRawPacket> got;
    ASSERT_TRUE(
        a.pollUntil([&](const RTPRawPacket& p) { got.push_back(p); }, [&] { return got.size() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(a.tx->Poll(), kRtpOk);
    while (auto p = a.tx->GetNextPacket())
        got.push_back(*p);
    ASSERT_EQ(got.size(), 3u);
    int rtp = 0;
    for (const RTPRawPacket& p : got) {
        if (p.isRTP) {
            ++rtp;
            EXPECT_TRUE(p.data.empty());
            EXPECT_EQ(p.sender.GetPort(), relay.rtpPort());
        } else {
            EXPECT_TRUE(p.data.empty() || p.data == Bytes{0x80});
        }
    }
    EXPECT_EQ(rtp, 1);
    EXPECT_EQ(a.tx->GetReceivedPacketCount(), 1);
}

// Only the relay is heard: datagrams from another local port (media, a report,
// a relay answer) never reach the call (the sockets are connected to the
// relay, so the kernel drops them), on both sockets, and the same from the
// relay still come through.
TEST(RelayTransmitter, DatagramsFromAnywhereButTheRelayAreDropped) {
    MediaRelay relay;
    Party a;
    a.setUp(relay, true);
    int answers = 0;
    a.tx->setRelayAnswerHandler([&](const std::uint8_t*, std::size_t) { ++answers; });
    const std::uint16_t rtpPort = a.tx->GetLocalPort(true), rtcpPort = a.tx->GetLocalPort(false);
    std::uint16_t strangerPort = 0;
    const int stranger = loopbackUdpSocket(strangerPort);
    ASSERT_GE(stranger, 0);
    const Bytes media = frame(4, 0, rtpPacket(1)), report = {5, 0, 0, 0, 0, 0x80, 201, 0, 1, 0, 0, 0, 9};
    Bytes answer(33, 0);
    answer[0] = 2;
    struct Send {
        std::uint16_t to;
        const Bytes* bytes;
    };
    const Send sends[] = {{rtpPort, &media}, {rtcpPort, &report}, {rtpPort, &answer}};
    for (const Send& d : sends) {
        const sockaddr_in to = loopbackAddress(d.to);
        ASSERT_EQ(::sendto(stranger, d.bytes->data(), d.bytes->size(), 0, reinterpret_cast<const sockaddr*>(&to),
                           sizeof to),
                  ssize_t(d.bytes->size()));
    }
    ::close(stranger);

    // The relay's own, on each socket, after the stranger's.
    relay.sendTo(false, rtpPort, media);
    relay.sendTo(true, rtcpPort, report);
    int rtp = 0, rtcp = 0;
    ASSERT_TRUE(a.pollUntil([&](const RTPRawPacket& p) { ++(p.isRTP ? rtp : rtcp); },
                            [&] { return rtp == 1 && rtcp == 1; }));
    EXPECT_EQ(a.tx->GetReceivedPacketCount(), 1);
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(a.tx->foreignDatagramCount(), 0) << "none came as far as the transmitter";
}

// Three echoes of 100 ms in round 0: sum 300, mean 100, none lost, rating
// 0.7 x (1 - 0.15 x 0.8) x 5 = 3.08. Echoes of another round, and echoes of
// the right round that come after the round moved on, count for nothing.
TEST(RelayTransmitter, EchoRepliesTalliedPerRound) {
    constexpr int kDelayMs = 100;
    MediaRelay relay;
    MediaRelay::Mode slow;
    slow.delayMs = kDelayMs;
    relay.setMode(slow);
    Party a;
    a.setUp(relay, true);
    EXPECT_EQ(a.tx->GetEchoRating(), 0.0);
    EXPECT_EQ(a.tx->GetEchoAverageRtt(), 0.0);
    EXPECT_EQ(a.tx->GetEchoLostCount(), 0.0);

    // A probe of round 4 while round 0 is expected: ignored.
    const auto wrongRound = mvrtp::buildEchoProbe(4, MvTimeUtilities::currentMSecsSinceEpoch());
    relay.sendTo(false, a.tx->GetLocalPort(true), wrongRound);
    ASSERT_EQ(a.tx->SendEchoProbes(0), kRtpOk);
    ASSERT_TRUE(a.pollUntil([](const RTPRawPacket&) {}, [&] { return a.tx->echoRing()[0].replies == 3; }));
    EXPECT_EQ(relay.echoCount(), 3);
    EXPECT_EQ(a.tx->currentSlot(), 0);
    const mvrtp::EchoRound r = a.tx->echoRing()[0];
    EXPECT_EQ(r.round, 0);
    // The relay held each echo at least its delay on its own clock. An echo's
    // time is the difference of two whole-millisecond stamps of the
    // engine's clock (its probe's and its reply's): the cut-off parts can
    // take up to a millisecond off the span they measure, never more.
    EXPECT_GE(r.rttSum, 3 * (kDelayMs - 1));
    // The relay's delay in milliseconds (not a finer unit), plus whatever a
    // loaded machine adds: the bound only tells the unit apart.
    EXPECT_LT(r.rttSum, 3 * 10 * kDelayMs);
    EXPECT_DOUBLE_EQ(a.tx->GetEchoAverageRtt(), r.rttSum / 3.0);
    EXPECT_EQ(a.tx->GetEchoLostCount(), 0.0);
    EXPECT_DOUBLE_EQ(a.tx->GetEchoRating(), 0.7 * mvrtp::echoRoundRating(r));
    EXPECT_NEAR(mvrtp::echoRoundRating({0, 3, 300}), 3.08 / 0.7, 1e-6);

    // Echoes delayed past the 2 s round: the expected round has moved on when they arrive.
    MediaRelay::Mode late;
    late.delayMs = 2100;
    relay.setMode(late);
    const mvrtp::EchoRound before = a.tx->echoRing()[0];
    ASSERT_EQ(a.tx->SendEchoProbes(0), kRtpOk);
    ASSERT_TRUE(a.pollUntil([](const RTPRawPacket&) {},
                            [&] { return relay.echoCount() == 6 && a.tx->expectedRound() == 2; },
                            std::chrono::seconds(4)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a.tx->Poll();
    EXPECT_EQ(a.tx->echoRing()[0].replies, before.replies);
    EXPECT_EQ(a.tx->echoRing()[0].rttSum, before.rttSum);
}

// One echo of round 0 taking 2.5 s: (1 - 2/3 x 0.5) x 0.2 x 5 = 0.667 for the
// round; no earlier round, so the rating is 0.7 of it.
TEST(RelayTransmitter, SlowSingleEchoRatesLow) {
    MediaRelay relay;
    Party a;
    a.setUp(relay, true, false);
    relay.sendTo(false, a.tx->GetLocalPort(true),
                 mvrtp::buildEchoProbe(0, MvTimeUtilities::currentMSecsSinceEpoch() - 2500));
    ASSERT_TRUE(a.pollUntil([](const RTPRawPacket&) {}, [&] { return a.tx->currentSlot() == 0; }));
    // 2.5 s, plus however long a loaded machine takes to deliver it.
    EXPECT_GE(a.tx->GetEchoAverageRtt(), 2500);
    EXPECT_LT(a.tx->GetEchoAverageRtt(), 3000);
    EXPECT_EQ(a.tx->GetEchoLostCount(), 2.0);
    EXPECT_NEAR(mvrtp::echoRoundRating(a.tx->echoRing()[0]), 0.667, 0.005);
    EXPECT_NEAR(a.tx->GetEchoRating(), 0.7 * 0.667, 0.005);
}

// The engine's own system version (registry/CurrentVersion, 5.1 by default)
// leaves the socket unmarked; 6.1 marks it.
TEST(RelayTransmitter, VoiceTrafficMarkedFromVersionSix) {
    MediaRelay relay;
    ASSERT_FLOAT_EQ(MivuCache::instance()->GetWinVer(), 5.1f);
    for (float version : {MivuCache::instance()->GetWinVer(), 6.1f}) {
        mvrtp::RTPUDPv4Transmitter t;
        const RTPUDPv4TransmissionParams ports = loopbackPorts();
        ASSERT_EQ(t.Init(true), kRtpOk);
        ASSERT_EQ(t.Create(1400, &ports), kRtpOk);
        ASSERT_EQ(t.AddDestination(RTPIPv4Address(kLoopback, relay.rtpPort()), version), kRtpOk);
        int tos = -1;
        socklen_t n = sizeof tos;
        ASSERT_EQ(::getsockopt(t.GetSocket(true), IPPROTO_IP, IP_TOS, &tos, &n), 0);
        EXPECT_EQ(tos, version >= 6.0f ? mvrtp::RTPUDPv4Transmitter::kTosExpedited : 0) << version;
        EXPECT_EQ(t.qosMarked(), version >= 6.0f);
    }
}

namespace {
// A session over the relay transmitter, registered like a call.
struct SessionParty {
    RTPSession session;
    mvrtp::RTPUDPv4Transmitter* tx = nullptr;
    std::int32_t token = 0;
    void setUp(const MediaRelay& relay, bool caller, double rtcpInterval) {
        RTPSessionParams sp;
        sp.ownTimestampUnit = 1.0 / 8000;
        sp.maximumPacketSize = 64000;
        sp.rtcpIntervalSeconds = rtcpInterval;
        auto t = std::make_unique<mvrtp::RTPUDPv4Transmitter>();
        tx = t.get();
        const RTPUDPv4TransmissionParams ports = loopbackPorts();
        ASSERT_EQ(session.Create(sp, std::move(t), &ports), kRtpOk);
        const mvrtp::RegistrationAnswer a = registerAt(session.GetSocket(true), relay, caller);
        ASSERT_TRUE(a.accepted);
        token = a.callToken;
        ASSERT_EQ(session.AddDestination(RTPIPv4Address(kLoopback, relay.rtpPort()), 5.1f), kRtpOk);
        ASSERT_EQ(session.AddRTCPDestination(RTPIPv4Address(kLoopback, relay.rtcpPort())), kRtpOk);
        session.SetCallToken(token);
        ASSERT_EQ(session.StartPollThread(), kRtpOk);
    }
    int drain() {
        int n = 0;
        session.BeginDataAccess();
        if (session.GotoFirstSourceWithData())
            do {
                while (session.GetNextPacket())
                    ++n;
            } while (session.GotoNextSourceWithData());
        session.EndDataAccess();
        return n;
    }
};
} // namespace

// The relay drops every tenth datagram and delays each by 25 ms: the
// callee's reports about the caller's stream read about 10 % lost and a round
// trip of about 50 ms.
TEST(RelayTransmitter, ReceiverReportsReadWhatTheRelayDid) {
    MediaRelay relay;
    MediaRelay::Mode m;
    m.lossPercent = 10;
    m.delayMs = 25;
    m.record = false;
    relay.setMode(m);
    SessionParty a, b;
    a.setUp(relay, true, 0.2);
    b.setUp(relay, false, 0.2);
    const std::uint16_t firstSeq = a.session.GetNextSequenceNumber();
    const std::uint8_t payload[40] = {};
    int sent = 0;
    RTPReportAboutUs report;
    // Timestamps advance with the sender's real pace, so that only the path adds jitter.
    auto last = std::chrono::steady_clock::now();
    const bool done = mivutest::waitUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            const auto ticks =
                std::chrono::duration_cast<std::chrono::microseconds>(now - last).count() * 8 / 1000;
            last = now;
            a.session.IncrementTimestamp(static_cast<std::uint32_t>(ticks));
            a.session.SendPacket(payload, sizeof payload, 112, false, 0);
            ++sent;
            b.drain();
            a.session.BeginDataAccess();
            if (RTPSourceData* s = a.session.GetSourceInfo(b.session.GetLocalSSRC()))
                report = s->GetReportAboutUs();
            a.session.EndDataAccess();
            return sent >= 300 && report.valid && report.roundTripSeconds >= 0 &&
                   report.block.cumulativeLost > 0;
        },
        std::chrono::seconds(15));
    ASSERT_TRUE(done) << sent;
    const std::uint32_t expected = report.block.extendedHighestSequence - firstSeq + 1;
    const double lost = static_cast<double>(report.block.cumulativeLost) / expected;
    EXPECT_NEAR(lost, 0.10, 0.05) << report.block.cumulativeLost << " of " << expected;
    // Two delays of 25 ms, plus what a loaded machine adds.
    EXPECT_GE(report.roundTripSeconds, 0.045);
    EXPECT_LT(report.roundTripSeconds, 1.0); // a unit apart, whatever the machine's load
    EXPECT_LT(report.block.jitter, 8000u * 30 / 1000); // the delay is constant: little jitter
    EXPECT_TRUE(a.session.IsPollThreadRunning());
    EXPECT_GT(b.session.GetReceivedPacketCount(), 0);
    EXPECT_EQ(a.session.GetSentPacketCount(), sent);
}

// A datagram of fewer than 5 bytes on the RTCP socket, from anyone, is
// dropped: the poll thread goes on and the audio keeps arriving.
TEST(RelayTransmitter, ShortRtcpDatagramIsDroppedWhileAudioFlows) {
    MediaRelay relay;
    SessionParty a, b;
    a.setUp(relay, true, 0.1);
    b.setUp(relay, false, 0.1);
    const std::uint8_t payload[40] = {};
    ASSERT_TRUE(mivutest::waitUntil([&] { return relay.injectShortRtcp(b.token); }));
    int received = 0;
    ASSERT_TRUE(mivutest::waitUntil([&] {
        a.session.SendPacket(payload, sizeof payload, 112, false, 160);
        received += b.drain();
        return received >= 20;
    }));
    EXPECT_TRUE(b.session.IsPollThreadRunning());
    EXPECT_EQ(b.session.GetPollThreadError(), kRtpOk);
    bool shortSent = false;
    for (const auto& d : relay.datagrams())
        shortSent |= !d.incoming && d.rtcpPort && d.bytes.size() == 3;
    EXPECT_TRUE(shortSent);
}

// The fake relay's registration modes as the answer reader sees them; a
// re-registration with the assigned token is accepted.
TEST(RelayTransmitter, RegistrationAnswersOfTheRelay) {
    MediaRelay relay;
    Party p;
    p.setUp(relay, true, false);
    const int socket = p.tx->GetSocket(true);

    const mvrtp::RegistrationAnswer accepted = registerAt(socket, relay, true);
    EXPECT_TRUE(accepted.accepted);
    EXPECT_GT(accepted.callToken, 0);
    EXPECT_EQ(registerAt(socket, relay, true).callToken, accepted.callToken); // registering again keeps it

    const auto rereg = mvrtp::buildReregister(11111, accepted.callToken, "session-text");
    const sockaddr_in to = loopbackAddress(static_cast<std::uint16_t>(relay.rtpPort()));
    ::sendto(socket, rereg.data(), rereg.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    mvrtp::MessageResUDP res;
    std::uint8_t buffer[64];
    ssize_t n = 0;
    ASSERT_TRUE(mivutest::waitUntil([&] {
        n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0;
    }));
    ASSERT_TRUE(res.decode(buffer, static_cast<std::size_t>(n)));
    EXPECT_EQ(res.retCode, 0);
    EXPECT_EQ(res.cmd, static_cast<std::int16_t>(mvrtp::RelayCommand::Reregister));

    MediaRelay::Mode refuse;
    refuse.registration = MediaRelay::Registration::Refuse;
    refuse.refuseReason = 7;
    relay.setMode(refuse);
    const mvrtp::RegistrationAnswer refused = registerAt(socket, relay, false);
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.reason, 7);

    MediaRelay::Mode silent;
    silent.registration = MediaRelay::Registration::Silent;
    relay.setMode(silent);
    const mvrtp::RegistrationAnswer none = registerAt(socket, relay, false);
    EXPECT_FALSE(none.accepted);
    EXPECT_EQ(none.reason, 0);
}

TEST(RelayTransmitter, TheRelaysOwnPartnerPlaysAToneToALoneParty) {
    MediaRelay relay;
    MediaRelay::Mode mode;
    mode.partnerToneHz = 600;
    relay.setMode(mode);
    Party caller;
    caller.setUp(relay, true);

    // 25 packets (a second) of one stream: Opus frames of 40 ms at 16 kHz.
    std::vector<RTPPacket> packets;
    ASSERT_TRUE(caller.pollUntil(
        [&](const RTPRawPacket& raw) {
            RTPPacket p;
            if (raw.isRTP && RTPPacket::parse(raw.data.data(), raw.data.size(), p) == kRtpOk)
                packets.push_back(p);
        },
        [&] { return packets.size() >= 25; }));
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<std::int16_t> heard;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const RTPPacket& p = packets[i];
        EXPECT_EQ(p.GetPayloadType(), MediaRelay::kTonePayloadType);
        EXPECT_EQ(p.GetSSRC(), MediaRelay::kToneSsrc);
        if (i > 0) {
            EXPECT_EQ(std::uint16_t(p.GetSequenceNumber() - packets[i - 1].GetSequenceNumber()), 1);
            EXPECT_EQ(p.GetTimestamp() - packets[i - 1].GetTimestamp(), 640u);
        }
        std::int16_t pcm[640];
        ASSERT_EQ(opus_decode(decoder, p.GetPayloadData(), opus_int32(p.GetPayloadLength()), pcm, 640, 0), 640);
        heard.insert(heard.end(), pcm, pcm + 640);
    }
    opus_decoder_destroy(decoder);
    const std::vector<std::int16_t> tail(heard.begin() + 3200, heard.end());
    EXPECT_NEAR(testaudio::frequency(tail, 16000), 600, 6);

    // Once the other party of the call registers, the relay's partner is silent.
    Party callee;
    callee.setUp(relay, false);
    const int played = relay.tonePackets();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(relay.tonePackets(), played);
}
