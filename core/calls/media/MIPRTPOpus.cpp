/*
 * Passes Opus payloads between media messages and RTP unchanged. The sending side only vets the
 * sampling rate; the receiving side turns each payload into a message and pairs it with an RTP
 * timestamp. Messages and timestamps are appended in step to two parallel lists, so equal
 * positions belong together.
 */
#include "core/calls/media/MIPRTPOpus.h"

namespace {
bool supportedRate(int rate) {
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000;
}
} // namespace

bool MIPRTPOpusEncoder::accept(const MIPEncodedAudioMessage& m) {
    if (!supportedRate(m.getSamplingRate()))
        return fail("Rtp Opus encoder only supported sample rate 8kHz - 48kHz");
    return true;
}

bool MIPRTPOpusDecoder::validatePacket(const jrtplib::RTPPacket& packet, double& timestampUnit, double) {
    if (packet.GetPayloadLength() == 0)
        return false;
    // Seconds per timestamp step: at 48000 Hz about 20.8 microseconds.
    timestampUnit = 1.0 / rate_;
    return true;
}

void MIPRTPOpusDecoder::createNewMessages(const jrtplib::RTPPacket& packet,
                                          std::list<std::unique_ptr<MIPMediaMessage>>& messages,
                                          std::list<std::uint32_t>& timestamps) {
    const std::uint8_t* p = packet.GetPayloadData();
    messages.push_back(std::make_unique<MIPEncodedAudioMessage>(
        MIPSubtype::EncodedOpus, rate_, channels_, 0, std::vector<std::uint8_t>(p, p + packet.GetPayloadLength())));
    timestamps.push_back(packet.GetTimestamp());
}

void MIPRTPOpusDecoder::concealLoss(std::list<std::unique_ptr<MIPMediaMessage>>& messages,
                                    std::list<std::uint32_t>& timestamps, std::uint32_t& timestamp) {
    messages.push_back(std::make_unique<MIPEncodedAudioMessage>(MIPSubtype::EncodedOpus, rate_, channels_, 0,
                                                                std::vector<std::uint8_t>()));
    // The caller's timestamp moves along with the list, so losses in a row keep stepping: with
    // 960-sample frames, 4800 gives 5760, then 6720. Unsigned arithmetic wraps at 2^32, as RTP
    // timestamps do.
    timestamps.push_back(timestamp + std::uint32_t(frameSize_));
    timestamp += std::uint32_t(frameSize_);
}
