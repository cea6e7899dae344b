/*
 * Streams of 16-bit audio with a writer or a handler on one side and a device on the other, plus
 * two backends whose device is a clock. On playback `write` queues samples, and a device removes
 * them through `take` or the clock does through `advance`; on capture `captured` cuts what arrives
 * into fixed blocks for the handler. Each stream guards its state with its own lock, and `close`
 * marks it closed under that lock, then ends the device's side without it. The file backend has a
 * further lock for its capture signal and its list of manual-clock inputs.
 */
#include "os/Audio.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace Mivu {
namespace Os {

using Clock = std::chrono::steady_clock;

// The clamps keep later divisions by `channels` and `sampleRate` away from zero. With no queue
// size given, 16000 Hz yields a queue of 16000 frames.
AudioOutputStream::AudioOutputStream(const AudioStreamFormat& format) : format_(format) {
    format_.sampleRate = std::max(1, format_.sampleRate);
    format_.channels = std::max(1, format_.channels);
    if (format_.queueFrames <= 0)
        format_.queueFrames = format_.sampleRate;
}

// Does not call `close`: once a base destructor runs, `closeDevice` no longer reaches the derived
// class. A derived stream with a device side has to close in its own destructor.
AudioOutputStream::~AudioOutputStream() = default;

// Copies the samples in pieces as room appears. With an empty queue of 16000 frames and 20000 to
// write, 16000 go in at once and the other 4000 follow as frames are taken. Zero frames just
// report whether the stream is open, and a close halfway gives false although a part was accepted.
bool AudioOutputStream::write(const qint16* samples, int frames) {
    if (frames < 0 || (frames > 0 && !samples))
        return false;
    const int channels = format_.channels;
    std::unique_lock<std::mutex> hold(lock_);
    int done = 0;
    while (!closed_ && done < frames) {
        // A clock-driven stream drops its due frames here, so `room` below is counted as of now.
        advance();
        const int room = format_.queueFrames - int(queue_.size() / size_t(channels));
        if (room <= 0) {
            // Asks for one queue's worth at most, since no more than that can become free at a
            // time. A wake-up proves nothing by itself, so the loop checks `closed_` and the room
            // again.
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

// The deadline is fixed once, so repeated wake-ups don't stretch the limit. `close` sets `closed_`
// and empties the queue under one lock, so a drain it cuts short returns true.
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
        // Lets just the first caller reach `closeDevice`; a second thread may return while the
        // first is still inside it.
        if (deviceClosed_)
            return;
        deviceClosed_ = true;
    }
    space_.notify_all();
    // The lock is free by now, so a device thread that is inside `take` can finish even if
    // `closeDevice` waits for it.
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
    // Wakes both `write`, which waits for room, and `drain`, which waits for an empty queue; with
    // nothing taken neither has anything new to see.
    if (n > 0)
        space_.notify_all();
    return n;
}

// If 1000 frames are asked for and 800 are queued, 800 are copied, 200 become zeros and the result
// is 800. With a null `out` the frames are just dropped, which is how a clock-driven stream plays
// them.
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

std::unique_ptr<AudioInputStream> AudioBackend::openInput(int, const AudioStreamFormat&, AudioInputStream::BlockHandler,
                                                          QString& error) {
    error = QStringLiteral("No audio input device");
    return nullptr;
}

AudioInputStream::AudioInputStream(const AudioStreamFormat& format, BlockHandler handler)
    : format_(format), handler_(std::move(handler)) {
    format_.sampleRate = std::max(1, format_.sampleRate);
    format_.channels = std::max(1, format_.channels);
    // At 16000 Hz this gives 1600 frames. The lower bound of 1 matters for rates under 10, where
    // the division gives 0.
    if (format_.framesPerBlock <= 0)
        format_.framesPerBlock = std::max(1, format_.sampleRate / 10);
    // Not empty, thanks to the clamps above. `captured` relies on that: with an empty block its
    // loop would copy nothing and not end.
    block_.assign(size_t(format_.framesPerBlock) * size_t(format_.channels), 0);
}

AudioInputStream::~AudioInputStream() = default;

void AudioInputStream::close() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closed_)
            return;
        closed_ = true;
    }
    // Taking the lock above has already waited for a running handler call. It must be free again
    // here, because a capture thread may be waiting for it in `captured` while `closeDevice` joins
    // that thread.
    closeDevice();
}

