#include "core/calls/media/MIPRTPDecoder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cachemodel/MvTimeUtilities.h"
#include "media/MIPComponentChain.h"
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
// Late packets whose stream time moves on at most this much faster than the
// time that passes come at the sender's pace.
constexpr double kSenderPace = 1.5;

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
    positionStep_ = 0;
    catchingUp_ = heldUpIteration_ = false;
    lateRun_ = false;
    held_.clear();
    hasRestart_ = false;
    released_ = false;
    hasPartner_ = false;
    candidates_.clear();
    renumber_ = hasLast_;
    stepTicks_ = 0;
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

void MIPRTPDecoder::newIteration(const MIPComponentChain& chain, std::int64_t iteration) {
    if (iteration == previousIteration_)
        return;
    previousIteration_ = iteration;
    out_.clear();
    released_ = false;
    expire(hostClock_());
    heldUpIteration_ = false;
    const double missed = chain.heldUpSeconds();
    if (missed <= 0 || !calculateTimes_ || !hasPlayback_ || positionStep_ <= 0)
        return;
    // The position the mixer moves on to (whole iterations), which this
    // iteration's feedback reports.
    heldUpIteration_ = catchingUp_ = true;
    playback_ += double(std::llround(missed / positionStep_)) * positionStep_;
    // What waited from before is judged against it, in number order.
    while (catchingUp_ && !held_.empty()) {
        auto first = held_.begin();
        if (!first->second.fits || !dropIfPlayed(first->first, first->second, false))
            catchingUp_ = false;
    }
}

