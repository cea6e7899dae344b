#pragma once
// The component between the chains and an RTP session, the packetiser base
// and the packet-decoder interface of the RTP decoder.
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "media/MIPComponent.h"

namespace jrtplib {
class RTPSession;
}

// Sends the payloads of RTP send messages through the session, and on each
// timer message gives the packets the session has received as RTP receive
// messages (with the source's timestamp unit and its jitter in seconds).
// A call's capture chain sends and its playback chain receives through one
// component: only the timer message starts a new output iteration, so the
// received messages stay valid until the receiving chain's next timer, whatever
// iteration numbers the sending chain uses.
//
// Send switch: on after init; while off, a payload is not sent and only the
// session's timestamp advances by its increment. Change it under lock() when
// another thread also sends on the session's socket. After a hold-up of the
// sending chain (MIPComponentChain::heldUpSeconds, the process stopped), the
// timestamp first moves on by the time missed, so that the own stream keeps
// the time the relay and the partner keep.
//
// Receive figures, taken from the partner's source (the one the RTP decoder
// plays, `RTPSources::partner`, unless it is the own one; nothing while there
// is none) each time the component processes received data: the last
// round trip in ms (from the partner's report about our stream), the smallest
// and largest positive round trip, one round-trip sample per processing (0
// while no report has come), the interarrival jitter of the partner's stream
// in its timestamp units and the fraction it reports lost (0 to 1).
class MIPRTPComponent : public MIPComponent {
public:
    MIPRTPComponent() : MIPComponent("MIPRTPComponent") {}
    bool init(jrtplib::RTPSession* session);
    bool deinit();

    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;
    bool pull(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage** msg) override;

    void setSendEnabled(bool on);
    bool isSendEnabled();
    int getSendErrorCount();

    double getLastRoundTripMs();
    double getMinRoundTripMs();
    double getMaxRoundTripMs();
    // The samples since the last call, which are then cleared.
    std::vector<double> takeRoundTripSamples();
    double getJitter();
    double getFractionLost();

private:
    void readPartnerFigures();

    jrtplib::RTPSession* session_ = nullptr;
    bool sendEnabled_ = true;
    int sendErrors_ = 0;
    const MIPComponentChain* heldUpChain_ = nullptr; // the sending iteration whose hold-up was made up
    std::int64_t heldUpIteration_ = -1;
    double lastRtt_ = 0, minRtt_ = 0, maxRtt_ = 0, jitter_ = 0, fractionLost_ = 0;
    std::vector<double> rttSamples_;
    MIPOutputQueue out_;
};

// A packetiser: each encoded message of its codec (4/`subtype`) becomes one
// RTP send message with the payload type set here, no marker, the message's
// frame count as timestamp increment and its time as sampling instant.
class MIPRTPEncoder : public MIPQueueComponent {
public:
    MIPRTPEncoder(std::string name, std::uint32_t subtype, std::string notReadyText = "Not initialized")
        : MIPQueueComponent(std::move(name), std::move(notReadyText)), subtype_(subtype) {}
    // A second call drops what is still pending.
    bool init();
    bool destroy();
    void setPayloadType(std::uint8_t pt) { payloadType_ = pt; }
    std::uint8_t getPayloadType() const { return payloadType_; }
    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;

protected:
    // A codec's own check of a message; false with the error text set.
    virtual bool accept(const MIPEncodedAudioMessage& m) {
        (void)m;
        return true;
    }

private:
    bool isReady() const override { return initialised_; }
    std::uint32_t subtype_;
    bool initialised_ = false;
    std::uint8_t payloadType_ = 0;
};

// Turns received packets of one payload type into encoded messages.
class MIPRTPPacketDecoder {
public:
    virtual ~MIPRTPPacketDecoder() = default;
    // False drops the packet. May set `timestampUnit` (seconds per tick).
    virtual bool validatePacket(const jrtplib::RTPPacket& packet, double& timestampUnit,
                                double timestampUnitEstimate) = 0;
    // Appends the packet's messages and the RTP timestamp of each.
    virtual void createNewMessages(const jrtplib::RTPPacket& packet, std::list<std::unique_ptr<MIPMediaMessage>>& messages,
                                   std::list<std::uint32_t>& timestamps) = 0;
    // Appends what stands for one missing packet and advances `timestamp` by
    // one packet's duration; a decoder that cannot conceal appends nothing.
    virtual void concealLoss(std::list<std::unique_ptr<MIPMediaMessage>>& messages, std::list<std::uint32_t>& timestamps,
                             std::uint32_t& timestamp) {
        (void)messages, (void)timestamps, (void)timestamp;
    }
};
