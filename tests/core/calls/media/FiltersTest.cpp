// The voice filters: when the level monitor lowers and raises, the softener's
// envelope and its -1 dB, and the equaliser and filter designs.
#include <gtest/gtest.h>

#include <cmath>

#include "core/calls/media/VoiceFilters.h"
#include "support/AudioSignals.h"

namespace {
// Drives the voice filters with generated tones and one lone spike, and compares callback timing,
// envelope values and RMS gains with numbers worked out beforehand. The level monitor gets one
// block at a time through a helper that notes the block in which its callback fired; the filters
// are judged by output RMS against input RMS. Both keep state between calls, so a measurement that
// must start clean builds its own object.
constexpr int kRate = 16000;
constexpr int kFrames = 640;

struct MonitorRun {
    std::vector<std::pair<int, int>> calls; // (frame number from 1, direction)
    std::unique_ptr<VoiceLevelMonitor> monitor;
    int frame = 0;
    MonitorRun() {
        VoiceLevelMonitorSettings s;
        s.channels = 1;
        s.rate = kRate;
        s.frames = kFrames;
        voiceLevelMonitorDefaults(s);
        // The callback keeps `this`, so a MonitorRun must stay where it was built; moving one
        // would leave the monitor writing to the old object.
        monitor = voiceLevelMonitorCreate(s, [this](int direction, double step) {
            EXPECT_DOUBLE_EQ(step, 0.05);
            calls.push_back({frame, direction});
        });
    }
    void feed(double peak, int count) {
        for (int i = 0; i < count; ++i) {
            ++frame;
            // The offset grows by 640 samples a block, so the tone runs on without a phase jump
            // that could add a false peak.
            const auto f = testaudio::tone(1000, kRate, kFrames, peak, std::size_t(frame) * kFrames);
            voiceLevelMonitorProcess(*monitor, f.data());
        }
    }
};

// Gives linear gain, not dB. The filter runs over half a second, and the first 4000 samples are
// left out on both sides so that its start-up transient doesn't count. Pass a fresh filter, since
// its state carries on from sample to sample.
double gainAt(double hz, const std::function<float(float)>& filter) {
    const auto in = testaudio::tone(hz, kRate, 8000, 0.1);
    std::vector<float> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = filter(in[i]);
    return testaudio::rms(std::vector<float>(out.begin() + 4000, out.end())) /
           testaudio::rms(std::vector<float>(in.begin() + 4000, in.end()));
}
} // namespace

TEST(VoiceLevelMonitor, WindowsOfAFrameBlock) {
    MonitorRun r;
    // At 40 ms a block, 25 blocks are one second and 5 are 200 ms.
    EXPECT_EQ(r.monitor->longLength, 25);
    EXPECT_EQ(r.monitor->shortLength, 5);
    EXPECT_EQ(r.monitor->quietCount, 5);
}

TEST(VoiceLevelMonitor, LowersOnClippingAndRaisesOnQuietSpeech) {
    {
        MonitorRun loud;
        loud.feed(0.9, 21);
        // The first clipping block acts at once, then the calls come 5 blocks apart, the short
        // window, although every block is loud.
        EXPECT_EQ(loud.calls, (std::vector<std::pair<int, int>>{{1, 0}, {6, 0}, {11, 0}, {16, 0}, {21, 0}}));
    }
    {
        MonitorRun quiet;
        quiet.feed(0.03, 76);
        // A raise needs 25 full blocks behind it, so the first comes at block 26 and the next ones
        // 25 later.
        EXPECT_EQ(quiet.calls, (std::vector<std::pair<int, int>>{{26, 1}, {51, 1}, {76, 1}}));
    }
    {
        // One frame of normal speech inside the window prevents that raise.
        MonitorRun mixed;
        mixed.feed(0.03, 10);
        mixed.feed(0.3, 1);
        mixed.feed(0.03, 40);
        EXPECT_EQ(mixed.calls, (std::vector<std::pair<int, int>>{{51, 1}}));
    }
    {
        // A peak of 0.01 counts as silence, not quiet speech: raising here would only lift
        // background noise.
        MonitorRun silent;
        silent.feed(0.01, 100);
        EXPECT_TRUE(silent.calls.empty());
    }
}

