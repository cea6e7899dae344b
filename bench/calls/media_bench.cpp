// One 40 ms frame at 16 kHz per iteration, cycling through 10 s of a
// speech-like tone. Ours: push the frame into MIPOpusEncoder (or a packet into
// MIPOpusDecoder) and pull the result message, as the call's chains do.
// Baseline: bare opus_encode / opus_decode of the same frames and packets.
#include <benchmark/benchmark.h>

#include <opus/opus.h>

#include <memory>
#include <vector>

#include "core/calls/media/MIPOpus.h"
#include "media/MIPComponentChain.h"
#include "support/AudioSignals.h"

namespace {
constexpr int kRate = 16000;
constexpr int kFrame = 640;
constexpr int kFrames = 250;

// Push and pull take a chain as an argument. This one has no connections and is never started, so
// the benchmark loops drive the components directly.
MIPComponentChain& chain() {
    static MIPComponentChain c("bench");
    return c;
}

// Built on the first call and kept for the whole run, so both encoder benchmarks read the same
// samples. Callers borrow the messages; the static vector owns them.
const std::vector<std::unique_ptr<MIPRaw16bitAudioMessage>>& frames() {
    static const auto all = [] {
        std::vector<std::unique_ptr<MIPRaw16bitAudioMessage>> v;
        // The last argument grows by one frame per message (frame 2 passes 1280), so the frames
        // are consecutive pieces of one tone.
        for (int i = 0; i < kFrames; ++i)
            v.push_back(std::make_unique<MIPRaw16bitAudioMessage>(
                kRate, 1, testaudio::speechTone16(440, kRate, kFrame, 0.5, std::size_t(i) * kFrame)));
        return v;
    }();
    return all;
}

// A single bare encoder makes the packets in frame order, because Opus carries state from one
// frame to the next. Both decoder benchmarks read this one set, so they do the same decoding work.
const std::vector<std::unique_ptr<MIPEncodedAudioMessage>>& packets() {
    static const auto all = [] {
        std::vector<std::unique_ptr<MIPEncodedAudioMessage>> v;
        int err = 0;
        OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
        opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        for (const auto& f : frames()) {
            // 1280 bytes, the size of the raw 16-bit frame; the buffer is then cut to the length
            // that opus_encode returned.
            std::vector<std::uint8_t> buf(kFrame * 2);
            const int n = opus_encode(enc, f->samples().data(), kFrame, buf.data(), int(buf.size()));
            buf.resize(std::size_t(n));
            v.push_back(std::make_unique<MIPEncodedAudioMessage>(MIPSubtype::EncodedOpus, kRate, 1, kFrame, buf));
        }
        opus_encoder_destroy(enc);
        return v;
    }();
    return all;
}

void BM_EncodeComponent(benchmark::State& state) {
    MIPOpusEncoder enc;
    enc.init(kRate, kFrame, 1);
    std::int64_t it = 0;
    for (auto _ : state) {
        // The number rises before use: iteration 1 takes frame 1, and iteration 250 wraps round to
        // frame 0. Push and pull get the same number.
        ++it;
        enc.push(chain(), it, frames()[std::size_t(it % kFrames)].get());
        MIPMessage* m = nullptr;
        enc.pull(chain(), it, &m);
        benchmark::DoNotOptimize(m);
    }
}

// Keep these encoder settings equal to those in packets(). The encoder lives across iterations, so
// its creation stays outside the timed loop.
void BM_EncodeBare(benchmark::State& state) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    std::vector<std::uint8_t> buf(kFrame * 2);
    std::int64_t it = 0;
    for (auto _ : state) {
        ++it;
        const int n = opus_encode(enc, frames()[std::size_t(it % kFrames)]->samples().data(), kFrame, buf.data(),
                                  int(buf.size()));
        benchmark::DoNotOptimize(n);
    }
    opus_encoder_destroy(enc);
}

void BM_DecodeComponent(benchmark::State& state) {
    MIPOpusDecoder dec;
    dec.init(kRate, kFrame, 1);
    std::int64_t it = 0;
    for (auto _ : state) {
        ++it;
        dec.push(chain(), it, packets()[std::size_t(it % kFrames)].get());
        MIPMessage* m = nullptr;
        dec.pull(chain(), it, &m);
        benchmark::DoNotOptimize(m);
    }
}

void BM_DecodeBare(benchmark::State& state) {
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(kRate, 1, &err);
    // Room for 120 ms, the longest Opus packet: 1920 samples at 16 kHz. The packets here fill 640
    // of them.
    std::vector<std::int16_t> room(kRate * 120 / 1000);
    std::int64_t it = 0;
    for (auto _ : state) {
        ++it;
        const auto& p = packets()[std::size_t(it % kFrames)]->data();
        // The final 0 asks for normal decoding, not the error-correction data.
        const int n = opus_decode(dec, p.data(), opus_int32(p.size()), room.data(), int(room.size()), 0);
        benchmark::DoNotOptimize(n);
    }
    opus_decoder_destroy(dec);
}
} // namespace

// A frame lasts 40000 microseconds, so a result of 400 means 1% of real time.
BENCHMARK(BM_EncodeComponent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeBare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeComponent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeBare)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
