// The Opus components and their RTP packetiser and packet decoder: frame
// sizes, error texts, concealment, FEC used only to rebuild a lost frame,
// long packets within the output room, the bitrate setter, and the RTP forms.
#include <gtest/gtest.h>

#include <opus/opus.h>

#include "support/MediaFixtures.h"
#include "core/calls/media/MIPOpus.h"
#include "core/calls/media/MIPRTPOpus.h"
#include "support/AudioSignals.h"

using namespace mediatest;

namespace {
// Runs the Opus encoder, decoder and RTP forms on generated speech-like audio, pushing a message
// in a numbered iteration and draining what came out for that same number. The decoder is checked
// sample for sample against a bare libopus decoder that is given the same packets in the same
// order, since both carry state from packet to packet. An encoded message without data stands for
// a lost packet throughout, from the RTP side's concealment to the decoder's rebuild.
constexpr int kRate = 16000;
constexpr int kFrame = 640; // 40 ms

// Successive indexes give one continuous signal, because the sample offset is index times the
// frame length. The time steps by 40 ms whatever length is asked for, so it matches the audio only
// for 640 samples at 16 kHz.
std::unique_ptr<MIPRaw16bitAudioMessage> frame16(int index, int rate = kRate, int frames = kFrame) {
    auto m = std::make_unique<MIPRaw16bitAudioMessage>(
        rate, 1, testaudio::speechTone16(440, rate, std::size_t(frames), 0.5, std::size_t(index) * std::size_t(frames)));
    m->setSourceID(77);
    m->setTime(index * 0.04);
    return m;
}

// The frame count is left at 0, so the decoder has to learn the length from the packet itself.
// Empty data makes the message a loss.
std::unique_ptr<MIPEncodedAudioMessage> opusMessage(std::vector<std::uint8_t> data, double time = 0) {
    auto m = std::make_unique<MIPEncodedAudioMessage>(MIPSubtype::EncodedOpus, kRate, 1, 0, std::move(data));
    m->setTime(time);
    m->setSourceID(5);
    return m;
}

// Packets of a speech-like tone from a bare encoder with in-band FEC on.
std::vector<std::vector<std::uint8_t>> fecPackets(int count, int frame = kFrame) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    // The FEC switch alone isn't enough: libopus spends bits on the redundant copy only when it is
    // also told to expect loss.
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(30));
    // 24 kbit/s is about 120 bytes per 40 ms packet, which leaves room for the copy of the
    // previous frame beside the packet's own.
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(24000));
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < count; ++i) {
        auto pcm = testaudio::speechTone16(440, kRate, std::size_t(frame), 0.5, std::size_t(i) * std::size_t(frame));
        std::vector<std::uint8_t> buf(4000);
        const int n = opus_encode(enc, pcm.data(), frame, buf.data(), int(buf.size()));
        buf.resize(std::size_t(n));
        out.push_back(buf);
    }
    opus_encoder_destroy(enc);
    return out;
}

// The cast is unchecked, so the message must be 16-bit raw audio. The reference points into the
// message and lasts no longer than it does.
const std::vector<std::int16_t>& samples(MIPMessage* m) { return static_cast<MIPRaw16bitAudioMessage*>(m)->samples(); }
} // namespace

