/*
 * Measures and reshapes float voice samples, keeping all running state in the object the caller
 * passes in. The level monitor and the peak softener are built by create functions that turn
 * decibels and seconds into linear amplitudes and counts, so their process functions only compare
 * and count down. The monitor high-passes each sample before taking a peak, the softener blends in
 * a low-passed copy around loud samples, and the equaliser chains three peaking sections. Filter
 * states carry over between calls, so the pieces of one stream must pass through the same object
 * in order.
 */
#include "core/calls/media/VoiceFilters.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kMinusOneDb = 0.8912509;
double fromDb(double db) { return std::pow(10.0, db / 20.0); }
// At least 1, because the lengths serve as divisors and as counters that are decremented before
// being compared with 0. For example, 0.001 s at 8000 Hz gives 8 samples.
int samplesOf(double seconds, int rate) { return std::max(1, int(std::lround(seconds * rate))); }
} // namespace

// The pole p is the smaller root of p^2 + e p + 1 = 0. The roots multiply to 1, so the smaller one
// keeps the filter stable. With b1 = -b0 a constant input yields 0, and the factor (1 + p) / 2
// makes the response at half the rate equal to the gain. A corner of 40 Hz at 8000 Hz gives p near
// 0.969.
OnePoleHighPass OnePoleHighPass::design(double corner, double rate, double gain) {
    OnePoleHighPass f;
    if (corner <= 0) {
        f.b0 = gain;
        return f;
    }
    corner = std::min(corner, rate / 2);
    const double w = 2 * M_PI * corner / rate;
    const double e = 2 * std::cos(w) - 4;
    const double d = e * e - 4;
    // e stays between -6 and -2, so d can fall below 0 only by rounding; the test keeps the square
    // root from returning NaN.
    const double p = (-e - (d > 0 ? std::sqrt(d) : 0.0)) / 2;
    f.a1 = -p;
    f.b0 = (1 + p) * gain / 2;
    f.b1 = -f.b0;
    return f;
}

// The state is the input less the feedback, not the previous output, so s may be replaced only
// after y has used the old value.
float OnePoleHighPass::filter(float x) {
    const double v = x - a1 * s;
    const double y = b0 * v + b1 * s;
    s = v;
    return float(y);
}

TwoPoleLowPass TwoPoleLowPass::design(double corner, double rate, double gain) {
    TwoPoleLowPass f;
    corner = std::clamp(corner, 0.0, rate / 2);
    if (corner == rate / 2)
        return f;
    // The poles are a conjugate pair of radius p at the angle w. A corner of 2000 Hz at 8000 Hz
    // gives p near 0.364 and b0 near 0.202.
    const double w = 2 * M_PI * (corner / std::sqrt(2.0)) / rate;
    const double c = 4 - 2 * std::cos(w);
    const double p = (c - std::sqrt(std::max(0.0, c * c - 4))) / 2;
    f.a1 = -2 * p * std::cos(w);
    f.a2 = p * p;
    // The numerator coefficients add up to 4 * b0, which equals the denominator's sum times the
    // gain, so a constant input comes out scaled by exactly the gain. The 1, 2, 1 pattern blocks
    // half the sampling rate.
    f.b0 = f.b2 = (1 - 2 * p * std::cos(w) + p * p) * gain / 4;
    f.b1 = 2 * f.b0;
    return f;
}

float TwoPoleLowPass::filter(float x) {
    const double v = x - a1 * s1 - a2 * s2;
    const double y = b0 * v + b1 * s1 + b2 * s2;
    // s1 moves to s2 before it is overwritten; the other order would lose the older state.
    s2 = s1;
    s1 = v;
    return float(y);
}

// --- voice level monitor ------------------------------------------------------

void voiceLevelMonitorDefaults(VoiceLevelMonitorSettings& s) {
    const VoiceLevelMonitorSettings d;
    s.highDb = d.highDb;
    s.middleDb = d.middleDb;
    s.lowDb = d.lowDb;
    s.longWindow = d.longWindow;
    s.shortWindow = d.shortWindow;
    s.step = d.step;
    s.quietShare = d.quietShare;
}

