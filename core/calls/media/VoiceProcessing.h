#pragma once
// Noise suppression and echo cancellation of call audio over the audio
// processing module of webrtc-audio-processing, on mono float samples (full
// scale 1.0) in blocks of 10 ms: 80 samples at 8 kHz, 160 at 16 kHz, 320 at
// 32 kHz, 480 at 48 kHz (the only rates the module takes).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace webrtc {
class AudioProcessing;
}

// The capture side's suppressor: one module with only noise suppression, at
// its highest level. Used by one thread.
class NoiseSuppressor {
public:
    ~NoiseSuppressor();
    // Null with the reason in `error` for a rate the module does not take.
    static std::unique_ptr<NoiseSuppressor> create(int rate, std::string& error);
    int blockSize() const { return block_; }
    // One block in place; false when the module refused it (the block is
    // then left as it was).
    bool process(float* block);

private:
    NoiseSuppressor() = default;
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    int rate_ = 0, block_ = 0;
};

// The echo canceller a call shares between its chains: the playback chain
// hands it what is played (the far end), the capture chain what the
// microphone took (the near end), which comes back without the echo of the
// far end. Extended filter, high suppression, metrics on, delay logging and
// drift compensation off; the two ends are serialised by one lock, so the
// two chains' threads may call at once.
class EchoCanceller {
public:
    ~EchoCanceller();
    static std::unique_ptr<EchoCanceller> create(int rate, std::string& error);
    int rate() const { return rate_; }
    int blockSize() const { return block_; }
    // One block of played audio.
    bool farEnd(const float* block);
    // One block of captured audio into `out` (may be `in`).
    bool nearEnd(const float* in, float* out);
    // Far-end blocks taken so far: the playback side feeds each frame it
    // writes once, also when it writes it twice.
    long long farEndBlocks();

private:
    EchoCanceller() = default;
    std::mutex lock_;
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    int rate_ = 0, block_ = 0;
    long long farBlocks_ = 0;
};

// The capture and playback components work on one channel: interleaved
// 16-bit frames become their channels' mean / 32768, and come back as
// sample x 32768 limited to -32768 ... 32767 and truncated toward zero, on
// every channel.
void voiceToMono(const std::int16_t* in, int frames, int channels, float* out);
void voiceFromMono(const float* in, int frames, int channels, std::int16_t* out);
