#pragma once
// The RTP decoder of a call's playback chain: turns received RTP packets into
// encoded audio messages for the codec decoder, keeps the receive statistics
// of the call, conceals missing packets through the payload's packet decoder,
// and stamps every message with a playback time (unwrapped RTP timestamp plus
// a per-source playout delay that adapts to the measured margin). Everything
// is dropped until the chain's feedback has reported a playback position.
//
// Sequence numbers are compared and counted as extended (unwrapped) numbers,
// so the wrap from 65535 to 0 is neither out of order nor a gap, and the
// expected count stays right over calls longer than one cycle.
//
// At most kMaxConcealedPerGap missing packets of one gap are concealed (200 ms
// of 40 ms frames); the rest of a larger gap is counted as skipped loss. The
// loss-burst figures count the whole gap.
//
// What the chain cannot use is dropped and counted, never an error that ends
// the chain: a packet whose payload type has no packet decoder, a duplicate
// (the last packet's number again) and a late packet (one whose number is
// below the last one's, by at most 100: its place was concealed or played
// already, so its frame would only sound on top of what is there); their
// arrival still counts for the playout delay. A packet further behind starts
// the sender's numbering again.
//
// At most kMaxSources sources keep playout timing at once; a packet of a new
// source beyond them is dropped and counted until one expires.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "media/MIPComponent.h"
#include "media/MIPRTPComponent.h"

namespace jrtplib {
class RTPSession;
}

class MIPRTPDecoder : public MIPComponent {
public:
    static constexpr int kMaxConcealedPerGap = 5;
    static constexpr double kSourceTimeoutSeconds = 60.0;
    static constexpr int kDelayWindow = 16;
    static constexpr std::size_t kMaxSources = 16;

    // Seconds of the host's RTP clock (playout delays, source expiry).
    using HostClock = std::function<double()>;
    // Milliseconds of the server-corrected clock (gap durations).
    using CallClock = std::function<std::int64_t()>;

    explicit MIPRTPDecoder(HostClock hostClock = {}, CallClock callClock = {});

    bool init(bool calculatePlaybackTimes, jrtplib::RTPSession* session = nullptr);
    bool setPacketDecoder(std::uint8_t payloadType, MIPRTPPacketDecoder* decoder);

    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;
    bool pull(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage** msg) override;
    bool processFeedback(const MIPComponentChain& chain, std::int64_t id, MIPFeedback* feedback) override;

    // Receive statistics of the decoder's whole life (initialisation keeps them).
    int getValidPacketCount() const { return valid_; }
    int getConcealedPacketCount() const { return concealed_; }
    // Duplicates and late packets, both dropped.
    int getDuplicatePacketCount() const { return duplicates_; }
    int getOutOfOrderPacketCount() const { return outOfOrder_; }
    // Packets of a payload type without a packet decoder, dropped.
    int getUnknownPayloadCount() const { return unknownPayload_; }
    // Packets of a new source while kMaxSources had timing, dropped.
    int getSourceOverflowCount() const { return sourceOverflow_; }
    // Missing packets of gaps larger than the concealment bound, not concealed.
    int getSkippedLossCount() const { return skipped_; }
    int getShortestLossBurst() const { return shortestBurst_; }
    int getLongestLossBurst() const { return longestBurst_; }
    std::int64_t getShortestGapMs();
    std::int64_t getLongestGapMs();
    std::vector<std::int64_t> getGapDurations();
    std::uint64_t takeReceivedBytes();
    // Last extended sequence number - first + 1; 0 before any packet was queued.
    std::int64_t expectedPacketCount() const;

    // The playout delay of a source in seconds, or -1 when it has none.
    double getPlayoutDelay(std::uint32_t ssrc) const;
    std::size_t getSourceCount() const { return sources_.size(); }

private:
    struct SourceTiming {
        std::uint64_t cycles = 0;
        std::uint64_t base = 0;
        std::uint32_t lastRaw = 0;
        double lastAccess = 0;
        double delay = 0;
        bool delaySet = false;
        double lastChange = 0;
        double window[kDelayWindow] = {};
        int windowPos = 0, windowFill = 0;
        double mean = 0, stddev = 0;
    };
    void newIteration(std::int64_t iteration);
    void expire(double now);
    // Drops the sources silent for the time-out.
    void eraseExpired(double now);
    // Whether `ssrc` has timing or may get it (expired sources make room).
    bool hasRoomFor(std::uint32_t ssrc);
    double playbackTime(std::uint32_t ssrc, std::uint32_t timestamp, double unit, double now, bool& known);
    std::uint64_t extendTimestamp(SourceTiming& s, std::uint32_t t);
    void adjustPlayoutDelay(SourceTiming& s, double jitter, double& t, double now);
    void setDelay(SourceTiming& s, double delay, double now);
    std::int64_t extendSequence(std::uint16_t seq) const;

    HostClock hostClock_;
    CallClock callClock_;
    bool initialised_ = false;
    bool calculateTimes_ = false;
    jrtplib::RTPSession* session_ = nullptr;
    std::int64_t previousIteration_ = -1;
    MIPOutputQueue out_;
    bool hasPlayback_ = false;
    double playback_ = 0;
    MIPRTPPacketDecoder* decoders_[256] = {};
    std::map<std::uint32_t, SourceTiming> sources_;
    double lastExpiry_ = 0;

    // Statistics.
    bool hasFirst_ = false;
    std::atomic<std::int64_t> firstSeq_{0};
    std::atomic<bool> hasLast_{false};
    std::atomic<std::int64_t> lastSeq_{0};
    std::uint32_t lastTimestamp_ = 0xFFFFFFFFu;
    std::atomic<int> valid_{0}, concealed_{0}, duplicates_{0}, outOfOrder_{0}, skipped_{0};
    std::atomic<int> unknownPayload_{0}, sourceOverflow_{0};
    std::atomic<int> shortestBurst_{0}, longestBurst_{0};
    bool hasPreviousTime_ = false;
    std::int64_t previousTime_ = 0;
    std::mutex statsMutex_; // the byte total and the gap durations
    std::uint64_t receivedBytes_ = 0;
    bool hasGap_ = false;
    std::int64_t shortestGap_ = 0, longestGap_ = 0;
    std::vector<std::int64_t> gapDurations_;
};