std::unique_ptr<VoiceLevelMonitor> voiceLevelMonitorCreate(const VoiceLevelMonitorSettings& s,
                                                           VoiceLevelCallback callback) {
    // The rate and the frame count enter the divisions below, so a zero must be refused here.
    if (s.channels <= 0 || s.rate <= 0 || s.frames <= 0)
        return nullptr;
    auto m = std::make_unique<VoiceLevelMonitor>();
    m->settings = s;
    m->samplesPerCall = std::size_t(s.frames) * std::size_t(s.channels);
    m->high = fromDb(s.highDb);
    m->middle = fromDb(s.middleDb);
    m->low = fromDb(s.lowDb);
    // Windows are counted in process calls, not samples. With 160 frames per call at 8000 Hz the
    // defaults give 50 calls for the long window, 10 for the short one and a quietCount of 10.
    m->longLength = std::max(1, int(s.longWindow * s.rate / s.frames));
    m->shortLength = std::max(1, int(s.rate * s.shortWindow / s.frames));
    m->quietCount = std::max(1, int(m->longLength * s.quietShare));
    m->callback = std::move(callback);
    m->highPass = OnePoleHighPass::design(40.0, s.rate);
    return m;
}

// Each call puts its peak into one of four bins of both windows. The countdowns start at 0, so the
// very first call closes both windows by itself; later ones span their full length. The callback
// runs inside this function, before the window's bins are cleared.
void voiceLevelMonitorProcess(VoiceLevelMonitor& m, const float* frame) {
    double peak = 0;
    for (std::size_t i = 0; i < m.samplesPerCall; ++i)
        peak = std::max(peak, double(std::fabs(m.highPass.filter(frame[i]))));
    // The comparisons are strict, so a peak exactly on a threshold falls into the lower bin. With
    // the defaults the limits are about 0.708, 0.089 and 0.016.
    const int bin = peak > m.high ? 3 : peak > m.middle ? 2 : peak > m.low ? 1 : 0;
    ++m.shortBins[bin];
    ++m.longBins[bin];
    if (m.shortCountdown > 0)
        --m.shortCountdown;
    if (m.longCountdown > 0)
        --m.longCountdown;
    bool lowered = false;
    if (m.shortCountdown == 0) {
        // A single call in the top bin is enough to lower the volume.
        if (m.shortBins[3] > 0 && m.callback) {
            m.callback(0, m.settings.step);
            lowered = true;
        }
        m.shortCountdown = m.shortLength;
        std::fill(std::begin(m.shortBins), std::end(m.shortBins), 0);
    }
    if (m.longCountdown == 0) {
        // Raising needs more than quietCount quiet calls, 11 of 50 in the example above, and none
        // at normal speech level. The lowered flag prevents opposite requests from one call.
        if (!lowered && m.longBins[1] > m.quietCount && m.longBins[2] == 0 && m.callback)
            m.callback(1, m.settings.step);
        m.longCountdown = m.longLength;
        std::fill(std::begin(m.longBins), std::end(m.longBins), 0);
    }
}

// --- peak softener ------------------------------------------------------------

void peakSoftenerDefaults(PeakSoftenerSettings& s) { s = PeakSoftenerSettings(); }

std::unique_ptr<PeakSoftener> peakSoftenerCreate(int rate, const PeakSoftenerSettings& s, std::size_t blockSize) {
    // A block size of 0 would keep the processing loop from ever advancing.
    if (rate <= 0 || blockSize == 0)
        return nullptr;
    auto p = std::make_unique<PeakSoftener>();
    p->rate = rate;
    p->threshold = fromDb(s.thresholdDb);
    p->attackLength = samplesOf(s.attack, rate);
    p->holdLength = samplesOf(s.hold, rate);
    p->releaseLength = samplesOf(s.release, rate);
    p->lowPass = TwoPoleLowPass::design(s.corner, rate);
    p->blockSize = blockSize;
    p->gains.assign(blockSize, 0.0f);
    p->lowPassed.assign(blockSize, 0.0f);
    return p;
}

