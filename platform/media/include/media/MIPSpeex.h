#pragma once
// Speex components over libspeex: the encoder and decoder, and the RTP
// packetiser and packet decoder. One Speex frame travels in one RTP packet,
// with the RTP clock at the codec's rate (as RFC 5574): narrow band 8000 Hz
// (160 samples a frame), wide 16000 Hz (320), ultra-wide 32000 Hz (640).
#include <cstdint>
#include <vector>

#include "media/MIPRTPComponent.h"

enum class MIPSpeexBand { Narrow, Wide, UltraWide };

// The band of a sampling rate: narrow for 8000 Hz, wide for 16000 Hz,
// ultra-wide for any other rate.
MIPSpeexBand mipSpeexBandForRate(int rate);
int mipSpeexBandRate(MIPSpeexBand band);

// Takes raw audio (float or 16-bit, mono, at the band's rate) and gives one
// encoded message (4/1) per whole Speex frame; samples left over wait for the
// next message.
class MIPSpeexEncoder : public MIPQueueComponent {
public:
    MIPSpeexEncoder() : MIPQueueComponent("MIPSpeexEncoder") {}
    ~MIPSpeexEncoder() override;
    bool init(MIPSpeexBand band, int quality = 10, int complexity = 1, bool vad = true, bool dtx = false);
    bool destroy();
    int getFrameSize() const { return frameSize_; }
    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;

private:
    bool isReady() const override { return state_ != nullptr; }
    void* state_ = nullptr;
    void* bits_ = nullptr;
    int rate_ = 0, frameSize_ = 0;
    std::vector<std::int16_t> carry_;
    double carryTime_ = 0;
    std::uint64_t carrySource_ = 0;
};

// Turns each Speex message into one frame of 16-bit host-order audio; an
// empty message gives the decoder's own concealment of a lost frame.
class MIPSpeexDecoder : public MIPQueueComponent {
public:
    MIPSpeexDecoder() : MIPQueueComponent("MIPSpeexDecoder") {}
    ~MIPSpeexDecoder() override;
    bool init(MIPSpeexBand band, bool enhancement = true);
    bool destroy();
    bool push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) override;

private:
    bool isReady() const override { return state_ != nullptr; }
    void* state_ = nullptr;
    void* bits_ = nullptr;
    int rate_ = 0, frameSize_ = 0;
};

class MIPRTPSpeexEncoder : public MIPRTPEncoder {
public:
    MIPRTPSpeexEncoder() : MIPRTPEncoder("MIPRTPSpeexEncoder", MIPSubtype::EncodedSpeex) {}
};

// Conceals nothing: a lost Speex packet is left to the decoder's silence.
class MIPRTPSpeexDecoder : public MIPRTPPacketDecoder {
public:
    explicit MIPRTPSpeexDecoder(int rate) : rate_(rate) {}
    bool validatePacket(const jrtplib::RTPPacket& packet, double& timestampUnit, double estimate) override;
    void createNewMessages(const jrtplib::RTPPacket& packet, std::list<std::unique_ptr<MIPMediaMessage>>& messages,
                           std::list<std::uint32_t>& timestamps) override;

private:
    int rate_;
};
