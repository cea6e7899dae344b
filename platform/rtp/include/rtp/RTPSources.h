#pragma once
// The table of the sources a session hears, keyed by SSRC: each source's
// queued packets, its receive statistics (RFC 3550, appendix A.1 and A.8) and
// what its reports say about the session's own stream.
//
// A source's stream is followed by its sequence numbers and timestamps: a
// packet is taken when its number is at most kMaxDropout ahead of the highest
// (no further than the stream's own packets may then come behind it, so one
// packet cannot push the stream away from them) or at most kMaxMisorder
// behind it, and its timestamp lies within
// kTimestampWindowSeconds of the last taken packet's, widened forward by the
// time that passed since it came (a sender may pause its clock, it cannot run
// ahead of it). Anything else is a stray: dropped and counted, without
// touching the statistics, the jitter or the queue. Two strays in a row (the
// second one's number following the first's, its timestamp within the window
// of the first's, no packet of the stream taken between them nor for
// kRestartSilenceSeconds before the second) mean the sender started afresh:
// the stream goes on from them. A second stream of the same source, however
// well formed, therefore cannot take the place of one that goes on. A stray whose timestamp fits the stream waits for its follower in a
// place of its own, so that strays of chance cannot keep the stream from
// coming back. Sources that stay
// silent longer than the time-out are removed. The table holds at most
// kMaxSources: a packet or report of a new source while it is full is dropped
// and counted (the sources already heard keep their place). Not thread-safe
// by itself: the session guards it with its data-access lock.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "rtp/RTCPPacket.h"
#include "rtp/RTPAddress.h"
#include "rtp/RTPPacket.h"

namespace jrtplib {

// What a source reports about the session's own stream (a report block that
// names the session's SSRC).
struct RTPReportAboutUs {
    bool valid = false;
    RTCPReportBlock block;
    double roundTripSeconds = -1; // -1 until a block carried a last-SR time
    double receivedAt = 0;        // steady seconds
};

class RTPSourceData {
public:
    explicit RTPSourceData(std::uint32_t ssrc) : ssrc_(ssrc) {}

    std::uint32_t GetSSRC() const { return ssrc_; }
    const RTPIPv4Address& GetAddress() const { return address_; }
    bool HasData() const { return !packets_.empty(); }
    // The oldest queued packet, or none.
    std::unique_ptr<RTPPacket> GetNextPacket();

    // Seconds per RTP timestamp tick of this source's stream; 0 until known
    // (arrival jitter is then measured in the session's own unit).
    double GetTimestampUnit() const { return timestampUnit_; }
    void SetTimestampUnit(double u) { timestampUnit_ = u; }

    // Receive statistics of the source's RTP stream.
    std::uint32_t GetPacketsReceived() const { return received_; }
    std::uint32_t GetExtendedHighestSequenceNumber() const { return cycles_ + maxSeq_; }
    std::uint32_t GetBaseSequenceNumber() const { return baseSeq_; }
    std::int32_t GetCumulativeLost() const;
    // Interarrival jitter in timestamp units.
    double GetJitter() const { return jitter_; }
    // Packets outside the stream's window, dropped.
    std::uint64_t GetStrayPacketCount() const { return strays_; }
    // The block the session's next report carries about this source; updates
    // the per-interval loss figures.
    RTCPReportBlock makeReportBlock(double now);
    bool receivedSinceReport() const { return receivedSinceReport_; }

    // The latest report block about the session's own stream.
    const RTPReportAboutUs& GetReportAboutUs() const { return aboutUs_; }
    double GetLastActivity() const { return lastActivity_; }
    // Whether the source said BYE and no packet of its stream was taken since.
    bool ReceivedBYE() const { return bye_; }

private:
    friend class RTPSources;
    void onPacket(std::unique_ptr<RTPPacket> p, const RTPIPv4Address& from, double ownTimestampUnit);
    void onSenderReport(const RTCPSenderInfo& info, double now);
    // Where a stream stands: a packet's number, timestamp and arrival.
    struct Mark {
        std::uint16_t seq = 0;
        std::uint32_t timestamp = 0;
        double arrival = 0;
        bool set = false;
    };
    // Whether `p`'s timestamp fits a stream last seen at `m`.
    static bool timestampFits(const RTPPacket& p, const Mark& m, double unit);
    // Whether `p` is taken; a stray is kept as a candidate for a new start.
    bool accepts(const RTPPacket& p, double unit);
    void restart(const RTPPacket& p);

