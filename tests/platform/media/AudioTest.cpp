// The audio components one by one: sample formats, the rate converter and
// Speex keep a tone's frequency, the WAV input's frames, loop and end, and the
// mixer's placement by time, silence, late samples and feedback.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdio>
#include <fstream>

#include "media/MIPAudio.h"
#include "media/MIPComponentChain.h"
#include "media/MIPSpeex.h"
#include "media/MIPWAVInput.h"
#include "support/AudioSignals.h"
#include "support/MediaFixtures.h"

using mediatest::drain;
using mediatest::noChain;
using testaudio::writeWav16;

namespace {
// Reads a message's samples as floats. A message that can't be read marks the test as failed but
// doesn't stop it, so callers that index the result check its size first where it matters.
std::vector<float> floats(MIPMessage* m) {
    std::vector<float> s;
    EXPECT_TRUE(mipRawAudioAsFloat(m, s));
    return s;
}
} // namespace

TEST(MediaAudio, SampleEncoderConvertsAndClips) {
    MIPSampleEncoder to16, toFloat;
    ASSERT_TRUE(to16.init(MIPSubtype::Raw16LittleEndian));
    ASSERT_TRUE(toFloat.init(MIPSubtype::RawFloat));
    // A subtype that is not a sample format is refused at init, before anything is pushed.
    EXPECT_FALSE(MIPSampleEncoder().init(MIPSubtype::RTPReceive));
    MIPRawFloatAudioMessage in(8000, 1, {0.5f, -1.0f, 1.5f});
    in.setTime(2.5);
    in.setSourceID(7);
    ASSERT_TRUE(to16.push(noChain(), 1, &in));
    auto out = drain(to16, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->getMessageSubtype(), MIPSubtype::Raw16LittleEndian);
    // Full scale is 32768: 0.5 becomes 16384 and -1.0 becomes -32768. 1.5 lies out of range and is
    // clipped to 32767 instead of wrapping to a negative value.
    EXPECT_EQ(static_cast<MIPRaw16bitAudioMessage*>(out[0])->samples(), (std::vector<std::int16_t>{16384, -32768, 32767}));
    EXPECT_EQ(static_cast<MIPMediaMessage*>(out[0])->getTime(), 2.5);
    EXPECT_EQ(static_cast<MIPMediaMessage*>(out[0])->getSourceID(), 7u);
    ASSERT_TRUE(toFloat.push(noChain(), 1, out[0]));
    // The way back divides by 32768, so the clipped sample returns as 32767/32768 and not as 1.5.
    EXPECT_EQ(floats(drain(toFloat, 1)[0]), (std::vector<float>{0.5f, -1.0f, 32767.0f / 32768.0f}));
    MIPEncodedAudioMessage wrong(MIPSubtype::EncodedOpus, 8000, 1, 0, {});
    EXPECT_FALSE(toFloat.push(noChain(), 2, &wrong));
    EXPECT_EQ(toFloat.getErrorString(), "Bad message");
}

TEST(MediaAudio, RateConverterKeepsATonesFrequency) {
    MIPSamplingRateConverter conv;
    ASSERT_TRUE(conv.init(8000, 1));
    std::vector<float> result;
    for (int i = 0; i < 25; ++i) {
        // The last argument moves the tone's start on by 640 samples per block. The blocks then
        // join without a phase jump, which would disturb the measured frequency.
        MIPRawFloatAudioMessage in(16000, 1, testaudio::tone(1000, 16000, 640, 0.5, std::size_t(i) * 640));
        ASSERT_TRUE(conv.push(noChain(), i + 1, &in)) << conv.getErrorString();
        auto out = drain(conv, i + 1);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(static_cast<MIPAudioMessage*>(out[0])->getSamplingRate(), 8000);
        auto s = floats(out[0]);
        result.insert(result.end(), s.begin(), s.end());
    }
    // Each block of 640 samples at 16000 Hz lasts 40 ms and should give 320 samples at 8000 Hz,
    // 8000 in all. The margin of 40 allows blocks whose length is not exact.
    EXPECT_NEAR(double(result.size()), 25 * 320.0, 40);
    // The first 800 samples, 0.1 s, are left out so that the converter's start does not count in
    // the measurement.
    EXPECT_NEAR(testaudio::frequency(std::vector<float>(result.begin() + 800, result.end()), 8000), 1000, 5);
}