TEST(PeakSoftener, RampsHoldsAndReleasesAroundAPeak) {
    PeakSoftenerSettings s;
    peakSoftenerDefaults(s);
    auto p = peakSoftenerCreate(kRate, s, 640);
    ASSERT_TRUE(p);
    // At 16 kHz these are 1 ms, 10 ms and 4 ms.
    EXPECT_EQ(p->attackLength, 16);
    EXPECT_EQ(p->holdLength, 160);
    EXPECT_EQ(p->releaseLength, 64);

    std::vector<float> in(640, 0.0f);
    in[100] = 0.9f;
    std::vector<float> out(in.size());
    peakSoftenerProcess(*p, in.data(), out.data(), in.size());
    const auto& g = p->gains;
    EXPECT_FLOAT_EQ(g[99], 0.0f);
    // The attack starts on the peak itself and climbs by 1/16 a sample: 1/16 at 100, 16/16 at 115.
    // The hold covers 116 to 275, and the release falls by 1/64 from 276 to reach 0 at 339.
    EXPECT_NEAR(g[100], 1.0 / 16, 1e-6);
    EXPECT_NEAR(g[115], 1.0, 1e-6); // the end of the attack
    EXPECT_NEAR(g[116 + 159], 1.0, 1e-6);
    EXPECT_NEAR(g[116 + 160], 1.0 - 1.0 / 64, 1e-6);
    EXPECT_FLOAT_EQ(g[116 + 160 + 63], 0.0f);
    EXPECT_LT(out[100], 0.9f * 0.8912509f); // crossfaded towards the low-passed copy

    // Pieces without a peak are the input lowered by 1 dB, exactly.
    const auto tone = testaudio::tone(300, kRate, 1280, 0.5);
    std::vector<float> quiet(tone.size());
    // The same softener is used again: its release ended at sample 339 of the first call, so no
    // envelope is left over to colour this one.
    peakSoftenerProcess(*p, tone.data(), quiet.data(), tone.size());
    for (std::size_t i = 0; i < tone.size(); ++i)
        ASSERT_FLOAT_EQ(quiet[i], tone[i] * 0.8912509f) << i;
}

TEST(VoiceFilterDesigns, PassThroughsAndTheEqualiserBand) {
    // The frequency is a fraction of the rate, here 0.05. At 0 dB the two halves of the filter
    // cancel out, leaving only rounding error.
    PeakingEqFilter flat = PeakingEqFilter::create(800.0 / kRate, 0.1, 0);
    const auto tone = testaudio::tone(523, kRate, 2000, 0.5);
    for (float x : tone)
        ASSERT_NEAR(flat.filter(x), x, 1e-6);

    OnePoleHighPass through = OnePoleHighPass::design(0, kRate, 0.5);
    for (float x : tone)
        ASSERT_FLOAT_EQ(through.filter(x), x * 0.5f);

    // +10 dB at 800 Hz with Q 0.1 lifts most of the voice band.
    for (double hz : {300.0, 800.0, 2000.0, 4000.0}) {
        PeakingEqFilter boost = PeakingEqFilter::create(800.0 / kRate, 0.1, 10);
        EXPECT_GT(gainAt(hz, [&](float x) { return boost.filter(x); }), 1.5) << hz;
    }
    PeakingEqFilter centre = PeakingEqFilter::create(800.0 / kRate, 0.1, 10);
    // 10 dB is an amplitude factor of 10^(10/20), about 3.162.
    EXPECT_NEAR(gainAt(800, [&](float x) { return centre.filter(x); }), std::pow(10.0, 0.5), 0.05);

    // The 2000 Hz low-pass of the softener keeps speech and cuts the top.
    TwoPoleLowPass low = TwoPoleLowPass::design(2000, kRate);
    EXPECT_NEAR(gainAt(200, [&](float x) { return low.filter(x); }), 1.0, 0.05);
    TwoPoleLowPass low2 = TwoPoleLowPass::design(2000, kRate);
    EXPECT_LT(gainAt(6000, [&](float x) { return low2.filter(x); }), 0.2);

    VoiceEqualizer eq(kRate);
    std::vector<float> at2k = testaudio::tone(2000, kRate, 8000, 0.1);
    eq.process(at2k.data(), at2k.size());
    // The bound is the RMS of the input sine itself, so this asks that the equaliser lowers 2 kHz.
    EXPECT_LT(testaudio::rms(std::vector<float>(at2k.begin() + 4000, at2k.end())), 0.1 / std::sqrt(2.0));
}
