// The RTP decoder: receive statistics over sequences of packets, concealment
// of gaps (and its bound), extended sequence numbers over a wrap, errors, the
// drop until the first playback position, timestamp unwrapping and re-basing,
// the adaptive playout delay and source expiry. Host and call clocks are
// fixed numbers the test moves.
#include <gtest/gtest.h>

#include "support/MediaFixtures.h"
#include "core/calls/media/MIPRTPDecoder.h"

using namespace mediatest;

namespace {
constexpr std::uint8_t kPt = 112;
constexpr std::uint32_t kFrame = 640;

// A packet decoder that records what the RTP decoder asks of it. A payload
// starting with 0xEE gives no message.
struct RecordingDecoder : MIPRTPPacketDecoder {
    bool validatePacket(const jrtplib::RTPPacket& p, double& unit, double) override {
        if (p.GetPayloadLength() == 0)
            return false;
        unit = 1.0 / 16000;
        return true;
    }
    void createNewMessages(const jrtplib::RTPPacket& p, std::list<std::unique_ptr<MIPMediaMessage>>& msgs,
                           std::list<std::uint32_t>& stamps) override {
        if (p.GetPayloadData()[0] == 0xEE)
            return;
        msgs.push_back(std::make_unique<MIPEncodedAudioMessage>(MIPSubtype::EncodedOpus, 16000, 1, 0,
                                                                std::vector<std::uint8_t>{std::uint8_t(p.GetSequenceNumber())}));
        stamps.push_back(p.GetTimestamp());
    }
    void concealLoss(std::list<std::unique_ptr<MIPMediaMessage>>& msgs, std::list<std::uint32_t>& stamps,
                     std::uint32_t& ts) override {
        concealedFrom.push_back(ts);
        msgs.push_back(std::make_unique<MIPEncodedAudioMessage>(MIPSubtype::EncodedOpus, 16000, 1, 0,
                                                                std::vector<std::uint8_t>()));
        ts += kFrame;
        stamps.push_back(ts);
    }
    std::vector<std::uint32_t> concealedFrom;
};

struct Fixture {
    double host = 100;
    std::int64_t callMs = 5000;
    RecordingDecoder packets;
    MIPRTPDecoder decoder{[this] { return host; }, [this] { return callMs; }};
    std::int64_t iteration = 0;

    Fixture(bool feedback = true) {
        EXPECT_TRUE(decoder.init(true));
        EXPECT_TRUE(decoder.setPacketDecoder(kPt, &packets));
        if (feedback)
            position(0);
    }
    void position(double p) {
        MIPFeedback fb;
        fb.setPlaybackStreamTime(p);
        EXPECT_TRUE(decoder.processFeedback(noChain(), 1, &fb));
    }
    // Pushes one packet in a new iteration; the messages it gave: payload size
    // (0 for concealment) and time.
    std::vector<std::pair<std::size_t, double>> push(std::uint16_t seq, std::uint32_t ts,
                                                     std::vector<std::uint8_t> payload = {1, 2, 3},
                                                     std::uint8_t pt = kPt, std::uint32_t ssrc = 0x1234,
                                                     double jitter = 0, bool* ok = nullptr) {
        ++iteration;
        MIPRTPReceiveMessage m(packet(seq, ts, pt, std::move(payload), ssrc), 0, 0, jitter);
        const bool r = decoder.push(noChain(), iteration, &m);
        if (ok)
            *ok = r;
        else
            EXPECT_TRUE(r) << decoder.getErrorString();
        std::vector<std::pair<std::size_t, double>> out;
        for (MIPMessage* msg : drain(decoder, iteration)) {
            auto* e = static_cast<MIPEncodedAudioMessage*>(msg);
            EXPECT_EQ(e->getSourceID(), ssrc);
            out.push_back({e->getDataLength(), e->getTime()});
        }
        return out;
    }
};
} // namespace

