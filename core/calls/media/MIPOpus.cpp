/*
 * Wraps the Opus library for the two ends of a call's audio chain. The encoder checks each raw
 * frame against the format given to init and queues one packet for it. The decoder gathers lost
 * frames until the next packet, or the pull, shows how to fill them, then queues the filled frames
 * ahead of that packet's own audio. Both need init before use and destroy before another init. The
 * encoder guards its codec with a mutex; the decoder has none, so its calls must not overlap.
 */
#include "core/calls/media/MIPOpus.h"

#include <opus/opus.h>

namespace {
constexpr int kMaxFrameMs = 120; // the longest Opus packet
}

// --- encoder ------------------------------------------------------------------

MIPOpusEncoder::~MIPOpusEncoder() {
    // destroy fails on a codec that was never made, so it is called only when there is one.
    if (encoder_)
        destroy();
}

bool MIPOpusEncoder::init(int rate, int frameSize, int channels) {
    std::lock_guard<std::mutex> lk(codecMutex_);
    if (encoder_)
        return fail("Already initialized");
    int err = 0;
    encoder_ = opus_encoder_create(rate, channels, OPUS_APPLICATION_VOIP, &err);
    if (err != OPUS_OK || !encoder_) {
        // The null pointer is what marks the encoder as uninitialized, so a failed init can be
        // tried again.
        encoder_ = nullptr;
        return false;
    }
    opus_encoder_ctl(encoder_, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    rate_ = rate;
    frameSize_ = frameSize;
    channels_ = channels;
    output().reset();
    return true;
}

bool MIPOpusEncoder::destroy() {
    std::lock_guard<std::mutex> lk(codecMutex_);
    if (!encoder_)
        return fail("Not initialized");
    opus_encoder_destroy(encoder_);
    encoder_ = nullptr;
    output().reset();
    return true;
}

// The bitrate is not remembered: one set before init is refused, and a new init starts from the
// library's default.
int MIPOpusEncoder::setBitrate(int bitsPerSecond) {
    std::lock_guard<std::mutex> lk(codecMutex_);
    if (!encoder_)
        return OPUS_INVALID_STATE;
    return opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitsPerSecond));
}

bool MIPOpusEncoder::push(const MIPComponentChain&, std::int64_t iteration, MIPMessage* msg) {
    // Held through the encode, so that destroy or setBitrate on another thread cannot touch the
    // encoder in the middle of a frame.
    std::lock_guard<std::mutex> lk(codecMutex_);
    if (!startPush(iteration))
        return false;
    const std::uint32_t sub = msg->getMessageSubtype();
    if (msg->getMessageType() != MIPKind::AudioRaw || (sub != MIPSubtype::RawFloat && sub != MIPSubtype::Raw16Host))
        return fail("Only floating point raw audio messages are accepted");
    const auto* in = static_cast<const MIPAudioMessage*>(msg);
    if (in->getSamplingRate() != rate_)
        return fail("Incompatible sample rate");
    // Samples over all channels: 960 per channel in stereo need 1920. A longer message passes, but
    // only its first frame is encoded.
    const std::size_t need = std::size_t(frameSize_) * std::size_t(channels_);
    const std::size_t have = sub == MIPSubtype::RawFloat ? static_cast<const MIPRawFloatAudioMessage*>(msg)->samples().size()
                                                         : static_cast<const MIPRaw16bitAudioMessage*>(msg)->samples().size();
    // A message with another channel count is counted here too.
    if (in->getNumberOfChannels() != channels_ || have < need) {
        ++shortFrames_; // never read past the message's samples
        return true;
    }
    // Two bytes per sample, as large as the raw 16-bit frame: 960 mono samples give 1920 bytes.
    // The encoder gets this as its limit, and the packet is cut to its real length afterwards.
    std::vector<std::uint8_t> packet(need * 2);
    const int n = sub == MIPSubtype::RawFloat
                      ? opus_encode_float(encoder_, static_cast<const MIPRawFloatAudioMessage*>(msg)->samples().data(),
                                          frameSize_, packet.data(), opus_int32(packet.size()))
                      : opus_encode(encoder_, static_cast<const MIPRaw16bitAudioMessage*>(msg)->samples().data(),
                                    frameSize_, packet.data(), opus_int32(packet.size()));
    // A codec error costs this one frame; the push still succeeds.
    if (n < 0)
        return true;
    packet.resize(std::size_t(n));
    auto m = std::make_unique<MIPEncodedAudioMessage>(MIPSubtype::EncodedOpus, rate_, channels_, frameSize_,
                                                      std::move(packet));
    m->copyMediaInfoFrom(*in);
    output().add(std::move(m));
    return true;
}

// --- decoder ------------------------------------------------------------------

MIPOpusDecoder::~MIPOpusDecoder() {
    if (decoder_)
        destroy();
}

bool MIPOpusDecoder::init(int rate, int frameSize, int channels) {
    if (decoder_)
        return fail("Already initialized");
    int err = 0;
    decoder_ = opus_decoder_create(rate, channels, &err);
    if (err != OPUS_OK || !decoder_) {
        decoder_ = nullptr;
        return false;
    }
    rate_ = rate;
    frameSize_ = frameSize;
    channels_ = channels;
    // Samples per channel: 48000 Hz gives 5760, so room_ holds 11520 values for stereo.
    capacity_ = rate * kMaxFrameMs / 1000;
    room_.assign(std::size_t(capacity_) * std::size_t(channels), 0);
    pending_.clear();
    previousIteration_ = -1;
    out_.reset();
    return true;
}

