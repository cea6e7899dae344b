/*
 * Runs an RTP session over a replaceable transmitter. Received datagrams go from the transmitter
 * through the packet parsers into the source table, from which callers take packets by walking the
 * sources. Outgoing packets take their sequence number and timestamp from state held here, and the
 * same state feeds the periodic RTCP reports. Polling is done by the caller or by an own thread
 * that also sends echo probes. dataMutex_ covers updates to the source table and sendMutex_ the
 * send counters; where both are needed, dataMutex_ is taken first.
 */
#include "rtp/RTPSession.h"

#include <cmath>

#include <algorithm>
#include <random>

#include "rtp/RTPErrors.h"
#include "rtp/RTPTime.h"

namespace jrtplib {
namespace {
// One generator serves all sessions in the process, so the mutex is needed when they run on
// different threads.
std::uint32_t randomU32() {
    static std::mutex m;
    static std::mt19937 gen{std::random_device{}()};
    std::lock_guard<std::mutex> g(m);
    return gen();
}
} // namespace

RTPSession::RTPSession() = default;

RTPSession::~RTPSession() {
    Destroy();
}

// Takes ownership of the transmitter. Members are set only once it has been initialised and
// created, so a failure leaves the session uncreated, and the transmitter passed in is destroyed
// on return.
int RTPSession::Create(const RTPSessionParams& params, std::unique_ptr<RTPTransmitter> transmitter,
                       const RTPTransmissionParams* transmission) {
    if (created_)
        return kRtpErrSessionAlreadyCreated;
    if (!transmitter)
        return kRtpErrSessionNoTransmitter;
    int r = transmitter->Init(true);
    if (r < 0)
        return r;
    r = transmitter->Create(params.maximumPacketSize, transmission);
    if (r < 0)
        return r;
    params_ = params;
    transmitter_ = std::move(transmitter);
    ssrc_ = randomU32();
    sequence_ = static_cast<std::uint16_t>(randomU32());
    timestamp_ = randomU32();
    // This pair ties an RTP timestamp to a steady clock time; sender reports extrapolate from it.
    lastSendTimestamp_ = timestamp_;
    lastSendTime_ = RTPTime::steadySeconds();
    scheduleNextReport(lastSendTime_);
    lastExpiry_ = lastSendTime_;
    created_ = true;
    return kRtpOk;
}

void RTPSession::stopPollThread() {
    if (!pollThread_.joinable())
        return;
    // The flag is set before the wait is aborted, so the woken loop finds it and leaves instead of
    // waiting again.
    pollStop_ = true;
    transmitter_->AbortWait();
    pollThread_.join();
}

void RTPSession::Destroy() {
    if (!created_)
        return;
    // The thread uses the transmitter and the source table, so it must be joined before either is
    // torn down.
    stopPollThread();
    created_ = false;
    transmitter_->Destroy();
    {
        std::lock_guard<std::recursive_mutex> g(dataMutex_);
        sources_.clear();
        // Clearing the table invalidates the iterator walk_, so the walk has to end with it.
        walking_ = false;
    }
    transmitter_.reset();
}

int RTPSession::StartPollThread() {
    if (!created_)
        return kRtpErrSessionNotCreated;
    if (!params_.usePollThread)
        return kRtpErrSessionPollThread;
    if (pollStarted_)
        return kRtpOk;
    pollStarted_ = true;
    pollRunning_ = true;
    pollThread_ = std::thread([this] { pollLoop(); });
    return kRtpOk;
}

void RTPSession::scheduleNextReport(double now) {
    // Randomising keeps participants from reporting in step. A remainder of 250 gives 0.75, which
    // turns a 5 second interval into 3.75 seconds.
    const double spread = 0.5 + (randomU32() % 1000) / 1000.0; // 0.5 .. 1.5
    nextReport_ = now + params_.rtcpIntervalSeconds * spread;
}

// Sleeps until data arrives, a report is due or the next echo round begins, then polls once. An
// error from waiting or polling ends the loop for good.
void RTPSession::pollLoop() {
    std::uint16_t round = 0;
    bool firstTurn = true;
    double lastRound = 0;
    int error = 0;
    while (!pollStop_) {
        double now = RTPTime::steadySeconds();
        if (firstTurn || now - lastRound >= params_.echoRoundSeconds) {
            transmitter_->SendEchoProbes(round);
            // Round numbers advance in steps of two and wrap at 16 bits.
            round = static_cast<std::uint16_t>(round + 2);
            lastRound = now;
            firstTurn = false;
        }
        const double untilRound = lastRound + params_.echoRoundSeconds - now;
        // The nearer deadline wins: at 10.0, with a report due at 10.5 and a probe round at 12.0,
        // the wait is 0.5 seconds. An overdue deadline would be negative and becomes 0.
        const double wait = std::max(0.0, std::min(nextReport_ - now, untilRound));
        error = transmitter_->WaitForIncomingData(wait);
        if (error < 0 || pollStop_)
            break;
        error = Poll();
        if (error < 0)
            break;
    }
    // An error that coincides with a requested stop is recorded as 0, because aborting the wait
    // may have caused it.
    pollError_ = pollStop_ ? 0 : error;
    pollRunning_ = false;
}

// One turn of the session: fetch from the transmitter, file the packets, then do whatever is due.
// Packets are filed first so that a report sent in the same turn already accounts for them.
int RTPSession::Poll() {
    if (!created_)
        return kRtpErrSessionNotCreated;
    int r = transmitter_->Poll();
    if (r < 0)
        return r;
    const double now = RTPTime::steadySeconds();
    r = processReceived(now);
    if (r < 0)
        return r;
    // The next report is timed from now, not from the missed deadline, so a late poll sends one
    // report and does not catch up. A failed send does not fail the poll.
    if (now >= nextReport_) {
        std::lock_guard<std::recursive_mutex> g(dataMutex_);
        sendReportLocked(now);
        scheduleNextReport(now);
    }
    if (now - lastExpiry_ >= 1.0) {
        std::lock_guard<std::recursive_mutex> g(dataMutex_);
        sources_.expire(now, params_.sourceTimeoutSeconds);
        // Expiry may remove the source walk_ points to. Callers must therefore restart a walk
        // after this, as the Goto and Get functions otherwise report no source.
        walking_ = false;
        lastExpiry_ = now;
    }
    return kRtpOk;
}

// Drains the transmitter's queue until it returns null. Malformed datagrams are dropped silently
// and never end the loop. Parsing happens outside the lock, which is held only while a packet is
// filed.
int RTPSession::processReceived(double now) {
    while (std::unique_ptr<RTPRawPacket> raw = transmitter_->GetNextPacket()) {
        if (raw->isRTP) {
            auto p = std::make_unique<RTPPacket>();
            if (RTPPacket::parse(raw->data.data(), raw->data.size(), *p) != kRtpOk)
                continue; // not an RTP packet: dropped
            // Packets bearing this session's own identifier are its own traffic coming back, and
            // are kept only on request.
            if (p->GetSSRC() == ssrc_ && !params_.acceptOwnPackets)
                continue;
            p->SetReceiveTime(raw->receiveTime);
            std::lock_guard<std::recursive_mutex> g(dataMutex_);
            sources_.onRTPPacket(std::move(p), raw->sender, params_.ownTimestampUnit);
        } else {
            std::vector<RTCPReport> reports;
            std::vector<std::uint32_t> byes;
            if (RTCP::parseCompound(raw->data.data(), raw->data.size(), reports, &byes) != kRtpOk)
                continue; // reports read before a fault are not trusted either
            std::lock_guard<std::recursive_mutex> g(dataMutex_);
            sources_.onRTCPReports(reports, ssrc_, now);
            sources_.onBye(byes);
        }
    }
    return kRtpOk;
}

// The caller must hold dataMutex_, because the source table is read here. sendMutex_ is taken just
// for the snapshot of the send state and released before the report goes out.
int RTPSession::sendReportLocked(double now) {
    RTCPReport report;
    report.ssrc = ssrc_;
    {
        std::lock_guard<std::mutex> g(sendMutex_);
        // A sender report is produced only if a packet went out since the last report; otherwise
        // it is a receiver report without sender information.
        report.isSender = sentSinceReport_;
        if (report.isSender) {
            const NTPTime ntp = RTPTime::ntpNow();
            report.sender.ntpMsw = ntp.msw;
            report.sender.ntpLsw = ntp.lsw;
            const double unit = params_.ownTimestampUnit > 0 ? params_.ownTimestampUnit : 1.0;
            // Moves the last sent timestamp forward to the moment of the report. With a unit of
            // 0.000125 seconds, a timestamp of 1600 sent 0.5 seconds ago becomes 1600 + 4000 =
            // 5600.
            report.sender.rtpTimestamp =
                lastSendTimestamp_ + static_cast<std::uint32_t>((now - lastSendTime_) / unit);
            report.sender.packetCount = packetsSent_;
            report.sender.octetCount = octetsSent_;
        }
        sentSinceReport_ = false;
    }
    // Reports on sources heard since the last report, skipping this session itself. The limit of
    // 31 matches what one report packet can hold.
    for (auto& [ssrc, source] : sources_.all())
        if (source->receivedSinceReport() && ssrc != ssrc_ && report.blocks.size() < 31)
            report.blocks.push_back(source->makeReportBlock(now));
    std::vector<std::uint8_t> bytes;
    RTCP::build(report, bytes);
    return transmitter_->SendRTCPData(bytes.data(), bytes.size());
}

int RTPSession::SendRTCPReport() {
    if (!created_)
        return kRtpErrSessionNotCreated;
    std::lock_guard<std::recursive_mutex> g(dataMutex_);
    return sendReportLocked(RTPTime::steadySeconds());
}

// Builds and sends under one lock, so concurrent callers cannot use the same sequence number.
// State advances only after a successful send; a failed packet's number goes to the next one.
int RTPSession::SendPacket(const void* payload, std::size_t len, std::uint8_t payloadType, bool marker,
                           std::uint32_t timestampIncrement) {
    if (!created_)
        return kRtpErrSessionNotCreated;
    std::vector<std::uint8_t> packet;
    std::lock_guard<std::mutex> g(sendMutex_);
    RTPPacket::build(payloadType, marker, sequence_, timestamp_, ssrc_,
                     static_cast<const std::uint8_t*>(payload), len, packet);
    const int r = transmitter_->SendRTPData(packet.data(), packet.size());
    if (r < 0)
        return r;
    lastSendTimestamp_ = timestamp_;
    lastSendTime_ = RTPTime::steadySeconds();
    ++sequence_;
    // The increment counts for the next packet: with a timestamp of 1000 and an increment of 160,
    // this packet carried 1000 and the next carries 1160. Overflow wraps, as RTP expects.
    timestamp_ += timestampIncrement;
    ++packetsSent_;
    // Payload bytes only, without the RTP header.
    octetsSent_ += static_cast<std::uint32_t>(len);
    sentSinceReport_ = true;
    return kRtpOk;
}

int RTPSession::IncrementTimestamp(std::uint32_t increment) {
    if (!created_)
        return kRtpErrSessionNotCreated;
    std::lock_guard<std::mutex> g(sendMutex_);
    timestamp_ += increment;
    return kRtpOk;
}

int RTPSession::IncrementTimestampBySeconds(double seconds) {
    if (!created_)
        return kRtpErrSessionNotCreated;
    if (seconds <= 0 || params_.ownTimestampUnit <= 0)
        return kRtpOk;
    // Rounds to the nearest unit: 0.02 seconds at 0.000125 per unit adds 160.
    return IncrementTimestamp(std::uint32_t(std::llround(seconds / params_.ownTimestampUnit)));
}

std::uint16_t RTPSession::GetNextSequenceNumber() const {
    // The cast is needed because locking changes the mutex while this method is const.
    std::lock_guard<std::mutex> g(const_cast<std::mutex&>(sendMutex_));
    return sequence_;
}

// Starts a walk at the first source that has packets waiting. The walk functions take no lock
// themselves, so the source table must not change in another thread while they are in use.
bool RTPSession::GotoFirstSourceWithData() {
    walk_ = sources_.all().begin();
    walking_ = true;
    while (walk_ != sources_.all().end() && !walk_->second->HasData())
        ++walk_;
    return walk_ != sources_.all().end();
}

// Returns false without moving if no walk is active or the end was reached, so repeated calls past
// the end are harmless.
bool RTPSession::GotoNextSourceWithData() {
    if (!walking_ || walk_ == sources_.all().end())
        return false;
    ++walk_;
    while (walk_ != sources_.all().end() && !walk_->second->HasData())
        ++walk_;
    return walk_ != sources_.all().end();
}

RTPSourceData* RTPSession::GetCurrentSourceInfo() {
    if (!walking_ || walk_ == sources_.all().end())
        return nullptr;
    return walk_->second.get();
}

// Takes from the current source only; moving on to the next one is up to the caller. Null when
// there is no current source.
std::unique_ptr<RTPPacket> RTPSession::GetNextPacket() {
    RTPSourceData* s = GetCurrentSourceInfo();
    return s ? s->GetNextPacket() : nullptr;
}

int RTPSession::AddDestination(const RTPAddress& a, float systemVersion) {
    if (!created_)
        return kRtpErrSessionNotCreated;
    return transmitter_->AddDestination(a, systemVersion);
}

int RTPSession::AddRTCPDestination(const RTPAddress& a) {
    if (!created_)
        return kRtpErrSessionNotCreated;
    return transmitter_->AddRTCPDestination(a);
}

// The token is remembered even while there is no transmitter to pass it to.
void RTPSession::SetCallToken(std::int32_t token) {
    callToken_ = token;
    if (transmitter_)
        transmitter_->SetCallToken(token);
}

// This and the following getters can be called before creation and after destruction: without a
// transmitter they give a neutral value, -1 for a socket and 0 for the counters.
int RTPSession::GetSocket(bool rtp) const {
    return transmitter_ ? transmitter_->GetSocket(rtp) : -1;
}
std::int32_t RTPSession::GetSentDatagramCount() const {
    return transmitter_ ? transmitter_->GetSentDatagramCount() : 0;
}
double RTPSession::GetEchoAverageRtt() const {
    return transmitter_ ? transmitter_->GetEchoAverageRtt() : 0;
}
double RTPSession::GetEchoLostCount() const {
    return transmitter_ ? transmitter_->GetEchoLostCount() : 0;
}
double RTPSession::GetEchoRating() const {
    return transmitter_ ? transmitter_->GetEchoRating() : 0;
}
std::int32_t RTPSession::GetReceivedPacketCount() const {
    return transmitter_ ? transmitter_->GetReceivedPacketCount() : 0;
}
std::int32_t RTPSession::GetSentPacketCount() const {
    return transmitter_ ? transmitter_->GetSentPacketCount() : 0;
}
double RTPSession::GetAndResetSentBytes() {
    if (!transmitter_)
        return 0;
    // Read before the reset, which would otherwise discard the value to be returned.
    const double b = transmitter_->GetSentBytes();
    transmitter_->ResetSentBytes();
    return b;
}

} // namespace jrtplib
