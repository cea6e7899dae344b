#pragma once
// Test signals: sine tones and a frequency estimate from zero crossings.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testaudio {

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

template <class T> double rms(const std::vector<T>& s, double full = 1.0) {
    if (s.empty())
        return 0;
    double sum = 0;
    for (T v : s)
        sum += (double(v) / full) * (double(v) / full);
    return std::sqrt(sum / double(s.size()));
}

} // namespace testaudio