TEST(MediaAudio, WavInputGivesFramesUntilTheEndOrLoops) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("ring.wav").toStdString();
    // 800 samples last 0.1 s at 8000 Hz. The steps of 40 end at 799 * 40 = 31960, which still fits
    // 16 bits, so every sample has its own value and shows its place in the file.
    std::vector<std::int16_t> ramp(800);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = std::int16_t(i * 40);
    writeWav16(path, 8000, ramp);

    MIPSystemMessage tick(MIPSubtype::SystemTimer);
    MIPWAVInput once;
    ASSERT_TRUE(once.open(path, 0.02, false)) << once.getErrorString();
    EXPECT_EQ(once.getSamplingRate(), 8000);
    EXPECT_EQ(once.getNumberOfChannels(), 1);
    int frames = 0;
    // 0.02 s is 160 samples, so the file holds exactly five frames. The eight ticks run past the
    // end, where a push must still succeed while the drain gives nothing.
    for (int it = 1; it <= 8; ++it) {
        ASSERT_TRUE(once.push(noChain(), it, &tick));
        for (MIPMessage* m : drain(once, it)) {
            auto s = floats(m);
            ASSERT_EQ(s.size(), 160u);
            // Sample 1 of each frame shows where it was read from: in the third frame it is
            // ramp[321], or 12840.
            EXPECT_FLOAT_EQ(s[1], float(ramp[std::size_t(frames * 160 + 1)]) / 32768.0f);
            EXPECT_DOUBLE_EQ(static_cast<MIPMediaMessage*>(m)->getTime(), frames * 0.02);
            ++frames;
        }
    }
    EXPECT_EQ(frames, 5);
    EXPECT_TRUE(once.gotEOF());

    MIPWAVInput looping;
    // A frame of 0.03 s is 240 samples, which does not divide 800, so the end of the file falls
    // inside a frame. Ten ticks cover 0.3 s, three times the file's length, and each must give one
    // message.
    ASSERT_TRUE(looping.open(path, 0.03, true));
    for (int it = 1; it <= 10; ++it) {
        ASSERT_TRUE(looping.push(noChain(), it, &tick));
        EXPECT_EQ(drain(looping, it).size(), 1u);
    }
    EXPECT_FALSE(looping.gotEOF());

    MIPWAVInput missing, notWav;
    EXPECT_FALSE(missing.open(dir.filePath("none.wav").toStdString(), 0.02));
    EXPECT_EQ(missing.getErrorString(), "Can't open file");
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before open reads it.
    std::ofstream(dir.filePath("text.wav").toStdString()) << "not a sound file at all";
    EXPECT_FALSE(notWav.open(dir.filePath("text.wav").toStdString(), 0.02));
    EXPECT_EQ(notWav.getErrorString(), "Not a WAV file");
}

TEST(MediaAudio, MixerPlacesFramesByTimeAndFillsSilence) {
    MIPAudioMixer mixer;
    ASSERT_TRUE(mixer.init(8000, 1, 0.01)); // 80 samples a frame
    // Builds one full mixer frame of 80 equal samples, so a single sample is enough to tell which
    // frames were mixed at a given time.
    auto frameAt = [](double t, float v, std::uint64_t source = 0) {
        auto m = std::make_unique<MIPRawFloatAudioMessage>(8000, 1, std::vector<float>(80, v));
        m->setTime(t);
        m->setSourceID(source);
        return m;
    };
    // Iteration 1: frames for 0.02 and 0 arrive; two sources' frames at 0.04 overlap.
    for (auto& m : {frameAt(0.02, 0.5f), frameAt(0.0, 0.25f), frameAt(0.04, 0.1f, 1), frameAt(0.04, 0.2f, 2)})
        ASSERT_TRUE(mixer.push(noChain(), 1, m.get()));
    std::vector<float> played;
    // All frames were pushed in iteration 1, out of time order. Each later drain moves playback on
    // by 0.01 s, and the frames must come out by their time and not by their arrival.
    for (int it = 1; it <= 5; ++it) {
        auto out = drain(mixer, it);
        ASSERT_EQ(out.size(), 1u); // one frame every iteration
        EXPECT_DOUBLE_EQ(static_cast<MIPMediaMessage*>(out[0])->getTime(), (it - 1) * 0.01);
        auto s = floats(out[0]);
        ASSERT_EQ(s.size(), 80u);
        played.push_back(s[40]);
    }
    EXPECT_FLOAT_EQ(played[0], 0.25f);
    EXPECT_FLOAT_EQ(played[1], 0.0f); // nothing for 0.01: silence
    EXPECT_FLOAT_EQ(played[2], 0.5f);
    EXPECT_FLOAT_EQ(played[3], 0.0f);
    // The frames at 0.04 come from sources 1 and 2, so they add up: 0.1 + 0.2 = 0.3.
    EXPECT_NEAR(played[4], 0.3f, 1e-6);
    MIPFeedback fb;
    ASSERT_TRUE(mixer.processFeedback(noChain(), 1, &fb));
    EXPECT_TRUE(fb.hasPlaybackStreamTime());
    // Five frames of 0.01 s have been drained, so the stream time stands at 0.05. The checks on
    // late samples below start from this point.
    EXPECT_DOUBLE_EQ(fb.getPlaybackStreamTime(), 0.05);

    // Half of this frame's time has been played: only its second half is kept.
    auto late = frameAt(0.045, 0.7f);
    ASSERT_TRUE(mixer.push(noChain(), 6, late.get()));
    // The frame covers 0.045 to 0.055 and playback has reached 0.05, so 40 of its 80 samples are
    // late. The other 40 open the next frame, which is silent from sample 40 on.
    EXPECT_EQ(mixer.getLateSamples(), 40);
    auto s = floats(drain(mixer, 6)[0]);
    EXPECT_FLOAT_EQ(s[0], 0.7f);
    EXPECT_FLOAT_EQ(s[40], 0.0f);
    auto far = frameAt(60.0, 0.7f);
    // A frame about a minute ahead is dropped and counted, but the push still reports success, so
    // a wild timestamp does not count as an error.
    ASSERT_TRUE(mixer.push(noChain(), 7, far.get()));
    EXPECT_EQ(mixer.getDroppedFrames(), 1);
    MIPRawFloatAudioMessage stereo(8000, 2, std::vector<float>(160));
    // A different channel count does fail the push: the mixer takes only the rate and channels
    // given to init.
    EXPECT_FALSE(mixer.push(noChain(), 7, &stereo));
    EXPECT_EQ(mixer.getErrorString(), "Incompatible sampling rate or channels");
}

