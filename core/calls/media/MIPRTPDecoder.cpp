#include "core/calls/media/MIPRTPDecoder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cachemodel/MvTimeUtilities.h"
#include "rtp/RTPSession.h"
#include "rtp/RTPTime.h"

namespace {
constexpr double kMinMargin = 0.000005; // seconds
constexpr double kDelayStep = 1.0 / 200; // 5 ms
constexpr std::uint32_t kTimestampJump = 0x10000000u;
constexpr std::uint64_t kCycle = std::uint64_t(1) << 32;
// A packet at most this far behind the last one is late; further behind, the
// sender has started its numbering again.
constexpr std::int64_t kMaxMisorder = 100;

} // namespace

MIPRTPDecoder::MIPRTPDecoder(HostClock hostClock, CallClock callClock)
    : MIPComponent("MIPRTPDecoder"), hostClock_(hostClock ? std::move(hostClock) : HostClock(jrtplib::RTPTime::steadySeconds)),
      callClock_(callClock ? std::move(callClock) : CallClock([] { return MvTimeUtilities::currentMSecsSinceEpoch(); })) {}

bool MIPRTPDecoder::init(bool calculatePlaybackTimes, jrtplib::RTPSession* session) {
    out_.reset();
    sources_.clear();
    previousIteration_ = -1;
    hasPlayback_ = false;
    playback_ = 0;
    lastExpiry_ = hostClock_();
    for (auto& d : decoders_)
        d = nullptr;
    calculateTimes_ = calculatePlaybackTimes;
    session_ = session;
    initialised_ = true;
    return true;
}

bool MIPRTPDecoder::setPacketDecoder(std::uint8_t payloadType, MIPRTPPacketDecoder* decoder) {
    if (!initialised_)
        return fail("Not initialized");
    decoders_[payloadType] = decoder;
    return true;
}

void MIPRTPDecoder::newIteration(std::int64_t iteration) {
    if (iteration == previousIteration_)
        return;
    previousIteration_ = iteration;
    out_.clear();
    expire(hostClock_());
}

void MIPRTPDecoder::expire(double now) {
    if (now - lastExpiry_ < kSourceTimeoutSeconds)
        return;
    eraseExpired(now);
    lastExpiry_ = now;
}

void MIPRTPDecoder::eraseExpired(double now) {
    for (auto it = sources_.begin(); it != sources_.end();)
        it = now - it->second.lastAccess >= kSourceTimeoutSeconds ? sources_.erase(it) : std::next(it);
}

std::int64_t MIPRTPDecoder::extendSequence(std::uint16_t seq) const {
    const std::int64_t ref = hasLast_ ? lastSeq_.load() : firstSeq_.load();
    std::int64_t c = (ref & ~std::int64_t(0xFFFF)) | seq;
    if (c - ref > 0x8000)
        c -= 0x10000;
    else if (ref - c > 0x8000)
        c += 0x10000;
    return c;
}

