#pragma once
// Small signal-processing routines on float samples (full scale 1.0) for the
// call's capture and playback: the voice level monitor behind the automatic
// microphone volume, the peak softener, the peaking equaliser and the fixed
// voice equaliser, and the two filter designs they use. None is shared
// between threads.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// y[n] from x[n] with one state; a corner of 0 or below passes the input
// through, scaled by the gain.
struct OnePoleHighPass {
    double b0 = 1, b1 = 0, a1 = 0;
    double s = 0;
    static OnePoleHighPass design(double corner, double rate, double gain = 1.0);
    float filter(float x);
};

// Two poles at the corner / sqrt 2 with unity gain at 0 Hz; a corner of half
// the sampling rate passes the input through.
struct TwoPoleLowPass {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;
    static TwoPoleLowPass design(double corner, double rate, double gain = 1.0);
    float filter(float x);
};

// --- voice level monitor ------------------------------------------------------

struct VoiceLevelMonitorSettings {
    int channels = 0;    // the caller's
    int rate = 0;        // the caller's
    int frames = 0;      // per call, the caller's
    double highDb = -3.0;   // the voice clips above
    double middleDb = -21.0; // normal speech above
    double lowDb = -36.0;    // quiet speech above
    double longWindow = 1.0; // seconds, for raising
    double shortWindow = 0.2; // seconds, for lowering
    double step = 0.05;
    double quietShare = 0.2;
};

// Sets the defaults, keeping channels, rate and frames.
void voiceLevelMonitorDefaults(VoiceLevelMonitorSettings& s);

// direction 0: lower the volume, 1: raise it; step: the size of one step.
using VoiceLevelCallback = std::function<void(int direction, double step)>;

struct VoiceLevelMonitor {
    VoiceLevelMonitorSettings settings;
    std::size_t samplesPerCall = 0;
    double high = 0, middle = 0, low = 0;
    int longLength = 1, shortLength = 1, quietCount = 1;
    int longCountdown = 0, shortCountdown = 0;
    int longBins[4] = {}, shortBins[4] = {};
    VoiceLevelCallback callback;
    OnePoleHighPass highPass;
};

std::unique_ptr<VoiceLevelMonitor> voiceLevelMonitorCreate(const VoiceLevelMonitorSettings& s,
                                                           VoiceLevelCallback callback);
// One frame of frames x channels samples.
void voiceLevelMonitorProcess(VoiceLevelMonitor& m, const float* frame);

// --- peak softener ------------------------------------------------------------

struct PeakSoftenerSettings {
    double corner = 2000.0;
    double thresholdDb = -1.5;
    double attack = 0.001;
    double hold = 0.01;
    double release = 0.004;
};

void peakSoftenerDefaults(PeakSoftenerSettings& s);

struct PeakSoftener {
    enum class Phase { Idle, Attack, Hold, Release };
    int rate = 0;
    double threshold = 0;
    int attackLength = 1, holdLength = 1, releaseLength = 1;
    TwoPoleLowPass lowPass;
    double gain = 0, step = 0;
    Phase phase = Phase::Idle;
    int counter = 0;
    std::size_t blockSize = 0;
    std::vector<float> gains; // per sample of the last piece
    std::vector<float> lowPassed;
};

std::unique_ptr<PeakSoftener> peakSoftenerCreate(int rate, const PeakSoftenerSettings& s, std::size_t blockSize);
// `out` may be `in`.
void peakSoftenerProcess(PeakSoftener& p, const float* in, float* out, std::size_t count);

// --- equaliser ----------------------------------------------------------------

struct PeakingEqFilter {
    double centre = 0, q = 1, gainDb = 0; // centre as a fraction of the sampling rate
    double a0 = 1, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    double z1 = 0, z2 = 0;
    static PeakingEqFilter create(double centreFraction, double q, double gainDb);
    float filter(float x);
};

// 200 Hz, Q 0.5, -3 dB; 800 Hz, Q 0.1, +10 dB; 2000 Hz, Q 5, -10 dB, in that order.
struct VoiceEqualizer {
    explicit VoiceEqualizer(int rate);
    void process(float* samples, std::size_t count);
    PeakingEqFilter stages[3];
};
