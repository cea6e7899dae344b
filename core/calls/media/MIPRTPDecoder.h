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
// The call plays one stream: the partner's, at first the first source whose
// packet the decoder takes. Packets of any other source are dropped and
// counted (`getOtherSourceCount`) and touch neither the partner's numbering,
// its timing nor the codec's state. The partner's stream is the one that is
// arriving: when the partner has been silent for kPartnerSilenceSeconds, or
// said BYE (through the session's source table) and sent nothing since,
// another source that brings a steady run of kTakeOverRun packets (numbers
// following within a concealed gap, timestamps where the numbers put them,
// each within kPartnerSilenceSeconds of the one before) takes its place, its
// numbers following on. It is judged at the iteration's pull, once every
// packet of the iteration came, so a late iteration that brings both streams
// at once hands nothing over. While the partner's packets keep coming no
// other source takes over.
//
// The partner's packets are put in order before they are handed on: each
// iteration's packets wait until the pull, the next number in line goes on
// at once, and a packet after a gap waits until the missing one's playback
// time is due (the position reported plus one iteration); only then is the
// gap concealed. So a packet that comes after its follower but before its
// playback time is played in its place. A packet further ahead than a gap
// that is concealed (kMaxConcealedPerGap) waits for its own playback time:
// the stream's packets before it may only be late.
//
// A packet must fit the stream: its timestamp where its number puts it
// (the last packet's timestamp plus one packet's ticks per number, within
// half a packet). One that does not fit goes on only when a packet that
// follows it (number and timestamp) came too, or when its turn is due and
// no fitting packet can take it; until then the stream's packets pass it
// by. So one forged packet, however fitting its number, costs at most the
// frame whose number it took, and only packets that fit move the playout
// delay.
//
// What the chain cannot use is dropped and counted, never an error that ends
// the chain: a packet whose payload type has no packet decoder, a duplicate
// (a number already handed on or waiting) and a late packet (one whose number
// is below the last one handed on, by at most 100: its place was concealed or
// played already); the arrival of a late packet that fits still counts for
// the playout delay, as late by at most one packet. A packet further behind starts the sender's numbering
// again once the packet that follows it came too; so does a packet further
// ahead than a concealed gap whose timestamp is not where its number puts it,
// once its follower came and the turn of the stream's next packet is due with
// none there (the sender started afresh, ahead). A stream that starts again,
// or a new partner, starts its timing again from the playback position, with
// the playout margin the stream before it had learnt (at most
// kMaxKeptMarginSeconds). At most kMaxHeld packets
// wait; beyond, the one furthest ahead is dropped (`getStrayPacketCount`
// counts it with the packets that never fitted).
//
// A packet of the partner's stream that fits it and comes after its frame
// has played (the network held it back and delivered a backlog at once) is
// dropped when it comes and counted (`getLatePacketCount`), the numbering
// moving on past it as if it had played: a backlog neither waits, nor takes
// the room of the live stream behind it, and it tells the playout delay
// that a packet came late by at most one packet, however long it was held,
// and only while late packets come at about the stream's pace (a backlog
// that comes faster tells it once). So the live stream plays at once, as it does
// after the same stretch lost. Packets that keep coming late for kPartnerSilenceSeconds, none in
// time, at about the stream's own pace (not a queue draining its backlog
// faster), are no backlog but the stream of a sender whose clock fell
// behind: its timing starts again, and it plays from then on.
//
// After a hold-up of the chain (MIPComponentChain::heldUpSeconds: the process
// was stopped, its chain's start gave up catching up), the playback position
// moves on by the time missed (the mixer's), and the stream keeps its timing:
// what the partner sent meanwhile is late, dropped as above (also what waited
// from before) but, until a packet comes whose time has not been played,
// without telling the playout delay: the chain was late, not the packets.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "media/MIPComponent.h"
#include "media/MIPRTPComponent.h"
#include "rtp/RTPPacket.h"

namespace jrtplib {
class RTPSession;
}

