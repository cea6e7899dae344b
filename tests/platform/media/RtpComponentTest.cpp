// The RTP component between two sessions on loopback: send messages go out
// through the session, the send switch holds packets back while the timestamp
// still advances, received packets come out as receive messages on the timer,
// and the partner's reports (no other source's) give the round-trip figures.
#include <gtest/gtest.h>

#include <functional>

#include "media/MIPComponentChain.h"
#include "media/MIPRTPComponent.h"
#include "rtp/RTPTime.h"
#include "support/MediaFixtures.h"
#include "support/RtpLoopback.h"
#include "support/Wait.h"

using rtptest::Peer;

namespace {
// Two 16 kHz sessions sending to each other, both receiving.
void connect(Peer& a, Peer& b, double rtcpInterval) {
    ASSERT_EQ(a.create(rtcpInterval, 1.0 / 16000), 0);
    ASSERT_EQ(b.create(rtcpInterval, 1.0 / 16000), 0);
    a.sendTo(b);
    b.sendTo(a);
    ASSERT_EQ(a.session.StartPollThread(), 0);
    ASSERT_EQ(b.session.StartPollThread(), 0);
}

// Runs the receiver's timer until `count` packets came out (false when they
// did not in time), each handed to `take`.
bool receive(MIPRTPComponent& receiver, std::size_t count, const std::function<void(MIPRTPReceiveMessage&)>& take) {
    MIPComponentChain chain("direct");
    MIPSystemMessage tick(MIPSubtype::SystemTimer);
    std::size_t got = 0;
    std::int64_t it = 0;
    return mivutest::waitUntil([&] {
        ++it;
        EXPECT_TRUE(receiver.push(chain, it, &tick));
        for (MIPMessage* m = nullptr;;) {
            EXPECT_TRUE(receiver.pull(chain, it, &m));
            if (!m)
                break;
            EXPECT_EQ(m->getMessageSubtype(), MIPSubtype::RTPReceive);
            take(*static_cast<MIPRTPReceiveMessage*>(m));
            ++got;
        }
        return got >= count;
    });
}
} // namespace

TEST(MediaRtpComponent, SendsReceivesAndHoldsBackWhileSwitchedOff) {
    Peer a, b;
    ASSERT_NO_FATAL_FAILURE(connect(a, b, 0.2));
    MIPComponentChain chain("direct");
    MIPRTPComponent sender, receiver;
    EXPECT_FALSE(MIPRTPComponent().init(nullptr));
    ASSERT_TRUE(sender.init(&a.session));
    ASSERT_TRUE(receiver.init(&b.session));
    EXPECT_TRUE(sender.isSendEnabled());

    auto send = [&](std::uint8_t tag, std::int64_t it) {
        MIPRTPSendMessage m({tag, 2, 3}, 112, false, 640);
        ASSERT_TRUE(sender.push(chain, it, &m)) << sender.getErrorString();
    };
    send(1, 1);
    sender.setSendEnabled(false);
    send(2, 2);
    sender.setSendEnabled(true);
    send(3, 3);

    std::vector<std::pair<std::uint8_t, std::uint32_t>> got; // first payload byte, timestamp
    std::vector<std::uint16_t> seqs;
    ASSERT_TRUE(receive(receiver, 2, [&](MIPRTPReceiveMessage& r) {
        EXPECT_EQ(r.getSourceID(), a.session.GetLocalSSRC());
        got.push_back({r.getPacket().GetPayloadData()[0], r.getPacket().GetTimestamp()});
        seqs.push_back(r.getPacket().GetSequenceNumber());
    }));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, 1);
    EXPECT_EQ(got[1].first, 3);
    EXPECT_EQ(got[1].second - got[0].second, 1280u); // the held-back packet's 640 still counted
    EXPECT_EQ(std::uint16_t(seqs[1] - seqs[0]), 1);  // it took no sequence number

    // The partner's receiver reports give the round trip; a report of another
    // source (the lowest number there is) about the same stream counts for nothing.
    a.session.BeginDataAccess();
    a.session.Sources().setPartner(b.session.GetLocalSSRC());
    jrtplib::RTCPReport forged;
    forged.ssrc = 1;
    jrtplib::RTCPReportBlock block;
    block.ssrc = a.session.GetLocalSSRC();
    block.fractionLost = 200;
    forged.blocks.push_back(block);
    a.session.Sources().onRTCPReports({forged}, a.session.GetLocalSSRC(), jrtplib::RTPTime::steadySeconds());
    a.session.EndDataAccess();
    MIPSystemMessage tick(MIPSubtype::SystemTimer);
    std::int64_t it = 3;
    ASSERT_TRUE(mivutest::waitUntil([&] {
        send(4, ++it);
        EXPECT_TRUE(sender.push(chain, it, &tick));
        return sender.getLastRoundTripMs() > 0;
    }));
    const auto samples = sender.takeRoundTripSamples();
    EXPECT_FALSE(samples.empty());
    EXPECT_TRUE(sender.takeRoundTripSamples().empty());
    EXPECT_GT(sender.getMinRoundTripMs(), 0);
    EXPECT_LE(sender.getMinRoundTripMs(), sender.getMaxRoundTripMs());
    EXPECT_EQ(sender.getFractionLost(), 0);

    MIPEncodedAudioMessage wrong(MIPSubtype::EncodedOpus, 16000, 1, 640, {1});
    EXPECT_FALSE(sender.push(chain, it, &wrong));
    EXPECT_EQ(sender.getErrorString(), "Bad message");
}

