#pragma once
// The RTP packetiser and packet decoder of Opus: one Opus packet in one RTP
// packet, no payload header, the RTP clock at the codec's sampling rate (the
// timestamp advances by the samples per channel of each frame).
#include <cstdint>

#include "media/MIPRTPComponent.h"

// Takes Opus messages at 8000, 16000, 32000, 44100 or 48000 Hz.
class MIPRTPOpusEncoder : public MIPRTPEncoder {
public:
    MIPRTPOpusEncoder()
        : MIPRTPEncoder("MIPRTPOpusEncoder", MIPSubtype::EncodedOpus, "Rtp Opus encoder not initialized") {}

protected:
    bool accept(const MIPEncodedAudioMessage& m) override;
};

// Validates received packets (an empty payload is dropped), wraps each payload
// as an Opus message and conceals a missing packet with an empty Opus message
// one frame after the previous timestamp.
class MIPRTPOpusDecoder : public MIPRTPPacketDecoder {
public:
    MIPRTPOpusDecoder(int rate, int frameSize, int channels) : rate_(rate), frameSize_(frameSize), channels_(channels) {}
    bool validatePacket(const jrtplib::RTPPacket& packet, double& timestampUnit, double estimate) override;
    void createNewMessages(const jrtplib::RTPPacket& packet, std::list<std::unique_ptr<MIPMediaMessage>>& messages,
                           std::list<std::uint32_t>& timestamps) override;
    void concealLoss(std::list<std::unique_ptr<MIPMediaMessage>>& messages, std::list<std::uint32_t>& timestamps,
                     std::uint32_t& timestamp) override;

private:
    int rate_, frameSize_, channels_;
};
