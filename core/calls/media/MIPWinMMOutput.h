#pragma once
// The end of a call's playback chain and of the sound player's: raw 16-bit
// little-endian audio (2/16) played through an output stream of the audio
// backend. The queue of the device is held near the depth it settled at in
// the first second: a frame is dropped while more than two blocks above it,
// and written twice at or below it. Each frame feeds the far end of the
// call's echo canceller (once, also when written twice) and passes the voice
// equaliser unless `disableFilters` was called before open; a mute drops
// frames.
#include <memory>
#include <mutex>
#include <vector>

#include "core/calls/media/MIPAudioDevice.h"
#include "core/calls/media/VoiceFilters.h"
#include "core/calls/media/VoiceProcessing.h"

// How the frame of one push is written, from the number of queued blocks.
class PlaybackQueueControl {
public:
    enum class Write { Drop, Once, Twice };
    void reset();
    Write decide(int queuedBlocks, double now);
    int baseline() const { return baseline_; }
    bool skipping() const { return skipping_; }

private:
    double firstPush_ = 0;
    bool started_ = false;
    int baseline_ = 0;
    bool skipping_ = false;
};

class MIPWinMMOutput : public MIPAudioDevice {
public:
    // `clock` times the queue control (the machine's steady clock by default).
    explicit MIPWinMMOutput(std::shared_ptr<MIPClock> clock = nullptr);
    ~MIPWinMMOutput() override;

    // `device`: a position in the backend's playback devices, -1 the
    // default. Blocks and queue as on capture. No thread priority is raised.
    bool open(int sampRate, int channels, double interval, double bufferTime = 10.0, bool highPriority = false,
              int device = -1);
    bool close();

    void setEchoCancellerFarEnd(std::shared_ptr<EchoCanceller> canceller);
    // Before open.
    void disableFilters() { filters_ = false; }
    void setMute(bool on);

    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;
    bool pull(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage** msg) override;

private:
    void feedFarEnd(const std::int16_t* samples);

    std::unique_ptr<Mivu::Os::AudioOutputStream> stream_;
    PlaybackQueueControl queue_;

    std::mutex switchLock_;
    bool mute_ = false;
    std::shared_ptr<EchoCanceller> canceller_;

    bool filters_ = true;
    std::unique_ptr<VoiceEqualizer> equalizer_;
    std::vector<float> mono_;
    std::vector<std::int16_t> block_;
};
