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
constexpr std::uint8_t kForged = 0xF0;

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
        // A payload starting with kForged gives a message of two bytes.
        std::vector<std::uint8_t> data{std::uint8_t(p.GetSequenceNumber())};
        if (p.GetPayloadData()[0] == kForged)
            data.push_back(kForged);
        msgs.push_back(std::make_unique<MIPEncodedAudioMessage>(MIPSubtype::EncodedOpus, 16000, 1, 0, std::move(data)));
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
    // (0 for concealment, 2 for a forged payload) and time.
    std::vector<std::pair<std::size_t, double>> push(std::uint16_t seq, std::uint32_t ts,
                                                     std::vector<std::uint8_t> payload = {1, 2, 3},
                                                     std::uint8_t pt = kPt, std::uint32_t ssrc = 0x1234,
                                                     double jitter = 0, bool* ok = nullptr) {
        return pushAll({{seq, ts, std::move(payload), pt, ssrc}}, jitter, ok);
    }
    struct In {
        std::uint16_t seq;
        std::uint32_t ts;
        std::vector<std::uint8_t> payload = {1, 2, 3};
        std::uint8_t pt = kPt;
        std::uint32_t ssrc = 0x1234;
    };
    // Pushes packets in one new iteration; with `moving`, the position is one
    // 40 ms frame on per iteration, as the chain's mixer reports it.
    std::vector<std::pair<std::size_t, double>> pushAll(std::vector<In> packets, double jitter = 0,
                                                        bool* ok = nullptr) {
        ++iteration;
        if (moving) {
            position(0.04 * double(iteration));
            host += 0.04;
        }
        for (In& in : packets) {
            MIPRTPReceiveMessage m(packet(in.seq, in.ts, in.pt, std::move(in.payload), in.ssrc), 0, 0, jitter);
            const bool r = decoder.push(*chain, iteration, &m);
            if (ok)
                *ok = r;
            else
                EXPECT_TRUE(r) << decoder.getErrorString();
        }
        std::vector<std::pair<std::size_t, double>> out;
        for (MIPMessage* msg : drain(decoder, iteration)) {
            auto* e = static_cast<MIPEncodedAudioMessage*>(msg);
            out.push_back({e->getDataLength(), e->getTime()});
        }
        return out;
    }
    bool moving = false;
    const MIPComponentChain* chain = &noChain(); // the chain whose iterations these are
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
        f.moving = true;
        std::size_t frames = 0;
        // One number an iteration, at the stream's pace; a copy comes with its packet.
        for (std::size_t i = 0; i < c.seqs.size(); ++i) {
            const std::uint16_t s = c.seqs[i];
            f.callMs += 40;
            std::vector<Fixture::In> in{{s, std::uint32_t(s) * kFrame}};
            for (; i + 1 < c.seqs.size() && c.seqs[i + 1] == s; ++i)
                in.push_back({s, std::uint32_t(s) * kFrame});
            frames += f.pushAll(std::move(in)).size();
        }
        for (int i = 0; i < 8; ++i) // a packet after a gap waits for the gap's turn
            frames += f.pushAll({}).size();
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
    f.moving = true;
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
    const std::uint32_t start = 0xFFFFFFFFu - 2 * kFrame + 1; // two frames before the wrap
    const double t0 = f.push(1, start)[0].second;
    const double d = f.decoder.getPlayoutDelay(0x1234);
    EXPECT_NEAR(d, 0.000005, 1e-12); // no jitter, position 0
    EXPECT_NEAR(t0, d, 1e-12);
    // Over the wrap, the packet from before it coming second: played in order.
    const auto pair = f.pushAll({{3, 0}, {2, start + kFrame}});
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_NEAR(pair[0].second, 0.04 + d, 1e-9);
    EXPECT_NEAR(pair[1].second, 0.08 + d, 1e-9);
    EXPECT_NEAR(f.push(4, kFrame)[0].second, 0.12 + d, 1e-9);
    // A jump of 2^28 ticks or more, taken up by the packet after it, starts
    // again: time 0 of the new base, with a delay set afresh from the playback
    // position and the margin the stream had learnt (at least twice the
    // jitter; here the mean of the margins so far, about 60 ms).
    f.position(1.0);
    const auto out = f.pushAll({{5, 2 * kFrame + 0x10000000u}, {6, 3 * kFrame + 0x10000000u}}, 0.01);
    ASSERT_EQ(out.size(), 2u);
    const double delay = f.decoder.getPlayoutDelay(0x1234);
    EXPECT_GE(delay, 2 * 0.01 + 0.000005 + 1.0 - 1e-9);
    EXPECT_LE(delay, 1.0 + 0.12 + 0.000005 + 1e-9);
    EXPECT_NEAR(out[0].second, delay, 1e-9);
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

