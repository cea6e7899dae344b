/*
 * Turns raw and encoded audio messages into what the next component of a chain needs, ending in a
 * mixer that makes one frame per iteration. The sample encoder, media buffer and rate converter
 * work alike: push checks the message, builds a new one and adds it to the component's output. The
 * mixer instead sums the sources into pending_, a buffer whose first sample lies at position_ on a
 * running sample timeline, and pull cuts the next frame from its front. A push that returns false
 * ends the chain's run, so losses that are tolerable, such as late or surplus audio, are counted
 * and answered with true.
 */
#include "media/MIPAudio.h"

#include <algorithm>
#include <cmath>
#include <speex/speex_resampler.h>

#include "media/MIPComponentChain.h"

// Gives false and leaves out untouched for anything but raw float or 16-bit audio. Dividing by
// 32768 maps -32768 to -1.0 and 32767 to just under 1.0, so float samples lie in [-1, 1).
bool mipRawAudioAsFloat(const MIPMessage* m, std::vector<float>& out) {
    if (m->getMessageType() != MIPKind::AudioRaw)
        return false;
    if (m->getMessageSubtype() == MIPSubtype::RawFloat) {
        out = static_cast<const MIPRawFloatAudioMessage*>(m)->samples();
        return true;
    }
    if (m->getMessageSubtype() == MIPSubtype::Raw16Host || m->getMessageSubtype() == MIPSubtype::Raw16LittleEndian) {
        const auto& s = static_cast<const MIPRaw16bitAudioMessage*>(m)->samples();
        out.resize(s.size());
        for (std::size_t i = 0; i < s.size(); ++i)
            out[i] = float(s[i]) / 32768.0f;
        return true;
    }
    return false;
}

std::vector<std::int16_t> mipFloatTo16(const std::vector<float>& in) {
    std::vector<std::int16_t> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // The clamp must come before the cast: 1.0 scales to 32768, which does not fit 16 bits and
        // is held at 32767, while -1.0 gives exactly -32768.
        const float v = std::clamp(in[i] * 32768.0f, -32768.0f, 32767.0f);
        out[i] = std::int16_t(std::lround(v));
    }
    return out;
}

// --- sample encoder ---------------------------------------------------------

bool MIPSampleEncoder::init(std::uint32_t subtype) {
    if (subtype != MIPSubtype::RawFloat && subtype != MIPSubtype::Raw16LittleEndian && subtype != MIPSubtype::Raw16Host)
        return fail("Unsupported sample type");
    subtype_ = subtype;
    output().reset();
    initialised_ = true;
    return true;
}

// The conversion to float doubles as the type check, so the casts below it are reached only with
// raw audio.
bool MIPSampleEncoder::push(const MIPComponentChain&, std::int64_t iteration, MIPMessage* msg) {
    if (!startPush(iteration))
        return false;
    std::vector<float> samples;
    if (!mipRawAudioAsFloat(msg, samples))
        return fail("Bad message");
    const auto* in = static_cast<const MIPAudioMessage*>(msg);
    std::unique_ptr<MIPAudioMessage> m;
    // Three cases: float output takes the converted samples; 16-bit input to 16-bit output takes
    // the original samples, avoiding a round trip through float; float input to 16-bit output is
    // scaled and clamped by mipFloatTo16.
    if (subtype_ == MIPSubtype::RawFloat)
        m = std::make_unique<MIPRawFloatAudioMessage>(in->getSamplingRate(), in->getNumberOfChannels(),
                                                      std::move(samples));
    else if (msg->getMessageSubtype() != MIPSubtype::RawFloat)
        m = std::make_unique<MIPRaw16bitAudioMessage>(in->getSamplingRate(), in->getNumberOfChannels(),
                                                      static_cast<const MIPRaw16bitAudioMessage*>(msg)->samples(),
                                                      subtype_ == MIPSubtype::Raw16Host);
    else
        m = std::make_unique<MIPRaw16bitAudioMessage>(in->getSamplingRate(), in->getNumberOfChannels(),
                                                      mipFloatTo16(samples), subtype_ == MIPSubtype::Raw16Host);
    // The constructors get only rate, channels and samples, so the remaining media information has
    // to be carried over from the input.
    m->copyMediaInfoFrom(*in);
    output().add(std::move(m));
    return true;
}

// --- media buffer -----------------------------------------------------------

bool MIPMediaBuffer::init(double intervalSeconds) {
    if (intervalSeconds <= 0)
        return fail("Bad interval");
    interval_ = intervalSeconds;
    output().reset();
    initialised_ = true;
    return true;
}

