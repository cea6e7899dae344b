#include "core/calls/media/MIPRTPOpus.h"

namespace {
bool supportedRate(int rate) {
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000;
}
} // namespace

bool MIPRTPOpusEncoder::init() {
    out_.reset();
    initialised_ = true;
    return true;
}

bool MIPRTPOpusEncoder::destroy() {
    out_.reset();
    initialised_ = false;
    return true;
}

bool MIPRTPOpusEncoder::push(const MIPComponentChain&, std::int64_t iteration, MIPMessage* msg) {
    if (!initialised_)
        return fail("Rtp Opus encoder not initialized");
    out_.beginIteration(iteration);
    if (msg->getMessageType() != MIPKind::AudioEncoded || msg->getMessageSubtype() != MIPSubtype::EncodedOpus)
        return fail("Can't understand message");
    const auto* in = static_cast<const MIPEncodedAudioMessage*>(msg);
    if (!supportedRate(in->getSamplingRate()))
        return fail("Rtp Opus encoder only supported sample rate 8kHz - 48kHz");
    out_.add(std::make_unique<MIPRTPSendMessage>(in->data(), getPayloadType(), false,
                                                 std::uint32_t(in->getNumberOfFrames()), in->getTime()));
    return true;
}

bool MIPRTPOpusEncoder::pull(const MIPComponentChain&, std::int64_t iteration, MIPMessage** msg) {
    if (!initialised_)
        return fail("Rtp Opus encoder not initialized");
    out_.beginIteration(iteration);
    *msg = out_.next();
    return true;
}

bool MIPRTPOpusDecoder::validatePacket(const jrtplib::RTPPacket& packet, double& timestampUnit, double) {
    if (packet.GetPayloadLength() == 0)
        return false;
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
    timestamps.push_back(timestamp + std::uint32_t(frameSize_));
    timestamp += std::uint32_t(frameSize_);
}
