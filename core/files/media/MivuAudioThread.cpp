/*
 * Plays voice clips one after another on a single worker queue, driven by a small state machine
 * that other threads steer. A request sets the state and queues a task; the task waits until the
 * clip is no longer being scrambled, unscrambles it into a temporary file and feeds it frame by
 * frame to the output stream. The state, the quit flag and the pointer to the open stream change
 * under one mutex, and a condition variable wakes those waiting on them. init must succeed before
 * doStart, and requests made before the start or after Destroy fail at once.
 */
#include "core/files/media/MivuAudioThread.h"

#include <QFile>
#include <QTemporaryFile>

#include <chrono>
#include <opencore-amrnb/interf_dec.h>

#include "Logger/Logger.h"
#include "core/state/MivuMisc.h"
#include "core/files/media/VoiceClip.h"
#include "mvutils/WorkerQueue.h"
#include "os/Audio.h"

namespace {

void logLine(const char* text) { Mivu::Log::Logger_p::getInstance()->log(3, "[VoiceClip] {}", text); }

// Frames queued ahead of the device: small, so a stop is heard at once.
constexpr int kQueueFrames = voiceclip::kFrameSamples * 5;

// Runs one taken-up play request on the player's queue.
class PlayTask : public mivu::mt::Message {
public:
    explicit PlayTask(std::function<void()> run) : run_(std::move(run)) {}
    void Handle() override { run_(); }

private:
    std::function<void()> run_;
};

} // namespace

class MivuAudioThread::Queue : public mivu::mt::WorkerQueueBase {
public:
    Queue() : WorkerQueueBase(mivu::mt::QueueLoop::Blocking, 2000) {}
};

MivuAudioThread* MivuAudioThread::instance() {
    // Never deleted, so the destructor does not run for this instance; its thread ends only
    // through an explicit Destroy.
    static MivuAudioThread* player = new MivuAudioThread;
    return player;
}

MivuAudioThread::MivuAudioThread() : queue_(new Queue) {}

MivuAudioThread::~MivuAudioThread() { Destroy(); }

int MivuAudioThread::init(const QString& keyText) {
    // A trial decoder, freed again below: it only shows that one can be made. playClip makes its
    // own for each clip.
    void* decoder = Decoder_Interface_init();
    std::lock_guard<std::mutex> hold(lock_);
    keyText_ = keyText;
    decoderReady_ = decoder != nullptr;
    if (decoder)
        Decoder_Interface_exit(decoder);
    return decoderReady_ ? 0 : -1;
}

bool MivuAudioThread::doStart() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!decoderReady_ || quit_)
            return false;
        if (started_)
            return true;
        // Set under the lock, so of two concurrent callers only one starts the queue.
        started_ = true;
    }
    queue_->doStart();
    return true;
}

bool MivuAudioThread::isStarted() const {
    std::lock_guard<std::mutex> hold(lock_);
    return started_ && !quit_;
}

void MivuAudioThread::Destroy() {
    bool started = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (quit_)
            return;
        quit_ = true;
        started = started_;
        // Closing the stream frees a playing thread that is blocked in a write, which the join
        // below would otherwise wait for.
        if (stream_)
            stream_->close();
    }
    changed_.notify_all();
    // Joined outside the lock: the playing thread needs lock_ to finish its clip, so holding it
    // here would deadlock.
    if (started)
        queue_->Destroy();
}

void MivuAudioThread::setState(int state) {
    {
        // The state is atomic, yet it is changed under the lock: otherwise a waiter that has just
        // tested its condition but does not sleep yet would miss the notification.
        std::lock_guard<std::mutex> hold(lock_);
        state_ = state;
    }
    changed_.notify_all();
}

void MivuAudioThread::requestPlay(const QString& path, const QString& storedKey) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!started_ || quit_) {
            state_ = Finished;
            logLine("the player is not running: the clip is not played");
        } else {
            // State and task go in under one lock, so the task, which takes the lock first, cannot
            // run before its request is visible, and a quit cannot slip in between.
            state_ = Requested;
            queue_->PushMessage(new PlayTask([this, path, storedKey] { playRequested(path, storedKey); }));
        }
    }
    changed_.notify_all();
}

void MivuAudioThread::stopPlaying() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        const int state = state_.load();
        if (state == Finished)
            return;
        if (state == Playing) {
            state_ = StopRequested;
            // A writer waiting for room returns at once.
            if (stream_)
                stream_->close();
        } else {
            // A request not yet taken up is cancelled by this alone: playRequested and playClip go
            // on only while the state is still Requested.
            state_ = Idle;
        }
    }
    changed_.notify_all();
}

bool MivuAudioThread::waitForState(const std::function<bool(int)>& done, int timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return done(state_.load()) || quit_; });
    // The state decides, not the reason for waking: a quit or a timeout gives false unless the
    // condition holds by now. `done` runs with lock_ held, so it must not call a method that
    // locks.
    return done(state_.load());
}

int MivuAudioThread::getDuration(const QString& path) { return voiceclip::clipDurationMs(path); }