bool MIPMediaBuffer::push(const MIPComponentChain&, std::int64_t iteration, MIPMessage* msg) {
    if (!startPush(iteration))
        return false;
    if (msg->getMessageType() != MIPKind::AudioEncoded)
        return fail("Bad message");
    // A full output drops the new message and keeps the older ones.
    if (output().size() >= std::size_t(kMaxMessagesPerIteration)) {
        ++dropped_;
        return true;
    }
    // The output owns what it is given, while msg still belongs to the component it was pulled
    // from, so a copy is stored.
    output().add(static_cast<const MIPEncodedAudioMessage*>(msg)->createCopy());
    return true;
}

// --- sampling-rate converter --------------------------------------------------

MIPSamplingRateConverter::~MIPSamplingRateConverter() { clearStates(); }

// The states hold plain Speex handles, which clearing the map alone would leak. An entry may have
// a null handle after a failed creation.
void MIPSamplingRateConverter::clearStates() {
    for (auto& [id, s] : states_)
        if (s.resampler)
            speex_resampler_destroy(s.resampler);
    states_.clear();
}

bool MIPSamplingRateConverter::init(int outRate, int outChannels, bool floatSamples) {
    if (outRate <= 0 || outChannels <= 0 || !floatSamples)
        return fail("Bad output format");
    // Existing resamplers were built for the previous output rate and channel count and cannot be
    // reused.
    clearStates();
    rate_ = outRate;
    channels_ = outChannels;
    output().reset();
    initialised_ = true;
    return true;
}

bool MIPSamplingRateConverter::push(const MIPComponentChain&, std::int64_t iteration, MIPMessage* msg) {
    if (!startPush(iteration))
        return false;
    if (msg->getMessageType() != MIPKind::AudioRaw || msg->getMessageSubtype() != MIPSubtype::RawFloat)
        return fail("Bad message");
    const auto* in = static_cast<const MIPRawFloatAudioMessage*>(msg);
    const int inChannels = in->getNumberOfChannels();
    const int inRate = in->getSamplingRate();
    // Channels can stay equal, spread from mono or fold down to mono; 2 to 6, for example, is
    // refused.
    if (inChannels <= 0 || inRate <= 0 || (inChannels != channels_ && inChannels != 1 && channels_ != 1))
        return fail("Can't convert channels");
    const int frames = in->getNumberOfFrames();
    const auto& src = in->samples();

    // Channels first, at the input rate.
    std::vector<float> mapped(std::size_t(frames) * std::size_t(channels_));
    // Mapping the channels first means the resampler always runs with channels_ channels, whatever
    // the input has.
    for (int f = 0; f < frames; ++f) {
        if (inChannels == channels_) {
            for (int c = 0; c < channels_; ++c)
                mapped[std::size_t(f * channels_ + c)] = src[std::size_t(f * inChannels + c)];
        } else if (inChannels == 1) {
            for (int c = 0; c < channels_; ++c)
                mapped[std::size_t(f * channels_ + c)] = src[std::size_t(f)];
        } else {
            // The mean rather than the sum keeps the result within the input's range: a stereo
            // frame of 0.2 and 0.6 becomes 0.4.
            float sum = 0;
            for (int c = 0; c < inChannels; ++c)
                sum += src[std::size_t(f * inChannels + c)];
            mapped[std::size_t(f)] = sum / float(inChannels);
        }
    }
    std::vector<float> result;
    if (inRate == rate_) {
        result = std::move(mapped);
    } else {
        // A resampler keeps filter history between calls, so each source needs its own; sharing
        // one would blend the end of one source into the start of another. It is rebuilt when the
        // source changes its input rate.
        State& st = states_[in->getSourceID()];
        if (!st.resampler || st.inRate != inRate) {
            if (st.resampler)
                speex_resampler_destroy(st.resampler);
            int err = 0;
            st.resampler = speex_resampler_init(spx_uint32_t(channels_), spx_uint32_t(inRate), spx_uint32_t(rate_),
                                                SPEEX_RESAMPLER_QUALITY_VOIP, &err);
            st.inRate = inRate;
            if (!st.resampler || err != RESAMPLER_ERR_SUCCESS) {
                // With a null handle the next message of this source tries again, and clearStates
                // passes over the entry.
                st.resampler = nullptr;
                return fail("Can't create resampler");
            }
        }
        spx_uint32_t inLen = spx_uint32_t(frames);
        // This is the room offered, in frames per channel, with 16 spare for rounding and filter
        // delay: 160 frames from 8000 to 48000 give 960 + 16 = 976. The product is formed in 64
        // bits so that it cannot overflow. Speex replaces outLen by the frames it really wrote,
        // and the second resize trims the result to that.
        spx_uint32_t outLen = spx_uint32_t((std::int64_t(frames) * rate_) / inRate + 16);
        result.resize(std::size_t(outLen) * std::size_t(channels_));
        speex_resampler_process_interleaved_float(st.resampler, mapped.data(), &inLen, result.data(), &outLen);
        result.resize(std::size_t(outLen) * std::size_t(channels_));
    }
    auto m = std::make_unique<MIPRawFloatAudioMessage>(rate_, channels_, std::move(result));
    m->copyMediaInfoFrom(*in);
    output().add(std::move(m));
    return true;
}

