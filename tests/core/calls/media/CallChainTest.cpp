// A 1 kHz tone through both chains of a call, built as a call builds them:
// capture (timer, tone source, float samples, Opus encoder, packetiser) into
// a loop that drops 5 % of the packets and delivers some two frames late, and
// playback (timer, the loop's receiving end, RTP decoder, media buffer, Opus
// decoder, float samples, rate converter, mixer) into a recorder; once more
// with every packet doubled. Both chains
// run in step on one virtual clock, so the run is deterministic.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "support/MediaFixtures.h"
#include "core/calls/media/MIPOpus.h"
#include "core/calls/media/MIPRTPDecoder.h"
#include "core/calls/media/MIPRTPOpus.h"
#include "media/MIPAudio.h"
#include "media/MIPTimer.h"
#include "support/AudioSignals.h"

namespace {
constexpr int kRate = 16000;
constexpr int kFrame = 640;
constexpr double kFrameSeconds = 0.04;
// The RMS of what plays once the delay has settled, with each packet once.
constexpr double kExpectedRms = 0.21;

class ToneSource : public MIPComponent {
public:
    ToneSource() : MIPComponent("ToneSource") {}
    bool push(const MIPComponentChain&, std::int64_t it, MIPMessage*) override {
        out_.beginIteration(it);
        auto m = std::make_unique<MIPRaw16bitAudioMessage>(
            kRate, 1, testaudio::speechTone16(1000, kRate, kFrame, 0.5, std::size_t(sent_) * kFrame));
        m->setTime(sent_ * kFrameSeconds);
        ++sent_;
        out_.add(std::move(m));
        return true;
    }
    bool pull(const MIPComponentChain&, std::int64_t it, MIPMessage** m) override {
        out_.beginIteration(it);
        *m = out_.next();
        return true;
    }

private:
    int sent_ = 0;
    MIPOutputQueue out_;
};

// The network: numbers and stamps the send messages as an RTP session would,
// drops 5 % of them and holds every 13th back by two frames (it arrives
// after the next one); with `duplicate` every packet comes twice. Packets
// sent in the steps from `holdFrom` to before `holdUntil` are held back and
// come all at once, in order, at `holdUntil` (a network that stalls and then
// flushes its queue); with `drainPerStep`, from then on at most that many
// packets come a step, in order (a queue that drains slowly).
struct LossyLoop {
    bool duplicate = false;
    int lossPercent = 5, lateEvery = 13;
    int holdFrom = -1, holdUntil = -1, drainPerStep = 0;
    std::mt19937 random{59};
    std::uint16_t seq = 40000;
    std::uint32_t timestamp = 123456;
    std::deque<std::pair<int, std::unique_ptr<jrtplib::RTPPacket>>> inFlight; // due iteration, packet
    int sent = 0, dropped = 0, delayed = 0;