class MIPRTPDecoder : public MIPComponent {
public:
    static constexpr int kMaxConcealedPerGap = 5;
    static constexpr double kSourceTimeoutSeconds = 60.0;
    static constexpr double kPartnerSilenceSeconds = 1.0;
    static constexpr int kTakeOverRun = 3;
    static constexpr std::size_t kMaxCandidates = 32;
    static constexpr double kMaxKeptMarginSeconds = 0.2;
    static constexpr int kDelayWindow = 16;
    static constexpr std::size_t kMaxHeld = 64;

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
    // Packets of sources other than the partner's, dropped.
    int getOtherSourceCount() const { return otherSource_; }
    // Packets of the partner's source that did not fit its stream, dropped.
    int getStrayPacketCount() const { return strays_; }
    // Packets of the partner that came after their time had played (the
    // network held them back, or the chain was held up), dropped.
    int getLatePacketCount() const { return late_; }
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
    void newIteration(const MIPComponentChain& chain, std::int64_t iteration);
    void expire(double now);
    // Drops the sources silent for the time-out.
    void eraseExpired(double now);
    // A packet of the partner's stream waiting for its turn.
    struct Held {
        jrtplib::RTPPacket packet;
        double unit = 0, jitter = 0;
        double position = 0;        // the playback position when it came
        std::int64_t arrivalMs = 0; // call clock
        std::int64_t iteration = 0; // the iteration it came in
        bool fits = false;
    };
    // Whether the packet `seq` (its timestamp fits the stream) ends before
    // the playback position; then the numbering moves on past it as if it
    // had played, and with `tellDelay` it counts for the playout delay as
    // late by at most one packet (a backlog's first packet only). `h` may be
    // one of the held packets, which this erases.
    bool dropIfPlayed(std::int64_t seq, const Held& h, bool tellDelay);
    // A source other than the partner's: how far its stream runs steadily.
    struct Candidate {
        std::uint16_t seq = 0;
        std::uint32_t timestamp = 0;
        std::uint32_t stepTicks = 0; // per number, 0 until two followed
        int run = 0;
        double heard = 0;
    };
    // Whether `ssrc` is the partner's (a first source becomes it); another
    // source's packet extends or starts its run.
    bool isPartner(const jrtplib::RTPPacket& packet, double now);
    void extendRun(const jrtplib::RTPPacket& packet, double now);
    // Hands the call to the source whose steady run goes on while the partner
    // is silent or said BYE (first pull of an iteration).
    void takeOverIfGone(double now);
    bool partnerSaidBye();
    void setPartner(std::uint32_t ssrc);
    bool timestampFits(std::int64_t seq, std::uint32_t ts) const;
    // Whether `it` has a follower among the held packets.
    bool followed(std::map<std::int64_t, Held>::const_iterator it) const;
    void hold(std::int64_t seq, Held h);
    // Moves the numbering so that `seq16` follows the last packet; the
    // partner's timing starts again with it.
    void renumber(std::uint16_t seq16);
    // The held packets from `from` on start the numbering afresh.
    void restartAt(std::map<std::int64_t, Held>::iterator from);
    // A packet that does not fit the stream's clock but has a follower that
    // fits it: the sender's clock moved; unless it moved on by the time that
    // passed, the timing starts again.
    void restartTimingIfMoved(std::map<std::int64_t, Held>::iterator it);
    // The margin `ssrc`'s timing learnt goes on to the next timing that starts.
    void keepMargin(std::uint32_t ssrc);
    // Hands on the held packets whose turn came (first pull of an iteration).
    void release();
    void handOn(std::int64_t seq, Held& h);
    // Whether the packet `ahead` numbers after the last one handed on is due
    // (its playback time comes before the next iteration's position).
    bool isDue(std::int64_t ahead) const;
    double playbackTime(std::uint32_t ssrc, std::uint32_t timestamp, double unit, double now, bool& known);
    std::uint64_t extendTimestamp(SourceTiming& s, std::uint32_t t);
    // Adds the delay to `t`; with `sample`, the margin against the position `p`
    // goes into the window that adapts it.
    void adjustPlayoutDelay(SourceTiming& s, double jitter, double& t, double p, double now, bool sample);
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
    bool hasPartner_ = false;
    bool renumber_ = false; // a new partner's first packet follows the last one
    std::uint32_t partner_ = 0;
    double partnerHeard_ = 0;
    std::map<std::uint32_t, Candidate> candidates_; // at most kMaxCandidates
    std::map<std::int64_t, Held> held_;             // by extended number, all above the last
    bool hasRestart_ = false;                       // a packet far behind, waiting for its follower
    Held restart_;
    bool released_ = false;       // this iteration's packets were handed on
    std::uint32_t stepTicks_ = 0; // one packet's ticks, 0 until two followed
    bool renumbered_ = false;     // nothing handed on since the numbering moved
    double keptMargin_ = 0;       // seconds, for the next timing that starts
    double lastTime_ = 0;         // playback time of the last packet handed on
    double positionStep_ = 0;     // one iteration of the playback position
    bool catchingUp_ = false;     // held up, no packet whose time is to come since
    bool heldUpIteration_ = false; // the running iteration began after a hold-up
    bool lateRun_ = false;         // the packets dropped as late since lateSince_, none in time
    double lateSince_ = 0;         // host clock
    double lateSinceStream_ = 0;   // the stream's seconds of the run's first packet

    // Statistics.
    bool hasFirst_ = false;
    std::atomic<std::int64_t> firstSeq_{0};
    std::atomic<bool> hasLast_{false};
    std::atomic<std::int64_t> lastSeq_{0};
    std::uint32_t lastTimestamp_ = 0xFFFFFFFFu;
    std::atomic<int> valid_{0}, concealed_{0}, duplicates_{0}, outOfOrder_{0}, skipped_{0};
    std::atomic<int> unknownPayload_{0}, otherSource_{0}, strays_{0}, late_{0};
    std::atomic<int> shortestBurst_{0}, longestBurst_{0};
    bool hasPreviousTime_ = false;
    std::int64_t previousTime_ = 0;
    std::mutex statsMutex_; // the byte total and the gap durations
    std::uint64_t receivedBytes_ = 0;
    bool hasGap_ = false;
    std::int64_t shortestGap_ = 0, longestGap_ = 0;
    std::vector<std::int64_t> gapDurations_;
};