// The call plays the partner's stream, the first source taken: another
// source, however well formed and numbered just ahead of it, is dropped and
// counted and moves nothing of the partner's while the partner's packets
// come; once the partner was silent for a second, another source's steady
// run becomes the partner, its numbers following on.
TEST(RtpDecoder, OnlyThePartnersStreamIsPlayed) {
    Fixture f;
    f.moving = true;
    int frames = 0;
    for (int i = 0; i < 40; ++i) {
        std::vector<Fixture::In> in = {{std::uint16_t(100 + i), std::uint32_t(i) * kFrame}};
        if (i >= 10 && i % 3 == 0)
            in.insert(in.begin(), {std::uint16_t(102 + i), std::uint32_t(i + 5) * kFrame, {1}, kPt, 0xB});
        for (const auto& m : f.pushAll(in)) {
            EXPECT_EQ(m.first, 1u);
            ++frames;
        }
    }
    EXPECT_EQ(frames, 40);
    EXPECT_EQ(f.decoder.getOtherSourceCount(), 10);
    EXPECT_EQ(f.decoder.getConcealedPacketCount(), 0);
    EXPECT_EQ(f.decoder.getDuplicatePacketCount(), 0);
    EXPECT_EQ(f.decoder.getOutOfOrderPacketCount(), 0);
    EXPECT_EQ(f.decoder.expectedPacketCount(), 40);
    EXPECT_EQ(f.decoder.getPlayoutDelay(0xB), -1);

    f.host += MIPRTPDecoder::kPartnerSilenceSeconds;
    std::size_t taken = 0;
    for (int i = 0; i < MIPRTPDecoder::kTakeOverRun + 2; ++i)
        taken += f.push(std::uint16_t(7000 + i), std::uint32_t(i) * kFrame, {1}, kPt, 0xB).size();
    EXPECT_EQ(taken, 2u) << "played from the packet after the run";
    EXPECT_EQ(f.push(140, 40 * kFrame).size(), 0u) << "the old partner is another source now";
    EXPECT_EQ(f.decoder.expectedPacketCount(), 42);
    EXPECT_EQ(f.decoder.getConcealedPacketCount(), 0);
}

// Packets swapped in pairs, in one iteration or over two, come before their
// playback time: each is played in its place, nothing is concealed or
// dropped; a duplicate is still dropped.
TEST(RtpDecoder, PacketsSwappedBeforeTheirPlaybackTimeArePlayedInOrder) {
    Fixture f;
    f.moving = true;
    const double jitter = 0.05; // a delay of about 100 ms
    std::vector<std::pair<std::size_t, double>> played;
    auto add = [&](const std::vector<std::pair<std::size_t, double>>& out) {
        played.insert(played.end(), out.begin(), out.end());
    };
    add(f.push(1, kFrame, {1}, kPt, 0x1234, jitter));
    for (std::uint16_t n = 2; n < 22; n += 2) { // in one iteration
        add(f.pushAll({{std::uint16_t(n + 1), (n + 1) * kFrame}, {n, n * kFrame}}, jitter));
        add(f.pushAll({}, jitter));
    }
    for (std::uint16_t n = 22; n < 42; n += 2) { // over two
        add(f.push(std::uint16_t(n + 1), (n + 1) * kFrame, {1}, kPt, 0x1234, jitter));
        add(f.pushAll({{n, n * kFrame}, {n, n * kFrame}}, jitter));
    }
    ASSERT_EQ(played.size(), 41u);
    for (std::size_t i = 0; i < played.size(); ++i) {
        EXPECT_EQ(played[i].first, 1u) << i;
        // One after the other; the delay may grow a step for the pairs that
        // come over two iterations.
        if (i > 0) {
            EXPECT_NEAR(played[i].second - played[i - 1].second, 0.04, 0.005 + 1e-9) << i;
        }
    }
    EXPECT_EQ(f.decoder.getConcealedPacketCount(), 0);
    EXPECT_EQ(f.decoder.getDuplicatePacketCount(), 10);
    EXPECT_EQ(f.decoder.getOutOfOrderPacketCount(), 20);
}

