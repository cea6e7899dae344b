// RTP and RTCP packets built and parsed; malformed datagrams refused; the
// receive statistics of one source (loss, wrap of the sequence numbers); the
// bound on the source table; packets outside a source's stream.
#include <gtest/gtest.h>

#include <vector>

#include "rtp/RTCPPacket.h"
#include "rtp/RTPErrors.h"
#include "rtp/RTPPacket.h"
#include "rtp/RTPSources.h"

using namespace jrtplib;
using Bytes = std::vector<std::uint8_t>;

namespace {
Bytes rtp(std::uint8_t b0, std::uint8_t b1, Bytes tail = {}) {
    Bytes b = {b0, b1, 0x12, 0x34, 0, 0, 0, 100, 0xCA, 0xFE, 0xBA, 0xBE};
    for (std::uint8_t t : tail)
        b.push_back(t);
    return b;
}
} // namespace

TEST(RtpPacket, BuildThenParseKeepsEveryField) {
    const Bytes payload = {1, 2, 3, 4, 5};
    Bytes wire;
    RTPPacket::build(111, true, 65535, 0xDEADBEEF, 0x01020304, payload.data(), payload.size(), wire);
    ASSERT_EQ(wire.size(), 17u);
    EXPECT_EQ(wire[0], 0x80);
    EXPECT_EQ(wire[1], 0x80 | 111);
    RTPPacket p;
    ASSERT_EQ(RTPPacket::parse(wire.data(), wire.size(), p), kRtpOk);
    EXPECT_EQ(p.GetPayloadType(), 111);
    EXPECT_TRUE(p.HasMarker());
    EXPECT_EQ(p.GetSequenceNumber(), 65535);
    EXPECT_EQ(p.GetTimestamp(), 0xDEADBEEFu);
    EXPECT_EQ(p.GetSSRC(), 0x01020304u);
    EXPECT_EQ(Bytes(p.GetPayloadData(), p.GetPayloadData() + p.GetPayloadLength()), payload);
}

TEST(RtpPacket, ParseSkipsSourcesExtensionAndPadding) {
    // One contributing source, a one-word extension, two payload bytes and
    // three bytes of padding.
    Bytes b = rtp(0x80 | 0x20 | 0x10 | 1, 96,
                  {9, 9, 9, 9, /*ext*/ 0xBE, 0xDE, 0, 1, 7, 7, 7, 7, 0xAA, 0xBB, 0, 0, 3});
    RTPPacket p;
    ASSERT_EQ(RTPPacket::parse(b.data(), b.size(), p), kRtpOk);
    ASSERT_EQ(p.GetPayloadLength(), 2u);
    EXPECT_EQ(p.GetPayloadData()[0], 0xAA);
    EXPECT_EQ(p.GetPayloadData()[1], 0xBB);
}

TEST(RtpPacket, MalformedPacketsAreRefused) {
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"shorter than the header", Bytes(11, 0x80)},
        {"version 1", rtp(0x40, 96)},
        {"sources past the end", rtp(0x80 | 2, 96, {1, 2, 3, 4})},
        {"extension header past the end", rtp(0x90, 96, {0xBE, 0xDE})},
        {"extension words past the end", rtp(0x90, 96, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4})},
        {"padding longer than the packet", rtp(0xA0, 96, {1, 9})},
        {"zero padding count", rtp(0xA0, 96, {1, 0})},
        {"an RTCP type with the marker", rtp(0x80, 0x80 | 72)},
    };
    for (const auto& c : cases) {
        RTPPacket p;
        EXPECT_EQ(RTPPacket::parse(c.bytes.data(), c.bytes.size(), p), kRtpErrInvalidPacket) << c.what;
    }
    RTPPacket p;
    EXPECT_EQ(RTPPacket::parse(nullptr, 12, p), kRtpErrInvalidPacket);
}

