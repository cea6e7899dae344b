#pragma once
// An RTP session: the own stream (random SSRC, sequence number and
// timestamp), the table of the sources heard, periodic sender or receiver
// reports, and a poll thread that waits on the transmitter's sockets. The
// session owns its transmitter, which it takes already constructed (the IPv4
// UDP one, or a relaying one of the caller's).
//
// Threads: SendPacket and IncrementTimestamp may be called from a sending
// thread while the poll thread runs; the source table is read between
// BeginDataAccess and EndDataAccess. The poll thread, once started, runs until
// Destroy (or a transmitter error); Destroy ends its wait at once and joins it.
//
// Each turn of the poll thread first sends a round of echo probes through the
// transmitter (round 0 on the first turn, then every 2 s, the round number
// growing by 2), then waits for data until the next report or round is due,
// polls, and hands every received packet to the source table.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "rtp/RTPSources.h"
#include "rtp/RTPTransmitter.h"

namespace jrtplib {

struct RTPSessionParams {
    bool usePollThread = true;     // created with the session, started by StartPollThread
    bool acceptOwnPackets = false; // packets carrying the session's own SSRC
    std::size_t maximumPacketSize = 1400;
    double ownTimestampUnit = 0;      // seconds per tick of the own stream; must be set
    double rtcpIntervalSeconds = 5.0; // mean report interval (each one 0.5x..1.5x)
    double sourceTimeoutSeconds = 30.0;
    double echoRoundSeconds = 2.0;
};

class RTPSession {
public:
    RTPSession();
    ~RTPSession();
    RTPSession(const RTPSession&) = delete;
    RTPSession& operator=(const RTPSession&) = delete;

    // Takes `transmitter`, Inits it (thread-safe) and Creates it with
    // `transmission` and the session's maximum packet size.
    int Create(const RTPSessionParams& params, std::unique_ptr<RTPTransmitter> transmitter,
               const RTPTransmissionParams* transmission);
    // Stops the poll thread, destroys the transmitter, clears the sources.
    void Destroy();
    bool IsCreated() const { return created_; }

    // Starts the poll thread (once; kRtpErrSessionPollThread when the
    // parameters asked for none).
    int StartPollThread();
    bool IsPollThreadRunning() const { return pollRunning_; }
    // The error that ended the poll thread (0 while it runs or ended on Destroy).
    int GetPollThreadError() const { return pollError_; }
    // One turn by hand, without waiting: poll and process what arrived.
    int Poll();

    // Builds one RTP packet and sends it; the timestamp then advances by
    // `timestampIncrement` and the sequence number by one.
    int SendPacket(const void* payload, std::size_t len, std::uint8_t payloadType, bool marker,
                   std::uint32_t timestampIncrement);
    // Advances the timestamp without sending (a packet held back).
    int IncrementTimestamp(std::uint32_t increment);
    // Advances the timestamp by the ticks of `seconds` of the own stream's
    // clock (time that passed without sending, a sender held up).
    int IncrementTimestampBySeconds(double seconds);
    // Sends a report now (sender report when the own stream sent since the last one).
    int SendRTCPReport();

    std::uint32_t GetLocalSSRC() const { return ssrc_; }
    std::uint16_t GetNextSequenceNumber() const;
    std::uint32_t GetPacketsSent() const { return packetsSent_; }

    // Source table access, under the data lock.
    void BeginDataAccess() { dataMutex_.lock(); }
    void EndDataAccess() { dataMutex_.unlock(); }
    RTPSources& Sources() { return sources_; }
    // Starts a walk over the sources that hold packets; false when none.
    bool GotoFirstSourceWithData();
    bool GotoNextSourceWithData();
    RTPSourceData* GetCurrentSourceInfo();
    std::unique_ptr<RTPPacket> GetNextPacket(); // of the current source
    RTPSourceData* GetSourceInfo(std::uint32_t ssrc) { return sources_.get(ssrc); }

    // Forwarders to the transmitter.
    int AddDestination(const RTPAddress& a, float systemVersion);
    int AddRTCPDestination(const RTPAddress& a);
    void SetCallToken(std::int32_t token);
    std::int32_t GetCallToken() const { return callToken_; }
    int GetSocket(bool rtp) const;
    std::int32_t GetSentDatagramCount() const;
    double GetEchoAverageRtt() const;
    double GetEchoLostCount() const;
    double GetEchoRating() const;
    std::int32_t GetReceivedPacketCount() const;
    std::int32_t GetSentPacketCount() const;
    double GetAndResetSentBytes();
    RTPTransmitter* GetTransmitter() const { return transmitter_.get(); }

private:
    void pollLoop();
    int processReceived(double now);
    int sendReportLocked(double now);
    void scheduleNextReport(double now);
    void stopPollThread();

    RTPSessionParams params_;
    std::unique_ptr<RTPTransmitter> transmitter_;
    std::atomic<bool> created_{false};
    std::uint32_t ssrc_ = 0;
    std::mutex sendMutex_; // the own stream's sequence, timestamp and counts
    std::uint16_t sequence_ = 0;
    std::uint32_t timestamp_ = 0;
    std::uint32_t packetsSent_ = 0, octetsSent_ = 0;
    double lastSendTime_ = 0;
    std::uint32_t lastSendTimestamp_ = 0;
    bool sentSinceReport_ = false;
    std::recursive_mutex dataMutex_;
    RTPSources sources_;
    std::map<std::uint32_t, std::unique_ptr<RTPSourceData>>::iterator walk_;
    bool walking_ = false;
    double nextReport_ = 0;
    double lastExpiry_ = 0;
    std::atomic<std::int32_t> callToken_{0};
    std::thread pollThread_;
    std::atomic<bool> pollStop_{false};
    std::atomic<bool> pollRunning_{false};
    std::atomic<int> pollError_{0};
    bool pollStarted_ = false;
};

} // namespace jrtplib