bool MIPRTPDecoder::dropIfPlayed(std::int64_t seq, const Held& h, bool tellDelay) {
    // Read before anything is erased: `h` may be one of the held packets.
    const std::uint32_t ssrc = h.packet.GetSSRC(), timestamp = h.packet.GetTimestamp();
    const double unit = h.unit, jitter = h.jitter;
    const std::int64_t arrivalMs = h.arrivalMs;
    auto it = sources_.find(ssrc);
    if (it == sources_.end() || !it->second.delaySet || unit <= 0 || positionStep_ <= 0 ||
        (hasLast_ && seq <= lastSeq_))
        return false;
    SourceTiming& s = it->second;
    const double ts = double(extendTimestamp(s, timestamp) - s.base) * unit;
    const double t = ts + s.delay;
    if (!s.delaySet || t + positionStep_ > playback_)
        return false; // a jump started the timing again, or its time is to come
    // A backlog comes at once, the live stream behind it. Packets that keep
    // coming late for as long as a partner's silence are the stream itself:
    // the sender's clock fell behind (its process was held up and it numbers
    // on from where it stopped). Their timing starts again from this packet,
    // so the stream plays at once.
    // A queue that drains slowly brings its backlog faster than the stream's
    // time, however long it takes: only packets that come at about the
    // stream's pace are a sender that fell behind.
    const double now = hostClock_();
    if (!lateRun_) {
        lateRun_ = true;
        lateSince_ = now;
        lateSinceStream_ = ts;
    }
    const bool atPace = ts - lateSinceStream_ <= (now - lateSince_) * kSenderPace;
    if (atPace && now - lateSince_ >= kPartnerSilenceSeconds) {
        lateRun_ = false;
        keepMargin(ssrc);
        sources_.erase(it);
        return false;
    }
    ++late_;
    held_.erase(held_.begin(), held_.upper_bound(seq));
    hasLast_ = true;
    lastSeq_ = seq;
    lastTimestamp_ = timestamp;
    lastTime_ = t;
    hasPreviousTime_ = true;
    previousTime_ = arrivalMs;
    if (tellDelay && stepTicks_ > 0 && atPace) {
        // Late, as a late packet behind the last counts: by at most one
        // packet, however long the network held it; a backlog (the packets
        // that came faster than the stream's time) tells it once, with the
        // first of the run.
        double late = std::max(ts, playback_ - s.delay - stepTicks_ * unit);
        s.lastAccess = now;
        adjustPlayoutDelay(s, jitter, late, playback_, now, true);
    }
    return true;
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

void MIPRTPDecoder::setPartner(std::uint32_t ssrc) {
    hasPartner_ = true;
    partner_ = ssrc;
    candidates_.erase(ssrc);
    if (session_) {
        session_->BeginDataAccess();
        session_->Sources().setPartner(ssrc);
        session_->EndDataAccess();
    }
}

bool MIPRTPDecoder::isPartner(const jrtplib::RTPPacket& packet, double now) {
    if (!hasPartner_)
        setPartner(packet.GetSSRC());
    if (packet.GetSSRC() != partner_)
        return false;
    partnerHeard_ = now;
    return true;
}

void MIPRTPDecoder::extendRun(const jrtplib::RTPPacket& packet, double now) {
    const std::uint16_t seq = packet.GetSequenceNumber();
    const std::uint32_t ts = packet.GetTimestamp();
    auto it = candidates_.find(packet.GetSSRC());
    if (it == candidates_.end()) {
        if (candidates_.size() >= kMaxCandidates)
            candidates_.erase(
                std::min_element(candidates_.begin(), candidates_.end(), [](const auto& a, const auto& b) {
                    return a.second.heard < b.second.heard;
                }));
        candidates_.emplace(packet.GetSSRC(), Candidate{seq, ts, 0, 1, now});
        return;
    }
    Candidate& c = it->second;
    const std::uint16_t ahead = std::uint16_t(seq - c.seq);
    if (ahead == 0 || std::uint16_t(c.seq - seq) <= kMaxMisorder)
        return; // a duplicate or a packet a little behind: the run neither grows nor breaks
    bool follows = ahead <= kMaxConcealedPerGap + 1 && now - c.heard <= kPartnerSilenceSeconds;
    const std::uint32_t ticks = ts - c.timestamp;
    if (follows && c.stepTicks == 0) {
        follows = ticks > 0 && ticks < kTimestampJump;
        if (follows)
            c.stepTicks = ticks / ahead;
    } else if (follows) {
        follows = std::abs(std::int64_t(std::int32_t(ticks - ahead * c.stepTicks))) <=
                  std::int64_t(c.stepTicks / 2);
    }
    if (follows) {
        ++c.run;
    } else {
        c.run = 1;
        c.stepTicks = 0;
    }
    c.seq = seq;
    c.timestamp = ts;
    c.heard = now;
}

bool MIPRTPDecoder::partnerSaidBye() {
    if (!session_)
        return false;
    session_->BeginDataAccess();
    const jrtplib::RTPSourceData* source = session_->GetSourceInfo(partner_);
    const bool bye = source && source->ReceivedBYE();
    session_->EndDataAccess();
    return bye;
}

void MIPRTPDecoder::takeOverIfGone(double now) {
    if (!hasPartner_ || candidates_.empty())
        return;
    auto best = candidates_.end();
    for (auto it = candidates_.begin(); it != candidates_.end();) {
        if (now - it->second.heard > kPartnerSilenceSeconds) {
            it = candidates_.erase(it); // its run broke off
            continue;
        }
        if (it->second.run >= kTakeOverRun &&
            (best == candidates_.end() || it->second.heard > best->second.heard))
            best = it;
        ++it;
    }
    if (best == candidates_.end() || (now - partnerHeard_ < kPartnerSilenceSeconds && !partnerSaidBye()))
        return;
    // The partner's stream is the one arriving: its first packet follows the
    // last one handed on.
    partnerHeard_ = best->second.heard;
    held_.clear();
    hasRestart_ = false;
    stepTicks_ = 0;
    renumber_ = hasLast_;
    keepMargin(partner_);
    setPartner(best->first);
}

bool MIPRTPDecoder::timestampFits(std::int64_t seq, std::uint32_t ts) const {
    if (!hasLast_ || stepTicks_ == 0)
        return true;
    const std::uint32_t expected = lastTimestamp_ + std::uint32_t((seq - lastSeq_) * std::int64_t(stepTicks_));
    const std::int64_t off = std::int32_t(ts - expected);
    return std::abs(off) <= std::int64_t(stepTicks_ / 2);
}

bool MIPRTPDecoder::followed(std::map<std::int64_t, Held>::const_iterator it) const {
    const std::uint32_t ts = it->second.packet.GetTimestamp();
    for (auto next = std::next(it); next != held_.end() && next->first - it->first <= kMaxConcealedPerGap; ++next) {
        if (stepTicks_ == 0)
            return true;
        const std::uint32_t expected = ts + std::uint32_t((next->first - it->first) * std::int64_t(stepTicks_));
        if (std::abs(std::int64_t(std::int32_t(next->second.packet.GetTimestamp() - expected))) <=
            std::int64_t(stepTicks_ / 2))
            return true;
    }
    return false;
}

void MIPRTPDecoder::hold(std::int64_t seq, Held h) {
    auto it = held_.find(seq);
    if (it != held_.end()) {
        // The same number twice: the one that fits the stream stays.
        ++duplicates_;
        if (h.fits && !it->second.fits) {
            ++strays_;
            it->second = std::move(h);
        }
        return;
    }
    if (!held_.empty() && seq < std::prev(held_.end())->first)
        ++outOfOrder_; // came after a later number, still in time
    if (held_.size() >= kMaxHeld) {
        ++strays_;
        auto last = std::prev(held_.end());
        if (seq > last->first)
            return;
        held_.erase(last);
    }
    held_.emplace(seq, std::move(h));
}

void MIPRTPDecoder::renumber(std::uint16_t seq16) {
    // The expected count goes on as if the packet followed the last one.
    std::int64_t next = (lastSeq_ & ~std::int64_t(0xFFFF)) | seq16;
    if (next <= lastSeq_)
        next += 0x10000;
    firstSeq_ += next - lastSeq_ - 1;
    lastSeq_ = next - 1;
    held_.clear();
    stepTicks_ = 0;
    renumbered_ = true; // the last timestamp is the old numbering's
    keepMargin(partner_);
    sources_.erase(partner_);
}

void MIPRTPDecoder::restartAt(std::map<std::int64_t, Held>::iterator from) {
    std::vector<std::pair<std::int64_t, Held>> run;
    for (auto it = from; it != held_.end(); ++it)
        run.emplace_back(it->first - from->first, std::move(it->second));
    renumber(from->second.packet.GetSequenceNumber());
    for (auto& [offset, h] : run)
        held_.emplace(lastSeq_ + 1 + offset, std::move(h));
}

bool MIPRTPDecoder::push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) {
    if (!initialised_)
        return fail("Not initialized");
    if (msg->getMessageType() != MIPKind::RTP || msg->getMessageSubtype() != MIPSubtype::RTPReceive)
        return fail("Bad message");
    newIteration(chain, iteration);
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
    if (!isPartner(packet, hostClock_())) {
        ++otherSource_;
        double u = unit;
        if (decoder->validatePacket(packet, u, rm->getTimestampUnitEstimate()))
            extendRun(packet, hostClock_());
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

    if (renumber_) {
        renumber_ = false;
        renumber(packet.GetSequenceNumber());
    }
    Held h{packet, unit, rm->getJitter(), playback_, callClock_(), iteration, false};
    const std::int64_t seq = extendSequence(packet.GetSequenceNumber());
    if (calculateTimes_ && (!hasLast_ || seq > lastSeq_)) {
        // A packet of the stream whose time has played (the network held it
        // back, or the chain was held up) is dropped at once, the numbering
        // moving past it: a backlog neither waits nor takes the live stream's
        // room, and its lateness does not become the delay. After a hold-up
        // of the chain, what the partner sent for the time missed tells the
        // delay nothing: the chain was late, not the packet.
        if (timestampFits(seq, packet.GetTimestamp())) {
            if (dropIfPlayed(seq, h, !catchingUp_))
                return true;
            lateRun_ = false; // in time, or its timing started again
        }
        catchingUp_ = false; // the live stream
    }
    const std::int64_t last = lastSeq_;
    if (!hasLast_ || seq > last) {
        h.fits = timestampFits(seq, packet.GetTimestamp());
        hold(seq, std::move(h));
        return true;
    }
    if (last - seq > kMaxMisorder) {
        // Far behind: the sender numbering afresh, once a packet follows it.
        const std::uint16_t s16 = packet.GetSequenceNumber();
        const bool follows = hasRestart_ && s16 == std::uint16_t(restart_.packet.GetSequenceNumber() + 1) &&
                             std::uint32_t(packet.GetTimestamp() - restart_.packet.GetTimestamp()) < kTimestampJump;
        if (!follows) {
            if (hasRestart_)
                ++strays_;
            restart_ = std::move(h);
            hasRestart_ = true;
            return true;
        }
        hasRestart_ = false;
        renumber(restart_.packet.GetSequenceNumber());
        restart_.fits = h.fits = true;
        hold(lastSeq_ + 1, std::move(restart_));
        hold(lastSeq_ + 2, std::move(h));
        return true;
    }
    // A duplicate or late packet: its frames are dropped. A late one that
    // fits still tells the playout delay that it came too late, by at most
    // one packet's time, so that a forged one cannot push the delay far.
    if (seq == last) {
        ++duplicates_;
        return true;
    }
    ++outOfOrder_;
    if (!calculateTimes_ || stepTicks_ == 0 || !timestampFits(seq, packet.GetTimestamp()) ||
        !sources_.count(packet.GetSSRC()))
        return true;
    const double hostNow = hostClock_();
    bool known = false;
    double t = playbackTime(packet.GetSSRC(), packet.GetTimestamp(), unit, hostNow, known);
    SourceTiming& timing = sources_[packet.GetSSRC()];
    if (timing.delaySet) {
        t = std::max(t, playback_ - timing.delay - stepTicks_ * unit);
        adjustPlayoutDelay(timing, rm->getJitter(), t, playback_, hostNow, true);
    }
    return true;
}

bool MIPRTPDecoder::isDue(std::int64_t ahead) const {
    if (!calculateTimes_ || !hasLast_ || stepTicks_ == 0 || held_.empty())
        return true;
    const double unit = held_.begin()->second.unit;
    return unit <= 0 || lastTime_ + double(ahead) * stepTicks_ * unit < playback_ + positionStep_;
}

void MIPRTPDecoder::release() {
    // Judged against the stream as it stands now.
    const auto ready = [this](std::map<std::int64_t, Held>::iterator it) {
        it->second.fits = timestampFits(it->first, it->second.packet.GetTimestamp());
        return it->second.fits || followed(it);
    };
    while (!held_.empty()) {
        auto first = held_.begin();
        if (hasLast_ && first->first <= lastSeq_) {
            held_.erase(first);
            continue;
        }
        const bool contiguous = !hasLast_ || first->first == lastSeq_ + 1;
        if (contiguous && ready(first)) {
            restartTimingIfMoved(first);
            handOn(first->first, first->second);
            held_.erase(first);
            continue;
        }
        if (!isDue(1))
            return;
        // The next packet's turn has come: the first one that fits (or has a
        // follower) goes on, the strays before it are dropped, the gap before
        // it concealed. With none, the first one goes on as it is. One
        // further ahead than a loss that is concealed waits for its own turn:
        // the stream's packets before it may only be late.
        auto take = first;
        for (auto it = first; it != held_.end(); ++it)
            if (ready(it)) {
                take = it;
                break;
            }
        const bool farAhead =
            hasLast_ && take->first - lastSeq_ > kMaxConcealedPerGap + 1 && !isDue(take->first - lastSeq_);
        // Far ahead and off the stream's clock, with a follower, while the
        // stream's next packet is due and missing: the sender started
        // afresh, and its numbers follow on from here.
        const bool restarts = farAhead && !take->second.fits && followed(take);
        if (farAhead && !restarts)
            return;
        for (auto it = first; it != take;) {
            ++strays_;
            it = held_.erase(it);
        }
        if (restarts) {
            restartAt(take);
            continue;
        }
        restartTimingIfMoved(take);
        handOn(take->first, take->second);
        held_.erase(take);
    }
}

void MIPRTPDecoder::restartTimingIfMoved(std::map<std::int64_t, Held>::iterator it) {
    // Off the stream's clock yet followed: the sender's clock moved. Moved on
    // by no more than the time that passed (a sender that fell behind and
    // skipped frames), the timing holds; moved back or further, it starts
    // again from this packet.
    const Held& h = it->second;
    if (!hasLast_ || stepTicks_ == 0 || h.fits || !followed(it))
        return;
    const std::uint32_t expected =
        lastTimestamp_ + std::uint32_t((it->first - lastSeq_) * std::int64_t(stepTicks_));
    const double off = double(std::int32_t(h.packet.GetTimestamp() - expected)) * h.unit;
    if (off < 0 || off > playback_ - lastTime_ + kPartnerSilenceSeconds) {
        keepMargin(h.packet.GetSSRC());
        sources_.erase(h.packet.GetSSRC());
    }
}

void MIPRTPDecoder::keepMargin(std::uint32_t ssrc) {
    auto it = sources_.find(ssrc);
    if (it != sources_.end() && it->second.delaySet && it->second.windowFill > 0)
        keptMargin_ = std::clamp(it->second.mean, 0.0, kMaxKeptMarginSeconds);
}

void MIPRTPDecoder::handOn(std::int64_t seq, Held& h) {
    const jrtplib::RTPPacket& packet = h.packet;
    MIPRTPPacketDecoder* decoder = decoders_[packet.GetPayloadType()];
    const std::int64_t now = h.arrivalMs;
    if (!hasPreviousTime_) {
        hasPreviousTime_ = true;
        previousTime_ = now;
    }
    std::list<std::unique_ptr<MIPMediaMessage>> messages;
    std::list<std::uint32_t> timestamps;
    std::size_t concealedMessages = 0;
    if (hasLast_ && lastSeq_ + 1 < seq) {
        const std::int64_t burst64 = seq - lastSeq_ - 1;
        const int burst = int(burst64);
        if (shortestBurst_ == 0 && longestBurst_ == 0) {
            shortestBurst_ = longestBurst_ = burst;
        } else if (burst > longestBurst_) {
            longestBurst_ = burst;
        } else if (burst < shortestBurst_) {
            shortestBurst_ = burst;
        }
        const std::int64_t duration = now - previousTime_;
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
        concealedMessages = messages.size();
        skipped_ += int(burst64 - conceal);
    }
    previousTime_ = now;

    decoder->createNewMessages(packet, messages, timestamps);
    if (messages.empty())
        return; // nothing came of it: the last number stays

    const double hostNow = hostClock_();
    auto ts = timestamps.begin();
    std::size_t index = 0;
    double t = 0;
    for (auto& m : messages) {
        if (calculateTimes_) {
            bool known = false;
            t = playbackTime(packet.GetSSRC(), ts != timestamps.end() ? *ts : packet.GetTimestamp(), h.unit, hostNow,
                             known);
            // Only a packet that fits the stream tells the delay, and only
            // one that came when its turn was near (an iteration or two
            // before it was handed on): one far early cannot be the stream's.
            const bool sample = h.fits && index >= concealedMessages && previousIteration_ - h.iteration <= 2;
            adjustPlayoutDelay(sources_[packet.GetSSRC()], h.jitter, t, h.position, hostNow, sample);
        }
        if (ts != timestamps.end())
            ++ts;
        ++index;
        m->setSourceID(packet.GetSSRC());
        m->setTime(t);
        out_.add(std::move(m));
    }
    if (hasLast_ && seq == lastSeq_ + 1 && stepTicks_ == 0 && !renumbered_) {
        const std::uint32_t step = packet.GetTimestamp() - lastTimestamp_;
        if (step > 0 && step < kTimestampJump)
            stepTicks_ = step;
    }
    hasLast_ = true;
    renumbered_ = false;
    lastSeq_ = seq;
    lastTimestamp_ = packet.GetTimestamp();
    lastTime_ = t;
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

void MIPRTPDecoder::adjustPlayoutDelay(SourceTiming& s, double jitter, double& t, double p, double now,
                                       bool sample) {
    if (!s.delaySet) {
        // From now (a stream that starts again may have waited), with the
        // margin the stream before it had learnt (at most
        // kMaxKeptMarginSeconds: a delay grown on a bad spell is not kept).
        setDelay(s, std::max(2 * jitter + kMinMargin, keptMargin_) + std::max(p, playback_), now);
        keptMargin_ = 0;
    }
    t += s.delay;
    if (!sample)
        return;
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

bool MIPRTPDecoder::pull(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage** msg) {
    if (!initialised_)
        return fail("Not initialized");
    newIteration(chain, iteration);
    if (!released_) {
        released_ = true;
        takeOverIfGone(hostClock_());
        release();
    }
    *msg = out_.next();
    return true;
}

bool MIPRTPDecoder::processFeedback(const MIPComponentChain&, std::int64_t, MIPFeedback* feedback) {
    if (!initialised_)
        return fail("Not initialized");
    if (feedback->hasPlaybackStreamTime()) {
        const double p = feedback->getPlaybackStreamTime();
        if (hasPlayback_ && p > playback_ && !heldUpIteration_)
            positionStep_ = p - playback_;
        hasPlayback_ = true;
        playback_ = p;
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