TEST(OpusComponents, EncoderMakesOnePacketPerFrameAndRefusesWrongInput) {
    MIPOpusEncoder enc;
    auto f = frame16(3);
    EXPECT_FALSE(enc.push(noChain(), 1, f.get()));
    EXPECT_EQ(enc.getErrorString(), "Not initialized");
    ASSERT_TRUE(enc.init(kRate, kFrame, 1));
    EXPECT_FALSE(enc.init(kRate, kFrame, 1));
    EXPECT_EQ(enc.getErrorString(), "Already initialized");

    // The frame refused before init is accepted now, so the early refusal left nothing behind in
    // the encoder.
    ASSERT_TRUE(enc.push(noChain(), 1, f.get()));
    auto out = drain(enc, 1);
    ASSERT_EQ(out.size(), 1u);
    auto* p = static_cast<MIPEncodedAudioMessage*>(out[0]);
    EXPECT_EQ(p->getMessageSubtype(), MIPSubtype::EncodedOpus);
    EXPECT_EQ(p->getNumberOfFrames(), 640);
    EXPECT_EQ(p->getSamplingRate(), kRate);
    EXPECT_EQ(p->getSourceID(), 77u);
    // Frame index 3 times 40 ms; source and time are carried over from the input frame.
    EXPECT_DOUBLE_EQ(p->getTime(), 0.12);
    EXPECT_GT(p->getDataLength(), 0u);

    // A frame shorter than 640 samples is dropped, never read past its end.
    auto shortFrame = frame16(4, kRate, 320);
    // The push still succeeds: a short frame is counted and gives no packet, but it isn't an error
    // that would stop the chain.
    EXPECT_TRUE(enc.push(noChain(), 2, shortFrame.get()));
    EXPECT_TRUE(drain(enc, 2).empty());
    EXPECT_EQ(enc.getShortFrameCount(), 1);

    // 320 samples at 8 kHz are also 40 ms, so the rate alone is the reason for the refusal.
    MIPRawFloatAudioMessage at8k(8000, 1, std::vector<float>(320));
    EXPECT_FALSE(enc.push(noChain(), 3, &at8k));
    EXPECT_EQ(enc.getErrorString(), "Incompatible sample rate");
    auto encoded = opusMessage({1, 2});
    EXPECT_FALSE(enc.push(noChain(), 3, encoded.get()));
    EXPECT_EQ(enc.getErrorString(), "Only floating point raw audio messages are accepted");
}

TEST(OpusComponents, BitrateSetterChangesThePacketSize) {
    MIPOpusEncoder enc;
    ASSERT_TRUE(enc.init(kRate, kFrame, 1));
    // Averages over 20 frames because single packets vary in size. The iteration follows the frame
    // index, so the two calls, from 0 and from 100, never reuse an iteration number on the shared
    // encoder.
    auto meanSize = [&](int first) {
        std::size_t total = 0;
        for (int i = first; i < first + 20; ++i) {
            auto f = frame16(i);
            EXPECT_TRUE(enc.push(noChain(), i + 1, f.get()));
            for (MIPMessage* m : drain(enc, i + 1))
                total += static_cast<MIPEncodedAudioMessage*>(m)->getDataLength();
        }
        return total / 20;
    };
    EXPECT_EQ(enc.setBitrate(32000), OPUS_OK);
    const std::size_t high = meanSize(0);
    // Changes the rate on the running encoder, without a new init. The nominal size goes from
    // 32000 * 0.04 / 8 = 160 bytes to 40.
    EXPECT_EQ(enc.setBitrate(8000), OPUS_OK);
    const std::size_t low = meanSize(100);
    EXPECT_LT(low, high / 2);
    EXPECT_LT(low, 64u); // 40 bytes a frame at 8 kbit/s, with the codec's leeway
}