    void send(const MIPRTPSendMessage& m, int now) {
        auto p = mediatest::packet(seq++, timestamp, m.getPayloadType(), m.payload(), 0xC0FFEE);
        timestamp += m.getTimestampIncrement();
        ++sent;
        if (std::uniform_int_distribution<int>(0, 99)(random) < lossPercent) {
            ++dropped;
            return;
        }
        const bool late = lateEvery > 0 && sent % lateEvery == 0;
        delayed += late ? 1 : 0;
        const int due = now >= holdFrom && now < holdUntil ? holdUntil : now + (late ? 2 : 0);
        if (duplicate)
            inFlight.push_back({due, std::make_unique<jrtplib::RTPPacket>(*p)});
        inFlight.push_back({due, std::move(p)});
    }
    std::vector<std::unique_ptr<jrtplib::RTPPacket>> due(int now) {
        std::vector<std::unique_ptr<jrtplib::RTPPacket>> out;
        const bool draining = drainPerStep > 0 && holdUntil >= 0 && now >= holdUntil;
        for (auto it = inFlight.begin(); it != inFlight.end() && (!draining || int(out.size()) < drainPerStep);)
            if (it->first <= now) {
                out.push_back(std::move(it->second));
                it = inFlight.erase(it);
            } else {
                ++it;
            }
        return out;
    }
};

class LoopSender : public MIPComponent {
public:
    LoopSender(LossyLoop& loop, const int& now) : MIPComponent("LoopSender"), loop_(loop), now_(now) {}
    bool push(const MIPComponentChain&, std::int64_t, MIPMessage* m) override {
        if (m->getMessageSubtype() != MIPSubtype::RTPSend)
            return fail("Bad message");
        loop_.send(*static_cast<MIPRTPSendMessage*>(m), now_);
        return true;
    }
    bool pull(const MIPComponentChain&, std::int64_t, MIPMessage** m) override {
        *m = nullptr;
        return true;
    }

private:
    LossyLoop& loop_;
    const int& now_;
};

// Stands where the RTP component is: on the timer, what the loop delivers.
class LoopReceiver : public MIPComponent {
public:
    LoopReceiver(LossyLoop& loop, const int& now) : MIPComponent("LoopReceiver"), loop_(loop), now_(now) {}
    bool push(const MIPComponentChain&, std::int64_t it, MIPMessage*) override {
        out_.beginIteration(it);
        for (auto& p : loop_.due(now_))
            out_.add(std::make_unique<MIPRTPReceiveMessage>(std::move(p), 0.0, 0.0, 0.002));
        return true;
    }
    bool pull(const MIPComponentChain&, std::int64_t it, MIPMessage** m) override {
        out_.beginIteration(it);
        *m = out_.next();
        return true;
    }

private:
    LossyLoop& loop_;
    const int& now_;
    MIPOutputQueue out_;
};

class Recorder : public MIPComponent {
public:
    Recorder() : MIPComponent("Recorder") {}
    bool push(const MIPComponentChain&, std::int64_t, MIPMessage* m) override {
        std::vector<float> s;
        if (!mipRawAudioAsFloat(m, s))
            return fail("Bad message");
        played.insert(played.end(), s.begin(), s.end());
        return true;
    }
    bool pull(const MIPComponentChain&, std::int64_t, MIPMessage** m) override {
        *m = nullptr;
        return true;
    }
    std::vector<float> played;
};

// The two chains of a call over the loop, on one virtual clock: the
// capture chain (the partner's sender) and the playback chain (the call's
// receiving side) each run one iteration per step.
struct CallChains {
    std::shared_ptr<MIPVirtualClock> clock = std::make_shared<MIPVirtualClock>();
    LossyLoop loop;
    int now = 0; // the step; the loop delivers by it

    MIPAverageTimer captureTimer{kFrameSeconds, clock};
    ToneSource source;
    MIPSampleEncoder captureFloat;
    MIPOpusEncoder opusEncoder;
    MIPRTPOpusEncoder packetiser;
    LoopSender loopSender{loop, now};
    MIPComponentChain capture{"MivuVoiceInput"};

    MIPAverageTimer playbackTimer{kFrameSeconds, clock};
    LoopReceiver receiver{loop, now};
    MIPRTPDecoder rtpDecoder{[this] { return clock->now(); }, [this] { return std::int64_t(clock->now() * 1000); }};
    MIPRTPOpusDecoder depacketiser{kRate, kFrame, 1};
    MIPMediaBuffer buffer;
    MIPOpusDecoder opusDecoder;
    MIPSampleEncoder playbackFloat;
    MIPSamplingRateConverter converter;
    MIPAudioMixer mixer;
    Recorder recorder;
    MIPComponentChain playback{"MivuVoiceOutput"};

