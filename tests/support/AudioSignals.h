#pragma once
// Test signals: sine tones, a frequency estimate from zero crossings, and
// 16-bit PCM WAV files.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testaudio {

// Writes interleaved 16-bit samples as a PCM WAV file; false when it cannot.
inline bool writeWav16(const std::string& path, int rate, const std::vector<std::int16_t>& samples,
                       int channels = 1) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = std::uint32_t(samples.size() * 2);
    f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(std::uint16_t(channels)),
        u32(std::uint32_t(rate)), u32(std::uint32_t(rate * channels * 2)), u16(std::uint16_t(channels * 2)), u16(16),
        f.write("data", 4), u32(bytes);
    f.write(reinterpret_cast<const char*>(samples.data()), bytes);
    return bool(f);
}

inline std::vector<float> tone(double hz, int rate, std::size_t frames, double amplitude = 0.5,
                               std::size_t startFrame = 0) {
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s[i] = float(amplitude * std::sin(2 * M_PI * hz * double(startFrame + i) / rate));
    return s;
}

inline std::vector<std::int16_t> tone16(double hz, int rate, std::size_t frames, double amplitude = 0.5,
                                        std::size_t startFrame = 0) {
    std::vector<std::int16_t> s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s[i] = std::int16_t(std::lround(32767 * amplitude * std::sin(2 * M_PI * hz * double(startFrame + i) / rate)));
    return s;
}

// A tone whose level swells and fades four times a second, as speech does:
// codecs with voice activity detection take a steady tone for background noise.
inline std::vector<std::int16_t> speechTone16(double hz, int rate, std::size_t frames, double amplitude = 0.5,
                                              std::size_t startFrame = 0) {
    std::vector<std::int16_t> s(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(startFrame + i) / rate;
        s[i] = std::int16_t(std::lround(32767 * amplitude * (0.6 + 0.4 * std::sin(2 * M_PI * 4 * t)) *
                                        std::sin(2 * M_PI * hz * t)));
    }
    return s;
}

// Frequency from the rising zero crossings of `s` (mono), 0 for silence.
template <class T> double frequency(const std::vector<T>& s, int rate) {
    std::size_t first = 0, last = 0, count = 0;
    for (std::size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (count == 0)
                first = i;
            last = i;
            ++count;
        }
    if (count < 2)
        return 0;
    return double(count - 1) * rate / double(last - first);
}

// How much of each `frame`-sample block is a tone of `hz` (1: all of it), the
// median over the blocks: robust to the odd repeated or dropped frame that
// throws a zero-crossing count off. Best with `hz` a whole number of cycles per block.
template <class T> double toneShare(const std::vector<T>& s, int rate, double hz, std::size_t frame) {
    std::vector<double> shares;
    for (std::size_t at = 0; at + frame <= s.size(); at += frame) {
        double re = 0, im = 0, energy = 0;
        for (std::size_t i = 0; i < frame; ++i) {
            const double v = double(s[at + i]);
            re += v * std::cos(2 * M_PI * hz * double(i) / rate);
            im += v * std::sin(2 * M_PI * hz * double(i) / rate);
            energy += v * v;
        }
        shares.push_back(energy > 0 ? (re * re + im * im) * 2 / (double(frame) * energy) : 0);
    }
    if (shares.empty())
        return 0;
    std::nth_element(shares.begin(), shares.begin() + long(shares.size() / 2), shares.end());
    return shares[shares.size() / 2];
}

template <class T> double rms(const std::vector<T>& s, double full = 1.0) {
    if (s.empty())
        return 0;
    double sum = 0;
    for (T v : s)
        sum += (double(v) / full) * (double(v) / full);
    return std::sqrt(sum / double(s.size()));
}

} // namespace testaudio