// --- mixer --------------------------------------------------------------------

bool MIPAudioMixer::init(int rate, int channels, double frameSeconds, bool useTimeInfo, bool floatSamples) {
    if (rate <= 0 || channels <= 0 || frameSeconds <= 0 || !floatSamples)
        return fail("Bad output format");
    rate_ = rate;
    channels_ = channels;
    // Frame length in samples per channel: 0.02 s at 48000 gives 960. A duration that rounds to 0
    // is refused, since position_ would then never advance.
    frameSamples_ = int(std::lround(frameSeconds * rate));
    if (frameSamples_ <= 0)
        return fail("Bad output format");
    useTime_ = useTimeInfo;
    position_ = appendAt_ = 0;
    // -1 stands for no iteration yet, so the first push or pull counts as a new one.
    producedIteration_ = begunIteration_ = -1;
    pending_.clear();
    placed_.clear();
    out_.reset();
    initialised_ = true;
    return true;
}

// Both push and pull call this, and whichever comes first in an iteration applies the hold-up;
// begunIteration_ keeps it from being applied twice. The missed time is rounded to whole frames:
// 0.045 s at 48000 is 2160 samples, or 2.25 frames of 960, so 1920 samples are skipped.
void MIPAudioMixer::beginIteration(const MIPComponentChain& chain, std::int64_t iteration) {
    if (iteration == begunIteration_)
        return;
    begunIteration_ = iteration;
    const double missed = chain.heldUpSeconds();
    if (missed > 0)
        skip(std::llround(missed * rate_ / frameSamples_) * frameSamples_);
}

// Moves the timeline on without giving out the audio in between. Late samples are counted against
// the old position_, so that has to happen before it moves: with position_ 960 and 1920 samples
// skipped, a span from 1000 to 3000 adds 1880. The spans are pruned only afterwards, against the
// new position.
void MIPAudioMixer::skip(std::int64_t samples) {
    if (samples <= 0)
        return;
    const std::size_t drop = std::min(pending_.size(), std::size_t(samples) * std::size_t(channels_));
    const std::int64_t end = position_ + samples;
    for (auto& [source, spans] : placed_) {
        (void)source;
        for (const auto& span : spans)
            lateSamples_ += std::max<std::int64_t>(0, std::min(span.second, end) - std::max(span.first, position_));
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(drop));
    position_ = end;
    heldUpSamples_ += samples;
    dropSpansBehindPosition();
}

// A span that reaches past the position stays whole. Sources left without spans are removed, so
// the map does not grow with sources that have gone silent.
void MIPAudioMixer::dropSpansBehindPosition() {
    // What lies behind the position cannot overlap again (those samples are late).
    for (auto it = placed_.begin(); it != placed_.end();) {
        Spans& spans = it->second;
        spans.erase(std::remove_if(spans.begin(), spans.end(),
                                   [this](const auto& span) { return span.second <= position_; }),
                    spans.end());
        it = spans.empty() ? placed_.erase(it) : std::next(it);
    }
}

