#pragma once
// The messages that travel through a component chain. Every message carries a
// type and a subtype; connections of a chain filter on both.
//
// Kinds (type / subtype):
//   system: timer tick 1/1 (one per iteration from a chain's start component),
//           wait 1/2 (pushed by the chain into its start component, which
//           returns when the next iteration is due)
//   raw audio: float 2/1, signed 16-bit little-endian 2/16, signed 16-bit
//           host order 2/64 (samples interleaved by channel)
//   encoded audio: Speex 4/1, Opus 4/64
//   RTP: send 0x20/1 (a payload for the RTP session), receive 0x20/2 (a
//           packet the session received)
#include <cstdint>
#include <memory>
#include <vector>

#include "rtp/RTPPacket.h"

namespace MIPKind {
constexpr std::uint32_t System = 1;
constexpr std::uint32_t AudioRaw = 2;
constexpr std::uint32_t AudioEncoded = 4;
constexpr std::uint32_t RTP = 0x20;
constexpr std::uint32_t All = 0xFFFFFFFFu;
} // namespace MIPKind

namespace MIPSubtype {
constexpr std::uint32_t SystemTimer = 1;
constexpr std::uint32_t SystemWait = 2;
constexpr std::uint32_t RawFloat = 1;
constexpr std::uint32_t Raw16LittleEndian = 16;
constexpr std::uint32_t Raw16Host = 64;
constexpr std::uint32_t EncodedSpeex = 1;
constexpr std::uint32_t EncodedOpus = 64;
constexpr std::uint32_t RTPSend = 1;
constexpr std::uint32_t RTPReceive = 2;
constexpr std::uint32_t All = 0xFFFFFFFFu;
} // namespace MIPSubtype

class MIPMessage {
public:
    MIPMessage(std::uint32_t type, std::uint32_t subtype) : type_(type), subtype_(subtype) {}
    virtual ~MIPMessage() = default;
    std::uint32_t getMessageType() const { return type_; }
    std::uint32_t getMessageSubtype() const { return subtype_; }

private:
    std::uint32_t type_;
    std::uint32_t subtype_;
};

class MIPSystemMessage : public MIPMessage {
public:
    explicit MIPSystemMessage(std::uint32_t subtype) : MIPMessage(MIPKind::System, subtype) {}
};

// Media messages: a source id and a time (seconds: a sampling instant on the
// capture side, a playback time on the playback side).
class MIPMediaMessage : public MIPMessage {
public:
    using MIPMessage::MIPMessage;
    std::uint64_t getSourceID() const { return sourceId_; }
    void setSourceID(std::uint64_t id) { sourceId_ = id; }
    double getTime() const { return time_; }
    void setTime(double t) { time_ = t; }
    void copyMediaInfoFrom(const MIPMediaMessage& m) {
        sourceId_ = m.sourceId_;
        time_ = m.time_;
    }

private:
    std::uint64_t sourceId_ = 0;
    double time_ = 0;
};

class MIPAudioMessage : public MIPMediaMessage {
public:
    MIPAudioMessage(std::uint32_t type, std::uint32_t subtype, int rate, int channels, int frames)
        : MIPMediaMessage(type, subtype), rate_(rate), channels_(channels), frames_(frames) {}
    int getSamplingRate() const { return rate_; }
    int getNumberOfChannels() const { return channels_; }
    int getNumberOfFrames() const { return frames_; }
    void setNumberOfFrames(int f) { frames_ = f; }

private:
    int rate_;
    int channels_;
    int frames_;
};

class MIPRawFloatAudioMessage : public MIPAudioMessage {
public:
    MIPRawFloatAudioMessage(int rate, int channels, std::vector<float> samples)
        : MIPAudioMessage(MIPKind::AudioRaw, MIPSubtype::RawFloat, rate, channels,
                          channels > 0 ? int(samples.size()) / channels : 0),
          samples_(std::move(samples)) {}
    const std::vector<float>& samples() const { return samples_; }

private:
    std::vector<float> samples_;
};

