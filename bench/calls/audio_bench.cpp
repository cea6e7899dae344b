// One 40 ms frame at 16 kHz per iteration, cycling through 10 s of far-end
// speech and a capture that holds its echo (delayed 30 ms, halved) over
// quiet noise.
// Ours: the playback component takes the far-end frame (queue control, far
// end of the echo canceller, equaliser, device write) and the capture
// component hands out the captured frame (noise suppression, level monitor,
// softener, near end of the echo canceller, equaliser), as the call's chains
// do; the devices are a capture stream on a manual clock and an output that
// takes everything at once.
// Baseline: the same frames through bare AudioProcessing modules alone
// (suppression, then far end and near end of the echo canceller) in 10 ms
// blocks. "frame_percent": CPU time per iteration in percent of the 40 ms.
#include <benchmark/benchmark.h>

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <memory>
#include <random>
#include <vector>

#include "core/calls/media/MIPWinMMInput.h"
#include "core/calls/media/MIPWinMMOutput.h"
#include "core/calls/media/VoiceProcessing.h"
#include "media/MIPComponentChain.h"
#include "os/Audio.h"
#include "support/AudioSignals.h"

namespace {
constexpr int kRate = 16000;
constexpr int kFrame = 640;
constexpr int kBlock = 160;
constexpr int kFrames = 250;
constexpr int kDelay = 480;

MIPComponentChain& chain() {
    static MIPComponentChain c("bench");
    return c;
}

struct Signals {
    std::vector<std::int16_t> far, near; // kFrames x kFrame each
};

const Signals& signals() {
    static const Signals all = [] {
        Signals s;
        s.far = testaudio::speechTone16(440, kRate, size_t(kFrames) * kFrame, 0.5);
        std::mt19937 random(3);
        std::normal_distribution<double> noise(0.0, 300.0);
        s.near.resize(s.far.size());
        for (size_t i = 0; i < s.near.size(); ++i) {
            const double echo = i >= size_t(kDelay) ? 0.5 * s.far[i - kDelay] : 0.0;
            s.near[i] = std::int16_t(std::lround(std::max(-32768.0, std::min(32767.0, echo + noise(random)))));
        }
        return s;
    }();
    return all;
}

// Playback that takes whatever is written at once.
class SinkOutput : public Mivu::Os::AudioOutputStream {
public:
    explicit SinkOutput(const Mivu::Os::AudioStreamFormat& f) : AudioOutputStream(f) {}

protected:
    void advance() override { takeLocked(nullptr, format_.queueFrames); }
};

class BenchBackend : public Mivu::Os::FileAudioBackend {
public:
    std::unique_ptr<Mivu::Os::AudioOutputStream> openOutput(int, const Mivu::Os::AudioStreamFormat& format,
                                                            QString&) override {
        return std::make_unique<SinkOutput>(format);
    }
};

void setShare(benchmark::State& state) {
    state.counters["frame_percent"] =
        benchmark::Counter(0.04 / 100, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CallAudioPaths(benchmark::State& state) {
    BenchBackend backend;
    backend.useManualClock();
    const auto& near = signals().near;
    backend.setCaptureSignal([&near](qint64 frame, int) { return near[size_t(frame) % near.size()]; });
    Mivu::Os::setAudioBackendForTests(&backend);
    {
        std::string error;
        std::shared_ptr<EchoCanceller> canceller = EchoCanceller::create(kRate, error);
        auto clock = std::make_shared<MIPVirtualClock>(0);
        MIPWinMMInput input(clock);
        MIPWinMMOutput output(clock);
        if (!canceller || !input.open(kRate, 1, 0.04) || !output.open(kRate, 1, 0.04)) {
            state.SkipWithError("cannot open the components");
        } else {
            input.setEchoCanceller(canceller, true);
            input.setAutoVolume(true);
            output.setEchoCancellerFarEnd(canceller);
            std::vector<std::unique_ptr<MIPRaw16bitAudioMessage>> played;
            const auto& far = signals().far;
            for (int i = 0; i < kFrames; ++i)
                played.push_back(std::make_unique<MIPRaw16bitAudioMessage>(
                    kRate, 1, std::vector<std::int16_t>(far.begin() + i * kFrame, far.begin() + (i + 1) * kFrame),
                    false));
            MIPSystemMessage timer(MIPSubtype::SystemTimer);
            std::int64_t it = 0;
            for (auto _ : state) {
                ++it;
                output.push(chain(), it, played[size_t(it % kFrames)].get());
                backend.advance(std::chrono::milliseconds(40));
                input.push(chain(), it, &timer);
                MIPMessage* m = nullptr;
                input.pull(chain(), it, &m);
                benchmark::DoNotOptimize(m);
            }
            setShare(state);
        }
    }
    Mivu::Os::setAudioBackendForTests(nullptr);
}

void BM_AudioProcessingAlone(benchmark::State& state) {
    webrtc::Config nsConfig, aecConfig;
    aecConfig.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    std::unique_ptr<webrtc::AudioProcessing> ns(webrtc::AudioProcessing::Create(nsConfig));
    std::unique_ptr<webrtc::AudioProcessing> aec(webrtc::AudioProcessing::Create(aecConfig));
    const webrtc::StreamConfig mono(kRate, 1);
    const webrtc::ProcessingConfig streams = {{mono, mono, mono, mono}};
    ns->Initialize(streams);
    aec->Initialize(streams);
    ns->noise_suppression()->set_level(webrtc::NoiseSuppression::kVeryHigh);
    ns->noise_suppression()->Enable(true);
    aec->echo_cancellation()->enable_drift_compensation(false);
    aec->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    aec->echo_cancellation()->enable_metrics(true);
    aec->echo_cancellation()->enable_delay_logging(false);
    aec->echo_cancellation()->Enable(true);
    const auto& far = signals().far;
    const auto& near = signals().near;
    std::vector<float> farF(kFrame), nearF(kFrame), out(kFrame);
    std::int64_t it = 0;
    for (auto _ : state) {
        ++it;
        const size_t at = size_t(it % kFrames) * kFrame;
        for (int i = 0; i < kFrame; ++i) {
            farF[size_t(i)] = far[at + size_t(i)] / 32768.0f;
            nearF[size_t(i)] = near[at + size_t(i)] / 32768.0f;
        }
        for (int b = 0; b < kFrame; b += kBlock) {
            const float* f[1] = {farF.data() + b};
            aec->AnalyzeReverseStream(f, kBlock, kRate, webrtc::AudioProcessing::kMono);
        }
        for (int b = 0; b < kFrame; b += kBlock) {
            float* n[1] = {nearF.data() + b};
            ns->ProcessStream(n, mono, mono, n);
            float* o[1] = {out.data() + b};
            aec->set_stream_delay_ms(0);
            aec->ProcessStream(n, mono, mono, o);
        }
        benchmark::DoNotOptimize(out.data());
    }
    setShare(state);
}

} // namespace

BENCHMARK(BM_CallAudioPaths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AudioProcessingAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