bool MIPRTPDecoder::push(const MIPComponentChain&, std::int64_t iteration, MIPMessage* msg) {
    if (!initialised_)
        return fail("Not initialized");
    if (msg->getMessageType() != MIPKind::RTP || msg->getMessageSubtype() != MIPSubtype::RTPReceive)
        return fail("Bad message");
    newIteration(iteration);
    if (calculateTimes_ && !hasPlayback_)
        return true;

    const auto* rm = static_cast<const MIPRTPReceiveMessage*>(msg);
    const jrtplib::RTPPacket& packet = rm->getPacket();
    double unit = rm->getTimestampUnit();
    MIPRTPPacketDecoder* decoder = decoders_[packet.GetPayloadType()];
    if (!decoder) {
        ++unknownPayload_;
        return true;
    }
    if (calculateTimes_ && !hasRoomFor(packet.GetSSRC())) {
        ++sourceOverflow_;
        return true;
    }
    if (!hasFirst_) {
        hasFirst_ = true;
        firstSeq_ = packet.GetSequenceNumber();
    }
    const double unitBefore = unit;
    if (!decoder->validatePacket(packet, unit, rm->getTimestampUnitEstimate()))
        return true;
    ++valid_;
    {
        std::lock_guard<std::mutex> lk(statsMutex_);
        receivedBytes_ += packet.GetPacketLength();
    }
    if (session_ && unit != unitBefore && unit > 0) {
        session_->BeginDataAccess();
        if (jrtplib::RTPSourceData* src = session_->GetSourceInfo(packet.GetSSRC()))
            src->SetTimestampUnit(unit);
        session_->EndDataAccess();
    }
    if (calculateTimes_ && unit <= 0)
        return true;

    const std::int64_t seq = extendSequence(packet.GetSequenceNumber());
    const std::int64_t last = lastSeq_;
    // A duplicate or late packet still tells the playout delay when it came;
    // its frames are dropped.
    bool dropFrames = false;
    if (hasLast_ && seq <= last) {
        if (seq == last) {
            ++duplicates_;
            dropFrames = true;
        } else if (last - seq <= kMaxMisorder) {
            ++outOfOrder_;
            dropFrames = true;
        } else {
            // Far behind: the sender numbers afresh. The expected count goes
            // on as if this packet followed the last one.
            firstSeq_ += seq - last - 1;
        }
    }
    const std::int64_t now = callClock_();
    if (!hasPreviousTime_) {
        hasPreviousTime_ = true;
        previousTime_ = now;
    }

    std::list<std::unique_ptr<MIPMediaMessage>> messages;
    std::list<std::uint32_t> timestamps;
    if (hasLast_ && last + 1 < seq) {
        const std::int64_t burst64 = seq - last - 1;
        const int burst = int(burst64);
        if (shortestBurst_ == 0 && longestBurst_ == 0) {
            shortestBurst_ = longestBurst_ = burst;
        } else if (burst > longestBurst_) {
            longestBurst_ = burst;
        } else if (burst < shortestBurst_) {
            shortestBurst_ = burst;
        }
        const std::int64_t duration = now - previousTime_;
        previousTime_ = now;
        {
            std::lock_guard<std::mutex> lk(statsMutex_);
            if (!hasGap_) {
                hasGap_ = true;
                shortestGap_ = longestGap_ = duration;
            } else if (duration < shortestGap_) {
                shortestGap_ = duration;
            } else if (duration > longestGap_) {
                longestGap_ = duration;
            }
            gapDurations_.push_back(duration);
        }
        std::uint32_t running = lastTimestamp_;
        const std::int64_t conceal = std::min<std::int64_t>(burst64, kMaxConcealedPerGap);
        for (std::int64_t i = 0; i < conceal; ++i) {
            ++concealed_;
            decoder->concealLoss(messages, timestamps, running);
        }
        skipped_ += int(burst64 - conceal);
    } else {
        previousTime_ = now;
    }

    decoder->createNewMessages(packet, messages, timestamps);
    if (messages.empty())
        return true;

    const double hostNow = hostClock_();
    auto ts = timestamps.begin();
    for (auto& m : messages) {
        double t = 0;
        if (calculateTimes_) {
            bool known = false;
            t = playbackTime(packet.GetSSRC(), ts != timestamps.end() ? *ts : packet.GetTimestamp(), unit, hostNow,
                             known);
            adjustPlayoutDelay(sources_[packet.GetSSRC()], rm->getJitter(), t, hostNow);
        }
        if (ts != timestamps.end())
            ++ts;
        if (dropFrames)
            continue;
        m->setSourceID(rm->getSourceID());
        m->setTime(t);
        out_.add(std::move(m));
    }
    if (dropFrames)
        return true;
    hasLast_ = true;
    lastSeq_ = seq;
    lastTimestamp_ = packet.GetTimestamp();
    return true;
}

bool MIPRTPDecoder::hasRoomFor(std::uint32_t ssrc) {
    if (sources_.size() < kMaxSources || sources_.count(ssrc))
        return true;
    eraseExpired(hostClock_());
    return sources_.size() < kMaxSources;
}

double MIPRTPDecoder::playbackTime(std::uint32_t ssrc, std::uint32_t timestamp, double unit, double now, bool& known) {
    auto it = sources_.find(ssrc);
    known = it != sources_.end();
    if (!known) {
        SourceTiming& s = sources_[ssrc];
        s.base = timestamp;
        s.lastRaw = timestamp;
        s.lastAccess = now;
        return 0;
    }
    SourceTiming& s = it->second;
    s.lastAccess = now;
    return double(extendTimestamp(s, timestamp) - s.base) * unit;
}

