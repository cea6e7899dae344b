/*
 * Loads a whole WAV file into memory as float samples and plays it out in fixed-size frames, one
 * for each timer tick pushed. open parses and converts everything up front, so push only copies
 * from samples_ and moves position_ on. At the end it either wraps around or pads the last frame
 * with silence and goes quiet. Positions and lengths count frames, one sample per channel, while
 * samples_ is interleaved.
 */
#include "media/MIPWAVInput.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {
std::uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
} // namespace

// Every refusal comes before the first playback member is changed, so after a failed open the
// object can simply be opened again.
bool MIPWAVInput::open(const std::string& path, double intervalSeconds, bool loop, bool integerSamples) {
    if (opened_)
        return fail("Already opened");
    if (intervalSeconds <= 0)
        return fail("Bad interval");
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return fail("Can't open file");
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return fail("Not a WAV file");
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    const unsigned char* data = nullptr;
    std::size_t dataLen = 0;
    // Walks the chunks in whatever order they come and skips unknown ones. The condition
    // guarantees a full 8-byte chunk header, so the subtraction for avail can't wrap.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t len = le32(&bytes[at + 4]);
        const std::size_t body = at + 8;
        // A length that runs past the end of the file is cut to what is there, so a truncated
        // recording still plays as far as it goes.
        const std::size_t avail = std::min<std::size_t>(len, bytes.size() - body);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && avail >= 16) {
            format = le16(&bytes[body]);
            channels = le16(&bytes[body + 2]);
            rate = le32(&bytes[body + 4]);
            bits = le16(&bytes[body + 14]);
            // The extensible format keeps the real format code in the first two bytes of its
            // subformat field, 24 bytes into the chunk.
            if (format == kFormatExtensible && avail >= 26)
                format = le16(&bytes[body + 24]);
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            data = &bytes[body];
            dataLen = avail;
        }
        // Chunks are padded to an even length: a 17-byte body starting at 20 puts the next chunk
        // at 38.
        at = body + avail + (avail & 1);
    }
    const bool pcm = format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool flt = format == kFormatFloat && bits == 32;
    if (!data || channels == 0 || rate == 0 || (!pcm && !flt))
        return fail("Unsupported WAV format");
    const std::size_t width = bits / 8;
    // Drops an incomplete frame at the end: 1003 bytes of 16-bit stereo hold 501 samples, of which
    // 500 are kept.
    const std::size_t count = dataLen / width / channels * channels;
    samples_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* p = data + i * width;
        float v = 0;
        if (flt) {
            std::uint32_t u = le32(p);
            std::memcpy(&v, &u, sizeof v);
        } else if (bits == 8) {
            // 8-bit WAV samples are unsigned with silence at 128; the wider integer formats are
            // signed.
            v = (float(p[0]) - 128.0f) / 128.0f;
        } else if (bits == 16) {
            v = float(std::int16_t(le16(p))) / 32768.0f;
        } else if (bits == 24) {
            // The three bytes go into the top of the word, so that shifting back down copies the
            // sign: FF FF FF becomes -1, not 16777215.
            const std::int32_t s = std::int32_t((std::uint32_t(p[0]) << 8) | (std::uint32_t(p[1]) << 16) |
                                                (std::uint32_t(p[2]) << 24)) >> 8;
            v = float(s) / 8388608.0f;
        } else {
            v = float(double(std::int32_t(le32(p))) / 2147483648.0);
        }
        samples_[i] = v;
    }
    rate_ = int(rate);
    channels_ = channels;
    // Rounded to the nearest frame, so 0.02 s at 44100 gives 882. The minimum of 1 matters because
    // push could never advance with an empty frame.
    frameFrames_ = std::max(1, int(intervalSeconds * rate_ + 0.5));
    loop_ = loop;
    integer_ = integerSamples;
    eof_ = false;
    position_ = 0;
    framesGiven_ = 0;
    output().reset();
    opened_ = true;
    return true;
}

bool MIPWAVInput::close() {
    if (!opened_)
        return fail("Not opened");
    opened_ = false;
    samples_.clear();
    output().reset();
    return true;
}

// Once the end is reached, ticks are still accepted but produce no output, so the chain keeps
// running.
bool MIPWAVInput::push(const MIPComponentChain&, std::int64_t iteration, MIPMessage* msg) {
    if (!startPush(iteration))
        return false;
    if (msg->getMessageType() != MIPKind::System || msg->getMessageSubtype() != MIPSubtype::SystemTimer)
        return fail("Bad message");
    if (eof_)
        return true;
    const std::size_t total = samples_.size() / std::size_t(channels_);
    // Starts out as silence, which is what remains behind the last samples of a clip that does not
    // loop.
    std::vector<float> frame(std::size_t(frameFrames_) * std::size_t(channels_), 0.0f);
    std::size_t filled = 0;
    // Takes several rounds when a looping clip ends inside the frame. With 1000 frames in the clip
    // and 882 per message, the second message takes the last 118 and then 764 from the start;
    // without looping those 764 stay silent.
    while (filled < std::size_t(frameFrames_)) {
        if (position_ >= total) {
            // The check for an empty clip is essential, since looping over nothing would never
            // end.
            if (!loop_ || total == 0) {
                eof_ = true;
                break;
            }
            position_ = 0;
        }
        const std::size_t n = std::min(std::size_t(frameFrames_) - filled, total - position_);
        std::copy_n(samples_.begin() + std::ptrdiff_t(position_ * std::size_t(channels_)), n * std::size_t(channels_),
                    frame.begin() + std::ptrdiff_t(filled * std::size_t(channels_)));
        filled += n;
        position_ += n;
    }
    if (!loop_ && position_ >= total)
        eof_ = true;
    if (filled == 0)
        return true;
    std::unique_ptr<MIPAudioMessage> m;
    if (integer_)
        m = std::make_unique<MIPRaw16bitAudioMessage>(rate_, channels_, mipFloatTo16(frame), true);
    else
        m = std::make_unique<MIPRawFloatAudioMessage>(rate_, channels_, std::move(frame));
    // The time counts frames handed out, not the place in the file, so it keeps rising when the
    // clip loops.
    m->setTime(double(framesGiven_) / rate_);
    framesGiven_ += frameFrames_;
    output().add(std::move(m));
    return true;
}
