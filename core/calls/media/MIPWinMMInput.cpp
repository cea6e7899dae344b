/*
 * Captures audio on the device's thread and filters it on the chain's thread. captured()
 * overwrites last_ under frameLock_ and wakes push(), which copies the block out, runs process()
 * on it and keeps the result in output_ for a single pull(). The switches have a lock of their
 * own, so setting one never waits for a block. A successful open() must come before push() and
 * pull(), since it builds the stream and the processors they use.
 */
#include "core/calls/media/MIPWinMMInput.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "cachemodel/MivuSetting.h"
#include "cachemodel/Utils.h"
#include "media/MIPMessages.h"
#include "media/MIPTimer.h"
#include "os/Audio.h"

namespace {
// A device that delivers nothing for this long has stopped.
double stallSeconds(double interval) {
    // For blocks of 20 ms, 25 intervals are only 0.5 s, so the floor of 2 s holds; blocks of 100
    // ms give 2.5 s.
    return std::max(2.0, 25.0 * interval);
}
} // namespace

MIPWinMMInput::MIPWinMMInput(std::shared_ptr<MIPClock> clock)
    : MIPAudioDevice("MIPWinMMInput", std::move(clock)) {}

MIPWinMMInput::~MIPWinMMInput() {
    if (opened_)
        close();
}

bool MIPWinMMInput::open(int sampRate, int channels, double interval, double bufferTime, bool /*highPriority*/,
                         int device) {
    if (opened_)
        return fail("A device was already opened");
    Mivu::Os::AudioStreamFormat format;
    if (!blockFormat(sampRate, channels, interval, bufferTime, format))
        return fail("Can't open device");
    const int frames = format.framesPerBlock;

    std::string error;
    auto suppressor = NoiseSuppressor::create(sampRate, error);
    if (!suppressor)
        return fail("Can't initialize noise suppressor: " + error);

    {
        // Filled in before the stream is opened, because captured() can run as soon as the device
        // starts and needs the size of last_, the channel count and the interval. With delivered_
        // true, the first push waits for a fresh block instead of taking the zeros.
        std::lock_guard<std::mutex> hold(frameLock_);
        last_.assign(size_t(frames) * size_t(channels), 0);
        delivered_ = true;
        sampleInstant_ = 0;
        rate_ = sampRate;
        channels_ = channels;
        frames_ = frames;
        interval_ = interval;
    }
    QString why;
    stream_ = Mivu::Os::audioBackend().openInput(
        device, format, [this](const qint16* samples, int count) { captured(samples, count); }, why);
    if (!stream_)
        return fail("Can't open device");
    device_ = device;
    blocks_ = format.queueFrames / frames;

    suppressor_ = std::move(suppressor);
    VoiceLevelMonitorSettings levels;
    // The monitor is fed the mono mix, whatever the channel count of the device.
    levels.channels = 1;
    levels.rate = sampRate;
    levels.frames = frames;
    voiceLevelMonitorDefaults(levels);
    monitor_ = voiceLevelMonitorCreate(levels, [this](int direction, double step) {
        adjustMicrophoneVolume(direction, step);
    });
    PeakSoftenerSettings peaks;
    peakSoftenerDefaults(peaks);
    softener_ = peakSoftenerCreate(sampRate, peaks, size_t(frames));
    equalizer_ = std::make_unique<VoiceEqualizer>(sampRate);
    mono_.assign(size_t(frames), 0.0f);
    cancelled_.assign(size_t(frames), 0.0f);
    output_.reset();
    handedOut_ = true;
    // Keeps the first block after a reopening from being measured against the last instant of the
    // earlier session.
    hasInstant_ = false;
    heldUp_ = 0;
    opened_ = true;
    return true;
}

bool MIPWinMMInput::close() {
    if (!opened_)
        return fail("No device was opened");
    // Without the frame lock: the device's thread may be waiting for it.
    stream_->close();
    stream_.reset();
    // output_ owns the message that pull() handed out as a bare pointer, so that pointer must not
    // be used after close().
    output_.reset();
    suppressor_.reset();
    monitor_.reset();
    softener_.reset();
    equalizer_.reset();
    mono_.clear();
    cancelled_.clear();
    opened_ = false;
    return true;
}