bool AudioInputStream::healthy(QString* error) {
    std::lock_guard<std::mutex> hold(lock_);
    if (error)
        *error = error_;
    return error_.isEmpty();
}

// Keeps the first reason and ignores later ones. An empty reason is replaced by a text, because
// `healthy` reads an empty `error_` as no failure.
void AudioInputStream::failed(const QString& error) {
    std::lock_guard<std::mutex> hold(lock_);
    if (error_.isEmpty())
        error_ = error.isEmpty() ? QStringLiteral("Audio input failed") : error;
}

// The lock is held through the handler call, so a handler that calls `close` or `healthy` on its
// own stream would deadlock. Samples left over start the next block: with 1600-frame blocks, two
// calls of 1000 frames give one block and leave 400 frames, which are dropped if the stream
// closes.
void AudioInputStream::captured(const qint16* samples, int frames) {
    std::lock_guard<std::mutex> hold(lock_);
    if (closed_ || !samples || frames <= 0)
        return;
    const size_t channels = size_t(format_.channels);
    size_t left = size_t(frames) * channels;
    while (left > 0) {
        const size_t n = std::min(left, block_.size() - filled_);
        std::memcpy(block_.data() + filled_, samples, n * sizeof(qint16));
        samples += n;
        left -= n;
        filled_ += n;
        if (filled_ == block_.size()) {
            filled_ = 0;
            // The buffer is filled again for the next block, so a handler that wants to keep the
            // samples must copy them.
            if (handler_)
                handler_(block_.data(), format_.framesPerBlock);
        }
    }
}

namespace {

// Playback driven by the clock: from the moment it opens the stream takes
// `sampleRate` frames a second, queued or not, as a sound card would.
class NullOutput : public AudioOutputStream {
public:
    NullOutput(const AudioStreamFormat& format, std::shared_ptr<NullAudioRecord> record,
               std::function<Clock::time_point()> clock, bool manual)
        : AudioOutputStream(format), record_(std::move(record)), clock_(std::move(clock)), manual_(manual),
          start_(clock_()) {}
    ~NullOutput() override { close(); }

protected:
    // Runs with the stream's lock held. `taken_` moves to `due` even when fewer frames were
    // queued, so idle time counts as played silence: after one idle second at 16000 Hz it is
    // 16000, and the next write plays from there instead of being swallowed to catch up.
    void advance() override {
        const qint64 due = framesBy(clock_());
        if (due > taken_) {
            // The cap loses nothing, as the queue holds no more than `queueFrames`, and it keeps
            // the count within `int` after a long pause.
            takeLocked(nullptr, int(std::min<qint64>(due - taken_, format_.queueFrames)));
            taken_ = due;
        }
    }
    Clock::time_point dueAfter(int frames) override {
        // A manual clock can't end a wait on the condition variable, and the backend's `advance`
        // doesn't notify outputs, so the waiter has to poll in real time.
        if (manual_)
            return Clock::now() + std::chrono::milliseconds(10);
        const qint64 frame = taken_ + frames;
        return start_ + std::chrono::microseconds(frame * 1000000 / format_.sampleRate);
    }
    // Takes the record's lock inside the stream's, so code that holds the record's lock must not
    // call into a stream. `firstWrite` is real time even with a manual clock.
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
    // Must stay declared before `start_`, whose initializer calls it; members are initialized in
    // the order of declaration.
    const std::function<Clock::time_point()> clock_;
    const bool manual_;
    const Clock::time_point start_;
    qint64 taken_ = 0;
};

const QString kNullDevice = QStringLiteral("Null audio");

} // namespace

