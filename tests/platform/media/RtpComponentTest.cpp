// The RTP component between two sessions on loopback: send messages go out
// through the session, the send switch holds packets back while the timestamp
// still advances, received packets come out as receive messages on the timer,
// and the partner's reports give the round-trip figures.
#include <gtest/gtest.h>

#include "media/MIPComponentChain.h"
#include "media/MIPRTPComponent.h"
#include "support/RtpLoopback.h"

using rtptest::Peer;
using rtptest::waitFor;

// Two sessions at 16 kHz that send to each other, each polling on its thread.
static void connectPair(Peer& a, Peer& b) {
    ASSERT_EQ(a.create(0.2, 1.0 / 16000), 0);
    ASSERT_EQ(b.create(0.2, 1.0 / 16000), 0);
    a.sendTo(b);
    b.sendTo(a);
    ASSERT_EQ(a.session.StartPollThread(), 0);
    ASSERT_EQ(b.session.StartPollThread(), 0);
}

TEST(MediaRtpComponent, SendsReceivesAndHoldsBackWhileSwitchedOff) {
    Peer a, b;
    ASSERT_NO_FATAL_FAILURE(connectPair(a, b));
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

    MIPSystemMessage tick(MIPSubtype::SystemTimer);
    std::vector<std::pair<std::uint8_t, std::uint32_t>> got; // first payload byte, timestamp
    std::vector<std::uint16_t> seqs;
    std::int64_t it = 0;
    ASSERT_TRUE(waitFor([&] {
        ++it;
        EXPECT_TRUE(receiver.push(chain, it, &tick));
        for (MIPMessage* m = nullptr;;) {
            EXPECT_TRUE(receiver.pull(chain, it, &m));
            if (!m)
                break;
            EXPECT_EQ(m->getMessageSubtype(), MIPSubtype::RTPReceive);
            auto* r = static_cast<MIPRTPReceiveMessage*>(m);
            EXPECT_EQ(r->getSourceID(), a.session.GetLocalSSRC());
            got.push_back({r->getPacket().GetPayloadData()[0], r->getPacket().GetTimestamp()});
            seqs.push_back(r->getPacket().GetSequenceNumber());
        }
        return got.size() >= 2;
    }));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, 1);
    EXPECT_EQ(got[1].first, 3);
    EXPECT_EQ(got[1].second - got[0].second, 1280u); // the held-back packet's 640 still counted
    EXPECT_EQ(std::uint16_t(seqs[1] - seqs[0]), 1);  // it took no sequence number

    // The partner's receiver reports give the round trip.
    ASSERT_TRUE(waitFor([&] {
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

// A call's send chain and receive chain share one component, each with its own
// iteration count: a send between two pulls of the receive chain leaves what
// the receive chain took and has still to take.
TEST(MediaRtpComponent, SendOfTheOtherChainKeepsTheReceivedMessages) {
    Peer a, b;
    ASSERT_NO_FATAL_FAILURE(connectPair(a, b));
    MIPComponentChain sendChain("send"), receiveChain("receive");
    MIPRTPComponent partner, shared;
    ASSERT_TRUE(partner.init(&a.session));
    ASSERT_TRUE(shared.init(&b.session));

    MIPSystemMessage tick(MIPSubtype::SystemTimer);
    std::int64_t receiveIt = 0, sendIt = 1000;
    std::uint8_t tag = 0;
    MIPMessage *first = nullptr, *second = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (int i = 0; i < 2; ++i) {
            MIPRTPSendMessage m({++tag}, 112, false, 640);
            EXPECT_TRUE(partner.push(sendChain, ++sendIt, &m));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(shared.push(receiveChain, ++receiveIt, &tick));
        EXPECT_TRUE(shared.pull(receiveChain, receiveIt, &first));
        if (!first)
            return false;
        MIPRTPSendMessage own({0xEE}, 112, false, 640);
        EXPECT_TRUE(shared.push(sendChain, ++sendIt, &own));
        EXPECT_TRUE(shared.pull(receiveChain, receiveIt, &second));
        return second != nullptr;
    })) << "the send of the other chain dropped the received packets";
    const auto payload = [](MIPMessage* m) {
        return static_cast<MIPRTPReceiveMessage*>(m)->getPacket().GetPayloadData()[0];
    };
    EXPECT_EQ(std::uint8_t(payload(second) - payload(first)), 1);
}
