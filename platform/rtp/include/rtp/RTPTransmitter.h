#pragma once
// The transmitter an RTPSession sends and receives through. Besides the
// ordinary operations (sockets, destinations, waiting, the queue of received
// raw packets) the interface carries twelve operations that a relaying
// transmitter implements: echo probes and their results, a separate RTCP
// destination list, the call token put in front of every packet, and the
// traffic counters. A transmitter without a relay answers them trivially
// (RTPUDPv4TransmitterBase).
//
// Results: 0 or an RtpError. Every operation except Init answers
// kRtpErrNotInitialised before Init; those needing sockets answer
// kRtpErrNotCreated before Create. The counter and token operations check
// nothing.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtp/RTPAddress.h"
#include "rtp/RTPRawPacket.h"

namespace jrtplib {

enum class TransmissionProtocol { IPv4UDP, UserDefined };

struct RTPTransmissionParams {
    virtual ~RTPTransmissionParams() = default;
    virtual TransmissionProtocol GetProtocol() const = 0;
};

struct RTPUDPv4TransmissionParams : RTPTransmissionParams {
    TransmissionProtocol GetProtocol() const override { return TransmissionProtocol::IPv4UDP; }
    // RTP binds the port base, RTCP the port base + 1; must be even. 0 binds
    // two free ports (tests running side by side).
    std::uint16_t portBase = 5000;
    std::uint32_t bindIP = 0; // host order; 0: every local address
    // Two bound sockets to use instead of binding the port base (both or
    // neither; portBase is then not looked at): an initialised transmitter
    // owns them from its Create on, failed or not, so that ports bound
    // earlier never go free in between.
    int rtpSocket = -1, rtcpSocket = -1;
    // The RTP receive buffer holds a call's bursts: two seconds of 10 ms
    // packets, with the kernel's room for each datagram (the system's
    // maximum, net.core.rmem_max, caps it).
    int rtpSendBuffer = 32768, rtpReceiveBuffer = 262144;
    int rtcpSendBuffer = 32768, rtcpReceiveBuffer = 32768;
};

class RTPTransmitter {
public:
    virtual ~RTPTransmitter() = default;

    virtual int Init(bool threadSafe) = 0;
    virtual int Create(std::size_t maxPacketSize, const RTPTransmissionParams* params) = 0;
    virtual int Destroy() = 0;
    // IP and UDP header bytes of one datagram.
    virtual std::size_t GetHeaderOverhead() const = 0;

    // Reads every pending datagram of both sockets into the raw-packet queue.
    virtual int Poll() = 0;
    // Waits up to `delaySeconds` for data on either socket, or until AbortWait.
    virtual int WaitForIncomingData(double delaySeconds, bool* dataAvailable = nullptr) = 0;
    // Ends a running (or the next) WaitForIncomingData at once.
    virtual int AbortWait() = 0;

    virtual int SendRTPData(const void* data, std::size_t len) = 0;
    virtual int SendRTCPData(const void* data, std::size_t len) = 0;

    // `systemVersion`: the operating-system version the caller runs on; a
    // transmitter may mark the RTP socket's traffic from version 6.0 on.
    virtual int AddDestination(const RTPAddress& addr, float systemVersion = 0.f) = 0;
    virtual int DeleteDestination(const RTPAddress& addr) = 0;
    virtual void ClearDestinations() = 0;
    virtual int SetMaximumPacketSize(std::size_t size) = 0;
    virtual bool NewDataAvailable() = 0;
    // The oldest queued packet, or none.
    virtual std::unique_ptr<RTPRawPacket> GetNextPacket() = 0;

    // --- The twelve relay operations ---
    // Sends one round of echo probes to every RTP destination.
    virtual int SendEchoProbes(std::uint16_t round) = 0;
    // Adds a destination of RTCP packets (its port is used as given).
    virtual int AddRTCPDestination(const RTPAddress& addr) = 0;
    virtual void SetCallToken(std::int32_t token) = 0;
    // The RTP socket (true) or RTCP socket (false); -1 when none.
    virtual int GetSocket(bool rtp) const = 0;
    virtual std::int32_t GetSentDatagramCount() const = 0;
    virtual double GetEchoAverageRtt() const = 0;
    virtual double GetEchoLostCount() const = 0;
    virtual double GetEchoRating() const = 0;
    virtual std::int32_t GetReceivedPacketCount() const = 0;
    virtual std::int32_t GetSentPacketCount() const = 0;
    virtual double GetSentBytes() const = 0;
    virtual void ResetSentBytes() = 0;
};

} // namespace jrtplib