NullAudioBackend::NullAudioBackend() : clock_([] { return Clock::now(); }), record_(std::make_shared<NullAudioRecord>()) {}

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
    return std::make_unique<NullOutput>(format, record_, clock_, manualClock_);
}

// --- file backend -------------------------------------------------------------

namespace {

const QString kFileDevice = QStringLiteral("File audio");

// The samples of a 16-bit PCM WAV file and its channel count; false otherwise.
bool readWav16(const QString& path, std::vector<qint16>& samples, int& channels, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Can't open %1").arg(path);
        return false;
    }
    const QByteArray all = file.readAll();
    // Set before the checks, so every failure below carries this text.
    error = QStringLiteral("Not a 16-bit PCM WAV file: %1").arg(path);
    if (all.size() < 12 || !all.startsWith("RIFF") || all.mid(8, 4) != "WAVE")
        return false;
    channels = 0;
    const auto* data = reinterpret_cast<const uchar*>(all.constData());
    // Walks the chunks, each an 8-byte header and a body, and passes over those it doesn't know.
    for (qint64 at = 12; at + 8 <= all.size();) {
        const QByteArray id = all.mid(int(at), 4);
        const qint64 size = qFromLittleEndian<quint32>(data + at + 4);
        const qint64 body = at + 8;
        if (body + size > all.size())
            return false;
        // The bits per sample are read at offset 14, hence the 16 bytes. The file's sample rate is
        // not read: one file frame serves one stream frame.
        if (id == "fmt " && size >= 16) {
            if (qFromLittleEndian<quint16>(data + body) != 1 || qFromLittleEndian<quint16>(data + body + 14) != 16)
                return false;
            channels = qFromLittleEndian<quint16>(data + body + 2);
        } else if (id == "data") {
            if (channels <= 0)
                return false;
            samples.resize(size_t(size / 2));
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = qFromLittleEndian<qint16>(data + body + qint64(i) * 2);
            // One whole frame at least, because `setCaptureFile` takes a remainder by the frame
            // count, which must not be zero.
            return samples.size() >= size_t(channels);
        }
        // Bodies are padded to an even length: one of 5 bytes starting at 20 puts the next header
        // at 26.
        at = body + size + (size & 1);
    }
    return false;
}

} // namespace

// A capture device that gives the backend's signal at the stream's rate:
// every block is due once its last frame's time has passed.
class FileAudioBackend::Input : public AudioInputStream {
public:
    Input(FileAudioBackend* owner, const AudioStreamFormat& format, BlockHandler handler, AudioSignal signal,
          Clock::time_point start)
        : AudioInputStream(format, std::move(handler)), owner_(owner), signal_(std::move(signal)), start_(start),
          block_(size_t(format_.framesPerBlock) * size_t(format_.channels)) {}
    // Closing here stops the thread while the members it uses still exist.
    ~Input() override { close(); }

    // Steady clock: the device's thread, woken by close.
    void run() {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> hold(wake_);
            for (;;) {
                const Clock::time_point due = dueOf(next_ + format_.framesPerBlock);
                wakeUp_.wait_until(hold, due, [this] { return stop_; });
                if (stop_)
                    return;
                // Released during delivery, so that `closeDevice` can set `stop_` while a handler
                // runs.
                hold.unlock();
                catchUp(Clock::now());
                hold.lock();
            }
        });
    }
    // Hands on every block due by `now`.
    void catchUp(Clock::time_point now) {
        // After a late wake-up or a long manual step, the missed blocks follow one another and
        // none is skipped.
        while (dueOf(next_ + format_.framesPerBlock) <= now) {
            const int channels = format_.channels;
            for (int f = 0; f < format_.framesPerBlock; ++f)
                for (int c = 0; c < channels; ++c)
                    block_[size_t(f) * size_t(channels) + size_t(c)] = signal_ ? signal_(next_ + f, c) : 0;
            next_ += format_.framesPerBlock;
            captured(block_.data(), format_.framesPerBlock);
        }
    }

