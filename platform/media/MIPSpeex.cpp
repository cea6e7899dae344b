/*
 * Converts between raw audio and Speex packets with libspeex, and wraps received RTP payloads as
 * encoded messages. The encoder and the decoder each own a codec state and a bit buffer that init
 * creates and destroy frees, so init comes before push, and a second init needs a destroy in
 * between. The band picks both the codec mode and the sampling rate. Encoding regroups incoming
 * audio into codec frames and carries the remainder over to later pushes, while decoding turns
 * each message into at most one frame.
 */
#include "media/MIPSpeex.h"

#include <speex/speex.h>

// Any rate other than 8000 or 16000 lands in the ultra-wide band. So 48000 maps to UltraWide,
// which mipSpeexBandRate turns back into 32000: only 8000, 16000 and 32000 survive the round trip.
MIPSpeexBand mipSpeexBandForRate(int rate) {
    if (rate == 8000)
        return MIPSpeexBand::Narrow;
    if (rate == 16000)
        return MIPSpeexBand::Wide;
    return MIPSpeexBand::UltraWide;
}

int mipSpeexBandRate(MIPSpeexBand band) {
    switch (band) {
    case MIPSpeexBand::Narrow:
        return 8000;
    case MIPSpeexBand::Wide:
        return 16000;
    case MIPSpeexBand::UltraWide:
        break;
    }
    return 32000;
}

namespace {
const SpeexMode* modeOf(MIPSpeexBand band) {
    switch (band) {
    case MIPSpeexBand::Narrow:
        return &speex_nb_mode;
    case MIPSpeexBand::Wide:
        return &speex_wb_mode;
    case MIPSpeexBand::UltraWide:
        break;
    }
    return &speex_uwb_mode;
}

SpeexBits* newBits() {
    auto* b = new SpeexBits;
    speex_bits_init(b);
    return b;
}

// Takes the pointer by reference to null it, so a second call does nothing. The buffer inside
// SpeexBits belongs to the library and must be released before the struct itself is deleted.
void freeBits(void*& bits) {
    if (!bits)
        return;
    speex_bits_destroy(static_cast<SpeexBits*>(bits));
    delete static_cast<SpeexBits*>(bits);
    bits = nullptr;
}
} // namespace

// --- encoder ------------------------------------------------------------------

MIPSpeexEncoder::~MIPSpeexEncoder() { destroy(); }

