#pragma once
// The IPv4 UDP transmitter: two sockets (RTP on the port base, RTCP on the
// next port), destination lists, a wait on both sockets that an eventfd ends
// at once, and the queue of received raw packets. Sent as is, each datagram
// one packet; RTCP goes to the RTCP destinations when any were added, else to
// each RTP destination's port + 1. The relay operations answer 0 and count
// nothing here.
//
// With one RTP destination the RTP socket is connected to it, and the RTCP
// socket to the one RTCP destination (else the RTP destination's next port):
// the kernel then drops every datagram from anywhere else, so a stranger's
// flood takes no room in the sockets' buffers. Sending to other addresses
// still works.
//
// The queue holds at most kMaxQueuedPackets: a datagram that finds it full is
// dropped and counted (the reader takes the queue every poll turn, so only a
// flood fills it). One Poll reads at most kMaxReadsPerPoll datagrams per
// socket; the rest wait in the socket for the next turn.
//
// A derived transmitter changes the wire form through the protected hooks:
// `onDatagram` sees every received datagram (and queues what it wants with
// `queuePacket`); `sendToEach` sends one built datagram to a destination list.
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <deque>
#include <vector>

#include "rtp/RTPErrors.h"
#include "rtp/RTPTransmitter.h"

namespace jrtplib {

class RTPUDPv4TransmitterBase : public RTPTransmitter {
public:
    static constexpr std::size_t kMaxQueuedPackets = 256;
    static constexpr int kMaxReadsPerPoll = 512;

    RTPUDPv4TransmitterBase();
    ~RTPUDPv4TransmitterBase() override;
    RTPUDPv4TransmitterBase(const RTPUDPv4TransmitterBase&) = delete;
    RTPUDPv4TransmitterBase& operator=(const RTPUDPv4TransmitterBase&) = delete;

    int Init(bool threadSafe) override;
    int Create(std::size_t maxPacketSize, const RTPTransmissionParams* params) override;
    int Destroy() override;
    std::size_t GetHeaderOverhead() const override { return 28; }
    int Poll() override;
    int WaitForIncomingData(double delaySeconds, bool* dataAvailable = nullptr) override;
    int AbortWait() override;
    int SendRTPData(const void* data, std::size_t len) override;
    int SendRTCPData(const void* data, std::size_t len) override;
    int AddDestination(const RTPAddress& addr, float systemVersion = 0.f) override;
    int DeleteDestination(const RTPAddress& addr) override;
    void ClearDestinations() override;
    int SetMaximumPacketSize(std::size_t size) override;
    bool NewDataAvailable() override;
    std::unique_ptr<RTPRawPacket> GetNextPacket() override;

    int SendEchoProbes(std::uint16_t) override;
    int AddRTCPDestination(const RTPAddress& addr) override;
    void SetCallToken(std::int32_t) override {}
    int GetSocket(bool rtp) const override;
    std::int32_t GetSentDatagramCount() const override { return 0; }
    double GetEchoAverageRtt() const override { return 0; }
    double GetEchoLostCount() const override { return 0; }
    double GetEchoRating() const override { return 0; }
    std::int32_t GetReceivedPacketCount() const override { return 0; }
    std::int32_t GetSentPacketCount() const override { return 0; }
    double GetSentBytes() const override { return 0; }
    void ResetSentBytes() override {}

    // The local ports bound by Create (0 before).
    std::uint16_t GetLocalPort(bool rtp) const;
    // Received datagrams dropped because the queue was full.
    std::int64_t GetQueueOverflowCount() const { return queueOverflow_; }
    std::size_t GetQueuedPacketCount();

protected:
    // Insertion-ordered destinations; the same ip and port twice is refused.
    class DestinationList {
    public:
        int add(const RTPIPv4Address& a);
        int remove(const RTPIPv4Address& a);
        void clear() { list_.clear(); }
        bool empty() const { return list_.empty(); }
        const std::vector<RTPIPv4Address>& items() const { return list_; }

    private:
        std::vector<RTPIPv4Address> list_;
    };

    using Lock = std::unique_lock<std::mutex>;
    // The main lock, held when the transmitter was made thread-safe.
    Lock lockMain();
    // Runs `op` under the main lock once initialised and created; else the
    // error code of the first check that fails.
    template <class Op> int whenCreated(Op op) {
        if (!initialised_)
            return kRtpErrNotInitialised;
        Lock lock = lockMain();
        if (!created_)
            return kRtpErrNotCreated;
        return op();
    }
    bool initialised() const { return initialised_; }
    bool created() const { return created_; }
    std::size_t maxPacketSize() const { return maxPacketSize_; }
    // Called for each received datagram under the main lock; a negative result
    // ends Poll with it. The default queues the whole datagram.
    virtual int onDatagram(bool rtpSocket, const std::uint8_t* data, std::size_t len, const sockaddr_in& from,
                           double receiveTime);
    // Appends a copy of `len` bytes to the raw-packet queue (dropped and
    // counted when it is full).
    int queuePacket(bool rtp, const std::uint8_t* data, std::size_t len, const sockaddr_in& from,
                    double receiveTime);
    // Sends `len` bytes from the RTP (or RTCP) socket to each address (with
    // `portOffset` added to its port); `each` runs after every datagram handed
    // to the socket. Send results are not examined.
    template <class Each>
    void sendToEach(bool rtpSocket, const std::uint8_t* data, std::size_t len,
                    const std::vector<RTPIPv4Address>& to, int portOffset, Each each) {
        const int s = rtpSocket ? rtpSocket_ : rtcpSocket_;
        for (const RTPIPv4Address& d : to) {
            sendOne(s, data, len, d, portOffset);
            each();
        }
    }
    void sendOne(int socket, const std::uint8_t* data, std::size_t len, const RTPIPv4Address& to,
                 int portOffset);
    const DestinationList& rtpDestinations() const { return rtpDestinations_; }
    DestinationList& rtpDestinations() { return rtpDestinations_; }
    const DestinationList& rtcpDestinations() const { return rtcpDestinations_; }
    DestinationList& rtcpDestinations() { return rtcpDestinations_; }
    static const RTPIPv4Address* asIPv4(const RTPAddress& a);

private:
    // The checks every destination operation makes, then `op` under the main lock.
    template <class Op> int withDestination(const RTPAddress& addr, Op op);
    int pollSocket(int socket, bool rtp);
    void closeSockets();
    // Connects each socket to its one destination, so that the kernel drops
    // what anyone else sends before it takes room in the socket's buffer;
    // with none or several, the socket hears every sender. Gives `result`.
    int hearOnlyDestinations(int result);

    bool initialised_ = false;
    bool threadSafe_ = false;
    std::atomic<bool> created_{false};
    std::mutex mainMutex_;
    int rtpSocket_ = -1;
    int rtcpSocket_ = -1;
    int abortFd_ = -1;
    std::size_t maxPacketSize_ = 0;
    DestinationList rtpDestinations_;
    DestinationList rtcpDestinations_;
    std::deque<std::unique_ptr<RTPRawPacket>> rawPackets_;
    std::atomic<std::int64_t> queueOverflow_{0};
    std::vector<std::uint8_t> receiveBuffer_; // one datagram, 65535 bytes
};

} // namespace jrtplib
