#pragma once
// The start of a call's capture chain: the microphone through a capture
// stream of the audio backend, one block of `interval` seconds per timer
// message, as raw 16-bit little-endian audio (2/16) stamped with the
// block's sampling instant. Only the newest captured block is kept: a chain
// that falls behind loses the older ones. On the way out a block passes,
// when switched on, noise suppression, the level monitor behind the
// automatic microphone volume, the peak softener, the near end of the call's
// echo canceller and the voice equaliser; a mute sends silence instead.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/calls/media/MIPAudioDevice.h"
#include "core/calls/media/VoiceFilters.h"
#include "core/calls/media/VoiceProcessing.h"

class MIPWinMMInput : public MIPAudioDevice {
public:
    // `clock` stamps the blocks (the machine's steady clock by default).
    explicit MIPWinMMInput(std::shared_ptr<MIPClock> clock = nullptr);
    ~MIPWinMMInput() override;

    // `device`: a position in the backend's capture devices, -1 the default.
    // The block is rate x interval frames; the device keeps at least ten
    // blocks (bufferTime / interval). No thread priority is raised.
    bool open(int sampRate, int channels, double interval, double bufferTime = 10.0, bool highPriority = false,
              int device = -1);
    bool close();

    // Switches echo cancellation and noise suppression together; the
    // canceller is the call's, shared with its playback chain.
    void setEchoCanceller(std::shared_ptr<EchoCanceller> canceller, bool on);
    void setAutoVolume(bool on);
    void setMute(bool on);

    // Takes a timer message, or the chain's wait message when the device
    // starts a chain (the chain then runs at the device's pace).
    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;
    bool pull(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage** msg) override;
    // Ends a push waiting for the next block at once (it hands out nothing);
    // later pushes hand out nothing either until resumeWait.
    void interruptWait() override;
    void resumeWait() override;
    // After a block that came more than MIPAverageTimer::kMaxCatchUpSeconds
    // after its due time (the whole process was held up, its device thread
    // with it), the time the blocks missed; else 0. The chain it starts
    // reads it for the iteration.
    double heldUpSeconds() const override { return heldUp_; }

    // The level monitor's answer: raise (1) or lower (0) the mixer volume of
    // the capture device by step x 100 points, kept within 10 ... 100.
    void adjustMicrophoneVolume(int direction, double step);

private:
    void captured(const std::int16_t* samples, int frames);
    void process(std::vector<std::int16_t>& block);

    int device_ = -1;
    double interval_ = 0;
    std::unique_ptr<Mivu::Os::AudioInputStream> stream_;

    // The newest block, guarded by frameLock_ (the device's thread writes it).
    std::mutex frameLock_;
    std::condition_variable frameArrived_;
    std::vector<std::int16_t> last_;
    bool delivered_ = true;
    bool interrupted_ = false;
    double sampleInstant_ = 0;
    bool hasInstant_ = false;   // the chain's thread's: the last block handed out
    double lastInstant_ = 0;
    double heldUp_ = 0;

    std::unique_ptr<MIPRaw16bitAudioMessage> output_;
    bool handedOut_ = true;

    // Switches (set from other threads than the chain's).
    std::mutex switchLock_;
    bool echo_ = false, noise_ = false, autoVolume_ = false, mute_ = false;
    std::shared_ptr<EchoCanceller> canceller_;

    std::unique_ptr<NoiseSuppressor> suppressor_;
    std::unique_ptr<VoiceLevelMonitor> monitor_;
    std::unique_ptr<PeakSoftener> softener_;
    std::unique_ptr<VoiceEqualizer> equalizer_;
    std::vector<float> mono_, cancelled_;
};