    // Sets both chains up as a call does; false when a part refused.
    bool build() {
        if (!captureFloat.init(MIPSubtype::RawFloat) || !opusEncoder.init(kRate, kFrame, 1) || !packetiser.init())
            return false;
        packetiser.setPayloadType(112);
        capture.setChainStart(&captureTimer);
        capture.addConnection(&captureTimer, &source, true);
        capture.addConnection(&source, &captureFloat, true);
        capture.addConnection(&captureFloat, &opusEncoder, true);
        capture.addConnection(&opusEncoder, &packetiser, true);
        capture.addConnection(&packetiser, &loopSender, true);
        if (!rtpDecoder.init(true) || !rtpDecoder.setPacketDecoder(112, &depacketiser) ||
            !buffer.init(kFrameSeconds) || !opusDecoder.init(kRate, kFrame, 1) ||
            !playbackFloat.init(MIPSubtype::RawFloat) || !converter.init(kRate, 1) ||
            !mixer.init(kRate, 1, kFrameSeconds, true))
            return false;
        playback.setChainStart(&playbackTimer);
        playback.addConnection(&playbackTimer, &receiver, true);
        playback.addConnection(&receiver, &rtpDecoder, false);
        playback.addConnection(&rtpDecoder, &buffer, true);
        playback.addConnection(&buffer, &opusDecoder, true, MIPKind::AudioEncoded,
                               MIPSubtype::EncodedOpus | MIPSubtype::EncodedSpeex);
        playback.addConnection(&opusDecoder, &playbackFloat, true);
        playback.addConnection(&playbackFloat, &converter, true);
        playback.addConnection(&converter, &mixer, true);
        playback.addConnection(&mixer, &recorder, true);
        return true;
    }
    // One step: the partner's frame (unless its sender is held up), then
    // (unless the receiving side is held up) the call's playback iteration;
    // false with the chain's error.
    bool step(bool receiverRuns, std::string& error, bool senderRuns = true) {
        ++now;
        if (senderRuns && !capture.runIterations(1)) {
            error = capture.getErrorString();
            return false;
        }
        if (receiverRuns && !playback.runIterations(1)) {
            error = playback.getErrorString();
            return false;
        }
        return true;
    }
};

// What one run of the two chains gave.
struct ChainRun {
    std::vector<float> played;
    std::vector<double> delays;
    int dropped = 0, delayed = 0, concealed = 0, outOfOrder = 0, duplicates = 0;
    std::int64_t lateSamples = 0;
};

constexpr int kIterations = 1000; // 40 s

// A call on a loop without loss or late packets, run `steps` steps (a chain
// that fails is a fatal failure); `level`: the tone's RMS over its last 5 s.
void startQuietCall(CallChains& call, int steps, float& level) {
    call.loop.lossPercent = 0;
    call.loop.lateEvery = 0;
    ASSERT_TRUE(call.build());
    std::string error;
    for (int i = 0; i < steps; ++i)
        ASSERT_TRUE(call.step(true, error)) << error;
    level = float(testaudio::rms(
        std::vector<float>(call.recorder.played.end() - 5 * kRate, call.recorder.played.end())));
}

// The partner's tone in the `blocks` 40 ms blocks played from `from` on: it
// is heard within `settle` blocks, and is missing in no more blocks than the
// same call without the trouble (`controlMissing`, set by that first row)
// plus `settle`; after 5 s it is at the level it had.
void expectPlaysAgain(const std::vector<float>& played, std::size_t from, int blocks, float level, int settle,
                      int& controlMissing) {
    int missing = 0, firstHeard = -1;
    for (int b = 0; b < blocks; ++b) {
        const std::vector<float> block(played.begin() + long(from) + long(b) * kFrame,
                                       played.begin() + long(from) + long(b + 1) * kFrame);
        const bool tone =
            testaudio::toneShare(block, kRate, 1000, kFrame) >= 0.5 && testaudio::rms(block) >= level / 3;
        if (tone && firstHeard < 0)
            firstHeard = b;
        missing += tone ? 0 : 1;
    }
    if (controlMissing < 0)
        controlMissing = missing;
    EXPECT_GE(firstHeard, 0) << "the partner was never heard again";
    EXPECT_LE(firstHeard, settle) << "frames played before the partner was heard again";
    EXPECT_LE(missing, controlMissing + settle) << "40 ms blocks of " << blocks << " without the partner; "
                                                << controlMissing << " in the same call without the trouble";
    const std::vector<float> tail(played.begin() + long(from) + 5 * kRate, played.end());
    EXPECT_NEAR(testaudio::rms(tail), level, 0.1 * level);
}

void runChains(bool duplicate, ChainRun& run) {
    CallChains call;
    call.loop.duplicate = duplicate;
    ASSERT_TRUE(call.build());
    std::string error;
    for (int i = 0; i < kIterations; ++i) {
        ASSERT_TRUE(call.step(true, error)) << error;
        run.delays.push_back(call.rtpDecoder.getPlayoutDelay(0xC0FFEE));
    }
    run.played = std::move(call.recorder.played);
    run.dropped = call.loop.dropped;
    run.delayed = call.loop.delayed;
    run.concealed = call.rtpDecoder.getConcealedPacketCount();
    run.outOfOrder = call.rtpDecoder.getOutOfOrderPacketCount();
    run.duplicates = call.rtpDecoder.getDuplicatePacketCount();
    run.lateSamples = call.mixer.getLateSamples();
}
} // namespace