// One switch sets both flags, but only echo cancellation needs the canceller: with a null one and
// `on` set, noise suppression still runs.
void MIPWinMMInput::setEchoCanceller(std::shared_ptr<EchoCanceller> canceller, bool on) {
    std::lock_guard<std::mutex> hold(switchLock_);
    canceller_ = std::move(canceller);
    echo_ = on;
    noise_ = on;
}

void MIPWinMMInput::setAutoVolume(bool on) {
    std::lock_guard<std::mutex> hold(switchLock_);
    autoVolume_ = on;
}

void MIPWinMMInput::setMute(bool on) {
    std::lock_guard<std::mutex> hold(switchLock_);
    mute_ = on;
}

void MIPWinMMInput::captured(const std::int16_t* samples, int frames) {
    {
        std::lock_guard<std::mutex> hold(frameLock_);
        // Counts samples, not frames, and is capped at the size fixed in open(), so an oversized
        // delivery cannot write past last_.
        const size_t count = std::min(last_.size(), size_t(frames) * size_t(channels_));
        std::copy(samples, samples + count, last_.begin());
        delivered_ = false;
        // Dates the block by its start rather than its arrival: one of 0.02 s arriving at 10.00 is
        // stamped 9.98.
        sampleInstant_ = clock_->now() - interval_;
    }
    frameArrived_.notify_all();
}

bool MIPWinMMInput::push(const MIPComponentChain&, std::int64_t, MIPMessage* msg) {
    if (!opened_)
        return fail("No device was opened");
    if (!msg || msg->getMessageType() != MIPKind::System ||
        (msg->getMessageSubtype() != MIPSubtype::SystemTimer && msg->getMessageSubtype() != MIPSubtype::SystemWait))
        return fail("Can't understand message");
    // Cleared first, so that a push that fails or is interrupted does not repeat the delay of an
    // earlier block.
    heldUp_ = 0;
    QString error;
    if (!stream_->healthy(&error))
        return fail("Error in thread: " + error.toStdString());

    std::vector<std::int16_t> block;
    double instant = 0;
    {
        std::unique_lock<std::mutex> hold(frameLock_);
        // The device is judged by what it delivered against the time this
        // thread was there to take it: the wait goes in slices of one block,
        // and a slice counts only as long as it asked to be. A wake-up later
        // than that means the engine itself was held up (the whole process
        // stopped, the machine overloaded), its device thread with it, which
        // says nothing of the device; so a process held for seconds goes on
        // with the block that comes once it runs again, and only a device
        // that stays silent while the engine waits on time for it fails.
        const double limit = stallSeconds(interval_);
        // Tested before the first wait and at each wake-up, so a block that is already there is
        // taken at once and a spurious wake-up does no harm.
        const auto ready = [this] { return !delivered_ || interrupted_; };
        for (double waited = 0; !ready();) {
            if (waited >= limit)
                return fail("Error in thread: no audio was captured");
            const double slice = std::min(interval_, limit - waited);
            const double before = clock_->now();
            frameArrived_.wait_for(hold, std::chrono::duration<double>(slice), ready);
            // Caps what one slice can add: if a slice of 0.02 s returns after 3 s, only 0.02
            // counts towards the limit. A clock that stepped back adds 0.
            waited += std::min(std::max(clock_->now() - before, 0.0), slice);
        }
        // An interrupt wins even over a block that is ready, and counts as success. Setting
        // handedOut_ keeps the next pull() from returning the previous output again; delivered_ is
        // left alone, so a waiting block stays available after resumeWait().
        if (interrupted_) {
            handedOut_ = true;
            return true;
        }
        // Copied under the lock and filtered after it is released, so the device's thread never
        // waits for the filters.
        block = last_;
        instant = sampleInstant_;
        delivered_ = true;
    }
    // The block was due one interval after the previous one: with 0.02 s blocks, instants 10.00
    // and 13.02 give 3.00 s missed. The first block has no predecessor and counts as on time.
    const double missed = hasInstant_ ? instant - lastInstant_ - interval_ : 0;
    heldUp_ = missed > MIPAverageTimer::kMaxCatchUpSeconds ? missed : 0;
    hasInstant_ = true;
    lastInstant_ = instant;
    process(block);
    // Replacing output_ destroys the previous message, so a pulled pointer lasts only until the
    // next push that delivers a block.
    output_ = std::make_unique<MIPRaw16bitAudioMessage>(rate_, channels_, std::move(block), false);
    output_->setTime(instant);
    handedOut_ = false;
    return true;
}