// One forged packet of the partner's own source, however it fits, costs at
// most the frame whose number it took: the stream's packets around it are
// all played in their places, and the playout delay moves by less than a
// frame (a late one that fits says the delay was short).
TEST(RtpDecoder, OneForgedPacketCostsAtMostAFrame) {
    struct Forged {
        const char* name;
        int seq;       // from the next number
        double offset; // seconds from where its number puts it
    };
    const Forged cases[] = {
        {"the next number, timestamp 4 s ahead", 0, 4},
        {"the next number, timestamp 3 s behind", 0, -3},
        {"50 ahead, on the stream's clock", 50, 0},
        {"50 ahead, timestamp 2 s ahead", 50, 2},
        {"a number just behind", -3, 0},
        {"far behind", -5000, 0},
        {"far ahead, on the stream's clock", 30000, 0},
    };
    for (const Forged& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.moving = true;
        const double jitter = 0.02;
        for (int i = 0; i < 30; ++i)
            f.push(std::uint16_t(1000 + i), std::uint32_t(i) * kFrame, {1}, kPt, 0x1234, jitter);
        const double delay = f.decoder.getPlayoutDelay(0x1234);
        std::vector<std::pair<std::size_t, double>> played;
        for (int i = 30; i < 130; ++i) {
            std::vector<Fixture::In> in = {{std::uint16_t(1000 + i), std::uint32_t(i) * kFrame}};
            if (i == 40) {
                const int n = i + c.seq;
                in.insert(in.begin(), {std::uint16_t(1000 + n),
                                       std::uint32_t(std::int64_t(n) * kFrame + std::int64_t(c.offset * 16000)),
                                       {kForged}});
            }
            const auto out = f.pushAll(in, jitter);
            played.insert(played.end(), out.begin(), out.end());
        }
        int real = 0, other = 0;
        double shift = 0;
        for (std::size_t i = 0; i < played.size(); ++i) {
            if (played[i].first == 1)
                ++real;
            else
                ++other;
            if (i > 0)
                shift += played[i].second - played[i - 1].second - 0.04;
        }
        EXPECT_GE(real, 99) << "frames of the stream played";
        EXPECT_LE(other, 1);
        EXPECT_EQ(played.size(), 100u);
        EXPECT_LT(std::abs(shift), 0.04);
        EXPECT_LT(std::abs(f.decoder.getPlayoutDelay(0x1234) - delay), 0.04);
    }
}

// The chain is held up while a packet of the partner's waits for its turn (far
// ahead of a gap). Once it runs again, that packet's time has played: it is
// dropped, the numbering moves past it, and the live stream plays at its own
// time, its gap concealed from the timestamp of the packet dropped.
TEST(RtpDecoder, AfterAHoldUpAWaitingPacketWhoseTimePlayedIsDroppedAndTheLiveStreamFollows) {
    Fixture f;
    HeldUpChain held;
    f.chain = &held.chain;
    const auto tick = [&](double heldUp) { ASSERT_TRUE(held.run(heldUp)) << held.chain.getErrorString(); };
    tick(0);
    ASSERT_EQ(f.push(10, 10 * kFrame).size(), 1u);
    f.position(0.04);
    ASSERT_EQ(f.push(11, 11 * kFrame).size(), 1u);
    f.position(0.08);
    // Nine numbers on: it waits for its own playback time.
    EXPECT_TRUE(f.push(20, 20 * kFrame).empty());
    // Held up a second; the live stream's next packet is where the position is.
    tick(1.0);
    const auto out = f.push(37, 37 * kFrame);
    EXPECT_EQ(f.decoder.getLatePacketCount(), 1);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().first, 1u);
    EXPECT_NEAR(out.back().second, 27 * 0.04, 0.001) << "the live packet plays at its own time";
    ASSERT_FALSE(f.packets.concealedFrom.empty());
    EXPECT_EQ(f.packets.concealedFrom.front(), 20 * kFrame) << "concealed from the dropped packet's timestamp";
}