// Signed 16-bit samples, little-endian (2/16) or host order (2/64). On this
// little-endian platform both hold the same bytes.
class MIPRaw16bitAudioMessage : public MIPAudioMessage {
public:
    MIPRaw16bitAudioMessage(int rate, int channels, std::vector<std::int16_t> samples, bool hostOrder = true)
        : MIPAudioMessage(MIPKind::AudioRaw, hostOrder ? MIPSubtype::Raw16Host : MIPSubtype::Raw16LittleEndian, rate,
                          channels, channels > 0 ? int(samples.size()) / channels : 0),
          samples_(std::move(samples)) {}
    const std::vector<std::int16_t>& samples() const { return samples_; }

private:
    std::vector<std::int16_t> samples_;
};

// One encoded packet (subtype names the codec). An empty one stands for a
// lost packet that the decoder conceals.
class MIPEncodedAudioMessage : public MIPAudioMessage {
public:
    MIPEncodedAudioMessage(std::uint32_t subtype, int rate, int channels, int frames, std::vector<std::uint8_t> data)
        : MIPAudioMessage(MIPKind::AudioEncoded, subtype, rate, channels, frames), data_(std::move(data)) {}
    const std::vector<std::uint8_t>& data() const { return data_; }
    std::size_t getDataLength() const { return data_.size(); }
    std::unique_ptr<MIPEncodedAudioMessage> createCopy() const {
        auto c = std::make_unique<MIPEncodedAudioMessage>(getMessageSubtype(), getSamplingRate(),
                                                          getNumberOfChannels(), getNumberOfFrames(), data_);
        c->copyMediaInfoFrom(*this);
        return c;
    }

private:
    std::vector<std::uint8_t> data_;
};

// A payload for the RTP component to send.
class MIPRTPSendMessage : public MIPMessage {
public:
    MIPRTPSendMessage(std::vector<std::uint8_t> payload, std::uint8_t payloadType, bool marker,
                      std::uint32_t timestampIncrement, double samplingInstant = 0)
        : MIPMessage(MIPKind::RTP, MIPSubtype::RTPSend), payload_(std::move(payload)), payloadType_(payloadType),
          marker_(marker), increment_(timestampIncrement), samplingInstant_(samplingInstant) {}
    const std::vector<std::uint8_t>& payload() const { return payload_; }
    std::size_t getPayloadLength() const { return payload_.size(); }
    std::uint8_t getPayloadType() const { return payloadType_; }
    bool getMarker() const { return marker_; }
    std::uint32_t getTimestampIncrement() const { return increment_; }
    double getSamplingInstant() const { return samplingInstant_; }

private:
    std::vector<std::uint8_t> payload_;
    std::uint8_t payloadType_;
    bool marker_;
    std::uint32_t increment_;
    double samplingInstant_;
};

// One received RTP packet with what the session knows of its source: the
// timestamp unit (seconds per tick, 0 when unknown), an estimate of it, and
// the source's interarrival jitter in seconds.
class MIPRTPReceiveMessage : public MIPMediaMessage {
public:
    MIPRTPReceiveMessage(std::unique_ptr<jrtplib::RTPPacket> packet, double timestampUnit,
                         double timestampUnitEstimate, double jitterSeconds)
        : MIPMediaMessage(MIPKind::RTP, MIPSubtype::RTPReceive), packet_(std::move(packet)), unit_(timestampUnit),
          estimate_(timestampUnitEstimate), jitter_(jitterSeconds) {
        if (packet_)
            setSourceID(packet_->GetSSRC());
    }
    const jrtplib::RTPPacket& getPacket() const { return *packet_; }
    double getTimestampUnit() const { return unit_; }
    double getTimestampUnitEstimate() const { return estimate_; }
    double getJitter() const { return jitter_; }

private:
    std::unique_ptr<jrtplib::RTPPacket> packet_;
    double unit_;
    double estimate_;
    double jitter_;
};

// The samples of a raw audio message as floats in -1..1 (16-bit samples are
// divided by 32768); false for any other message.
bool mipRawAudioAsFloat(const MIPMessage* m, std::vector<float>& out);
// Float samples to signed 16-bit (clipped, rounded).
std::vector<std::int16_t> mipFloatTo16(const std::vector<float>& in);