// One source never sounds on top of itself: where it placed samples already
// (a duplicate, a frame after what stood in for it, a frame pulled earlier by
// a shorter delay) the new samples are dropped and counted.
TEST(MediaAudio, MixerDropsWhatASourceHasPlacedAlready) {
    struct Frame {
        double time;
        float value;
        std::uint64_t source;
    };
    // Each row lists frames in order of arrival. In "half overlap" the second frame starts at
    // sample 40: its samples 40 to 79 meet the first frame and are dropped, and 80 to 119 are
    // kept. So sample 80 is 0.4, sample 120 is silent and the overlap is 40.
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::vector<float> expected; // samples 0, 40, 80, 120 of the first two frames played
        std::int64_t overlap;
    };
    const Case cases[] = {
        {"duplicate", {{0.0, 0.5f, 7}, {0.0, 0.5f, 7}}, {0.5f, 0.5f, 0.0f, 0.0f}, 80},
        {"late frame after its stand-in", {{0.0, 0.2f, 7}, {0.01, 0.1f, 7}, {0.0, 0.6f, 7}},
         {0.2f, 0.2f, 0.1f, 0.1f}, 80},
        {"half overlap", {{0.0, 0.2f, 7}, {0.005, 0.4f, 7}}, {0.2f, 0.2f, 0.4f, 0.0f}, 40},
        {"two sources add", {{0.0, 0.2f, 7}, {0.0, 0.3f, 8}}, {0.5f, 0.5f, 0.0f, 0.0f}, 0},
        {"reordered in time, both played", {{0.01, 0.1f, 7}, {0.0, 0.2f, 7}}, {0.2f, 0.2f, 0.1f, 0.1f}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MIPAudioMixer mixer;
        ASSERT_TRUE(mixer.init(8000, 1, 0.01));
        for (const Frame& f : c.frames) {
            MIPRawFloatAudioMessage m(8000, 1, std::vector<float>(80, f.value));
            m.setTime(f.time);
            m.setSourceID(f.source);
            // The push succeeds even when some or all of the frame's samples are dropped. The loss
            // shows only in the counter.
            ASSERT_TRUE(mixer.push(noChain(), 1, &m));
        }
        std::vector<float> played;
        for (int it = 1; it <= 2; ++it) {
            // Samples 0 and 40 of each frame show its two halves, enough to see a frame that
            // starts halfway through.
            const auto s = floats(drain(mixer, it).at(0));
            played.push_back(s[0]);
            played.push_back(s[40]);
        }
        for (std::size_t i = 0; i < played.size(); ++i)
            EXPECT_NEAR(played[i], c.expected[i], 1e-6) << "sample " << i * 40;
        EXPECT_EQ(mixer.getOverlapSamples(), c.overlap);
        // Every frame was pushed before anything was played, so drops for overlap must not be
        // counted as late samples too.
        EXPECT_EQ(mixer.getLateSamples(), 0);
    }
}

