#pragma once
// What a call benchmark measures, the same way on every side:
// - the mouth-to-ear delay of a marked tone: the capture device (the file
//   backend on the machine's clock) gives silence with a 100 ms burst of
//   1 kHz every 2 s; the playback device (a null device on the machine's
//   clock) notes when the first loud sample after a quiet stretch will be
//   played (written now, behind what is still queued);
// - the CPU time of the threads the call started (user + system, from
//   /proc/self/task), read before the call ends.
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "os/Audio.h"

namespace callbench {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 16000;
constexpr int kBlockFrames = 640;              // 40 ms, the capture block of an Opus call at 16 kHz
constexpr qint64 kBurstEvery = 2 * kRate;      // frames
constexpr qint64 kFirstBurst = kRate;          // 1 s in: block-aligned
constexpr qint64 kBurstFrames = kRate / 10;    // 100 ms
constexpr int kLoud = 4000, kQuiet = 1000;     // 16-bit levels
constexpr qint64 kQuietBeforeOnset = kRate / 4; // frames

// Seconds of a benchmark call (MIVU_CALL_BENCH_SECONDS, default 30).
inline int callSeconds() {
    const char* v = std::getenv("MIVU_CALL_BENCH_SECONDS");
    const int s = v ? std::atoi(v) : 0;
    return s > 0 ? s : 30;
}

struct Marks {
    std::mutex lock;
    std::vector<Clock::time_point> mouth, ear;

    void clear() {
        std::lock_guard<std::mutex> g(lock);
        mouth.clear();
        ear.clear();
    }
    // Mean and largest delay in ms of each onset heard after its burst; the
    // count of onsets matched.
    int delays(double& meanMs, double& maxMs) {
        std::lock_guard<std::mutex> g(lock);
        meanMs = maxMs = 0;
        int n = 0;
        std::size_t m = 0;
        for (const auto& heard : ear) {
            while (m + 1 < mouth.size() && mouth[m + 1] <= heard)
                ++m;
            if (mouth.empty() || mouth[m] > heard)
                continue;
            const double ms = std::chrono::duration<double, std::milli>(heard - mouth[m]).count();
            meanMs += ms;
            maxMs = std::max(maxMs, ms);
            ++n;
        }
        if (n > 0)
            meanMs /= n;
        return n;
    }
};

// Playback at the real rate that notes when each onset will sound.
class EarOutput : public Mivu::Os::AudioOutputStream {
public:
    EarOutput(const Mivu::Os::AudioStreamFormat& format, std::shared_ptr<Marks> marks)
        : AudioOutputStream(format), marks_(std::move(marks)), start_(Clock::now()) {}
    ~EarOutput() override { close(); }

protected:
    void advance() override {
        const qint64 due = framesBy(Clock::now());
        if (due > played_) {
            taken_ += takeLocked(nullptr, int(std::min<qint64>(due - played_, format_.queueFrames)));
            played_ = due;
        }
    }
    Clock::time_point dueAfter(int frames) override { return start_ + toDuration(played_ + frames); }
    void accepted(const qint16* samples, int frames) override {
        const auto now = Clock::now();
        const qint64 queued = written_ - taken_;
        for (int i = 0; i < frames; ++i) {
            const int level = std::abs(int(samples[i * format_.channels]));
            if (level >= kLoud && armed_) {
                std::lock_guard<std::mutex> g(marks_->lock);
                marks_->ear.push_back(now + toDuration(queued + i));
                armed_ = false;
            }
            quiet_ = level < kQuiet ? quiet_ + 1 : 0;
            armed_ = armed_ || quiet_ >= kQuietBeforeOnset;
        }
        written_ += frames;
    }

private:
    qint64 framesBy(Clock::time_point t) const {
        return std::chrono::duration_cast<std::chrono::microseconds>(t - start_).count() * format_.sampleRate /
               1000000;
    }
    Clock::duration toDuration(qint64 frames) const {
        return std::chrono::microseconds(frames * 1000000 / format_.sampleRate);
    }
    std::shared_ptr<Marks> marks_;
    const Clock::time_point start_;
    qint64 played_ = 0, taken_ = 0, written_ = 0, quiet_ = 0;
    bool armed_ = false; // a quiet stretch passed: the next loud sample is an onset
};

// The file backend's capture with the marked bursts, and the ear as playback.
class ProbeBackend : public Mivu::Os::FileAudioBackend {
public:
    ProbeBackend() : marks_(std::make_shared<Marks>()) {
        auto marks = marks_;
        setCaptureSignal([marks](qint64 frame, int) -> qint16 {
            const qint64 at = frame - kFirstBurst;
            if (at < 0 || at % kBurstEvery >= kBurstFrames)
                return 0;
            if (at % kBurstEvery == 0) {
                // The block that starts here is handed on once its last frame is due.
                std::lock_guard<std::mutex> g(marks->lock);
                marks->mouth.push_back(Clock::now() - std::chrono::microseconds(qint64(kBlockFrames) * 1000000 / kRate));
            }
            return qint16(std::lround(16000 * std::sin(2 * M_PI * 1000.0 * double(at) / kRate)));
        });
    }
    std::unique_ptr<Mivu::Os::AudioOutputStream> openOutput(int device, const Mivu::Os::AudioStreamFormat& format,
                                                            QString& error) override {
        if (device != -1 && device != 0) {
            error = QStringLiteral("No audio output device %1").arg(device);
            return nullptr;
        }
        return std::make_unique<EarOutput>(format, marks_);
    }
    Marks& marks() { return *marks_; }

private:
    std::shared_ptr<Marks> marks_;
};

// User + system clock ticks of each thread of the process.
inline QHash<QString, qint64> threadTicks() {
    QHash<QString, qint64> out;
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = f.readAll();
        // Fields after the command name (which may hold spaces): state is the 3rd.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            out.insert(tid, fields[11].toLongLong() + fields[12].toLongLong());
    }
    return out;
}

// CPU ms of the threads that are not in `before`.
inline double newThreadsCpuMs(const QHash<QString, qint64>& before) {
    qint64 ticks = 0;
    const auto now = threadTicks();
    for (auto it = now.begin(); it != now.end(); ++it)
        if (!before.contains(it.key()))
            ticks += it.value();
    return double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

} // namespace callbench
