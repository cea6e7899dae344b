/*
 * Sends call media and echo probes to the relay and sorts what comes back. Both send calls meet in
 * sendFrame, which frames the packet and picks the destination list by its type. Arriving
 * datagrams go through onDatagram, which advances the expected probe round, checks the sender and
 * then passes the payload to the receive queue, the answer handler or recordReply. recordReply
 * fills ring_ and then moves currentSlot_; the echo figures are worked out from these two on
 * request.
 */
#include "core/calls/relay/RTPUDPv4Transmitter.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>

#include "cachemodel/MvTimeUtilities.h"
#include "core/calls/relay/RelayMediaFrame.h"
#include "core/calls/relay/RelayMessages.h"
#include "rtp/RTPErrors.h"
#include "rtp/RTPTime.h"

using namespace jrtplib;

namespace mvrtp {

double echoRoundRating(const EchoRound& r) {
    // The sum of the round trips, not their mean, is set against 2000 ms: three replies of 100 ms
    // give 0.15, so the rating is 1.0 x 0.88 x 5 = 4.4. With two of the three replies the loss
    // factor falls from 1 to about 0.83.
    const float rttPart = std::min(static_cast<float>(r.rttSum) / 2000.0f, 1.0f);
    return (1.0 - (3.0 - r.replies) / 3.0 * 0.5) * ((1.0 - rttPart * 0.8) * 5.0);
}

RTPUDPv4Transmitter::RTPUDPv4Transmitter() : roundStart_(RTPTime::steadySeconds()) {
    // Slots start as rounds 0, 2, 4 and 6, the numbers recordReply maps to them, so a first reply
    // to one of these finds its round already in place.
    for (int i = 0; i < 4; ++i)
        ring_[i].round = 2 * i;
}

RTPUDPv4Transmitter::~RTPUDPv4Transmitter() {
    RTPUDPv4Transmitter::Destroy();
}

int RTPUDPv4Transmitter::Destroy() {
    // Closing the socket ends its marking with it.
    flowAdded_ = false;
    return RTPUDPv4TransmitterBase::Destroy();
}

int RTPUDPv4Transmitter::sendFrame(std::uint8_t type, const void* data, std::size_t len) {
    return whenCreated([&] { return sendFrameLocked(type, data, len); });
}

int RTPUDPv4Transmitter::sendFrameLocked(std::uint8_t type, const void* data, std::size_t len) {
    // The limit applies to the packet alone; the frame sent is kMediaPrefix bytes longer.
    if (len > maxPacketSize())
        return kRtpErrPacketTooBig;
    std::vector<std::uint8_t> frame;
    try {
        // Allocation stays inside the try so that a lack of memory reaches the caller as an error
        // code, not as an exception.
        frame.reserve(len + kMediaPrefix + 1);
        buildMediaFrame(type, callToken_, static_cast<const std::uint8_t*>(data), len, frame);
    } catch (const std::bad_alloc&) {
        return kRtpErrCantSetRtcpSendBuffer;
    }
    if (type == kTypeMediaOut) {
        // Counts the whole frame: a 160-byte packet adds 165 bytes for each datagram.
        const double frameBytes = static_cast<double>(frame.size());
        sendToEach(true, frame.data(), frame.size(), rtpDestinations().items(), 0, [&] {
            ++sentDatagrams_;
            std::lock_guard<std::mutex> g(bytesMutex_);
            sentBytes_ += frameBytes;
        });
        // Rises once per frame however many destinations there are, unlike the datagram and byte
        // figures kept in the callback.
        ++sentPackets_;
    } else {
        sendToEach(false, frame.data(), frame.size(), rtcpDestinations().items(), 0, [] {});
    }
    return kRtpOk;
}

int RTPUDPv4Transmitter::SendRTPData(const void* data, std::size_t len) {
    return sendFrame(kTypeMediaOut, data, len);
}

int RTPUDPv4Transmitter::SendRTCPData(const void* data, std::size_t len) {
    return sendFrame(kTypeControlMedia, data, len);
}

int RTPUDPv4Transmitter::AddDestination(const RTPAddress& addr, float systemVersion) {
    systemVersion_ = systemVersion;
    // The base class's result is what the caller gets; a failed marking below does not change it.
    const int r = RTPUDPv4TransmitterBase::AddDestination(addr, systemVersion);
    if (r != kRtpOk || systemVersion < 6.0f)
        return r;
    // Voice traffic is marked expedited; a refusal leaves it unmarked.
    const int socket = GetSocket(true);
    const int tos = kTosExpedited;
    if (socket >= 0 && ::setsockopt(socket, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0)
        flowAdded_ = true;
    return r;
}

int RTPUDPv4Transmitter::SendEchoProbes(std::uint16_t round) {
    return whenCreated([&] {
        // Round 0 restarts the clock by which onDatagram moves the expected round.
        if (round == 0)
            roundStart_ = RTPTime::steadySeconds();
        for (int i = 0; i < kProbesPerRound; ++i) {
            // The probes of a round share its number, but each carries its own send time, so the
            // round trip needs no record of what was sent.
            const std::vector<std::uint8_t> probe =
                buildEchoProbe(round, MvTimeUtilities::currentMSecsSinceEpoch());
            if (!probe.empty())
                sendToEach(true, probe.data(), probe.size(), rtpDestinations().items(), 0, [] {});
        }
        return int(kRtpOk);
    });
}

int RTPUDPv4Transmitter::onDatagram(bool rtpSocket, const std::uint8_t* data, std::size_t len,
                                    const sockaddr_in& from, double receiveTime) {
    // The expected round moves on by the transmitter's own clock, one step per
    // arriving datagram at most.
    if (receiveTime - roundStart_ >= kRoundSeconds) {
        // Rounds are even numbers, so a step is 2. The clock restarts at the arrival time: after 7
        // s of silence the next datagram moves the round one step, not three.
        expectedRound_ += 2;
        roundStart_ = receiveTime;
    }
    // Only the relay speaks to the call: the RTP socket hears its RTP
    // addresses, the RTCP socket its RTCP addresses (the RTP ones' next port
    // when none was added).
    if (!fromRelay(rtpSocket, RTPIPv4Address::fromSockaddr(from))) {
        ++foreignDatagrams_;
        return kRtpOk;
    }
    // Must come before readIncoming, which would drop this type. The length test guards the read
    // of the first byte.
    if (rtpSocket && len > 0 && data[0] == kTypeResponse) {
        std::lock_guard<std::mutex> hold(answerMutex_);
        if (answerHandler_)
            answerHandler_(data, len);
        return kRtpOk;
    }
    const IncomingFrame f = readIncoming(rtpSocket, data, len);
    switch (f.kind) {
    case IncomingFrame::RelayedRtp:
        ++receivedRelayPackets_;
        return queuePacket(true, f.packet, f.length, from, receiveTime);
    case IncomingFrame::Rtcp:
        return queuePacket(false, f.packet, f.length, from, receiveTime);
    case IncomingFrame::EchoReply: {
        EchoReply reply;
        if (!readEchoReply(f.packet, f.length, reply) ||
            reply.cmd != static_cast<std::int16_t>(RelayCommand::EchoProbe))
            return kRtpOk;
        // A reply to any round but the expected one is ignored, so a late reply counts as lost.
        if (reply.probeNumber != static_cast<std::uint32_t>(expectedRound_))
            return kRtpOk;
        // The send time comes back inside the reply, so both readings are from this host's clock.
        const auto rtt = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(MvTimeUtilities::currentMSecsSinceEpoch() - reply.sendTimeMs));
        recordReply(reply.probeNumber, rtt);
        return kRtpOk;
    }
    case IncomingFrame::Dropped:
        break;
    }
    return kRtpOk;
}

bool RTPUDPv4Transmitter::fromRelay(bool rtpSocket, const RTPIPv4Address& sender) const {
    // With RTP port 5000 and no RTCP destination, RTCP is accepted from port 5001. The sum is
    // taken as int, so 65535 plus one matches no port instead of wrapping to 0.
    const bool byRtpList = rtpSocket || rtcpDestinations().empty();
    const int offset = rtpSocket || !byRtpList ? 0 : 1;
    for (const RTPIPv4Address& d : (byRtpList ? rtpDestinations() : rtcpDestinations()).items())
        if (d.GetIP() == sender.GetIP() && int(d.GetPort()) + offset == int(sender.GetPort()))
            return true;
    return false;
}

void RTPUDPv4Transmitter::setRelayAnswerHandler(RelayAnswerHandler handler) {
    // onDatagram holds this lock while it calls the handler: once this method returns, the former
    // handler is no longer running. The handler must not call this method itself.
    std::lock_guard<std::mutex> hold(answerMutex_);
    answerHandler_ = std::move(handler);
}

void RTPUDPv4Transmitter::recordReply(std::uint16_t round, std::int32_t rttMs) {
    // Round 10 gives (10 % 8) / 2 = slot 1, where it replaces round 2.
    const int s = (round % 8) / 2;
    const int current = currentSlot_;
    // Rounds skipped since the last reply are marked empty (a move that wraps
    // past the last slot clears nothing).
    for (int i = current + 2; i <= s; ++i) {
        // A move from slot 0 to slot 3 empties slots 1 and 2.
        ring_[i - 1].replies = -1;
        ring_[i - 1].rttSum = 0;
    }
    Slot& slot = ring_[s];
    if (slot.round == round) {
        const std::int32_t r = slot.replies;
        // An empty slot holds -1, so its first reply must set 1; adding one would give 0.
        slot.replies = r == -1 ? 1 : r + 1;
        slot.rttSum += rttMs;
    } else {
        slot.round = round;
        slot.replies = 1;
        slot.rttSum = rttMs;
    }
    // Stored last, so that a reader who sees the new index finds the reply already counted in that
    // slot.
    currentSlot_ = s;
}

EchoRound RTPUDPv4Transmitter::slot(int i) const {
    EchoRound r;
    r.round = ring_[i].round;
    r.replies = ring_[i].replies;
    r.rttSum = ring_[i].rttSum;
    return r;
}

std::array<EchoRound, 4> RTPUDPv4Transmitter::echoRing() const {
    return {slot(0), slot(1), slot(2), slot(3)};
}

double RTPUDPv4Transmitter::GetEchoRating() const {
    const int current = currentSlot_;
    if (current < 0 || current > 3)
        return 0;
    double previous = 0;
    for (int back = 1; back <= 3; ++back) {
        // Walks back from the current slot to the nearest one with replies; adding 4 keeps the
        // index from going negative. From slot 1 the order is 0, 3, 2.
        const EchoRound r = slot((current - back + 4) % 4);
        if (r.replies != -1) {
            previous = echoRoundRating(r);
            break;
        }
    }
    // Without an earlier round its share is 0: a current rating of 4.4 then gives 3.08.
    return 0.7 * echoRoundRating(slot(current)) + 0.3 * previous;
}

double RTPUDPv4Transmitter::GetEchoAverageRtt() const {
    const int current = currentSlot_;
    if (current < 0 || current > 3)
        return 0;
    // Covers the round of the last recorded reply only: a sum of 300 ms over three replies gives
    // 100.
    const EchoRound r = slot(current);
    if (r.replies == -1)
        return 0;
    if (r.replies == 0)
        return r.rttSum;
    return static_cast<double>(r.rttSum) / r.replies;
}

double RTPUDPv4Transmitter::GetEchoLostCount() const {
    const int current = currentSlot_;
    if (current < 0 || current > 3)
        return 0;
    // The 3 is kProbesPerRound, as in echoRoundRating; the three must change together. Before any
    // reply the method answers 0, not 3.
    return 3 - slot(current).replies;
}

double RTPUDPv4Transmitter::GetSentBytes() const {
    std::lock_guard<std::mutex> g(bytesMutex_);
    return sentBytes_;
}

void RTPUDPv4Transmitter::ResetSentBytes() {
    // Only the byte total restarts; the packet and datagram counts run on.
    std::lock_guard<std::mutex> g(bytesMutex_);
    sentBytes_ = 0;
}

} // namespace mvrtp