// Duplicates and late packets give no frame (their place was played or
// concealed already); a packet far behind starts the numbering again.
TEST(RtpDecoder, SequenceCases) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> seqs;
        int duplicates, outOfOrder, concealed, shortestBurst, longestBurst;
        std::size_t gaps;
        std::int64_t expected;
        std::size_t frames; // messages given, concealment included
    };
    const Case cases[] = {
        {"gap of two", {10, 11, 14}, 0, 0, 2, 2, 2, 1, 5, 5},
        {"duplicate", {10, 11, 11}, 1, 0, 0, 0, 0, 0, 2, 2},
        {"every packet twice", {10, 10, 11, 11, 12, 12}, 3, 0, 0, 0, 0, 0, 3, 3},
        {"late after its concealment", {10, 12, 11, 13}, 0, 1, 1, 1, 1, 1, 4, 4},
        {"two gaps", {1, 3, 4, 8}, 0, 0, 4, 1, 3, 2, 8, 8},
        {"first packet only", {7}, 0, 0, 0, 0, 0, 0, 1, 1},
        {"numbering starts again far behind", {5000, 5001, 100, 101}, 0, 0, 0, 0, 0, 0, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::size_t frames = 0;
        for (std::uint16_t s : c.seqs) {
            f.callMs += 40;
            frames += f.push(s, std::uint32_t(s) * kFrame).size();
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(f.decoder.getDuplicatePacketCount(), c.duplicates);
        EXPECT_EQ(f.decoder.getOutOfOrderPacketCount(), c.outOfOrder);
        EXPECT_EQ(f.decoder.getConcealedPacketCount(), c.concealed);
        EXPECT_EQ(f.decoder.getShortestLossBurst(), c.shortestBurst);
        EXPECT_EQ(f.decoder.getLongestLossBurst(), c.longestBurst);
        EXPECT_EQ(f.decoder.getGapDurations().size(), c.gaps);
        EXPECT_EQ(f.decoder.getValidPacketCount(), int(c.seqs.size()));
        EXPECT_EQ(f.decoder.expectedPacketCount(), c.expected);
    }
}

TEST(RtpDecoder, GapIsConcealedFromThePreviousTimestampBeforeThePacket) {
    Fixture f;
    f.push(10, 10 * kFrame);
    f.callMs += 40;
    f.push(11, 11 * kFrame);
    f.callMs += 120;
    const auto out = f.push(14, 14 * kFrame);
    EXPECT_EQ(f.packets.concealedFrom, (std::vector<std::uint32_t>{11 * kFrame, 12 * kFrame}));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].first, 0u);
    EXPECT_EQ(out[1].first, 0u);
    EXPECT_EQ(out[2].first, 1u);
    // Concealment plays where 12 and 13 would have.
    EXPECT_NEAR(out[1].second - out[0].second, 0.04, 1e-9);
    EXPECT_NEAR(out[2].second - out[1].second, 0.04, 1e-9);
    EXPECT_EQ(f.decoder.getGapDurations(), (std::vector<std::int64_t>{120}));
    EXPECT_EQ(f.decoder.getShortestGapMs(), 120);
    EXPECT_EQ(f.decoder.getLongestGapMs(), 120);
}

TEST(RtpDecoder, ExpectedCountUsesExtendedNumbersAcrossTheWrap) {
    Fixture f;
    for (int i = 0; i < 50; ++i)
        f.push(std::uint16_t(65510 + i), std::uint32_t(i) * kFrame);
    EXPECT_EQ(f.decoder.expectedPacketCount(), 50);
    EXPECT_EQ(f.decoder.getOutOfOrderPacketCount(), 0);
    EXPECT_EQ(f.decoder.getConcealedPacketCount(), 0);
    // A late packet from before the wrap is out of order, not a jump.
    f.push(65530, 20 * kFrame);
    EXPECT_EQ(f.decoder.getOutOfOrderPacketCount(), 1);
    EXPECT_EQ(f.decoder.getConcealedPacketCount(), 0);
}

