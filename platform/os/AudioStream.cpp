#include "os/Audio.h"

#include <algorithm>

namespace Mivu {
namespace Os {

using Clock = std::chrono::steady_clock;

AudioOutputStream::AudioOutputStream(const AudioStreamFormat& format) : format_(format) {
    format_.sampleRate = std::max(1, format_.sampleRate);
    format_.channels = std::max(1, format_.channels);
    if (format_.queueFrames <= 0)
        format_.queueFrames = format_.sampleRate;
}

AudioOutputStream::~AudioOutputStream() = default;

bool AudioOutputStream::write(const qint16* samples, int frames) {
    if (frames < 0 || (frames > 0 && !samples))
        return false;
    const int channels = format_.channels;
    std::unique_lock<std::mutex> hold(lock_);
    int done = 0;
    while (!closed_ && done < frames) {
        advance();
        const int room = format_.queueFrames - int(queue_.size() / size_t(channels));
        if (room <= 0) {
            space_.wait_until(hold, dueAfter(std::min(frames - done, format_.queueFrames)));
            continue;
        }
        const int n = std::min(room, frames - done);
        const qint16* from = samples + size_t(done) * size_t(channels);
        queue_.insert(queue_.end(), from, from + size_t(n) * size_t(channels));
        accepted(from, n);
        done += n;
    }
    return !closed_;
}

int AudioOutputStream::queuedFrames() {
    std::lock_guard<std::mutex> hold(lock_);
    advance();
    return int(queue_.size() / size_t(format_.channels));
}

bool AudioOutputStream::drain(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    const size_t channels = size_t(format_.channels);
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        advance();
        const int queued = int(queue_.size() / channels);
        if (closed_ || queued == 0)
            return queued == 0;
        if (Clock::now() >= deadline)
            return false;
        space_.wait_until(hold, std::min(deadline, dueAfter(queued)));
    }
}

void AudioOutputStream::close() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        queue_.clear();
        if (deviceClosed_)
            return;
        deviceClosed_ = true;
    }
    space_.notify_all();
    closeDevice();
}

Clock::time_point AudioOutputStream::dueAfter(int frames) {
    // A device stream is woken by `take`; this bound only keeps a stalled
    // device from holding the writer for ever between checks of `closed_`.
    const qint64 ms = qint64(frames) * 1000 / format_.sampleRate + 100;
    return Clock::now() + std::chrono::milliseconds(ms);
}

int AudioOutputStream::take(qint16* out, int frames) {
    int n = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        n = takeLocked(out, frames);
    }
    if (n > 0)
        space_.notify_all();
    return n;
}

int AudioOutputStream::takeLocked(qint16* out, int frames) {
    const size_t channels = size_t(format_.channels);
    const int n = std::min(frames, int(queue_.size() / channels));
    const size_t count = size_t(n) * channels;
    if (out) {
        std::copy(queue_.begin(), queue_.begin() + std::ptrdiff_t(count), out);
        std::fill(out + count, out + size_t(std::max(frames, 0)) * channels, qint16(0));
    }
    queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(count));
    return n;
}

std::unique_ptr<AudioOutputStream> AudioBackend::openOutput(int, const AudioStreamFormat&, QString& error) {
    error = QStringLiteral("No audio output device");
    return nullptr;
}

namespace {

// Playback driven by the clock: from the moment it opens the stream takes
// `sampleRate` frames a second, queued or not, as a sound card would.
class NullOutput : public AudioOutputStream {
public:
    NullOutput(const AudioStreamFormat& format, std::shared_ptr<NullAudioRecord> record)
        : AudioOutputStream(format), record_(std::move(record)), start_(Clock::now()) {}
    ~NullOutput() override { close(); }

protected:
    void advance() override {
        const qint64 due = framesBy(Clock::now());
        if (due > taken_) {
            takeLocked(nullptr, int(std::min<qint64>(due - taken_, format_.queueFrames)));
            taken_ = due;
        }
    }
    Clock::time_point dueAfter(int frames) override {
        const qint64 frame = taken_ + frames;
        return start_ + std::chrono::microseconds(frame * 1000000 / format_.sampleRate);
    }
    void accepted(const qint16* samples, int frames) override {
        std::lock_guard<std::mutex> hold(record_->lock);
        if (record_->samples.isEmpty())
            record_->firstWrite = Clock::now();
        const int count = frames * format_.channels;
        record_->samples.reserve(record_->samples.size() + count);
        for (int i = 0; i < count; ++i)
            record_->samples.append(samples[i]);
    }

private:
    qint64 framesBy(Clock::time_point now) const {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
        return us * format_.sampleRate / 1000000;
    }

    std::shared_ptr<NullAudioRecord> record_;
    const Clock::time_point start_;
    qint64 taken_ = 0;
};

const QString kNullDevice = QStringLiteral("Null audio");

} // namespace

NullAudioBackend::NullAudioBackend() : record_(std::make_shared<NullAudioRecord>()) {}

bool NullAudioBackend::deviceNames(bool input, QStringList& names) {
    names.clear();
    if (!input)
        names.append(kNullDevice);
    return true;
}

std::unique_ptr<AudioOutputStream> NullAudioBackend::openOutput(int device, const AudioStreamFormat& format,
                                                                QString& error) {
    if (device != -1 && device != 0) {
        error = QStringLiteral("No audio output device %1").arg(device);
        return nullptr;
    }
    if (format.sampleRate <= 0 || format.channels <= 0) {
        error = QStringLiteral("Unsupported audio format");
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(record_->lock);
        ++record_->streamsOpened;
    }
    return std::make_unique<NullOutput>(format, record_);
}

} // namespace Os
} // namespace Mivu