// Reports round trip; a BYE that follows them gives the sources it names
// (its reason skipped).
TEST(RtcpPacket, SenderAndReceiverReportsRoundTrip) {
    RTCPReport sr;
    sr.isSender = true;
    sr.ssrc = 0x11111111;
    sr.sender = {0xE0000001, 0x80000000, 16000, 50, 4000};
    RTCPReportBlock b;
    b.ssrc = 0x22222222;
    b.fractionLost = 25;
    b.cumulativeLost = -3; // duplicates can make it negative
    b.extendedHighestSequence = 0x10005;
    b.jitter = 42;
    b.lsr = 0x12345678;
    b.dlsr = 65536;
    sr.blocks = {b};
    RTCPReport rr;
    rr.ssrc = 0x22222222;
    rr.blocks = {b, b};
    Bytes wire;
    RTCP::build(sr, wire);
    EXPECT_EQ(wire.size(), 8u + 20 + 24);
    RTCP::build(rr, wire);
    // BYE of two sources, with a reason of three bytes and a pad byte.
    wire.insert(wire.end(), {0x82, RTCP::kBye, 0, 3, 0x22, 0x22, 0x22, 0x22, 0, 0, 0, 9, 3, 'e', 'n', 'd'});
    std::vector<RTCPReport> out;
    std::vector<std::uint32_t> byes;
    ASSERT_EQ(RTCP::parseCompound(wire.data(), wire.size(), out, &byes), kRtpOk);
    EXPECT_EQ(byes, (std::vector<std::uint32_t>{0x22222222u, 9u}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0].isSender);
    EXPECT_EQ(out[0].sender.packetCount, 50u);
    EXPECT_EQ(out[0].sender.octetCount, 4000u);
    EXPECT_EQ(out[0].sender.ntpMsw, 0xE0000001u);
    ASSERT_EQ(out[0].blocks.size(), 1u);
    EXPECT_EQ(out[0].blocks[0].cumulativeLost, -3);
    EXPECT_EQ(out[0].blocks[0].fractionLost, 25);
    EXPECT_EQ(out[0].blocks[0].lsr, 0x12345678u);
    EXPECT_FALSE(out[1].isSender);
    EXPECT_EQ(out[1].blocks.size(), 2u);
    EXPECT_EQ(out[1].blocks[1].extendedHighestSequence, 0x10005u);
}

TEST(RtcpPacket, MalformedCompoundsAreRefused) {
    RTCPReport rr;
    rr.ssrc = 1;
    rr.blocks.resize(1);
    Bytes good;
    RTCP::build(rr, good);
    Bytes longer = good;
    longer[3] += 1; // length one word past the end
    Bytes tooManyBlocks = good;
    tooManyBlocks[0] = 0x80 | 2;
    Bytes notFirst = good;
    notFirst[1] = 202; // SDES first
    Bytes badVersion = good;
    badVersion[0] = 0x40 | 1;
    Bytes trailing = good;
    trailing.push_back(0x80); // a partial header after the report
    Bytes byeTooMany = good;
    byeTooMany.insert(byeTooMany.end(), {0x82, RTCP::kBye, 0, 1, 0, 0, 0, 9}); // two sources, room for one
    for (const Bytes* b : {&longer, &tooManyBlocks, &notFirst, &badVersion, &trailing, &byeTooMany}) {
        std::vector<RTCPReport> out;
        EXPECT_EQ(RTCP::parseCompound(b->data(), b->size(), out), kRtpErrInvalidPacket);
    }
    std::vector<RTCPReport> out;
    EXPECT_EQ(RTCP::parseCompound(good.data(), 3, out), kRtpErrInvalidPacket);
}

namespace {
std::unique_ptr<RTPPacket> packet(std::uint16_t seq, std::uint32_t ts, double at, std::uint32_t ssrc = 77) {
    Bytes wire;
    RTPPacket::build(96, false, seq, ts, ssrc, nullptr, 0, wire);
    auto p = std::make_unique<RTPPacket>();
    RTPPacket::parse(wire.data(), wire.size(), *p);
    p->SetReceiveTime(at);
    return p;
}
} // namespace

// Every tenth packet missing across the wrap of the 16-bit numbers: the
// report says 10 % lost, the extended number counts the cycle.
TEST(RtpSources, LossAndSequenceWrapInReportBlocks) {
    RTPSources sources;
    const double unit = 1.0 / 8000;
    int sent = 0;
    for (int i = 0; i < 200; ++i) {
        const std::uint16_t seq = static_cast<std::uint16_t>(65436 + i);
        ++sent;
        if (i % 10 == 9)
            continue;
        sources.onRTPPacket(packet(seq, 160u * i, 0.02 * i), RTPIPv4Address(0x7F000001, 5000), unit);
    }
    RTPSourceData* s = sources.get(77);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetPacketsReceived(), 180u);
    EXPECT_EQ(s->GetExtendedHighestSequenceNumber(), 65536u + 98);
    const RTCPReportBlock b = s->makeReportBlock(10.0);
    EXPECT_EQ(b.cumulativeLost, 19); // the last missing one is past the highest received
    EXPECT_NEAR(b.fractionLost / 256.0, 0.095, 0.01);
    EXPECT_LT(b.jitter, 2u); // evenly paced: no jitter
    // The next interval without news reports no new loss.
    EXPECT_EQ(s->makeReportBlock(11.0).fractionLost, 0);
    sources.expire(100.0, 30.0);
    EXPECT_EQ(sources.size(), 0u);
}