TEST(RtpDecoder, AHugeGapIsConcealedOnlyUpToTheBound) {
    Fixture f;
    f.push(10, 10 * kFrame);
    const auto out = f.push(30010, 30010 * kFrame);
    EXPECT_EQ(out.size(), std::size_t(MIPRTPDecoder::kMaxConcealedPerGap + 1));
    EXPECT_EQ(f.decoder.getConcealedPacketCount(), MIPRTPDecoder::kMaxConcealedPerGap);
    EXPECT_EQ(f.decoder.getSkippedLossCount(), 29999 - MIPRTPDecoder::kMaxConcealedPerGap);
    EXPECT_EQ(f.decoder.getLongestLossBurst(), 29999);
}

TEST(RtpDecoder, RefusalsAndDrops) {
    {
        // A payload type without a packet decoder is dropped and counted; the
        // stream goes on as if it had not come.
        Fixture f;
        f.push(9, 9 * kFrame);
        bool ok = false;
        EXPECT_TRUE(f.push(10, 10 * kFrame, {1}, 0, 0x1234, 0, &ok).empty());
        EXPECT_TRUE(ok);
        EXPECT_EQ(f.decoder.getUnknownPayloadCount(), 1);
        EXPECT_EQ(f.decoder.getValidPacketCount(), 1);
        EXPECT_EQ(f.push(10, 10 * kFrame).size(), 1u);
        EXPECT_EQ(f.decoder.getConcealedPacketCount(), 0);
        EXPECT_EQ(f.decoder.takeReceivedBytes(), 2 * (12u + 3u));
        MIPSystemMessage tick(MIPSubtype::SystemTimer);
        EXPECT_FALSE(f.decoder.push(noChain(), 99, &tick));
        EXPECT_EQ(f.decoder.getErrorString(), "Bad message");
    }
    {
        // An empty payload fails validation; a packet that gives no message
        // leaves the last sequence number, so the next one shows a gap.
        Fixture f;
        f.push(10, 10 * kFrame);
        EXPECT_TRUE(f.push(11, 11 * kFrame, {}).empty());
        EXPECT_EQ(f.decoder.getValidPacketCount(), 1);
        EXPECT_TRUE(f.push(11, 11 * kFrame, {0xEE}).empty());
        EXPECT_EQ(f.decoder.getValidPacketCount(), 2);
        f.push(12, 12 * kFrame);
        EXPECT_EQ(f.decoder.getConcealedPacketCount(), 1);
        EXPECT_EQ(f.decoder.takeReceivedBytes(), 2 * (12u + 3u) + 12u + 1u);
        EXPECT_EQ(f.decoder.takeReceivedBytes(), 0u);
    }
    {
        // Nothing counts until the chain reports a playback position.
        Fixture f(false);
        EXPECT_TRUE(f.push(10, 0).empty());
        EXPECT_EQ(f.decoder.getValidPacketCount(), 0);
        f.position(0.5);
        EXPECT_EQ(f.push(11, kFrame).size(), 1u);
        EXPECT_EQ(f.decoder.getValidPacketCount(), 1);
    }
    MIPRTPDecoder fresh;
    RecordingDecoder d;
    EXPECT_FALSE(fresh.setPacketDecoder(kPt, &d));
    EXPECT_EQ(fresh.getErrorString(), "Not initialized");
}

TEST(RtpDecoder, TimestampsUnwrapAndRebaseOnAJump) {
    Fixture f;
    const std::uint32_t start = 0xFFFFFFFFu - kFrame + 1; // one frame before the wrap
    const double t0 = f.push(1, start)[0].second;
    const double d = f.decoder.getPlayoutDelay(0x1234);
    EXPECT_NEAR(d, 0.000005, 1e-12); // no jitter, position 0
    EXPECT_NEAR(t0, d, 1e-12);
    EXPECT_NEAR(f.push(2, 0)[0].second, 0.04 + d, 1e-9);         // over the wrap
    EXPECT_NEAR(f.push(3, kFrame)[0].second, 0.08 + d, 1e-9);
    EXPECT_NEAR(f.push(4, start)[0].second, d, 1e-9);            // late, from before the wrap
    EXPECT_NEAR(f.push(5, 2 * kFrame)[0].second, 0.12 + d, 1e-9);
    // A jump of 2^28 ticks or more starts again: time 0 of the new base, with a
    // delay set afresh from the jitter and the playback position.
    f.position(1.0);
    const auto out = f.push(6, 2 * kFrame + 0x10000000u, {1}, kPt, 0x1234, 0.01);
    EXPECT_NEAR(f.decoder.getPlayoutDelay(0x1234), 2 * 0.01 + 0.000005 + 1.0, 1e-9);
    EXPECT_NEAR(out[0].second, 2 * 0.01 + 0.000005 + 1.0, 1e-9);
}