protected:
    void closeDevice() override {
        // Only a steady-clock input has a thread to stop. A manual-clock one leaves the backend's
        // list instead, so the backend must outlive it.
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> hold(wake_);
                stop_ = true;
            }
            wakeUp_.notify_all();
            thread_.join();
        } else {
            owner_->forget(this);
        }
    }

private:
    // Counts from the start, not from the previous block, so rounding doesn't add up. Frame 1600
    // at 16000 Hz is due after 100000 microseconds.
    Clock::time_point dueOf(qint64 frame) const {
        return start_ + std::chrono::microseconds(frame * 1000000 / format_.sampleRate);
    }

    FileAudioBackend* owner_;
    const AudioSignal signal_;
    const Clock::time_point start_;
    std::vector<qint16> block_;
    qint64 next_ = 0;
    std::thread thread_;
    std::mutex wake_;
    std::condition_variable wakeUp_;
    bool stop_ = false;
};

FileAudioBackend::FileAudioBackend() = default;

FileAudioBackend::~FileAudioBackend() = default;

bool FileAudioBackend::deviceNames(bool input, QStringList& names) {
    if (!input)
        return NullAudioBackend::deviceNames(false, names);
    names = QStringList{kFileDevice};
    return true;
}

void FileAudioBackend::setCaptureSignal(AudioSignal signal) {
    std::lock_guard<std::mutex> hold(lock_);
    signal_ = std::move(signal);
}

bool FileAudioBackend::setCaptureFile(const QString& path, QString& error) {
    auto samples = std::make_shared<std::vector<qint16>>();
    int channels = 0;
    if (!readWav16(path, *samples, channels, error))
        return false;
    const qint64 frames = qint64(samples->size()) / channels;
    // Copies of the signal share the samples, so open inputs keep them after another file is set.
    // With 3 frames of 2 channels, frame 4 of channel 5 reads frame 1 of channel 1, at index 3.
    setCaptureSignal([samples, channels, frames](qint64 frame, int channel) {
        return (*samples)[size_t((frame % frames) * channels + std::min(channel, channels - 1))];
    });
    return true;
}

// Streams copy `clock_` when they open, so one opened earlier would stay on the steady clock. The
// shared offset keeps those copies valid for as long as a stream holds one.
void FileAudioBackend::useManualClock() {
    const Clock::time_point epoch = Clock::now();
    manualMicroseconds_ = std::make_shared<std::atomic<qint64>>(0);
    auto offset = manualMicroseconds_;
    clock_ = [epoch, offset] { return epoch + std::chrono::microseconds(offset->load()); };
    manualClock_ = true;
}

// Handlers run with `lock_` held here, so they must not open an input or set the signal on this
// backend. With 1600-frame blocks at 16000 Hz, a first step of 250 ms hands on two blocks; the
// third is due at 300 ms.
void FileAudioBackend::advance(std::chrono::microseconds by) {
    if (!manualClock_)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    *manualMicroseconds_ += by.count();
    const Clock::time_point now = clock_();
    for (Input* input : inputs_)
        input->catchUp(now);
}

// Waits for a running `advance`, so an input isn't destroyed while its `catchUp` runs.
void FileAudioBackend::forget(Input* input) {
    std::lock_guard<std::mutex> hold(lock_);
    inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), input), inputs_.end());
}

std::unique_ptr<AudioInputStream> FileAudioBackend::openInput(int device, const AudioStreamFormat& format,
                                                              AudioInputStream::BlockHandler handler, QString& error) {
    if (device != -1 && device != 0) {
        error = QStringLiteral("No audio input device %1").arg(device);
        return nullptr;
    }
    if (format.sampleRate <= 0 || format.channels <= 0) {
        error = QStringLiteral("Unsupported audio format");
        return nullptr;
    }
    // Keeps the start time and the entry in `inputs_` together, so that `advance` can't fall
    // between them.
    std::lock_guard<std::mutex> hold(lock_);
    auto input = std::make_unique<Input>(this, format, std::move(handler), signal_, clock_());
    if (manualClock_)
        inputs_.push_back(input.get());
    else
        input->run();
    return input;
}

} // namespace Os
} // namespace Mivu