    std::uint32_t ssrc_;
    RTPIPv4Address address_;
    std::deque<std::unique_ptr<RTPPacket>> packets_;
    double timestampUnit_ = 0;
    bool seqInit_ = false;
    std::uint16_t maxSeq_ = 0;
    std::uint32_t cycles_ = 0;
    std::uint32_t baseSeq_ = 0;
    Mark last_;                                  // the last packet taken
    Mark fittingCandidate_, otherCandidate_;     // strays that may start the stream again
    std::uint64_t strays_ = 0;
    std::uint32_t received_ = 0;
    std::uint32_t expectedPrior_ = 0, receivedPrior_ = 0;
    bool transitInit_ = false;
    double lastTransit_ = 0;
    double jitter_ = 0;
    std::uint32_t lastSrMiddle_ = 0;
    double lastSrReceived_ = 0;
    bool receivedSinceReport_ = false;
    RTPReportAboutUs aboutUs_;
    double lastActivity_ = 0;
    bool bye_ = false;
};

class RTPSources {
public:
    static constexpr std::size_t kMaxQueuedPerSource = 1024;
    static constexpr std::size_t kMaxSources = 32;
    static constexpr std::uint16_t kMaxDropout = 100;
    static constexpr std::uint16_t kMaxMisorder = 100;
    static constexpr double kTimestampWindowSeconds = 5.0;
    static constexpr double kRestartSilenceSeconds = 0.25;

    // A parsed packet of `ssrc`'s stream; the oldest queued packet is dropped
    // when the source already holds kMaxQueuedPerSource.
    void onRTPPacket(std::unique_ptr<RTPPacket> p, const RTPIPv4Address& from, double ownTimestampUnit);
    // The reports of one compound packet; blocks about `ownSsrc` update the
    // reporting source's figures about the session's stream.
    void onRTCPReports(const std::vector<RTCPReport>& reports, std::uint32_t ownSsrc, double now);
    // The sources a BYE named: those in the table are marked (a BYE makes no
    // entry).
    void onBye(const std::vector<std::uint32_t>& ssrcs);
    // Removes sources silent for `timeoutSeconds` or longer.
    void expire(double now, double timeoutSeconds);

    RTPSourceData* get(std::uint32_t ssrc);
    std::size_t size() const { return sources_.size(); }
    // Packets and reports of new sources dropped because the table was full.
    std::uint64_t overflowCount() const { return overflow_; }
    // Strays of every source the table heard, removed ones included.
    std::uint64_t strayCount() const { return strays_; }
    std::map<std::uint32_t, std::unique_ptr<RTPSourceData>>& all() { return sources_; }
    // The source the call plays (its figures are the call's), set by the
    // receiving side once it took that source's first packet.
    void setPartner(std::uint32_t ssrc) {
        partner_ = ssrc;
        hasPartner_ = true;
    }
    // The partner's entry, or none (not known yet, or expired).
    RTPSourceData* partner() { return hasPartner_ ? get(partner_) : nullptr; }
    void clear() {
        sources_.clear();
        hasPartner_ = false;
    }

private:
    // The source's entry, made when there is room; null when the table is full.
    RTPSourceData* obtain(std::uint32_t ssrc);
    std::map<std::uint32_t, std::unique_ptr<RTPSourceData>> sources_;
    std::uint64_t overflow_ = 0;
    std::uint64_t strays_ = 0;
    bool hasPartner_ = false;
    std::uint32_t partner_ = 0;
};

} // namespace jrtplib
