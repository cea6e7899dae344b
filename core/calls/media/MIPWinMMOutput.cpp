/*
 * Plays raw audio by writing each pushed frame into the device's queue, dropping or doubling
 * frames to keep that queue near a steady depth. push() checks the message against the format
 * fixed in open(), asks the queue control what to do, feeds the echo canceller and then equalises
 * and writes. The far-end feed and the equaliser share mono_ as scratch space, each refilling it
 * before use. The mute and the canceller are guarded by switchLock_, so they can change while
 * frames are played.
 */
#include "core/calls/media/MIPWinMMOutput.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "media/MIPMessages.h"
#include "os/Audio.h"

// Assigning a fresh object restores the initial values, so the next stream measures its own
// baseline.
void PlaybackQueueControl::reset() {
    *this = PlaybackQueueControl();
}

// With a baseline of 3, a queue of 4 or 5 blocks writes once and 3 or fewer writes twice. At 6
// dropping starts, and it lasts until the queue is back at 3.
PlaybackQueueControl::Write PlaybackQueueControl::decide(int queued, double now) {
    if (!started_) {
        started_ = true;
        firstPush_ = now;
    }
    // The first second sets the depth the queue settles at.
    if (now - firstPush_ < 1.0) {
        // Overwritten by each push in the first second, so the last reading in it becomes the
        // baseline.
        baseline_ = queued;
        return Write::Once;
    }
    // Dropping runs down to the baseline, not just below the threshold that started it, so the
    // control does not flip at each push near the limit.
    if (skipping_) {
        if (queued > baseline_)
            return Write::Drop;
        skipping_ = false;
        return Write::Once;
    }
    const int above = queued - baseline_;
    if (above > 2) {
        skipping_ = true;
        return Write::Drop;
    }
    return above >= 1 ? Write::Once : Write::Twice;
}

MIPWinMMOutput::MIPWinMMOutput(std::shared_ptr<MIPClock> clock)
    : MIPAudioDevice("MIPWinMMOutput", std::move(clock)) {}

MIPWinMMOutput::~MIPWinMMOutput() {
    if (opened_)
        close();
}

bool MIPWinMMOutput::open(int sampRate, int channels, double interval, double bufferTime, bool /*highPriority*/,
                          int device) {
    if (opened_)
        return fail("Device already opened");
    Mivu::Os::AudioStreamFormat format;
    if (!blockFormat(sampRate, channels, interval, bufferTime, format))
        return fail("Error opening device");
    const int frames = format.framesPerBlock;
    QString why;
    stream_ = Mivu::Os::audioBackend().openOutput(device, format, why);
    if (!stream_)
        return fail("Error opening device");
    rate_ = sampRate;
    channels_ = channels;
    frames_ = frames;
    blocks_ = format.queueFrames / frames;
    queue_.reset();
    mono_.assign(size_t(frames), 0.0f);
    block_.assign(size_t(frames) * size_t(channels), 0);
    // push() looks at equalizer_, not at filters_, which is why filters must be disabled before
    // open().
    if (filters_)
        equalizer_ = std::make_unique<VoiceEqualizer>(sampRate);
    opened_ = true;
    return true;
}

bool MIPWinMMOutput::close() {
    if (!opened_)
        return fail("Device is not opened");
    stream_->close();
    stream_.reset();
    opened_ = false;
    return true;
}

void MIPWinMMOutput::setEchoCancellerFarEnd(std::shared_ptr<EchoCanceller> canceller) {
    std::lock_guard<std::mutex> hold(switchLock_);
    canceller_ = std::move(canceller);
}

void MIPWinMMOutput::setMute(bool on) {
    std::lock_guard<std::mutex> hold(switchLock_);
    mute_ = on;
}

bool MIPWinMMOutput::push(const MIPComponentChain&, std::int64_t, MIPMessage* msg) {
    {
        std::lock_guard<std::mutex> hold(switchLock_);
        // Checked before everything else: a muted push succeeds without looking at the message,
        // and neither the queue control nor the canceller sees the frame.
        if (mute_)
            return true;
    }
    if (!msg || msg->getMessageType() != MIPKind::AudioRaw ||
        msg->getMessageSubtype() != MIPSubtype::Raw16LittleEndian)
        return fail("Only raw audio messages are supported");
    if (!opened_)
        return fail("Device is not opened");
    const auto* audio = static_cast<const MIPRaw16bitAudioMessage*>(msg);
    if (audio->getSamplingRate() != rate_)
        return fail("Incompatible sampling rate");
    if (audio->getNumberOfChannels() != channels_)
        return fail("Incompatible number of channels");
    // Both sizes must match, as the code below reads and writes whole blocks through bare pointers
    // and buffers sized in open().
    if (audio->getNumberOfFrames() != frames_ || audio->samples().size() != block_.size())
        return fail("Incompatible number of frames");

    // Rounds up, so a partly played block counts as a whole: 2000 queued frames in blocks of 960
    // make 3.
    const int queued = (stream_->queuedFrames() + frames_ - 1) / frames_;
    const PlaybackQueueControl::Write write = queue_.decide(queued, clock_->now());
    if (write == PlaybackQueueControl::Write::Drop)
        return true;
    // Comes after the drop decision, so the canceller is not given frames that are never played.
    // It gets the samples as they were before the equaliser.
    feedFarEnd(audio->samples().data());

    const std::int16_t* frame = audio->samples().data();
    if (equalizer_) {
        voiceToMono(frame, frames_, channels_, mono_.data());
        equalizer_->process(mono_.data(), size_t(frames_));
        voiceFromMono(mono_.data(), frames_, channels_, block_.data());
        frame = block_.data();
    }
    const int times = write == PlaybackQueueControl::Write::Twice ? 2 : 1;
    for (int i = 0; i < times; ++i)
        if (!stream_->write(frame, frames_))
            return fail("Can't write data");
    return true;
}

void MIPWinMMOutput::feedFarEnd(const std::int16_t* samples) {
    std::shared_ptr<EchoCanceller> canceller;
    {
        std::lock_guard<std::mutex> hold(switchLock_);
        canceller = canceller_;
    }
    // A canceller running at another rate is skipped without an error, and playback goes on.
    if (!canceller || canceller->rate() != rate_)
        return;
    voiceToMono(samples, frames_, channels_, mono_.data());
    const int size = canceller->blockSize();
    for (int at = 0; at + size <= frames_; at += size)
        if (!canceller->farEnd(mono_.data() + at))
            std::puts("WebrtcAec_BufferFarend fail");
}

bool MIPWinMMOutput::pull(const MIPComponentChain&, std::int64_t, MIPMessage** msg) {
    *msg = nullptr;
    // Sets the error text but still reports success, with a null message.
    setErrorString("No pull available for this component");
    return true;
}
