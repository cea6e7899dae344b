#pragma once
// Reads a WAV file (PCM of 8, 16, 24 or 32 bits, or 32-bit float) and gives
// one frame of `interval` seconds per timer message, as float samples (or
// 16-bit host order with integer samples). At the end of the file a looping
// input starts again; otherwise the last frame is padded with silence and the
// end-of-file flag is set, after which nothing more comes.
#include <atomic>
#include <string>
#include <vector>

#include "media/MIPComponent.h"

class MIPWAVInput : public MIPQueueComponent {
public:
    MIPWAVInput() : MIPQueueComponent("MIPWAVInput", "Not opened") {}
    bool open(const std::string& path, double intervalSeconds, bool loop = false, bool integerSamples = false);
    bool close();
    int getSamplingRate() const { return rate_; }
    int getNumberOfChannels() const { return channels_; }
    // May be read from another thread than the chain's.
    bool gotEOF() const { return eof_; }

    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;

private:
    bool isReady() const override { return opened_; }
    bool opened_ = false;
    int rate_ = 0, channels_ = 0, frameFrames_ = 0;
    bool loop_ = false, integer_ = false;
    std::atomic<bool> eof_{false};
    std::vector<float> samples_; // the whole file, interleaved
    std::size_t position_ = 0;   // in frames
    std::int64_t framesGiven_ = 0;
};
