#pragma once
// The voice-clip player: one process-wide thread that unscrambles a clip into
// a temporary file, checks its AMR-NB header and plays it on the default
// output device (Mivu::Os::audioBackend), one decoded 20 ms frame at a time.
//
// Play state (getState):
//    2 requested (requestPlay)       1 playing (the thread, once the device is open)
//    0 idle (end of the clip, or a stop before the thread took the request)
//   -1 finished or failed (after every attempt)   -2 stop requested while playing
//
// Every wait (the marker of a clip being scrambled, the play and stop tasks
// waiting for a state) is bounded by kWaitMs and ends when the player quits.
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace Mivu {
namespace Os {
class AudioOutputStream;
}
} // namespace Mivu

class MivuAudioThread {
public:
    enum State { StopRequested = -2, Finished = -1, Idle = 0, Playing = 1, Requested = 2 };
    static constexpr int kWaitMs = 10000;

    // The process-wide player, kept until exit.
    static MivuAudioThread* instance();
    MivuAudioThread();
    ~MivuAudioThread();
    MivuAudioThread(const MivuAudioThread&) = delete;
    MivuAudioThread& operator=(const MivuAudioThread&) = delete;

    // Keeps the per-run key text; 0 when an AMR decoder can be made, else -1.
    int init(const QString& keyText);
    // Starts the thread once, after a successful init; false otherwise.
    bool doStart();
    bool isStarted() const;
    // Ends the playing clip and joins the thread; later requests fail at once.
    void Destroy();

    // Asks for `path` to be played, opened with `storedKey` (the signed-in
    // user's database key as stored): each request names its own clip and key.
    void requestPlay(const QString& path, const QString& storedKey);
    // -1 stays -1, playing becomes -2 (the clip ends at once), anything else 0.
    void stopPlaying();
    int getState() const { return state_.load(); }
    // Waits (at most `timeoutMs`, less when the player quits) until `done`
    // holds for the state; true when it does.
    bool waitForState(const std::function<bool(int)>& done, int timeoutMs);

    // Duration in ms of a clear clip, -1 when it is not an AMR-NB file.
    static int getDuration(const QString& path);

private:
    class Queue;
    void playRequested(const QString& path, const QString& storedKey);
    void playClip(const QString& path, const QString& storedKey, const QString& keyText);
    void setState(int state);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<int> state_{Finished};
    QString keyText_;
    bool decoderReady_ = false;
    bool started_ = false;
    bool quit_ = false;
    Mivu::Os::AudioOutputStream* stream_ = nullptr; // the open stream, under lock_
    std::unique_ptr<Queue> queue_;
};

namespace receivedmedia {
// Starts the player with the user's clip key; false (the player stays
// stopped) when no AMR decoder could be made.
bool startVoicePlayer();
// The recall paths' stop: stops the player when something plays.
void stopVoicePlayback();
} // namespace receivedmedia
