#pragma once
// The call's transmitter towards a media relay. Over the IPv4 UDP transmitter
// of the RTP stack it:
// - wraps every outgoing RTP packet as [3][call token][packet] and RTCP as
//   [5][call token][packet], RTCP going to its own destination list with the
//   ports as given;
// - takes datagrams only from the relay: on the RTP socket from an RTP
//   destination, on the RTCP socket from an RTCP destination (or, with none,
//   from an RTP destination's next port); anything else is dropped and counted;
// - unwraps incoming datagrams by their type byte (RelayMediaFrame.h): relayed
//   RTP is queued, echo replies are tallied, anything else is dropped; an RTCP
//   datagram shorter than the 5-byte prefix is dropped (it never ends the poll);
// - sends three echo probes per round to every RTP destination and keeps the
//   last four rounds' replies in a ring, from which it derives the mean round
//   trip, the lost probes and a 0 to 5 rating;
// - counts relayed packets received, packets and datagrams sent and bytes sent;
// - marks the RTP socket's traffic as expedited forwarding (DSCP EF, IP_TOS)
//   when the system version given to AddDestination is 6.0 or more.
//
// Threads: the sending thread (SendRTPData), the session's poll thread (Poll,
// SendEchoProbes) and a reader of the figures. The counters and the ring are
// atomics; the byte total has a lock of its own.

#include <array>
#include <atomic>
#include <functional>
#include <mutex>

#include "rtp/RTPUDPv4TransmitterBase.h"

namespace mvrtp {

// One round of echo probes as the ring keeps it.
struct EchoRound {
    std::int32_t round = 0;
    std::int32_t replies = -1; // -1: an empty slot
    std::int32_t rttSum = 0;   // ms, a sum
};

// The 0 to 5 rating of one round: loss weighs half, a round trip of 2 s or
// more leaves a fifth.
double echoRoundRating(const EchoRound& r);

class RTPUDPv4Transmitter : public jrtplib::RTPUDPv4TransmitterBase {
public:
    static constexpr int kProbesPerRound = 3;
    static constexpr double kRoundSeconds = 2.0;
    static constexpr int kTosExpedited = 0xB8; // DSCP 46

    RTPUDPv4Transmitter();
    ~RTPUDPv4Transmitter() override;

    int Destroy() override;
    int SendRTPData(const void* data, std::size_t len) override;
    int SendRTCPData(const void* data, std::size_t len) override;
    int AddDestination(const jrtplib::RTPAddress& addr, float systemVersion = 0.f) override;

    int SendEchoProbes(std::uint16_t round) override;
    void SetCallToken(std::int32_t token) override { callToken_ = token; }
    std::int32_t GetSentDatagramCount() const override { return sentDatagrams_; }
    double GetEchoAverageRtt() const override;
    double GetEchoLostCount() const override;
    double GetEchoRating() const override;
    std::int32_t GetReceivedPacketCount() const override { return receivedRelayPackets_; }
    // Datagrams dropped because they came from elsewhere than the relay.
    std::int64_t foreignDatagramCount() const { return foreignDatagrams_; }
    std::int32_t GetSentPacketCount() const override { return sentPackets_; }
    double GetSentBytes() const override;
    void ResetSentBytes() override;

    // Relay answers (type 2) that reach the RTP socket from one of its
    // destinations while the session polls it, such as the answer to a
    // re-registration: the handler runs on the poll thread with the datagram.
    // Answers from any other address are dropped.
    using RelayAnswerHandler = std::function<void(const std::uint8_t* data, std::size_t len)>;
    void setRelayAnswerHandler(RelayAnswerHandler handler);

    // A copy of the ring and the slot of the last recorded reply (-1: none).
    std::array<EchoRound, 4> echoRing() const;
    int currentSlot() const { return currentSlot_; }
    std::int32_t expectedRound() const { return expectedRound_; }
    bool qosMarked() const { return flowAdded_; }

protected:
    int onDatagram(bool rtpSocket, const std::uint8_t* data, std::size_t len, const sockaddr_in& from,
                   double receiveTime) override;

private:
    struct Slot {
        std::atomic<std::int32_t> round{0}, replies{-1}, rttSum{0};
    };
    bool fromRelay(bool rtpSocket, const jrtplib::RTPIPv4Address& sender) const;
    void recordReply(std::uint16_t round, std::int32_t rttMs);
    EchoRound slot(int i) const;
    int sendFrame(std::uint8_t type, const void* data, std::size_t len);
    int sendFrameLocked(std::uint8_t type, const void* data, std::size_t len);

    std::atomic<std::int32_t> callToken_{0};
    std::atomic<std::int32_t> receivedRelayPackets_{0};
    std::atomic<std::int64_t> foreignDatagrams_{0};
    std::atomic<std::int32_t> sentPackets_{0};
    std::atomic<std::int32_t> sentDatagrams_{0};
    // Standard locks, which the thread checker sees.
    mutable std::mutex bytesMutex_;
    double sentBytes_ = 0;
    std::atomic<int> currentSlot_{-1};
    std::atomic<std::int32_t> expectedRound_{0};
    std::atomic<double> roundStart_;
    Slot ring_[4];
    std::atomic<float> systemVersion_{0.f};
    std::atomic<bool> flowAdded_{false};
    std::mutex answerMutex_;
    RelayAnswerHandler answerHandler_;
};

} // namespace mvrtp
