/*
 * Connects an RTP session with two chains and prepares audio for sending. The capture chain pushes
 * send messages, which go straight to the session; the playback chain pushes a timer message,
 * which collects the received packets and the partner's quality figures, and then pulls the
 * packets. The component's own lock covers all of this, because both chains and callers asking for
 * figures use it from different threads. The encoder sits ahead of it and wraps encoded audio into
 * send messages.
 */
#include "media/MIPRTPComponent.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "media/MIPComponentChain.h"

#include "rtp/RTPSession.h"

bool MIPRTPComponent::init(jrtplib::RTPSession* session) {
    if (!session || !session->IsCreated())
        return fail("RTP session not created");
    std::lock_guard<MIPComponent> lk(*this);
    // The session is borrowed: deinit only forgets it, and has to be called before the session is
    // destroyed. Each init also turns sending back on.
    session_ = session;
    sendEnabled_ = true;
    out_.reset();
    return true;
}

bool MIPRTPComponent::deinit() {
    std::lock_guard<MIPComponent> lk(*this);
    if (!session_)
        return fail("Not initialized");
    session_ = nullptr;
    out_.reset();
    return true;
}

// While sending is off, push still advances the RTP timestamp by each message's increment, so the
// pause keeps its true length for the receiver once sending resumes.
void MIPRTPComponent::setSendEnabled(bool on) {
    std::lock_guard<MIPComponent> lk(*this);
    sendEnabled_ = on;
}

bool MIPRTPComponent::isSendEnabled() {
    std::lock_guard<MIPComponent> lk(*this);
    return sendEnabled_;
}

int MIPRTPComponent::getSendErrorCount() {
    std::lock_guard<MIPComponent> lk(*this);
    return sendErrors_;
}

bool MIPRTPComponent::push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) {
    std::lock_guard<MIPComponent> lk(*this);
    if (!session_)
        return fail("Not initialized");
    // Sends come from the capture chain, on its own iteration numbers: they
    // must not start a new output iteration, which would delete the received
    // packets the playback chain is still handing on.
    if (msg->getMessageType() == MIPKind::RTP && msg->getMessageSubtype() == MIPSubtype::RTPSend) {
        const auto* m = static_cast<const MIPRTPSendMessage*>(msg);
        // Once for the iteration after a hold-up: the time missed.
        if (chain.heldUpSeconds() > 0 && (heldUpChain_ != &chain || heldUpIteration_ != iteration)) {
            // An iteration can carry several packets, but the missed time may be added only once.
            // The chain is remembered as well because every chain counts its own iterations.
            heldUpChain_ = &chain;
            heldUpIteration_ = iteration;
            session_->IncrementTimestampBySeconds(chain.heldUpSeconds());
        }
        // A send that fails (the network went away for a moment) loses that
        // packet only; the call goes on.
        const int rc = sendEnabled_ ? session_->SendPacket(m->payload().data(), m->getPayloadLength(),
                                                           m->getPayloadType(), m->getMarker(),
                                                           m->getTimestampIncrement())
                                    : session_->IncrementTimestamp(m->getTimestampIncrement());
        // A negative result is only counted, since returning false would end the capture chain.
        if (rc < 0)
            ++sendErrors_;
        return true;
    }
    if (msg->getMessageType() != MIPKind::System || msg->getMessageSubtype() != MIPSubtype::SystemTimer)
        return fail("Bad message");
    out_.beginIteration(iteration);
    // Holds off the session's own thread while the sources are walked, so no path may return
    // before EndDataAccess.
    session_->BeginDataAccess();
    if (session_->GotoFirstSourceWithData()) {
        do {
            jrtplib::RTPSourceData* src = session_->GetCurrentSourceInfo();
            // Seconds per timestamp tick, or 0 if there is no source information. Jitter comes in
            // ticks: 160 at 1/8000 s is 0.02 s.
            const double unit = src ? src->GetTimestampUnit() : 0;
            const double jitter = src && unit > 0 ? src->GetJitter() * unit : 0;
            while (auto p = session_->GetNextPacket())
                out_.add(std::make_unique<MIPRTPReceiveMessage>(std::move(p), unit, 0.0, jitter));
        } while (session_->GotoNextSourceWithData());
    }
    readPartnerFigures();
    session_->EndDataAccess();
    return true;
}

