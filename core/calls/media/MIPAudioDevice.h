#pragma once
// What the two ends of a call's audio chains share: a stream of the audio
// backend opened in blocks of `interval` seconds, and the clock that times
// them (the machine's steady clock by default).
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "media/MIPComponent.h"
#include "media/MIPTimer.h"
#include "os/Audio.h"

class MIPAudioDevice : public MIPComponent {
public:
    bool isOpened() const { return opened_; }
    int getFramesPerBlock() const { return frames_; }
    int getBlockCount() const { return blocks_; }

protected:
    MIPAudioDevice(const std::string& name, std::shared_ptr<MIPClock> clock)
        : MIPComponent(name), clock_(clock ? std::move(clock) : std::make_shared<MIPSystemClock>()) {}

    // The stream's format: a block is rate x interval frames, and the device
    // keeps at least ten blocks (bufferTime / interval). False when the
    // numbers give no block.
    static bool blockFormat(int sampRate, int channels, double interval, double bufferTime,
                            Mivu::Os::AudioStreamFormat& format) {
        if (sampRate <= 0 || channels <= 0 || !(interval > 0) || !(bufferTime >= 0))
            return false;
        const int frames = int(std::lround(sampRate * interval));
        if (frames <= 0)
            return false;
        format.sampleRate = sampRate;
        format.channels = channels;
        format.framesPerBlock = frames;
        format.queueFrames = std::max(10, int(std::lround(bufferTime / interval))) * frames;
        return true;
    }

    std::shared_ptr<MIPClock> clock_;
    bool opened_ = false;
    int rate_ = 0, channels_ = 0, frames_ = 0, blocks_ = 0;
};