TEST(MediaAudio, SpeexCarriesAToneAtEachBand) {
    for (int rate : {8000, 16000, 32000}) {
        SCOPED_TRACE(rate);
        // Sound goes through the whole path for each rate: encoder, RTP packing, packet bytes
        // built and parsed again, unpacking, decoder. New components for each rate keep codec
        // state from passing between bands.
        MIPSpeexEncoder enc;
        MIPSpeexDecoder dec;
        MIPRTPSpeexEncoder pack;
        MIPRTPSpeexDecoder unpack(rate);
        const MIPSpeexBand band = mipSpeexBandForRate(rate);
        ASSERT_TRUE(enc.init(band, 10, 1, true, false));
        ASSERT_TRUE(dec.init(band, true));
        ASSERT_TRUE(pack.init());
        pack.setPayloadType(97);
        const int frame = rate / 25; // 40 ms: two Speex frames of 20 ms
        std::vector<std::int16_t> played;
        std::uint32_t timestamp = 5000;
        for (int it = 1; it <= 40; ++it) {
            MIPRaw16bitAudioMessage in(rate, 1, testaudio::speechTone16(1000, rate, std::size_t(frame), 0.4,
                                                                  std::size_t(it) * std::size_t(frame)));
            ASSERT_TRUE(enc.push(noChain(), it, &in)) << enc.getErrorString();
            auto packets = drain(enc, it);
            // One push of 40 ms gives two messages, one for each Speex frame, and each becomes an
            // RTP packet of its own below.
            ASSERT_EQ(packets.size(), 2u);
            for (MIPMessage* p : packets) {
                ASSERT_TRUE(pack.push(noChain(), it, p)) << pack.getErrorString();
            }
            for (MIPMessage* s : drain(pack, it)) {
                auto* send = static_cast<MIPRTPSendMessage*>(s);
                EXPECT_EQ(send->getPayloadType(), 97);
                // The timestamp counts samples, so a packet of 20 ms adds half the input block:
                // 160 at 8000 Hz, 640 at 32000 Hz.
                EXPECT_EQ(send->getTimestampIncrement(), std::uint32_t(frame / 2));
                std::vector<std::uint8_t> bytes;
                jrtplib::RTPPacket::build(97, false, std::uint16_t(it), timestamp, 1, send->payload().data(),
                                          send->getPayloadLength(), bytes);
                timestamp += send->getTimestampIncrement();
                jrtplib::RTPPacket packet;
                ASSERT_EQ(jrtplib::RTPPacket::parse(bytes.data(), bytes.size(), packet), 0);
                double unit = 0;
                ASSERT_TRUE(unpack.validatePacket(packet, unit, 0));
                // The unit is the length in seconds of one timestamp step, which turns RTP
                // timestamps into time.
                EXPECT_DOUBLE_EQ(unit, 1.0 / rate);
                std::list<std::unique_ptr<MIPMediaMessage>> msgs;
                std::list<std::uint32_t> stamps;
                unpack.createNewMessages(packet, msgs, stamps);
                std::uint32_t running = 0;
                unpack.concealLoss(msgs, stamps, running); // Speex conceals nothing
                ASSERT_EQ(msgs.size(), 1u);
                // The list owns the message and is destroyed at the end of this pass, so the
                // pointer is valid only until then.
                ASSERT_TRUE(dec.push(noChain(), it, msgs.front().get())) << dec.getErrorString();
            }
            for (MIPMessage* d : drain(dec, it)) {
                const auto& s = static_cast<MIPRaw16bitAudioMessage*>(d)->samples();
                played.insert(played.end(), s.begin(), s.end());
            }
        }
        // No samples may be lost or added on the way: 40 blocks in must give 40 blocks out.
        ASSERT_EQ(played.size(), std::size_t(40 * frame));
        // The first ten blocks, 0.4 s, are skipped so that the codec's start does not affect the
        // pitch and level measured below.
        std::vector<std::int16_t> tail(played.begin() + 10 * frame, played.end());
        // The margin is wider than in the rate converter test, 15 Hz against 5, because Speex is
        // lossy and does not keep the waveform exactly.
        EXPECT_NEAR(testaudio::frequency(tail, rate), 1000, 15);
        EXPECT_GT(testaudio::rms(tail, 32768.0), 0.1); // about 0.19 sent
    }
}