TEST(RtpSources, ReportAboutOwnStreamGivesRoundTrip) {
    RTPSources sources;
    RTCPReport rr;
    rr.ssrc = 9;
    RTCPReportBlock b;
    b.ssrc = 1234; // the own stream
    b.fractionLost = 26;
    b.lsr = 0; // no sender report seen yet: no round trip
    rr.blocks = {b};
    sources.onRTCPReports({rr}, 1234, 1.0);
    RTPSourceData* s = sources.get(9);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->GetReportAboutUs().valid);
    EXPECT_EQ(s->GetReportAboutUs().block.fractionLost, 26);
    EXPECT_LT(s->GetReportAboutUs().roundTripSeconds, 0);
}

// The table holds at most kMaxSources: packets and reports of new sources
// beyond them are dropped and counted, the sources already heard go on, and
// once silent ones expire new ones find room.
TEST(RtpSources, TheTableIsBoundedAndSilentSourcesMakeRoom) {
    RTPSources sources;
    const RTPIPv4Address from(0x7F000001, 5000);
    const int bound = int(RTPSources::kMaxSources);
    auto packetOf = [](std::uint32_t ssrc, std::uint16_t seq, double at) { return packet(seq, 160u * seq, at, ssrc); };
    for (int i = 0; i < bound + 8; ++i)
        sources.onRTPPacket(packetOf(1000u + std::uint32_t(i), 1, 1.0), from, 1.0 / 8000);
    RTCPReport rr;
    rr.ssrc = 99999;
    sources.onRTCPReports({rr}, 1, 1.0);
    EXPECT_EQ(sources.size(), RTPSources::kMaxSources);
    EXPECT_EQ(sources.overflowCount(), 9u);
    EXPECT_EQ(sources.get(1000u + std::uint32_t(bound)), nullptr);

    sources.onRTPPacket(packetOf(1000u, 2, 20.0), from, 1.0 / 8000);
    EXPECT_EQ(sources.get(1000u)->GetPacketsReceived(), 2u) << "a known source goes on";
    sources.expire(40.0, 30.0); // all but the one heard at 20 s
    EXPECT_EQ(sources.size(), 1u);
    sources.onRTPPacket(packetOf(5555u, 1, 40.0), from, 1.0 / 8000);
    EXPECT_NE(sources.get(5555u), nullptr);
    EXPECT_EQ(sources.overflowCount(), 9u);
}

// A stream of one source (numbers from 1000, 160 ticks of 8 kHz and 20 ms
// apart) with packets of chance of the same source in between: each one
// outside the stream's numbers or its timestamps is dropped and counted and
// leaves the stream's figures, its jitter and its queue as they were.
TEST(RtpSources, StraysOutsideTheStreamAreDroppedAndCounted) {
    struct Stray {
        const char* name;
        int seq;       // from the stream's next number
        double offset; // seconds from the stream's next timestamp
    };
    const Stray strays[] = {
        {"number far ahead", 5000, 0},
        {"number 200 ahead, timestamp on the stream's clock", 200, 4.0},
        {"number far behind", -400, 0},
        {"number just ahead, timestamp far ahead", 10, 9},
        {"number just ahead, timestamp far behind", 10, -9},
        {"number just behind, timestamp far behind", -50, -9},
        {"the next number, timestamp far ahead", 0, 600},
        {"the next number, timestamp half a cycle away", 0, 268435.0},
    };
    const double unit = 1.0 / 8000;
    const RTPIPv4Address from(0x7F000001, 5000);
    for (const Stray& stray : strays) {
        SCOPED_TRACE(stray.name);
        RTPSources sources;
        auto streamPacket = [&](int i) { return packet(std::uint16_t(1000 + i), 160u * std::uint32_t(i), 0.02 * i); };
        int i = 0;
        for (; i < 50; ++i)
            sources.onRTPPacket(streamPacket(i), from, unit);
        // Ten of the stray, each a number further, between the stream's packets.
        for (int k = 0; k < 10; ++k, ++i) {
            const double at = 0.02 * i + 0.01;
            const auto ts = std::uint32_t(std::int64_t(160) * i + std::int64_t(stray.offset / unit));
            sources.onRTPPacket(packet(std::uint16_t(1000 + i + stray.seq + 2 * k), ts, at), from, unit);
            sources.onRTPPacket(streamPacket(i), from, unit);
        }
        for (; i < 100; ++i)
            sources.onRTPPacket(streamPacket(i), from, unit);
        RTPSourceData* s = sources.get(77);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetStrayPacketCount(), 10u);
        EXPECT_EQ(s->GetPacketsReceived(), 100u);
        EXPECT_EQ(s->GetExtendedHighestSequenceNumber(), 1099u);
        EXPECT_EQ(s->GetCumulativeLost(), 0);
        EXPECT_LT(s->GetJitter(), 2.0);
        std::vector<int> queued, stream;
        while (auto p = s->GetNextPacket())
            queued.push_back(p->GetSequenceNumber());
        for (int n = 1000; n < 1100; ++n)
            stream.push_back(n);
        EXPECT_EQ(queued, stream);
        // The table's total outlives the source.
        sources.expire(1000.0, 30.0);
        EXPECT_EQ(sources.size(), 0u);
        EXPECT_EQ(sources.strayCount(), 10u);
    }
}