// The same tone at the same level whether or not the network doubles every
// packet: duplicates and packets that come after their concealment are
// dropped, never added to what plays.
TEST(CallChains, ToneKeepsItsFrequencyAndLevelOverALossyLoopWithASteadyDelay) {
    for (const bool duplicate : {false, true}) {
        SCOPED_TRACE(duplicate ? "every packet twice" : "each packet once");
        ChainRun run;
        runChains(duplicate, run);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GT(run.dropped, 10);
        EXPECT_GT(run.delayed, 20);
        EXPECT_GT(run.concealed, run.dropped / 2);
        EXPECT_GT(run.outOfOrder, 10);
        EXPECT_EQ(run.duplicates > 0, duplicate);

        ASSERT_EQ(run.played.size(), std::size_t(kIterations) * kFrame);
        const std::vector<float> tail(run.played.begin() + 5 * kRate, run.played.end());
        EXPECT_NEAR(testaudio::frequency(tail, kRate), 1000, 10);
        // The level the tone was sent at, within a band that summed copies leave.
        EXPECT_NEAR(testaudio::rms(tail), kExpectedRms, 0.03);

        // The delay grew to cover the late packets, then held: bounded, and the
        // same over the last 20 s.
        const double settled = run.delays.back();
        EXPECT_GT(settled, 0.0);
        EXPECT_LT(settled, 0.25);
        for (int i = kIterations / 2; i < kIterations; ++i)
            EXPECT_DOUBLE_EQ(run.delays[std::size_t(i)], settled) << "iteration " << i;
        EXPECT_LT(run.lateSamples, std::int64_t(10) * kFrame);
    }
}

// The call's receiving side is held up (its process stopped) while the
// partner's sender goes on; what the partner sent meanwhile waits for it.
// Once it runs again, what is late is dropped and the partner's live stream
// plays at once, for the rest of the call, at the level it had; the mixer
// says that it played the partner (the figure the call's quality reads).
TEST(CallChains, AfterAHoldUpThePartnersLiveStreamPlaysAgainAtOnce) {
    const double stalls[] = {0, 2, 4, 6, 10, 30}; // 0: the same call without a hold-up
    constexpr int kBefore = 250, kAfter = 500; // 10 s, 20 s
    constexpr int kSettle = 5;                 // frames: the live stream's playout after the resume
    int controlMissing = -1; // the blocks the tone's own swell leaves quiet, in the call without a hold-up
    for (const double stall : stalls) {
        SCOPED_TRACE(testing::Message() << "held up " << stall << " s");
        CallChains call;
        float level = 0;
        startQuietCall(call, kBefore, level);
        ASSERT_FALSE(HasFatalFailure());
        std::string error;
        for (int i = 0; i < int(std::lround(stall / kFrameSeconds)); ++i)
            ASSERT_TRUE(call.step(false, error)) << error;
        const std::size_t resumed = call.recorder.played.size();
        const std::int64_t given = call.mixer.getGivenSamples(), heard = call.mixer.getPlacedSamplesGiven();
        for (int i = 0; i < kAfter; ++i)
            ASSERT_TRUE(call.step(true, error)) << error;
        // The 40 ms blocks after the resume.
        expectPlaysAgain(call.recorder.played, resumed, kAfter, level, kSettle, controlMissing);
        // What the mixer says it played of the partner (what the call's quality reads).
        EXPECT_EQ(call.mixer.getGivenSamples() - given, std::int64_t(kAfter) * kFrame);
        EXPECT_GE(call.mixer.getPlacedSamplesGiven() - heard, std::int64_t(kAfter - kSettle) * kFrame)
            << "samples of the partner's stream played after the resume";
        EXPECT_EQ(call.mixer.getHeldUpSamples() > 0, stall > MIPAverageTimer::kMaxCatchUpSeconds)
            << call.mixer.getHeldUpSamples() << " samples moved on";
    }
}