void MIPWinMMInput::interruptWait() {
    {
        std::lock_guard<std::mutex> hold(frameLock_);
        interrupted_ = true;
    }
    frameArrived_.notify_all();
}

void MIPWinMMInput::resumeWait() {
    std::lock_guard<std::mutex> hold(frameLock_);
    interrupted_ = false;
}

void MIPWinMMInput::process(std::vector<std::int16_t>& block) {
    bool echo, noise, autoVolume, mute;
    std::shared_ptr<EchoCanceller> canceller;
    {
        // One snapshot serves the whole block. The copied shared_ptr keeps the canceller alive
        // even if another thread replaces it meanwhile.
        std::lock_guard<std::mutex> hold(switchLock_);
        echo = echo_;
        noise = noise_;
        autoVolume = autoVolume_;
        mute = mute_;
        canceller = canceller_;
    }
    // With no processing switched on, the block keeps its original samples and channels; otherwise
    // it is rebuilt from the mono mix.
    if (!echo && !noise && !autoVolume) {
        if (mute)
            std::fill(block.begin(), block.end(), std::int16_t(0));
        return;
    }
    voiceToMono(block.data(), frames_, channels_, mono_.data());
    if (noise) {
        // Whole blocks of the suppressor's 10 ms; a rest stays as it was.
        const int size = suppressor_->blockSize();
        for (int at = 0; at + size <= frames_; at += size)
            suppressor_->process(mono_.data() + at);
    }
    // Both the call's switch and the user's setting must allow it; the setting is read again for
    // each block.
    if (autoVolume && MivuSetting::instance()->isAutoAdjustVolMic())
        voiceLevelMonitorProcess(*monitor_, mono_.data());
    peakSoftenerProcess(*softener_, mono_.data(), mono_.data(), size_t(frames_));

    // A failing block discards the canceller's output of the whole frame.
    bool cancelled = false;
    if (echo && canceller && canceller->rate() == rate_) {
        const int size = canceller->blockSize();
        cancelled = true;
        int at = 0;
        // nearEnd stands left of the &&, so each block still reaches the canceller after an
        // earlier one failed. With 1000 frames and blocks of 480 the loop stops at 960, and the
        // copy below fills in the last 40 samples uncancelled.
        for (; at + size <= frames_; at += size)
            cancelled = canceller->nearEnd(mono_.data() + at, cancelled_.data() + at) && cancelled;
        std::copy(mono_.begin() + at, mono_.end(), cancelled_.begin() + at);
    }
    // After a failure the frame falls back to the mono mix, which is already suppressed and
    // softened.
    float* out = cancelled ? cancelled_.data() : mono_.data();
    equalizer_->process(out, size_t(frames_));
    // Mute comes last, so the filters and the canceller go on being fed the live sound while
    // silence is sent.
    if (mute)
        std::fill(block.begin(), block.end(), std::int16_t(0));
    else
        voiceFromMono(out, frames_, channels_, block.data());
}

// Hands out each block once; a second pull before the next push succeeds with a null message.
// Ownership stays with output_.
bool MIPWinMMInput::pull(const MIPComponentChain&, std::int64_t, MIPMessage** msg) {
    if (!opened_)
        return fail("No device was opened");
    *msg = nullptr;
    if (output_ && !handedOut_) {
        *msg = output_.get();
        handedOut_ = true;
    }
    return true;
}

void MIPWinMMInput::adjustMicrophoneVolume(int direction, double step) {
    if (device_ == -1)
        device_ = 0; // the system default is the first device
    const QStringList names = Utils::getNameAudioInputDevice();
    // The names are fetched anew for each change, so a position that no longer exists in the list
    // is ignored.
    if (device_ < 0 || device_ >= names.size())
        return;
    const QString name = names.at(device_);
    const int current = Utils::getVolumeAudioDevice(name);
    if (current == -1)
        return;
    const double change = step * 100.0;
    // A volume of 50 and a step of 0.05 give 55 for direction 1 and 45 for any other value. The
    // clamp below also lifts a volume under 10 to 10, even when lowering.
    const int wanted = int(direction == 1 ? current + change : current - change);
    Utils::setVolumeAudioDevice(name, std::min(100, std::max(10, wanted)));
}