TEST(OpusComponents, DecoderPlaysEachPacketsOwnFrameAndUsesFecForTheLostOne) {
    const auto packets = fecPackets(12);
    int withFec = 0;
    for (const auto& p : packets)
        withFec += MIPOpusDecoder::hasInbandFec(p.data(), p.size(), kRate) ? 1 : 0;
    // Guards the premise: without FEC data in the packets, the rebuild checks below would prove
    // nothing.
    ASSERT_GT(withFec, 6); // the encoder's FEC is on from the second packet

    int err = 0;
    OpusDecoder* ref = opus_decoder_create(kRate, 1, &err);
    // 5760 samples are 120 ms at 48 kHz, the longest Opus packet at the highest rate, so any
    // packet fits.
    std::vector<std::int16_t> room(5760);
    // Each call moves the reference decoder's state on, so these calls must mirror the tested
    // decoder's steps in number and order. A null packet asks for concealment; an error gives an
    // empty vector, which fails the comparison.
    auto refDecode = [&](const std::vector<std::uint8_t>* p, int frames, int fec) {
        const int n = opus_decode(ref, p ? p->data() : nullptr, p ? int(p->size()) : 0, room.data(), frames, fec);
        return std::vector<std::int16_t>(room.begin(), room.begin() + std::max(n, 0));
    };

    MIPOpusDecoder dec;
    ASSERT_TRUE(dec.init(kRate, kFrame, 1));
    std::int64_t it = 0;
    for (int i = 0; i < 8; ++i) {
        auto m = opusMessage(packets[std::size_t(i)], i * 0.04);
        ASSERT_TRUE(dec.push(noChain(), ++it, m.get()));
        auto out = drain(dec, it);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(samples(out[0]), refDecode(&packets[std::size_t(i)], 5760, 0)) << "packet " << i;
        EXPECT_DOUBLE_EQ(static_cast<MIPMediaMessage*>(out[0])->getTime(), i * 0.04);
    }
    // Packet 8 is lost: its frame is rebuilt from packet 9's FEC data, then
    // packet 9 plays its own frame.
    ASSERT_TRUE(MIPOpusDecoder::hasInbandFec(packets[9].data(), packets[9].size(), kRate));
    auto lost = opusMessage({}, 8 * 0.04);
    auto next = opusMessage(packets[9], 9 * 0.04);
    ASSERT_TRUE(dec.push(noChain(), ++it, lost.get()));
    // Uses the same iteration number as the loss: only then can the decoder pair the lost frame
    // with the packet that follows it.
    ASSERT_TRUE(dec.push(noChain(), it, next.get()));
    auto out = drain(dec, it);
    ASSERT_EQ(out.size(), 2u);
    // For FEC the length asked for must be that of the missing frame, 640 samples, not the roomy
    // 5760 of a normal decode. This runs before packet 9's normal decode, as it did in the tested
    // decoder.
    EXPECT_EQ(samples(out[0]), refDecode(&packets[9], kFrame, 1));
    EXPECT_DOUBLE_EQ(static_cast<MIPMediaMessage*>(out[0])->getTime(), 8 * 0.04);
    EXPECT_EQ(samples(out[1]), refDecode(&packets[9], 5760, 0));

    // A loss with no packet after it in the iteration: plain concealment.
    auto lost2 = opusMessage({}, 10 * 0.04);
    ASSERT_TRUE(dec.push(noChain(), ++it, lost2.get()));
    out = drain(dec, it);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(samples(out[0]).size(), std::size_t(kFrame));
    EXPECT_EQ(static_cast<MIPAudioMessage*>(out[0])->getNumberOfFrames(), kFrame);
    // With no packet the FEC flag has no effect and libopus extrapolates from its state; the
    // length then decides how much is made, 40 ms here.
    EXPECT_EQ(samples(out[0]), refDecode(nullptr, kFrame, 1));
    opus_decoder_destroy(ref);

    auto raw = frame16(0);
    EXPECT_FALSE(dec.push(noChain(), ++it, raw.get()));
    EXPECT_EQ(dec.getErrorString(), "Only opus audio data are accepted");
}

TEST(OpusComponents, LongPacketsFitTheDecodersRoom) {
    // 60 ms packets against a decoder set up for 20 ms frames: the whole packet
    // is decoded, and the FEC rebuild of a lost 20 ms frame stays 20 ms.
    const auto packets = fecPackets(6, 960);
    MIPOpusDecoder dec;
    // 320 is the decoder's nominal frame, a third of the 960 samples in each packet.
    ASSERT_TRUE(dec.init(kRate, 320, 1));
    for (int i = 0; i < 4; ++i) {
        auto m = opusMessage(packets[std::size_t(i)]);
        ASSERT_TRUE(dec.push(noChain(), i + 1, m.get()));
        auto out = drain(dec, i + 1);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(samples(out[0]).size(), 960u);
    }
    auto lost = opusMessage({});
    auto next = opusMessage(packets[5]);
    // Packet 4 is left out and the empty message takes its place, in the same iteration as packet
    // 5.
    ASSERT_TRUE(dec.push(noChain(), 10, lost.get()));
    ASSERT_TRUE(dec.push(noChain(), 10, next.get()));
    auto out = drain(dec, 10);
    ASSERT_EQ(out.size(), 2u);
    // The lost frame takes the decoder's configured 320 samples, while the packet after it keeps
    // its own length of 960.
    EXPECT_EQ(samples(out[0]).size(), 320u);
    EXPECT_EQ(samples(out[1]).size(), 960u);
}