// Under the session's data access and the component's lock. Only the
// partner's own source counts: whatever else the table holds (a forged
// source, reports of a stranger) does not move the call's figures.
void MIPRTPComponent::readPartnerFigures() {
    jrtplib::RTPSourceData* src = session_->Sources().partner();
    // Without a usable partner the earlier figures stay as they are and no round-trip sample is
    // added.
    if (!src || src->GetSSRC() == session_->GetLocalSSRC())
        return;
    const jrtplib::RTPReportAboutUs& about = src->GetReportAboutUs();
    if (about.valid && about.roundTripSeconds >= 0) {
        lastRtt_ = about.roundTripSeconds * 1000.0;
        // 0 in minRtt_ means no value yet, so zero round trips are kept out of it. After 80 and
        // then 60 ms the minimum is 60 and the maximum 80.
        if (lastRtt_ > 0) {
            minRtt_ = minRtt_ > 0 ? std::min(minRtt_, lastRtt_) : lastRtt_;
            maxRtt_ = std::max(maxRtt_, lastRtt_);
        }
    }
    // The report gives the loss in 256ths: 64 becomes 0.25.
    if (about.valid)
        fractionLost_ = about.block.fractionLost / 256.0;
    // One entry per timer message, with 0.0 where no round trip is known. The list grows until
    // takeRoundTripSamples empties it.
    rttSamples_.push_back(about.valid && about.roundTripSeconds >= 0 ? lastRtt_ : 0.0);
    // Kept in timestamp ticks, unlike the seconds handed on with the packets.
    jitter_ = src->GetJitter();
}

bool MIPRTPComponent::pull(const MIPComponentChain&, std::int64_t iteration, MIPMessage** msg) {
    std::lock_guard<MIPComponent> lk(*this);
    if (!session_)
        return fail("Not initialized");
    // With the iteration number of the timer push this keeps the collected packets; a new number
    // would discard them.
    out_.beginIteration(iteration);
    *msg = out_.next();
    return true;
}

// Each getter locks for itself, so two figures read one after the other may come from different
// updates.
#define MIP_FIGURE(name, expr)                \
    double MIPRTPComponent::name() {          \
        std::lock_guard<MIPComponent> lk(*this); \
        return expr;                          \
    }
MIP_FIGURE(getLastRoundTripMs, lastRtt_)
MIP_FIGURE(getMinRoundTripMs, minRtt_)
MIP_FIGURE(getMaxRoundTripMs, maxRtt_)
MIP_FIGURE(getJitter, jitter_)
MIP_FIGURE(getFractionLost, fractionLost_)
#undef MIP_FIGURE

std::vector<double> MIPRTPComponent::takeRoundTripSamples() {
    std::lock_guard<MIPComponent> lk(*this);
    // Taking and emptying in one step under the lock means no sample is returned twice or lost.
    return std::exchange(rttSamples_, {});
}

bool MIPRTPEncoder::init() {
    output().reset();
    initialised_ = true;
    return true;
}

bool MIPRTPEncoder::destroy() {
    output().reset();
    initialised_ = false;
    return true;
}

bool MIPRTPEncoder::push(const MIPComponentChain&, std::int64_t iteration, MIPMessage* msg) {
    if (!startPush(iteration))
        return false;
    if (msg->getMessageType() != MIPKind::AudioEncoded || msg->getMessageSubtype() != subtype_)
        return fail("Can't understand message");
    const auto* in = static_cast<const MIPEncodedAudioMessage*>(msg);
    // No error text is set here, so accept has to set its own before it refuses; the chain reports
    // that text.
    if (!accept(*in))
        return false;
    // The frame count becomes the timestamp increment: 20 ms at 8000 advances it by 160. The
    // marker is never set.
    output().add(std::make_unique<MIPRTPSendMessage>(in->data(), payloadType_, false,
                                                     std::uint32_t(in->getNumberOfFrames()), in->getTime()));
    return true;
}
