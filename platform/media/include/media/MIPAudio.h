#pragma once
// Audio components of the chains: sample format conversion, the media buffer,
// the sampling-rate converter and the playout mixer.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media/MIPComponent.h"

struct SpeexResamplerState_;

// Converts raw audio messages (float or 16-bit) to the chosen raw kind.
class MIPSampleEncoder : public MIPQueueComponent {
public:
    MIPSampleEncoder() : MIPQueueComponent("MIPSampleEncoder") {}
    // `subtype`: MIPSubtype::RawFloat, Raw16LittleEndian or Raw16Host.
    bool init(std::uint32_t subtype);
    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;

private:
    bool isReady() const override { return initialised_; }
    bool initialised_ = false;
    std::uint32_t subtype_ = 0;
};

// Keeps copies of the encoded packets pushed in an iteration and hands them
// out in that iteration, in order, so that they outlive the component that
// made them. At most a buffer time's worth (frames of `intervalSeconds`, 64 of
// them) is held; more in one iteration are dropped and counted.
class MIPMediaBuffer : public MIPQueueComponent {
public:
    static constexpr int kMaxMessagesPerIteration = 64;
    MIPMediaBuffer() : MIPQueueComponent("MIPMediaBuffer") {}
    bool init(double intervalSeconds);
    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;
    int getDroppedCount() const { return dropped_; }

private:
    bool isReady() const override { return initialised_; }
    bool initialised_ = false;
    double interval_ = 0;
    int dropped_ = 0;
};

// Converts float audio to one sampling rate and channel count (the resampler
// of libspeexdsp, one state per source and input rate). Mono becomes several
// channels by copying, several become mono by averaging; other changes of the
// channel count are refused.
class MIPSamplingRateConverter : public MIPQueueComponent {
public:
    MIPSamplingRateConverter() : MIPQueueComponent("MIPSamplingRateConverter") {}
    ~MIPSamplingRateConverter() override;
    bool init(int outRate, int outChannels, bool floatSamples = true);
    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;

private:
    bool isReady() const override { return initialised_; }
    struct State {
        int inRate = 0;
        SpeexResamplerState_* resampler = nullptr;
    };
    void clearStates();
    bool initialised_ = false;
    int rate_ = 0, channels_ = 0;
    std::map<std::uint64_t, State> states_;
};

// The playout mixer, which is also the jitter buffer. Frames are placed on a
// timeline of samples by their time (the playback time the RTP decoder gave
// them; with time information off, right after the previous frame) and mixed
// (added) where they overlap. Every iteration it hands out one frame of
// `frameSeconds` from the playback position, silence where nothing was
// placed, and moves the position on. Samples whose time has already been
// played are dropped (late samples, counted); frames more than
// kMaxAheadSeconds beyond the position are dropped (counted). Frames of
// different sources are added; a source never overlaps itself: the samples of
// a frame that fall where the same source has placed samples already (a
// duplicate, or a frame that comes after what stood in for it) are dropped
// and counted, a frame covered whole is dropped. The feedback carries the
// playback position: the stream time of the next frame to play.
//
// After a hold-up of the chain (its start gave up catching up on the time it
// missed, MIPComponentChain::heldUpSeconds), the position moves on by the
// whole frames that time holds, as if they had played: what was placed for
// them is dropped unplayed (counted as late), so the stream's frames keep
// their place on the time the chain keeps, and what comes for the missed
// time is late. It counts the samples it hands out and those of them some
// source had placed (what was heard, not silence).
class MIPAudioMixer : public MIPComponent {
public:
    static constexpr double kMaxAheadSeconds = 10.0;
    MIPAudioMixer() : MIPComponent("MIPAudioMixer") {}
    bool init(int rate, int channels, double frameSeconds, bool useTimeInfo = true, bool floatSamples = true);
    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;
    bool pull(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage** msg) override;
    bool processFeedback(const MIPComponentChain& chain, std::int64_t id, MIPFeedback* feedback) override;

    double getPlaybackPosition() const { return double(position_) / rate_; }
    std::int64_t getLateSamples() const { return lateSamples_; }
    int getDroppedFrames() const { return droppedFrames_; }
    // Samples dropped because their source had placed samples there already.
    std::int64_t getOverlapSamples() const { return overlapSamples_; }
    // Samples handed out, and those of them that a source had placed.
    std::int64_t getGivenSamples() const { return givenSamples_; }
    std::int64_t getPlacedSamplesGiven() const { return placedGiven_; }
    // Samples the position moved on by after hold-ups, never played.
    std::int64_t getHeldUpSamples() const { return heldUpSamples_; }

private:
    // The first push or pull of an iteration: after a hold-up, the position
    // moves on by the time missed.
    void beginIteration(const MIPComponentChain& chain, std::int64_t iteration);
    // Moves the position on by `samples` (whole frames), dropping what was placed there.
    void skip(std::int64_t samples);
    bool initialised_ = false;
    int rate_ = 0, channels_ = 0, frameSamples_ = 0;
    bool useTime_ = true;
    std::int64_t position_ = 0;  // sample index of the next frame to play
    std::int64_t appendAt_ = 0;  // where a frame goes without time information
    std::vector<float> pending_; // samples from position_ on, interleaved
    std::int64_t lateSamples_ = 0;
    int droppedFrames_ = 0;
    std::int64_t overlapSamples_ = 0;
    std::int64_t givenSamples_ = 0, placedGiven_ = 0, heldUpSamples_ = 0;
    std::int64_t begunIteration_ = -1;
    // Per source: the spans [begin, end) of samples it has placed, merged
    // where they touch, kept while they reach beyond the position.
    using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;
    std::map<std::uint64_t, Spans> placed_;
    static bool covered(const Spans& spans, std::int64_t sample);
    static void addSpan(Spans& spans, std::int64_t begin, std::int64_t end);
    void dropSpansBehindPosition();
    std::int64_t producedIteration_ = -1;
    MIPOutputQueue out_;
};