std::uint64_t MIPRTPDecoder::extendTimestamp(SourceTiming& s, std::uint32_t t) {
    const std::uint32_t L = s.lastRaw;
    if (t == L)
        return s.cycles + t;
    if (t > L) {
        if (t - L < kTimestampJump) {
            s.lastRaw = t;
            return s.cycles + t;
        }
        if (std::uint32_t(L - t) < kTimestampJump && s.cycles != 0 && (s.cycles - kCycle) + t >= s.base)
            return (s.cycles - kCycle) + t; // a late packet from before a wrap
    } else {
        if (std::uint32_t(t - L) < kTimestampJump) { // forward over the wrap
            s.cycles += kCycle;
            s.lastRaw = t;
            return s.cycles + t;
        }
        if (L - t < kTimestampJump && s.cycles + t >= s.base)
            return s.cycles + t; // a late packet
    }
    // A jump in either direction: start again from this timestamp.
    s.base = s.lastRaw = t;
    s.cycles = 0;
    s.lastAccess = 0;
    s.delaySet = false;
    s.windowFill = s.windowPos = 0;
    return s.base;
}

void MIPRTPDecoder::setDelay(SourceTiming& s, double delay, double now) {
    s.windowFill = s.windowPos = 0;
    s.delay = delay;
    s.delaySet = true;
    s.lastChange = now;
}

void MIPRTPDecoder::adjustPlayoutDelay(SourceTiming& s, double jitter, double& t, double now) {
    const double p = playback_;
    if (!s.delaySet)
        setDelay(s, 2 * jitter + kMinMargin + p, now);
    t += s.delay;
    s.window[s.windowPos] = t - p;
    s.windowPos = (s.windowPos + 1) % kDelayWindow;
    if (s.windowFill < kDelayWindow)
        ++s.windowFill;
    double sum = 0;
    for (int i = 0; i < s.windowFill; ++i)
        sum += s.window[i];
    s.mean = sum / s.windowFill;
    double sq = 0;
    for (int i = 0; i < s.windowFill; ++i)
        sq += (s.window[i] - s.mean) * (s.window[i] - s.mean);
    s.stddev = std::sqrt(sq / s.windowFill);
    if (s.windowFill < kDelayWindow)
        return;
    const double spare = s.mean - 3 * s.stddev;
    if (spare < kMinMargin) {
        if (now - s.lastChange > 0.2) {
            const int steps = int((kMinMargin - spare) * 200 + 0.5);
            if (steps > 0)
                setDelay(s, s.delay + steps * kDelayStep, now);
        }
        return;
    }
    const double hold = std::clamp(500.0 / (100.0 * std::max(s.mean, 0.0) + 1.0), 5.0, 60.0);
    if (now - s.lastChange <= hold)
        return;
    const double surplus = spare - kMinMargin;
    if (surplus > 0.005) {
        const int steps = int(surplus * 200 + 0.5);
        double cut = steps * kDelayStep;
        if (cut > surplus)
            cut -= kDelayStep;
        setDelay(s, s.delay - cut, now);
    } else {
        setDelay(s, s.delay, now);
    }
}

bool MIPRTPDecoder::pull(const MIPComponentChain&, std::int64_t iteration, MIPMessage** msg) {
    if (!initialised_)
        return fail("Not initialized");
    newIteration(iteration);
    *msg = out_.next();
    return true;
}

bool MIPRTPDecoder::processFeedback(const MIPComponentChain&, std::int64_t, MIPFeedback* feedback) {
    if (!initialised_)
        return fail("Not initialized");
    if (feedback->hasPlaybackStreamTime()) {
        hasPlayback_ = true;
        playback_ = feedback->getPlaybackStreamTime();
    }
    return true;
}

std::int64_t MIPRTPDecoder::getShortestGapMs() {
    std::lock_guard<std::mutex> lk(statsMutex_);
    return shortestGap_;
}

std::int64_t MIPRTPDecoder::getLongestGapMs() {
    std::lock_guard<std::mutex> lk(statsMutex_);
    return longestGap_;
}

std::vector<std::int64_t> MIPRTPDecoder::getGapDurations() {
    std::lock_guard<std::mutex> lk(statsMutex_);
    return gapDurations_;
}

std::uint64_t MIPRTPDecoder::takeReceivedBytes() {
    std::lock_guard<std::mutex> lk(statsMutex_);
    return std::exchange(receivedBytes_, 0);
}

std::int64_t MIPRTPDecoder::expectedPacketCount() const {
    if (!hasLast_)
        return 0;
    return lastSeq_ - firstSeq_ + 1;
}

double MIPRTPDecoder::getPlayoutDelay(std::uint32_t ssrc) const {
    auto it = sources_.find(ssrc);
    return it != sources_.end() && it->second.delaySet ? it->second.delay : -1;
}
