/*
 * Keeps a record per SSRC heard and turns its packets into a queue, loss and jitter figures and a
 * report block. RTPSources finds or creates the record and passes packets, reports and byes to it;
 * RTPSourceData judges each packet after the first against the last one that moved the stream
 * forward, then counts, stamps and queues it. makeReportBlock reads those counters and starts the
 * next interval. No lock is taken here, so callers have to serialise access.
 */
#include "rtp/RTPSources.h"

#include <algorithm>
#include <cmath>

#include "rtp/RTPTime.h"

namespace jrtplib {
namespace {
constexpr std::uint32_t kSeqMod = 1u << 16;

// Wall-clock arrival in NTP middle-32 form for the round trip of a report.
std::uint32_t ntpMiddleNow() {
    return RTPTime::ntpNow().middle();
}
} // namespace

std::unique_ptr<RTPPacket> RTPSourceData::GetNextPacket() {
    if (packets_.empty())
        return nullptr;
    std::unique_ptr<RTPPacket> p = std::move(packets_.front());
    packets_.pop_front();
    return p;
}

std::int32_t RTPSourceData::GetCumulativeLost() const {
    if (!seqInit_)
        return 0;
    // Signed, since duplicates count as received: base 100 and highest 109 expect 10, so 8
    // received gives 2 lost and 11 received gives -1.
    const std::int64_t expected = std::int64_t(GetExtendedHighestSequenceNumber()) - baseSeq_ + 1;
    return static_cast<std::int32_t>(expected - received_);
}

bool RTPSourceData::timestampFits(const RTPPacket& p, const Mark& m, double unit) {
    if (unit <= 0)
        return true; // no clock to judge by
    // The signed cast keeps the step right across the 32-bit wrap: from 0xFFFFFFF0 to 0x10 is 32
    // ticks ahead, not a huge jump back.
    const double ahead = double(static_cast<std::int32_t>(p.GetTimestamp() - m.timestamp)) * unit;
    const double elapsed = std::max(0.0, p.GetReceiveTime() - m.arrival);
    return ahead >= -RTPSources::kTimestampWindowSeconds && ahead <= elapsed + RTPSources::kTimestampWindowSeconds;
}

bool RTPSourceData::accepts(const RTPPacket& p, double unit) {
    const std::uint16_t seq = p.GetSequenceNumber();
    const std::uint16_t delta = static_cast<std::uint16_t>(seq - maxSeq_);
    // Modulo 65536, a small delta is a step forward and one near the top a late packet: after
    // 65534, number 1 gives 3; after 100, number 98 gives 65534.
    const bool numberFits = delta < RTPSources::kMaxDropout || delta >= kSeqMod - RTPSources::kMaxMisorder;
    const bool timeFits = timestampFits(p, last_, unit);
    if (numberFits && timeFits)
        return true;
    const bool streamSilent = p.GetReceiveTime() - lastActivity_ >= RTPSources::kRestartSilenceSeconds;
    // A restart takes two packets with consecutive numbers and matching timestamps, after a
    // silence. Two candidates are kept so that a stray with a fitting timestamp does not overwrite
    // one without.
    for (const Mark* c : {&fittingCandidate_, &otherCandidate_}) {
        if (streamSilent && c->set && seq == static_cast<std::uint16_t>(c->seq + 1) && timestampFits(p, *c, unit)) {
            restart(p);
            return true;
        }
    }
    ++strays_;
    (timeFits ? fittingCandidate_ : otherCandidate_) = Mark{seq, p.GetTimestamp(), p.GetReceiveTime(), true};
    return false;
}

void RTPSourceData::restart(const RTPPacket& p) {
    maxSeq_ = p.GetSequenceNumber();
    baseSeq_ = maxSeq_;
    cycles_ = 0;
    received_ = 0;
    expectedPrior_ = receivedPrior_ = 0;
    // A new stream has its own timestamp origin, so a transit kept from the old one would show up
    // as a huge jitter step.
    transitInit_ = false;
    last_ = Mark{maxSeq_, p.GetTimestamp(), p.GetReceiveTime(), true};
    fittingCandidate_ = otherCandidate_ = Mark{};
}

void RTPSourceData::onPacket(std::unique_ptr<RTPPacket> p, const RTPIPv4Address& from,
                             double ownTimestampUnit) {
    const std::uint16_t seq = p->GetSequenceNumber();
    const double unit = timestampUnit_ > 0 ? timestampUnit_ : ownTimestampUnit;
    if (!seqInit_) {
        seqInit_ = true;
        restart(*p);
    } else if (!accepts(*p, unit)) {
        return; // a stray: not counted, not queued
    } else {
        const std::uint16_t delta = static_cast<std::uint16_t>(seq - maxSeq_);
        if (delta != 0 && delta < RTPSources::kMaxDropout) {
            // A forward step to a smaller number means the 16 bits wrapped: 65534 to 1 adds 65536,
            // making the extended number 65537.
            if (seq < maxSeq_)
                cycles_ += kSeqMod;
            maxSeq_ = seq;
            last_ = Mark{seq, p->GetTimestamp(), p->GetReceiveTime(), true};
        }
        // else: a duplicate or reordered packet, counted
        // The stream goes on: a stray before this packet starts nothing.
        fittingCandidate_ = otherCandidate_ = Mark{};
    }
    address_ = from;
    lastActivity_ = p->GetReceiveTime();
    bye_ = false; // the stream goes on
    ++received_;
    receivedSinceReport_ = true;
    // The extended number: the cycle the packet belongs to.
    std::uint32_t ext = cycles_ + seq;
    // With maxSeq_ at 1 and cycles_ at 65536, a late 65535 would come out as 131071; taking one
    // cycle off gives 65535.
    if (seq > maxSeq_ && cycles_ >= kSeqMod && std::uint32_t(seq - maxSeq_) > kSeqMod / 2)
        ext -= kSeqMod; // late from the previous cycle
    p->SetExtendedSequenceNumber(ext);

    if (unit > 0) {
        const double arrival = p->GetReceiveTime() / unit;
        const double transit = arrival - static_cast<double>(p->GetTimestamp());
        if (transitInit_) {
            double d = transit - lastTransit_;
            // Timestamps wrap at 2^32: take the nearer difference.
            d = std::fabs(std::remainder(d, 4294967296.0));
            jitter_ += (d - jitter_) / 16.0;
        }
        transitInit_ = true;
        lastTransit_ = transit;
    }
    // A full queue gives up its oldest packet; that one stays counted as received, so the loss
    // figures do not show it.
    if (packets_.size() >= RTPSources::kMaxQueuedPerSource)
        packets_.pop_front();
    packets_.push_back(std::move(p));
}

void RTPSourceData::onSenderReport(const RTCPSenderInfo& info, double now) {
    // Low half of the seconds and high half of the fraction: 0x12345678 and 0x9ABCDEF0 give
    // 0x56789ABC.
    lastSrMiddle_ = (info.ntpMsw << 16) | (info.ntpLsw >> 16);
    lastSrReceived_ = now;
}

RTCPReportBlock RTPSourceData::makeReportBlock(double now) {
    RTCPReportBlock b;
    b.ssrc = ssrc_;
    const std::uint32_t extMax = GetExtendedHighestSequenceNumber();
    const std::uint32_t expected = extMax - baseSeq_ + 1;
    const std::uint32_t expectedInterval = expected - expectedPrior_;
    const std::uint32_t receivedInterval = received_ - receivedPrior_;
    // The interval ends here, so a block that is made but not sent takes its interval's loss with
    // it.
    expectedPrior_ = expected;
    receivedPrior_ = received_;
    const std::int64_t lostInterval = std::int64_t(expectedInterval) - receivedInterval;
    // With 10 expected and 8 received the fraction is (2 << 8) / 10 = 51; duplicates can make the
    // loss negative, which is reported as 0.
    b.fractionLost =
        (expectedInterval == 0 || lostInterval <= 0)
            ? 0
            : static_cast<std::uint8_t>(std::min<std::int64_t>(255, (lostInterval << 8) / expectedInterval));
    b.cumulativeLost = GetCumulativeLost();
    b.extendedHighestSequence = extMax;
    b.jitter = static_cast<std::uint32_t>(jitter_);
    if (lastSrReceived_ > 0) {
        b.lsr = lastSrMiddle_;
        b.dlsr = static_cast<std::uint32_t>((now - lastSrReceived_) * 65536.0);
    }
    receivedSinceReport_ = false;
    return b;
}

RTPSourceData* RTPSources::obtain(std::uint32_t ssrc) {
    if (RTPSourceData* known = get(ssrc))
        return known;
    if (sources_.size() >= kMaxSources) {
        ++overflow_;
        return nullptr;
    }
    auto& slot = sources_[ssrc];
    slot = std::make_unique<RTPSourceData>(ssrc);
    return slot.get();
}

RTPSourceData* RTPSources::get(std::uint32_t ssrc) {
    auto it = sources_.find(ssrc);
    return it == sources_.end() ? nullptr : it->second.get();
}

void RTPSources::onRTPPacket(std::unique_ptr<RTPPacket> p, const RTPIPv4Address& from,
                             double ownTimestampUnit) {
    if (RTPSourceData* s = obtain(p->GetSSRC())) {
        const std::uint64_t before = s->strays_;
        s->onPacket(std::move(p), from, ownTimestampUnit);
        strays_ += s->strays_ - before;
    }
}

void RTPSources::onRTCPReports(const std::vector<RTCPReport>& reports, std::uint32_t ownSsrc, double now) {
    for (const RTCPReport& r : reports) {
        RTPSourceData* source = obtain(r.ssrc);
        if (!source)
            continue;
        RTPSourceData& s = *source;
        s.lastActivity_ = now;
        if (r.isSender)
            s.onSenderReport(r.sender, now);
        for (const RTCPReportBlock& b : r.blocks) {
            if (b.ssrc != ownSsrc)
                continue;
            s.aboutUs_.valid = true;
            s.aboutUs_.block = b;
            s.aboutUs_.receivedAt = now;
            if (b.lsr != 0) {
                // Round trip = arrival - LSR - DLSR, all in 1/65536 s.
                const std::uint32_t rtt = ntpMiddleNow() - b.lsr - b.dlsr;
                // The difference is modulo 2^32: a set top bit means a negative time and counts as
                // 0, while 0x8000 is 0.5 s.
                s.aboutUs_.roundTripSeconds = (rtt & 0x80000000u) ? 0.0 : rtt / 65536.0;
            }
        }
    }
}

// Only marks the source: its queue stays readable, an unknown SSRC gets no record, and a later
// accepted packet clears the mark.
void RTPSources::onBye(const std::vector<std::uint32_t>& ssrcs) {
    for (std::uint32_t ssrc : ssrcs)
        if (RTPSourceData* s = get(ssrc))
            s->bye_ = true;
}

void RTPSources::expire(double now, double timeoutSeconds) {
    for (auto it = sources_.begin(); it != sources_.end();) {
        // Erasing destroys the source with its queued packets, so pointers from get or obtain must
        // not be kept across this call.
        if (now - it->second->lastActivity_ >= timeoutSeconds)
            it = sources_.erase(it);
        else
            ++it;
    }
}

} // namespace jrtplib