// A sender that starts afresh (new numbers, new timestamps) is followed from
// its second packet on once its old stream fell silent; a second stream of the
// same source beside the first one, and a packet of chance that follows a
// stray in number but not in time, start nothing; a sender that paused its
// clock goes on.
TEST(RtpSources, TwoStraysInARowStartTheStreamAfresh) {
    const double unit = 1.0 / 8000;
    const RTPIPv4Address from(0x7F000001, 5000);
    RTPSources sources;
    for (int i = 0; i < 10; ++i)
        sources.onRTPPacket(packet(std::uint16_t(100 + i), 160u * i, 0.02 * i), from, unit);
    RTPSourceData* s = sources.get(77);
    ASSERT_NE(s, nullptr);
    // Twenty packets of a second, well-formed stream between the first's.
    RTPSources mixed;
    for (int i = 0; i < 30; ++i) {
        if (i >= 10)
            mixed.onRTPPacket(packet(std::uint16_t(30000 + i), 5000000u + 160u * i, 0.02 * i - 0.01), from, unit);
        mixed.onRTPPacket(packet(std::uint16_t(100 + i), 160u * i, 0.02 * i), from, unit);
    }
    EXPECT_EQ(mixed.get(77)->GetStrayPacketCount(), 20u);
    EXPECT_EQ(mixed.get(77)->GetExtendedHighestSequenceNumber(), 129u);
    EXPECT_EQ(mixed.get(77)->GetPacketsReceived(), 30u);
    // A burst of a second stream between two packets of the first.
    RTPSources burst;
    for (int i = 0; i < 30; ++i) {
        for (int k = 0; i >= 10 && k < 3; ++k)
            burst.onRTPPacket(packet(std::uint16_t(30000 + 3 * i + k), 5000000u + 160u * (3 * i + k), 0.02 * i - 0.01),
                              from, unit);
        burst.onRTPPacket(packet(std::uint16_t(100 + i), 160u * i, 0.02 * i), from, unit);
    }
    EXPECT_EQ(burst.get(77)->GetStrayPacketCount(), 60u);
    EXPECT_EQ(burst.get(77)->GetExtendedHighestSequenceNumber(), 129u);

    sources.onRTPPacket(packet(40000, 900000000u, 0.50), from, unit);
    sources.onRTPPacket(packet(40001, 123u, 0.51), from, unit); // follows in number only
    EXPECT_EQ(s->GetStrayPacketCount(), 2u);
    EXPECT_EQ(s->GetExtendedHighestSequenceNumber(), 109u);

    sources.onRTPPacket(packet(40002, 123u + 160, 0.52), from, unit); // follows the second in both
    EXPECT_EQ(s->GetStrayPacketCount(), 2u);
    EXPECT_EQ(s->GetExtendedHighestSequenceNumber(), 40002u);
    EXPECT_EQ(s->GetBaseSequenceNumber(), 40002u);
    EXPECT_EQ(s->GetPacketsReceived(), 1u);
    sources.onRTPPacket(packet(110, 1600u, 0.53), from, unit); // the old stream is over
    EXPECT_EQ(s->GetStrayPacketCount(), 3u);

    // Twenty seconds of pause whose timestamps did not run on.
    sources.onRTPPacket(packet(40003, 123u + 320, 20.0), from, unit);
    EXPECT_EQ(s->GetStrayPacketCount(), 3u);
    EXPECT_EQ(s->GetExtendedHighestSequenceNumber(), 40003u);
}