TEST(RtpDecoder, SteadyMarginShrinksTheDelayAfterTheHold) {
    Fixture f;
    // A jitter of 40 ms gives a first delay (and margin) of about 80 ms; every
    // packet then arrives as the position moves on by its 40 ms.
    const double jitter = (0.08 - 0.000005) / 2;
    for (int i = 0; i < 17; ++i) {
        f.position(i * 0.04);
        if (i == 16)
            f.host += 56; // past the hold of 500 / 9 s
        else
            f.host += 0.04;
        f.push(std::uint16_t(i), std::uint32_t(i) * kFrame, {1}, kPt, 0x1234, jitter);
        if (i == 15) {
            EXPECT_NEAR(f.decoder.getPlayoutDelay(0x1234), 0.08, 1e-9);
        }
    }
    EXPECT_NEAR(f.decoder.getPlayoutDelay(0x1234), 0.08 - 0.075, 1e-9);
}

TEST(RtpDecoder, TooLittleMarginRaisesTheDelay) {
    Fixture f;
    f.push(0, 0);
    // From now on each packet comes 60 ms late against the position.
    for (int i = 1; i <= 16; ++i) {
        f.position(i * 0.04 + 0.06);
        f.host += 0.04;
        f.push(std::uint16_t(i), std::uint32_t(i) * kFrame);
    }
    EXPECT_GT(f.decoder.getPlayoutDelay(0x1234), 0.06);
}

TEST(RtpDecoder, SilentSourcesExpire) {
    Fixture f;
    f.push(1, 0, {1}, kPt, 0xA);
    EXPECT_EQ(f.decoder.getSourceCount(), 1u);
    f.host += 30;
    f.push(2, kFrame, {1}, kPt, 0xB);
    EXPECT_EQ(f.decoder.getSourceCount(), 2u);
    f.host += 31; // A silent for 61 s, B for 31 s
    f.push(3, 2 * kFrame, {1}, kPt, 0xC);
    EXPECT_EQ(f.decoder.getPlayoutDelay(0xA), -1);
    EXPECT_GT(f.decoder.getPlayoutDelay(0xB), 0);
    EXPECT_EQ(f.decoder.getSourceCount(), 2u);
}

// Playout timing is kept for at most kMaxSources sources: a new one beyond
// them is dropped and counted until a silent one expires; the sources already
// heard go on.
TEST(RtpDecoder, SourcesWithTimingAreBounded) {
    Fixture f;
    const int bound = int(MIPRTPDecoder::kMaxSources);
    for (int i = 0; i < bound + 5; ++i)
        f.push(std::uint16_t(i), std::uint32_t(i) * kFrame, {1}, kPt, 0x100u + std::uint32_t(i));
    EXPECT_EQ(f.decoder.getSourceCount(), MIPRTPDecoder::kMaxSources);
    EXPECT_EQ(f.decoder.getSourceOverflowCount(), 5);
    EXPECT_EQ(f.push(std::uint16_t(bound), 0, {1}, kPt, 0x100u).size(), 1u) << "a known source goes on";
    f.host += MIPRTPDecoder::kSourceTimeoutSeconds;
    EXPECT_EQ(f.push(std::uint16_t(bound + 1), 0, {1}, kPt, 0x9999u).size(), 1u) << "the silent ones expired";
    EXPECT_EQ(f.decoder.getSourceOverflowCount(), 5);
}