TEST(OpusRtp, PacketiserForms) {
    MIPRTPOpusEncoder pack;
    // The payload is filler and not a valid Opus stream: the packetiser passes the bytes on
    // without parsing them.
    auto m = std::make_unique<MIPEncodedAudioMessage>(MIPSubtype::EncodedOpus, kRate, 1, 640,
                                                      std::vector<std::uint8_t>(57, 0xAB));
    m->setTime(3.5);
    EXPECT_FALSE(pack.push(noChain(), 1, m.get()));
    EXPECT_EQ(pack.getErrorString(), "Rtp Opus encoder not initialized");
    ASSERT_TRUE(pack.init());
    pack.setPayloadType(112);
    ASSERT_TRUE(pack.push(noChain(), 1, m.get()));
    auto out = drain(pack, 1);
    ASSERT_EQ(out.size(), 1u);
    auto* s = static_cast<MIPRTPSendMessage*>(out[0]);
    EXPECT_EQ(s->getMessageType(), MIPKind::RTP);
    EXPECT_EQ(s->getMessageSubtype(), MIPSubtype::RTPSend);
    EXPECT_EQ(s->getPayloadLength(), 57u);
    // The RTP clock advances by the message's frame count, so 40 ms at 16 kHz is 640 ticks.
    EXPECT_EQ(s->getTimestampIncrement(), 640u);
    EXPECT_FALSE(s->getMarker());
    EXPECT_EQ(s->getPayloadType(), 112);
    EXPECT_DOUBLE_EQ(s->getSamplingInstant(), 3.5);

    struct RateCase {
        int rate;
        bool accepted;
    };
    // Acceptance goes by particular rates, not by a range: 12000 and 24000 lie between accepted
    // ones and are still refused.
    for (RateCase c : {RateCase{8000, true}, {12000, false}, {24000, false}, {32000, true}, {44100, true},
                       {48000, true}}) {
        SCOPED_TRACE(c.rate);
        MIPEncodedAudioMessage e(MIPSubtype::EncodedOpus, c.rate, 1, 960, {1, 2});
        EXPECT_EQ(pack.push(noChain(), 2, &e), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(pack.getErrorString(), "Rtp Opus encoder only supported sample rate 8kHz - 48kHz");
        }
    }
    // The rate is one that is accepted, so the refusal comes from the subtype alone.
    MIPEncodedAudioMessage speex(MIPSubtype::EncodedSpeex, kRate, 1, 320, {1});
    EXPECT_FALSE(pack.push(noChain(), 3, &speex));
    EXPECT_EQ(pack.getErrorString(), "Can't understand message");
}

TEST(OpusRtp, PacketDecoderForms) {
    MIPRTPOpusDecoder unpack(kRate, kFrame, 1);
    auto p = packet(7, 1000, 112, std::vector<std::uint8_t>(33, 0x11));
    double unit = 0;
    ASSERT_TRUE(unpack.validatePacket(*p, unit, 0.5));
    // The unit is seconds per timestamp tick, which ties the RTP clock to the audio rate.
    EXPECT_DOUBLE_EQ(unit, 1.0 / 16000);
    std::list<std::unique_ptr<MIPMediaMessage>> msgs;
    std::list<std::uint32_t> stamps;
    unpack.createNewMessages(*p, msgs, stamps);
    // Starts at the stamp of the packet just received. Each concealment adds one frame of 640
    // before storing its stamp, giving 1640 and then 2280, and leaves the running value at the
    // last one for the next call.
    std::uint32_t running = 1000;
    unpack.concealLoss(msgs, stamps, running);
    unpack.concealLoss(msgs, stamps, running);
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(stamps, (std::list<std::uint32_t>{1000, 1640, 2280}));
    EXPECT_EQ(running, 2280u);
    auto it = msgs.begin();
    EXPECT_EQ(static_cast<MIPEncodedAudioMessage*>(it->get())->getDataLength(), 33u);
    // The increment moves on to the first concealed message, and the next check reads that same
    // one.
    EXPECT_EQ(static_cast<MIPEncodedAudioMessage*>((++it)->get())->getDataLength(), 0u);
    EXPECT_EQ(static_cast<MIPEncodedAudioMessage*>(it->get())->getNumberOfFrames(), 0);
    // An empty payload is refused here, so a message without data can only mean a loss by the time
    // it reaches the audio decoder.
    EXPECT_FALSE(unpack.validatePacket(*packet(8, 1640, 112, {}), unit, 0));
}