bool MIPOpusDecoder::destroy() {
    if (!decoder_)
        return fail("Not initialized");
    opus_decoder_destroy(decoder_);
    decoder_ = nullptr;
    pending_.clear();
    out_.reset();
    return true;
}

// Called first by both push and pull, so whichever comes first in an iteration drops what the one
// before left. Losses still waiting then are never filled.
void MIPOpusDecoder::newIteration(std::int64_t iteration) {
    if (iteration == previousIteration_)
        return;
    previousIteration_ = iteration;
    out_.clear();
    pending_.clear();
}

void MIPOpusDecoder::decode(const std::uint8_t* data, std::size_t len, int frameSize, bool fec, std::uint64_t source,
                            double time, int channels) {
    const int n = opus_decode(decoder_, data, opus_int32(len), room_.data(), std::min(frameSize, capacity_), fec ? 1 : 0);
    if (n < 0)
        return; // this frame is lost; the call goes on
    // The library returns samples per channel, interleaved in room_, hence the multiplication.
    std::vector<std::int16_t> samples(room_.begin(), room_.begin() + std::ptrdiff_t(n) * channels_);
    auto m = std::make_unique<MIPRaw16bitAudioMessage>(rate_, channels, std::move(samples), true);
    m->setNumberOfFrames(n);
    m->setSourceID(source);
    m->setTime(time);
    out_.add(std::move(m));
}

// Must run before the next packet's own frame is decoded, because the decoder's state moves on
// with each call. With three losses waiting and FEC data at hand, the first two are concealed and
// the third is rebuilt.
void MIPOpusDecoder::concealPending(const std::uint8_t* fecData, std::size_t fecLen) {
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const Lost& l = pending_[i];
        const bool rebuild = fecData && i + 1 == pending_.size();
        // Null data makes the library conceal, whatever the FEC flag says. The size is one frame,
        // since the library fills exactly the length asked for here.
        decode(rebuild ? fecData : nullptr, rebuild ? fecLen : 0, frameSize_, true, l.source, l.time, l.channels);
    }
    pending_.clear();
}

bool MIPOpusDecoder::push(const MIPComponentChain&, std::int64_t iteration, MIPMessage* msg) {
    if (!decoder_)
        return fail("Not initialized");
    newIteration(iteration);
    if (msg->getMessageType() != MIPKind::AudioEncoded || msg->getMessageSubtype() != MIPSubtype::EncodedOpus)
        return fail("Only opus audio data are accepted");
    const auto* in = static_cast<const MIPEncodedAudioMessage*>(msg);
    if (in->getDataLength() == 0) {
        pending_.push_back({in->getSourceID(), in->getTime(), in->getNumberOfChannels()});
        return true;
    }
    const std::uint8_t* data = in->data().data();
    const std::size_t len = in->getDataLength();
    // The length matters only when the data is passed on.
    if (!pending_.empty())
        concealPending(hasInbandFec(data, len, rate_) ? data : nullptr, len);
    // The full capacity, not frameSize_, because a packet may hold more than one frame and the
    // library refuses one that does not fit.
    decode(data, len, capacity_, false, in->getSourceID(), in->getTime(), in->getNumberOfChannels());
    return true;
}

bool MIPOpusDecoder::pull(const MIPComponentChain&, std::int64_t iteration, MIPMessage** msg) {
    if (!decoder_)
        return fail("Not initialized");
    newIteration(iteration);
    // No packet followed these losses in this iteration, so there is no FEC data to use.
    if (!pending_.empty())
        concealPending(nullptr, 0);
    *msg = out_.next();
    return true;
}

bool MIPOpusDecoder::hasInbandFec(const std::uint8_t* data, std::size_t len, int rate) {
    if (!data || len == 0 || (data[0] & 0x80) != 0)
        return false; // empty, or CELT only
    const int samples = opus_packet_get_samples_per_frame(data, rate);
    // At 48000 Hz, 960 samples over 48 give 20 ms. The inner maximum avoids a division by zero for
    // rates below 1000.
    const int ms = std::max(10, samples / std::max(1, rate / 1000));
    int silkFrames;
    if (ms == 10 || ms == 20)
        silkFrames = 1;
    else if (ms == 40)
        silkFrames = 2;
    else if (ms == 60)
        silkFrames = 3;
    else
        return false;
    unsigned char toc = 0;
    const unsigned char* frames[48];
    opus_int16 sizes[48];
    int payloadOffset = 0;
    // Only the packet's first frame is examined; one of a single byte or none carries no FEC data.
    if (opus_packet_parse(data, opus_int32(len), &toc, frames, sizes, &payloadOffset) <= 0 || sizes[0] <= 1)
        return false;
    const int channels = opus_packet_get_nb_channels(data);
    // Each channel's header bits are one voice flag per SILK frame, then its FEC flag. With one
    // SILK frame the masks are 0x40 and, for the second channel, 0x10; with three they are 0x10
    // and 0x01, so the first byte is enough.
    for (int n = 0; n < channels; ++n)
        if (frames[0][0] & (0x80 >> ((n + 1) * (silkFrames + 1) - 1)))
            return true;
    return false;
}