// One component serves two chains of a call: the playback chain's timer gives
// out the received packets, the capture chain sends through it with its own
// iteration numbers. A send must leave the packets the playback chain holds
// (and has yet to pull) alone.
TEST(MediaRtpComponent, ASendOfAnotherChainKeepsTheReceivedPacketsOfThisIteration) {
    Peer a, b;
    ASSERT_NO_FATAL_FAILURE(connect(a, b, 5.0));
    MIPComponentChain playback("playback"), capture("capture");
    MIPRTPComponent rtp;
    ASSERT_TRUE(rtp.init(&a.session));

    const std::vector<std::uint8_t> first(300, 0xA1), second(200, 0xB2);
    ASSERT_EQ(b.session.SendPacket(first.data(), first.size(), 111, false, 640), 0);
    ASSERT_EQ(b.session.SendPacket(second.data(), second.size(), 111, false, 640), 0);
    ASSERT_TRUE(mivutest::waitUntil([&] {
        a.session.BeginDataAccess();
        const jrtplib::RTPSourceData* s = a.session.GetSourceInfo(b.session.GetLocalSSRC());
        const bool both = s && s->GetPacketsReceived() >= 2;
        a.session.EndDataAccess();
        return both;
    }));

    MIPSystemMessage tick(MIPSubtype::SystemTimer);
    ASSERT_TRUE(rtp.push(playback, 5, &tick));
    MIPMessage* m1 = nullptr;
    ASSERT_TRUE(rtp.pull(playback, 5, &m1));
    ASSERT_NE(m1, nullptr);

    // The capture chain, some iterations ahead, sends a frame in between.
    MIPRTPSendMessage frame({1, 2, 3}, 111, false, 640);
    ASSERT_TRUE(rtp.push(capture, 9, &frame)) << rtp.getErrorString();

    const auto payload = [](MIPMessage* m) {
        const jrtplib::RTPPacket& p = static_cast<MIPRTPReceiveMessage*>(m)->getPacket();
        return std::vector<std::uint8_t>(p.GetPayloadData(), p.GetPayloadData() + p.GetPayloadLength());
    };
    EXPECT_EQ(payload(m1), first);
    MIPMessage* m2 = nullptr;
    ASSERT_TRUE(rtp.pull(playback, 5, &m2));
    ASSERT_NE(m2, nullptr) << "the second packet was dropped by the other chain's send";
    EXPECT_EQ(payload(m2), second);
    ASSERT_TRUE(rtp.pull(playback, 5, &m2));
    EXPECT_EQ(m2, nullptr);

    // The playback chain's next iteration starts afresh.
    ASSERT_TRUE(rtp.push(playback, 6, &tick));
    ASSERT_TRUE(rtp.pull(playback, 6, &m2));
    EXPECT_EQ(m2, nullptr);
}

// The sending chain held up (the process stopped for 3 s): the own stream's
// timestamp moves on by the time missed before the next packet, once, so
// that the stream keeps the time the relay and the partner keep.
TEST(MediaRtpComponent, AfterAHoldUpOfTheSendingChainTheTimestampsFollowTheClockAgain) {
    Peer a, b;
    ASSERT_NO_FATAL_FAILURE(connect(a, b, 0.2));
    MIPRTPComponent sender, receiver;
    ASSERT_TRUE(sender.init(&a.session));
    ASSERT_TRUE(receiver.init(&b.session));
    mediatest::HeldUpChain capture;
    std::int64_t sent = 0;
    for (const double heldUp : {0.0, 3.0, 0.0}) {
        ASSERT_TRUE(capture.run(heldUp));
        ++sent;
        for (int copy = 0; copy < 2; ++copy) { // a second send in the same iteration makes up nothing more
            MIPRTPSendMessage m({std::uint8_t(sent), 2, 3}, 112, false, 320);
            ASSERT_TRUE(sender.push(capture.chain, sent, &m)) << sender.getErrorString();
        }
    }
    std::vector<std::uint32_t> stamps;
    ASSERT_TRUE(receive(receiver, 6, [&](MIPRTPReceiveMessage& r) { stamps.push_back(r.getPacket().GetTimestamp()); }));
    ASSERT_EQ(stamps.size(), 6u);
    EXPECT_EQ(stamps[1] - stamps[0], 320u);
    EXPECT_EQ(stamps[2] - stamps[1], 320u + 3 * 16000) << "the 3 s the sending chain missed";
    EXPECT_EQ(stamps[3] - stamps[2], 320u);
    EXPECT_EQ(stamps[4] - stamps[3], 320u);
    EXPECT_EQ(stamps[5] - stamps[4], 320u);
}