// The mode is fixed when the state is created, so changing the band takes destroy and a new init.
// A refused call on a live encoder leaves its settings as they were.
bool MIPSpeexEncoder::init(MIPSpeexBand band, int quality, int complexity, bool vad, bool dtx) {
    if (state_)
        return fail("Already initialized");
    state_ = speex_encoder_init(modeOf(band));
    if (!state_)
        return fail("Can't create the Speex encoder");
    int on = vad ? 1 : 0, dtxOn = dtx ? 1 : 0;
    speex_encoder_ctl(state_, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(state_, SPEEX_SET_COMPLEXITY, &complexity);
    speex_encoder_ctl(state_, SPEEX_SET_VAD, &on);
    speex_encoder_ctl(state_, SPEEX_SET_DTX, &dtxOn);
    // The library reports the samples in one frame for the chosen mode, for example 320 in
    // wideband, which is 20 ms at 16000. push cuts its input by this number.
    speex_encoder_ctl(state_, SPEEX_GET_FRAME_SIZE, &frameSize_);
    bits_ = newBits();
    rate_ = mipSpeexBandRate(band);
    carry_.clear();
    output().reset();
    return true;
}

// Returns false when there is nothing to destroy; the destructor calls it regardless and ignores
// that result.
bool MIPSpeexEncoder::destroy() {
    if (!state_)
        return fail("Not initialized");
    speex_encoder_destroy(state_);
    state_ = nullptr;
    freeBits(bits_);
    output().reset();
    return true;
}

// Appends the message's samples to carry_, encodes as many whole frames as it then holds and
// queues one message per frame. A push may therefore queue none or several.
bool MIPSpeexEncoder::push(const MIPComponentChain&, std::int64_t iteration, MIPMessage* msg) {
    if (!startPush(iteration))
        return false;
    std::vector<float> samples;
    if (!mipRawAudioAsFloat(msg, samples))
        return fail("Bad message");
    // The cast relies on the conversion above having refused whatever is not raw audio.
    const auto* in = static_cast<const MIPAudioMessage*>(msg);
    if (in->getSamplingRate() != rate_)
        return fail("Incompatible sample rate");
    if (in->getNumberOfChannels() != 1)
        return fail("Only mono audio is accepted");
    // carryTime_ is the time of the first sample in carry_. It is taken from the message only when
    // nothing is left over; otherwise the new samples count as following on directly and their own
    // time is ignored. A change of source discards the remainder, so that two sources never share
    // a frame.
    if (carry_.empty() || in->getSourceID() != carrySource_) {
        carry_.clear();
        carryTime_ = in->getTime();
        carrySource_ = in->getSourceID();
    }
    const std::vector<std::int16_t> pcm = mipFloatTo16(samples);
    carry_.insert(carry_.end(), pcm.begin(), pcm.end());
    std::size_t at = 0;
    auto* bits = static_cast<SpeexBits*>(bits_);
    std::vector<char> buffer(2048);
    // With 100 samples carried, 500 pushed and a frame size of 320, one frame is encoded and 280
    // samples stay for the next push.
    for (; carry_.size() - at >= std::size_t(frameSize_); at += std::size_t(frameSize_)) {
        // The bit buffer is reused, so without the reset a packet would also contain the bits of
        // the frames before it.
        speex_bits_reset(bits);
        speex_encode_int(state_, carry_.data() + at, bits);
        const int n = speex_bits_write(bits, buffer.data(), int(buffer.size()));
        auto m = std::make_unique<MIPEncodedAudioMessage>(MIPSubtype::EncodedSpeex, rate_, 1, frameSize_,
                                                          std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
        m->setSourceID(carrySource_);
        // Each packet gets the time of its own first sample: at 16000 the second frame of a push,
        // at = 320, is 0.02 s after carryTime_.
        m->setTime(carryTime_ + double(at) / rate_);
        output().add(std::move(m));
    }
    // Samples and time move on together, which keeps carryTime_ on the first sample that remains.
    carry_.erase(carry_.begin(), carry_.begin() + std::ptrdiff_t(at));
    carryTime_ += double(at) / rate_;
    return true;
}

// --- decoder ------------------------------------------------------------------

MIPSpeexDecoder::~MIPSpeexDecoder() { destroy(); }

bool MIPSpeexDecoder::init(MIPSpeexBand band, bool enhancement) {
    if (state_)
        return fail("Already initialized");
    state_ = speex_decoder_init(modeOf(band));
    if (!state_)
        return fail("Can't create the Speex decoder");
    int enh = enhancement ? 1 : 0;
    speex_decoder_ctl(state_, SPEEX_SET_ENH, &enh);
    speex_decoder_ctl(state_, SPEEX_GET_FRAME_SIZE, &frameSize_);
    bits_ = newBits();
    rate_ = mipSpeexBandRate(band);
    output().reset();
    return true;
}

bool MIPSpeexDecoder::destroy() {
    if (!state_)
        return fail("Not initialized");
    speex_decoder_destroy(state_);
    state_ = nullptr;
    freeBits(bits_);
    output().reset();
    return true;
}

// The codec state runs on from packet to packet, so messages must arrive in stream order, with an
// empty one in the place of a lost packet.
bool MIPSpeexDecoder::push(const MIPComponentChain&, std::int64_t iteration, MIPMessage* msg) {
    if (!startPush(iteration))
        return false;
    if (msg->getMessageType() != MIPKind::AudioEncoded || msg->getMessageSubtype() != MIPSubtype::EncodedSpeex)
        return fail("Only Speex audio data are accepted");
    const auto* in = static_cast<const MIPEncodedAudioMessage*>(msg);
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frameSize_));
    auto* bits = static_cast<SpeexBits*>(bits_);
    int rc;
    if (in->getDataLength() == 0) {
        // A null bit buffer makes Speex conceal the loss: it extrapolates a frame from its state,
        // and the output has no gap.
        rc = speex_decode_int(state_, nullptr, pcm.data());
    } else {
        speex_bits_read_from(bits, reinterpret_cast<const char*>(in->data().data()), int(in->getDataLength()));
        rc = speex_decode_int(state_, bits, pcm.data());
    }
    if (rc != 0) // a frame that does not decode is dropped
        return true;
    auto m = std::make_unique<MIPRaw16bitAudioMessage>(rate_, 1, std::move(pcm), true);
    // Source and time pass through unchanged, so later components can still place the frame on the
    // stream's timeline.
    m->copyMediaInfoFrom(*in);
    output().add(std::move(m));
    return true;
}

// --- RTP packetiser and packet decoder -------------------------------------------

bool MIPRTPSpeexDecoder::validatePacket(const jrtplib::RTPPacket& packet, double& timestampUnit, double) {
    // An empty payload must not get through, because the decoder above would take a message
    // without data for a lost packet.
    if (packet.GetPayloadLength() == 0)
        return false;
    // Seconds per timestamp tick: the RTP clock runs at the sampling rate, so 16000 gives
    // 0.0000625.
    timestampUnit = 1.0 / rate_;
    return true;
}

// Adds one entry to each list, so that message and timestamp stay paired by position. The frame
// count is given as 0, since the payload is not decoded here.
void MIPRTPSpeexDecoder::createNewMessages(const jrtplib::RTPPacket& packet,
                                           std::list<std::unique_ptr<MIPMediaMessage>>& messages,
                                           std::list<std::uint32_t>& timestamps) {
    const std::uint8_t* p = packet.GetPayloadData();
    messages.push_back(std::make_unique<MIPEncodedAudioMessage>(
        MIPSubtype::EncodedSpeex, rate_, 1, 0, std::vector<std::uint8_t>(p, p + packet.GetPayloadLength())));
    timestamps.push_back(packet.GetTimestamp());
}
