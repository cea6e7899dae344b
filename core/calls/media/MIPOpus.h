#pragma once
// Opus components of the call chains: the encoder turns one frame of raw
// audio into one Opus packet (4/64), the decoder turns one Opus packet, or an
// empty message standing for a lost one, into one frame of 16-bit host-order
// audio (2/64).
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/MIPComponent.h"

struct OpusEncoder;
struct OpusDecoder;

class MIPOpusEncoder : public MIPQueueComponent {
public:
    MIPOpusEncoder() : MIPQueueComponent("MIPOpusEncoder") {}
    ~MIPOpusEncoder() override;
    // `frameSize`: samples per channel of one frame.
    bool init(int rate, int frameSize, int channels);
    bool destroy();
    // The library's result; may be called while the chain runs.
    int setBitrate(int bitsPerSecond);
    // Input frames shorter than one frame, dropped.
    int getShortFrameCount() const { return shortFrames_; }

    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;

private:
    bool isReady() const override { return encoder_ != nullptr; }
    std::mutex codecMutex_; // the chain's encode and another thread's bitrate
    OpusEncoder* encoder_ = nullptr;
    int rate_ = 0, frameSize_ = 0, channels_ = 0;
    int shortFrames_ = 0;
};

// A packet is decoded as its own (primary) frame. Its in-band FEC data is used
// only to rebuild the frame lost just before it: empty messages wait until the
// next packet of the same iteration, and the last of them is rebuilt from that
// packet's FEC data when it carries some; the others, and any left when the
// iteration's output is pulled, get the library's loss concealment.
class MIPOpusDecoder : public MIPComponent {
public:
    MIPOpusDecoder() : MIPComponent("MIPOpusDecoder") {}
    ~MIPOpusDecoder() override;
    bool init(int rate, int frameSize, int channels);
    bool destroy();

    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;
    bool pull(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage** msg) override;

    // Whether an Opus packet carries in-band FEC data (the SILK layer's LBRR
    // flags) for a decoder at `rate`.
    static bool hasInbandFec(const std::uint8_t* data, std::size_t len, int rate);

private:
    struct Lost {
        std::uint64_t source;
        double time;
        int channels;
    };
    void newIteration(std::int64_t iteration);
    // Decodes into a new output message; nothing on a codec error.
    void decode(const std::uint8_t* data, std::size_t len, int frameSize, bool fec, std::uint64_t source, double time,
                int channels);
    void concealPending(const std::uint8_t* fecData, std::size_t fecLen);

    OpusDecoder* decoder_ = nullptr;
    int rate_ = 0, frameSize_ = 0, channels_ = 0, capacity_ = 0;
    std::vector<std::int16_t> room_;
    std::vector<Lost> pending_;
    std::int64_t previousIteration_ = -1;
    MIPOutputQueue out_;
};