void MivuAudioThread::playRequested(const QString& path, const QString& storedKey) {
    QString keyText;
    {
        std::unique_lock<std::mutex> hold(lock_);
        // Stopped between the request and this task: the state stays as the stop left it.
        if (state_ != Requested || quit_)
            return;
        keyText = keyText_;
        // A clip being scrambled is played once its marker is gone; the wait
        // looks once a second and ends with a stop, the quit or the bound.
        const QString marker = voiceclip::markerPath(path);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (QFile::exists(marker)) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                // setState takes the same non-recursive mutex, so it is released first.
                hold.unlock();
                logLine("the clip is still being protected: not played");
                setState(Finished);
                return;
            }
            // Nothing notifies when the marker file goes, hence the one-second steps: a marker
            // removed after 0.3 s is noticed at 1 s. The lock is released while waiting, which
            // lets a stop in.
            changed_.wait_until(hold, std::min(deadline, now + std::chrono::seconds(1)),
                                [&] { return state_ != Requested || quit_; });
            if (state_ != Requested || quit_)
                return;
        }
    }
    playClip(path, storedKey, keyText);
    setState(Finished);
}

void MivuAudioThread::playClip(const QString& path, const QString& storedKey, const QString& keyText) {
    QFile clip(path);
    if (!clip.open(QIODevice::ReadOnly))
        return logLine("the clip does not open");
    QTemporaryFile clear;
    if (!clear.open())
        return logLine("no temporary file for the clip");
    const QByteArray key = voiceclip::clipKey(storedKey, keyText);
    if (key.isEmpty())
        logLine("no clip key: the clip is played as stored");
    if (!voiceclip::scrambleStream(clip, clear, key) || !clear.seek(0))
        return logLine("the clip could not be read");
    // From here only the temporary copy is read; the stored clip is not held open while it plays.
    clip.close();
    // Also catches a clip opened with the wrong key, before its bytes reach the decoder, and
    // leaves the read position at the first frame.
    if (clear.read(voiceclip::kAmrHeaderBytes) != QByteArray(voiceclip::kAmrHeader, voiceclip::kAmrHeaderBytes))
        return logLine("the clip is not AMR-NB");

    std::unique_ptr<void, void (*)(void*)> decoder(Decoder_Interface_init(), &Decoder_Interface_exit);
    if (!decoder)
        return logLine("no AMR decoder");
    Mivu::Os::AudioStreamFormat format;
    format.sampleRate = voiceclip::kSampleRate;
    format.channels = 1;
    format.framesPerBlock = voiceclip::kFrameSamples;
    format.queueFrames = kQueueFrames;
    QString error;
    std::unique_ptr<Mivu::Os::AudioOutputStream> stream = Mivu::Os::audioBackend().openOutput(-1, format, error);
    if (!stream) {
        Mivu::Log::Logger_p::getInstance()->log(3, "[VoiceClip] no output: {}", error);
        return;
    }
    {
        // Opening the device takes time, so the request is checked again. Setting Playing and
        // publishing the stream in one locked step means a stop that sees Playing also finds a
        // stream to close.
        std::lock_guard<std::mutex> hold(lock_);
        if (state_ != Requested || quit_) {
            stream->close();
            return;
        }
        state_ = Playing;
        stream_ = stream.get();
    }
    changed_.notify_all();

    // One header byte plus the largest AMR-NB payload, 31 bytes at 12.2 kbit/s, makes 32.
    unsigned char frame[32];
    short samples[voiceclip::kFrameSamples];
    bool ended = false;
    while (state_.load() == Playing) {
        char header = 0;
        if (!clear.getChar(&header)) {
            ended = true;
            break;
        }
        frame[0] = static_cast<unsigned char>(header);
        const int n = voiceclip::amrPayloadBytes(frame[0]);
        if (n > 0 && clear.read(reinterpret_cast<char*>(frame + 1), n) != n) {
            ended = true; // a truncated last frame ends the clip
            break;
        }
        Decoder_Interface_Decode(decoder.get(), frame, samples, 0);
        // A failed write, as after a stop closed the stream, leaves `ended` false, so nothing is
        // drained.
        if (!stream->write(samples, voiceclip::kFrameSamples))
            break;
    }
    // Five queued frames of 20 ms are 100 ms of sound, so with the 500 ms margin the drain below
    // waits at most 600 ms.
    if (ended) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (state_ == Playing)
                state_ = Idle;
        }
        changed_.notify_all();
        // What is queued is still heard, unless a stop or the quit closes the stream.
        stream->drain(std::chrono::milliseconds(kQueueFrames * 1000 / voiceclip::kSampleRate + 500));
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Withdrawn before the local owner destroys the stream, so a later stop or quit cannot
        // close a dangling pointer.
        stream_ = nullptr;
    }
    stream->close();
}

bool receivedmedia::startVoicePlayer() {
    MivuAudioThread* player = MivuAudioThread::instance();
    if (player->init(MivuMisc::instance()->getLocalEncryptKey()) != 0) {
        logLine("no AMR decoder: voice clips do not play");
        return false;
    }
    return player->doStart();
}

void receivedmedia::stopVoicePlayback() {
    MivuAudioThread* player = MivuAudioThread::instance();
    // Does not wait: the clip may still be ending when this returns.
    player->stopPlaying();
}