// Works in pieces of at most blockSize, the size of the two scratch buffers. The gain curve of a
// piece is computed from the input before any output is written, which is what lets both pointers
// be the same. Phase, gain and counter persist, so a ramp may cross pieces and calls.
void peakSoftenerProcess(PeakSoftener& p, const float* in, float* out, std::size_t count) {
    using Phase = PeakSoftener::Phase;
    for (std::size_t at = 0; at < count; at += p.blockSize) {
        const std::size_t n = std::min(p.blockSize, count - at);
        bool active = false;
        for (std::size_t i = 0; i < n; ++i) {
            // A loud sample during hold or release starts a new attack from the present gain, so
            // the curve does not jump: from 0.5 with 8 attack samples the step is 0.0625. During
            // an attack it is ignored, or the ramp would restart and never finish.
            if (std::fabs(in[at + i]) >= p.threshold && p.phase != Phase::Attack) {
                p.phase = Phase::Attack;
                p.counter = p.attackLength;
                p.step = (1 - p.gain) / p.attackLength;
            }
            if (p.phase != Phase::Idle)
                active = true;
            switch (p.phase) {
            case Phase::Attack:
                p.gain += p.step;
                if (--p.counter == 0) {
                    p.phase = Phase::Hold;
                    p.counter = p.holdLength;
                }
                break;
            case Phase::Hold:
                if (--p.counter == 0) {
                    p.phase = Phase::Release;
                    p.counter = p.releaseLength;
                    p.step = -p.gain / p.releaseLength;
                }
                break;
            case Phase::Release:
                p.gain += p.step;
                if (--p.counter == 0) {
                    p.phase = Phase::Idle;
                    // Clears the rounding residue that the summed steps leave.
                    p.gain = 0;
                }
                break;
            case Phase::Idle:
                break;
            }
            p.gains[i] = float(p.gain);
        }
        // The low-pass runs even when nothing is softened, so that its state already follows the
        // signal when the next attack begins.
        for (std::size_t i = 0; i < n; ++i) {
            out[at + i] = in[at + i] * float(kMinusOneDb);
            p.lowPassed[i] = p.lowPass.filter(out[at + i]);
        }
        // With no active sample all gains are 0 and the blend would change nothing.
        if (active)
            for (std::size_t i = 0; i < n; ++i)
                out[at + i] = out[at + i] * (1 - p.gains[i]) + p.lowPassed[i] * p.gains[i];
    }
}

// --- equaliser ----------------------------------------------------------------

PeakingEqFilter PeakingEqFilter::create(double centreFraction, double q, double gainDb) {
    // Here the a values weigh the input and the b values the feedback, the reverse of the two
    // filters above.
    PeakingEqFilter f;
    f.centre = centreFraction;
    f.q = q;
    f.gainDb = gainDb;
    const double K = std::tan(M_PI * centreFraction);
    const double V = std::pow(10.0, std::fabs(gainDb) / 20.0);
    // V is at least 1 in both branches. A cut swaps the numerator and denominator of the boost, so
    // equal amounts of boost and cut cancel each other. In both, n scales the feedback polynomial
    // to start with 1.
    if (gainDb >= 0) {
        const double n = 1 / (1 + K / q + K * K);
        f.a0 = (1 + V * K / q + K * K) * n;
        f.a1 = 2 * (K * K - 1) * n;
        f.a2 = (1 - V * K / q + K * K) * n;
        f.b1 = f.a1;
        f.b2 = (1 - K / q + K * K) * n;
    } else {
        const double n = 1 / (1 + V * K / q + K * K);
        f.a0 = (1 + K / q + K * K) * n;
        f.a1 = 2 * (K * K - 1) * n;
        f.a2 = (1 - K / q + K * K) * n;
        f.b1 = f.a1;
        f.b2 = (1 - V * K / q + K * K) * n;
    }
    return f;
}

float PeakingEqFilter::filter(float x) {
    const double y = a0 * x + z1;
    // z1 needs the old z2, so it is updated first.
    z1 = a1 * x + z2 - b1 * y;
    z2 = a2 * x - b2 * y;
    return float(y);
}

// The rate must exceed 4000 so that the 2000 Hz section stays below half of it, where the tangent
// would grow without bound. At 8000 Hz its fraction is 0.25 and K is 1.
VoiceEqualizer::VoiceEqualizer(int rate)
    : stages{PeakingEqFilter::create(200.0 / rate, 0.5, -3), PeakingEqFilter::create(800.0 / rate, 0.1, 10),
             PeakingEqFilter::create(2000.0 / rate, 5, -10)} {}

// Filters in place, each section taking the previous one's output. The sections hold one history,
// so one object serves a single channel.
void VoiceEqualizer::process(float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        for (PeakingEqFilter& f : stages)
            samples[i] = f.filter(samples[i]);
}
