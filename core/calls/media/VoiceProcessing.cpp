/*
 * Converts call audio between interleaved 16-bit and mono float samples, and runs noise
 * suppression and echo cancellation on it through the WebRTC audio processing module. Both
 * processor classes get their own module from the same helper, then configure and enable one
 * component before the object is handed out, so a caller never holds a half-configured one. The
 * suppressor works without a lock, while the echo canceller guards its module and its block
 * counter with one mutex. Errors during creation come back as null with a text, errors during
 * processing as false.
 */
#include "core/calls/media/VoiceProcessing.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>

void voiceToMono(const std::int16_t* in, int frames, int channels, float* out) {
    // Averaging and scaling share one factor, so channels must be at least 1. Stereo samples 16384
    // and 0 add up to 16384 and give 0.25.
    const float scale = 1.0f / (32768.0f * float(channels));
    for (int f = 0; f < frames; ++f) {
        int sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += in[f * channels + c];
        out[f] = float(sum) * scale;
    }
}

void voiceFromMono(const float* in, int frames, int channels, std::int16_t* out) {
    for (int f = 0; f < frames; ++f) {
        // Limiting comes before the conversion, since casting an out-of-range float to 16 bits is
        // undefined. A sample of 1.0 becomes 32768 and is held at 32767.
        const float v = std::min(32767.0f, std::max(-32768.0f, in[f] * 32768.0f));
        std::fill(out + f * channels, out + (f + 1) * channels, std::int16_t(v));
    }
}

namespace {

bool supportedRate(int rate) {
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000;
}

// A mono module for `rate`, initialised; null with the reason otherwise.
webrtc::AudioProcessing* monoModule(int rate, const webrtc::Config& config, std::string& error) {
    if (!supportedRate(rate)) {
        error = "Unsupported sampling rate for voice processing: " + std::to_string(rate);
        return nullptr;
    }
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    const webrtc::StreamConfig mono(rate, 1);
    // Input, output and the two reverse streams get the same format, so both directions use one
    // rate and one channel.
    const webrtc::ProcessingConfig streams = {{mono, mono, mono, mono}};
    if (!apm || apm->Initialize(streams) != webrtc::AudioProcessing::kNoError) {
        error = "Can't initialize voice processing";
        return nullptr;
    }
    // Ownership passes to the caller, which puts the pointer into its apm_ at once.
    return apm.release();
}

} // namespace

// Defined here because the header only forward-declares the module, and deleting it needs the
// complete type.
NoiseSuppressor::~NoiseSuppressor() = default;

std::unique_ptr<NoiseSuppressor> NoiseSuppressor::create(int rate, std::string& error) {
    webrtc::Config config;
    // The constructor is private, so make_unique cannot be used.
    std::unique_ptr<NoiseSuppressor> s(new NoiseSuppressor);
    s->apm_.reset(monoModule(rate, config, error));
    if (!s->apm_)
        return nullptr;
    webrtc::NoiseSuppression* ns = s->apm_->noise_suppression();
    if (ns->set_level(webrtc::NoiseSuppression::kVeryHigh) != 0 || ns->Enable(true) != 0) {
        error = "Can't initialize noise suppression";
        return nullptr;
    }
    s->rate_ = rate;
    // 10 ms of samples, exact for the four supported rates.
    s->block_ = rate / 100;
    return s;
}

// The same channel array is source and destination. The block must hold block_ samples, as the
// length is taken from the stream format and not checked.
bool NoiseSuppressor::process(float* block) {
    const webrtc::StreamConfig mono(rate_, 1);
    float* channels[1] = {block};
    return apm_->ProcessStream(channels, mono, mono, channels) == webrtc::AudioProcessing::kNoError;
}

EchoCanceller::~EchoCanceller() = default;

std::unique_ptr<EchoCanceller> EchoCanceller::create(int rate, std::string& error) {
    webrtc::Config config;
    // The configuration takes ownership of the option. It has to be set before the module is
    // created from it.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    std::unique_ptr<EchoCanceller> c(new EchoCanceller);
    c->apm_.reset(monoModule(rate, config, error));
    if (!c->apm_)
        return nullptr;
    webrtc::EchoCancellation* aec = c->apm_->echo_cancellation();
    // The chain stops at the first refused setting, and enabling comes last so that the component
    // starts with the settings in place.
    if (aec->enable_drift_compensation(false) != 0 ||
        aec->set_suppression_level(webrtc::EchoCancellation::kHighSuppression) != 0 || aec->enable_metrics(true) != 0 ||
        aec->enable_delay_logging(false) != 0 || aec->Enable(true) != 0) {
        error = "Can't initialize echo cancellation";
        return nullptr;
    }
    c->rate_ = rate;
    c->block_ = rate / 100;
    return c;
}

bool EchoCanceller::farEnd(const float* block) {
    const float* in[1] = {block};
    std::lock_guard<std::mutex> hold(lock_);
    if (apm_->AnalyzeReverseStream(in, size_t(block_), rate_, webrtc::AudioProcessing::kMono) !=
        webrtc::AudioProcessing::kNoError)
        return false;
    // Counts only blocks the module accepted, under the same lock, so a reader sees the number
    // that matches the module's state.
    ++farBlocks_;
    return true;
}

long long EchoCanceller::farEndBlocks() {
    std::lock_guard<std::mutex> hold(lock_);
    return farBlocks_;
}

bool EchoCanceller::nearEnd(const float* in, float* out) {
    const webrtc::StreamConfig mono(rate_, 1);
    const float* source[1] = {in};
    float* dest[1] = {out};
    // Setting the delay and processing form one step under the lock. The module expects the delay
    // anew before each near-end block, so the call cannot move to create().
    std::lock_guard<std::mutex> hold(lock_);
    // The sound card's own delay is not known: 0 ms, as the far end is fed
    // when a frame is queued for playing.
    apm_->set_stream_delay_ms(0);
    return apm_->ProcessStream(source, mono, mono, dest) == webrtc::AudioProcessing::kNoError;
}
