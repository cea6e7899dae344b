#pragma once
// Notification and ring sounds: WAV files played once or looped on the
// playback device, and stopped again. Requests come from the front end's
// play and stop commands; the manager's thread (a worker queue that sleeps
// until a task comes) handles them in the order added, each playing file on
// a chain of its own (timer, WAV input, 16-bit samples, playback device).
// A chain whose file has played to its end queues a sweep, which releases
// the chains of every finished file. Core starts the manager and stops it at
// exit, which joins its thread and releases every chain.
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/calls/media/MIPWinMMOutput.h"
#include "media/MIPAudio.h"
#include "media/MIPComponentChain.h"
#include "media/MIPTimer.h"
#include "media/MIPWAVInput.h"
#include "mvutils/WorkerQueue.h"

struct sound_request_st;

// The chain of one sound; a failure ends it quietly (the sound stops).
class MivuSoundChain : public MIPComponentChain {
public:
    MivuSoundChain() : MIPComponentChain("MivuSoundPlayer") {}
    ~MivuSoundChain() override { stop(); }

protected:
    void onThreadExit(bool, const std::string&, const std::string&) override {}
};

// The timer of a sound's chain; once `finished` holds it calls `ended`,
// once, from the chain's thread.
class SoundEndTimer : public MIPAverageTimer {
public:
    SoundEndTimer(double interval, std::function<bool()> finished, std::function<void()> ended)
        : MIPAverageTimer(interval), finished_(std::move(finished)), ended_(std::move(ended)) {}
    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;

private:
    std::function<bool()> finished_;
    std::function<void()> ended_;
    bool told_ = false;
};

// One file's components, from an open (also one that failed) to the next
// release; kept for the life of the manager.
struct SoundEntry {
    ~SoundEntry() { release(); }
    // False when the file is not a WAV file, or the device or the encoder
    // cannot be opened; nothing plays then.
    bool open(bool loop, const QString& file, int device);
    void start();
    void release();
    // No WAV input, or it played to the end (never while looping).
    bool isFinished() const;

    std::unique_ptr<MIPWAVInput> input;
    std::unique_ptr<MIPWinMMOutput> output;
    std::unique_ptr<MIPSampleEncoder> encoder;
    std::unique_ptr<MivuSoundChain> chain;
    std::unique_ptr<SoundEndTimer> timer;
    bool stopped = true;
    QString path;
};

class MivuSoundManager
    : public mivu::mt::WorkerQueue<MivuSoundManager, mivu::mt::QueueLoop::Polling, 2000> {
public:
    static MivuSoundManager* instance();
    // Takes ownership; handled at the next turn, in the order added. After
    // stop the request is dropped.
    void addRequest(sound_request_st* request);
    // Ends the thread, waits for it and releases every sound. Once.
    void stop();
    // A chain of that file is playing.
    bool isPlaying(const QString& path);
    // Queues a sweep; a chain calls it when its file has ended.
    void sweepSoon();

private:
    friend struct mivu::mt::WorkerQueueAccess;
    class Request;
    class Sweep;
    MivuSoundManager() = default;
    ~MivuSoundManager() override;
    void handle(const sound_request_st& request);
    void releaseAll();
    // Releases every playing entry that has played to its end.
    void sweep();

    std::mutex lock_; // the entries
    std::map<QString, std::unique_ptr<SoundEntry>> entries_;
    std::mutex stopLock_;
    bool stopped_ = false;
};