bool MIPAudioMixer::push(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage* msg) {
    if (!initialised_)
        return fail("Not initialized");
    beginIteration(chain, iteration); // the frame of an iteration is made by its pull
    if (msg->getMessageType() != MIPKind::AudioRaw || msg->getMessageSubtype() != MIPSubtype::RawFloat)
        return fail("Bad message");
    const auto* in = static_cast<const MIPRawFloatAudioMessage*>(msg);
    if (in->getSamplingRate() != rate_ || in->getNumberOfChannels() != channels_)
        return fail("Incompatible sampling rate or channels");
    const std::int64_t frames = in->getNumberOfFrames();
    // With time information the message's own time decides: 0.5 s at 48000 starts at sample 24000.
    // Otherwise messages queue one after another, whatever their source, or start at position_
    // once the queue has run dry.
    std::int64_t start = useTime_ ? std::llround(in->getTime() * rate_) : std::max(appendAt_, position_);
    appendAt_ = start + frames;
    std::int64_t skip = 0;
    // Only the part behind position_ is lost: with position_ 960, a message of 960 samples
    // starting at 480 skips 480 and places the rest at the front of pending_.
    if (start < position_) {
        skip = std::min(frames, position_ - start);
        lateSamples_ += skip;
    }
    // Also true for a message without frames, which therefore leaves no entry in placed_.
    if (skip == frames)
        return true;
    Spans& spans = placed_[in->getSourceID()];
    const std::int64_t at = start + skip - position_;
    // Bounds the growth of pending_ when a time lies far ahead. droppedFrames_ rises by one per
    // message, not per sample.
    if (at > std::int64_t(kMaxAheadSeconds * rate_)) {
        ++droppedFrames_;
        return true;
    }
    const std::size_t need = std::size_t((at + frames - skip) * channels_);
    if (pending_.size() < need)
        pending_.resize(need, 0.0f);
    const auto& s = in->samples();
    // Different sources are added together, but a sample the same source has already placed is
    // ignored, so a repeated packet does not double its volume. The sum is not limited here;
    // mipFloatTo16 clamps it if it is later turned into 16 bits.
    for (std::int64_t f = skip; f < frames; ++f) {
        if (covered(spans, start + f)) {
            ++overlapSamples_;
            continue;
        }
        for (int c = 0; c < channels_; ++c)
            pending_[std::size_t((at + f - skip) * channels_ + c)] += s[std::size_t(f * channels_ + c)];
    }
    addSpan(spans, start + skip, start + frames);
    return true;
}

bool MIPAudioMixer::covered(const Spans& spans, std::int64_t sample) {
    for (const auto& span : spans)
        if (sample >= span.first && sample < span.second)
            return true;
    return false;
}

// Keeps the spans sorted, disjoint and few. Ends are exclusive, so touching spans merge too: 0 to
// 960 and 960 to 1920 become 0 to 1920.
void MIPAudioMixer::addSpan(Spans& spans, std::int64_t begin, std::int64_t end) {
    spans.emplace_back(begin, end);
    std::sort(spans.begin(), spans.end());
    Spans merged;
    for (const auto& span : spans) {
        if (!merged.empty() && span.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, span.second);
        else
            merged.push_back(span);
    }
    spans.swap(merged);
}

bool MIPAudioMixer::pull(const MIPComponentChain& chain, std::int64_t iteration, MIPMessage** msg) {
    if (!initialised_)
        return fail("Not initialized");
    beginIteration(chain, iteration);
    // The first pull of an iteration builds the frame and moves the timeline; further pulls only
    // ask out_ for the next message. A frame is made even when nothing was pushed.
    if (iteration != producedIteration_) {
        producedIteration_ = iteration;
        out_.clear();
        const std::size_t n = std::size_t(frameSamples_) * std::size_t(channels_);
        std::vector<float> frame(n, 0.0f);
        // If less than a frame is pending, the remainder stays at zero, which is silence.
        const std::size_t have = std::min(n, pending_.size());
        std::copy(pending_.begin(), pending_.begin() + std::ptrdiff_t(have), frame.begin());
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(have));
        auto m = std::make_unique<MIPRawFloatAudioMessage>(rate_, channels_, std::move(frame));
        // Set before position_ moves, so the time is that of the frame's first sample.
        m->setTime(double(position_) / rate_);
        // Heard: the samples of the frame some source placed.
        Spans inFrame;
        for (const auto& [source, spans] : placed_) {
            (void)source;
            // Each span is cut to the frame and merged across sources, so simultaneous talkers
            // count once: 0 to 960 and 480 to 960 give 960 placed samples, not 1440.
            for (const auto& span : spans)
                if (span.first < position_ + frameSamples_ && span.second > position_)
                    addSpan(inFrame, std::max(span.first, position_), std::min(span.second, position_ + frameSamples_));
        }
        std::int64_t placed = 0;
        for (const auto& span : inFrame)
            placed += span.second - span.first;
        givenSamples_ += frameSamples_;
        placedGiven_ += placed;
        position_ += frameSamples_;
        dropSpansBehindPosition();
        out_.add(std::move(m));
    }
    *msg = out_.next();
    return true;
}

bool MIPAudioMixer::processFeedback(const MIPComponentChain&, std::int64_t, MIPFeedback* feedback) {
    if (!initialised_)
        return fail("Not initialized");
    // After a pull this is the start of the next frame: 0.02 s once the first 960 samples at 48000
    // are given out.
    feedback->setPlaybackStreamTime(double(position_) / rate_);
    return true;
}