// The network holds the partner's packets back for a while (a relay or a
// router that stalls, a radio link waking up) and then delivers them all at
// once, in order, with the live stream right behind. What came after its
// time is dropped, the playout delay is not raised by its lateness, and the
// partner's live stream plays at once, as when the same stretch is lost.
// The partner's sender held up instead (its process stopped) numbers on from
// where it stopped, its stream late by the stall from then on: it plays again
// once it has been late for as long as a partner's silence.
TEST(CallChains, AfterTheNetworkHoldsThePartnersVoiceBackTheLiveStreamPlaysAgainAtOnce) {
    const struct Row {
        double seconds;
        bool senderHeld; // the partner's sender stopped, not the network
        int drainPerStep; // 0: the backlog comes at once
    } rows[] = {{0, false, 0},  {5, false, 0}, {8, false, 0}, {12, false, 0},
                {20, false, 0}, {5, true, 0},  {12, true, 0}, {6, false, 2}};
    constexpr int kBefore = 250, kAfter = 500; // 10 s, 20 s
    constexpr int kSettle = 5;                 // frames: the live stream's playout after the flush
    const int senderSettle = kSettle + int(std::lround(MIPRTPDecoder::kPartnerSilenceSeconds / kFrameSeconds));
    int controlMissing = -1;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.senderHeld ? "the sender held up " : "held back ") << row.seconds
                                        << " s" << (row.drainPerStep ? ", drained two frames a step" : ""));
        const int held = int(std::lround(row.seconds / kFrameSeconds));
        // A queue draining two frames a step brings the live stream once its backlog is through.
        const int settle = row.senderHeld ? senderSettle : kSettle + (row.drainPerStep ? held : 0);
        CallChains call;
        float level = 0;
        startQuietCall(call, kBefore, level);
        ASSERT_FALSE(HasFatalFailure());
        std::string error;
        const double delayBefore = call.rtpDecoder.getPlayoutDelay(0xC0FFEE);
        if (!row.senderHeld) {
            call.loop.holdFrom = call.now + 1;
            call.loop.holdUntil = call.now + 1 + held;
            call.loop.drainPerStep = row.drainPerStep;
        }
        for (int i = 0; i < held; ++i)
            ASSERT_TRUE(call.step(true, error, !row.senderHeld)) << error;
        // The next step brings the whole backlog and the live frame.
        const std::size_t flushed = call.recorder.played.size();
        for (int i = 0; i < kAfter; ++i)
            ASSERT_TRUE(call.step(true, error)) << error;
        ASSERT_TRUE(call.loop.inFlight.empty());
        expectPlaysAgain(call.recorder.played, flushed, kAfter, level, settle, controlMissing);
        EXPECT_EQ(call.rtpDecoder.getStrayPacketCount(), 0) << "packets dropped as strays";
        if (row.senderHeld)
            continue;
        EXPECT_LE(call.rtpDecoder.getPlayoutDelay(0xC0FFEE), delayBefore + 2 * kFrameSeconds)
            << "the playout delay before the hold: " << delayBefore;
        // The backlog is dropped as late when it comes, never the live stream.
        EXPECT_GE(call.rtpDecoder.getLatePacketCount(), held - kSettle);
    }
}
