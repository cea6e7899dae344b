/*
 * Serves audio streams through PortAudio and capture volume, mute and microphone boost through
 * ALSA's simple mixer, behind one backend object. A stream opens its device through a shared
 * helper, after which PortAudio's callback moves 16-bit samples between the device and the stream
 * base class until the device is closed. Mixer calls keep no state: each opens the card's mixer
 * afresh, finds a named element, reads or sets it and closes the mixer. Streams are addressed by
 * position among the PortAudio devices of one direction, volume and mute by position among ALSA
 * cards, and boost by device name.
 */
#include "os/Audio.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace Mivu {
namespace Os {

AudioBackend::~AudioBackend() = default;

namespace {

// Cards in the order ALSA numbers them; a mixer id is a position here.
QList<int> cardNumbers() {
    QList<int> cards;
    // Starting from -1 makes snd_card_next give the first card; it sets the number back to -1
    // after the last, which ends the loop.
    int card = -1;
    for (int guard = 0; guard < 64 && snd_card_next(&card) == 0 && card >= 0; ++guard)
        cards.append(card);
    return cards;
}

// One open simple mixer of a card, closed when it goes.
class CardMixer {
public:
    // A failure at any step leaves handle_ null. element() then returns null, so callers test just
    // the element and need no separate check that the mixer opened.
    explicit CardMixer(int card) {
        const QByteArray name = "hw:" + QByteArray::number(card);
        if (snd_mixer_open(&handle_, 0) < 0) {
            handle_ = nullptr;
            return;
        }
        // The order matters: the card is attached, the simple element class registered, and then
        // the elements loaded; a search before the load would find nothing.
        if (snd_mixer_attach(handle_, name.constData()) < 0 || snd_mixer_selem_register(handle_, nullptr, nullptr) < 0 ||
            snd_mixer_load(handle_) < 0) {
            snd_mixer_close(handle_);
            handle_ = nullptr;
        }
    }
    ~CardMixer() {
        if (handle_)
            snd_mixer_close(handle_);
    }
    CardMixer(const CardMixer&) = delete;
    CardMixer& operator=(const CardMixer&) = delete;

    // The element belongs to the open mixer, so the pointer is good for no longer than this
    // CardMixer lives.
    snd_mixer_elem_t* element(const char* name) const {
        if (!handle_)
            return nullptr;
        snd_mixer_selem_id_t* id = nullptr;
        // The id sits in this call's stack frame and needs no free; the search uses it before the
        // function returns.
        snd_mixer_selem_id_alloca(&id);
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_selem_id_set_name(id, name);
        return snd_mixer_find_selem(handle_, id);
    }

private:
    snd_mixer_t* handle_ = nullptr;
};

// Card numbers can have gaps, so a position is not a card number: with cards 0 and 2, mixer 1
// gives card 2 and mixer 2 gives -1.
int cardOfMixer(int mixer) {
    const QList<int> cards = cardNumbers();
    return mixer >= 0 && mixer < cards.size() ? cards[mixer] : -1;
}

// The card a device name belongs to: "(hw:N" in it, else the first card
// whose name the device name contains.
int cardOfDevice(const QString& device) {
    // "USB Mic (hw:1,0)" gives 1. The result is an ALSA card number, not a mixer position, so it
    // goes straight to CardMixer and not through cardOfMixer.
    const auto hw = QRegularExpression(QStringLiteral("\\(hw:(\\d+)")).match(device);
    if (hw.hasMatch())
        return hw.captured(1).toInt();
    for (int card : cardNumbers()) {
        char* name = nullptr;
        if (snd_card_get_name(card, &name) == 0 && name) {
            const bool found = device.contains(QString::fromUtf8(name));
            // ALSA allocates the name for the caller, so it is freed before the branch that may
            // return.
            free(name);
            if (found)
                return card;
        }
    }
    return -1;
}

constexpr double kRawMaximum = 65535.0;

// PortAudio's set-up and tear-down are process-wide and not thread-safe.
std::mutex g_portAudioLock;

// The PortAudio index of the capture (`input`) or playback device at
// `position`, -1 for the default; paNoDevice when there is none.
PaDeviceIndex deviceAt(bool input, int position) {
    // PortAudio must be initialised before this is called, as open() does.
    if (position < 0)
        return input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    const int count = Pa_GetDeviceCount();
    for (int i = 0, seen = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        // seen advances just for devices with channels in the wanted direction, because the &&
        // stops earlier for the others. With device 0 playback and devices 1 and 2 capture,
        // capture position 1 gives index 2. deviceNames() filters in the same way, so a position
        // in its list is valid here; change both together.
        if (info && (input ? info->maxInputChannels : info->maxOutputChannels) > 0 && seen++ == position)
            return i;
    }
    return paNoDevice;
}

// One started PortAudio stream, holding the library's set-up for its life.
class PortAudioDevice {
public:
    // Opens and starts capture (`input`) or playback on the device at
    // `position` in blocks of `block` frames (0: the device's choice), with
    // at least `latency` seconds of the device's buffer.
    bool open(bool input, int position, const AudioStreamFormat& format, int block, double latency,
              PaStreamCallback* callback, void* self, QString& error) {
        std::lock_guard<std::mutex> guard(g_portAudioLock);
        PaError status = Pa_Initialize();
        if (status != paNoError) {
            error = QString::fromUtf8(Pa_GetErrorText(status));
            return false;
        }
        // Set as soon as the set-up succeeds, so that close() also balances Pa_Initialize when a
        // later step fails. The failure returns below undo nothing themselves; the owner must
        // still call close().
        initialised_ = true;
        // Zeroed because PortAudio reads the host-specific pointer in it, which must be null when
        // unused.
        PaStreamParameters p{};
        p.device = deviceAt(input, position);
        if (p.device == paNoDevice) {
            error = input ? QStringLiteral("No audio input device") : QStringLiteral("No audio output device");
            return false;
        }
        p.channelCount = format.channels;
        p.sampleFormat = paInt16;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(p.device);
        // The request can raise the latency above the device's low default but not go below it;
        // playback passes 0.0 and so gets that default.
        p.suggestedLatency = std::max(latency, input ? info->defaultLowInputLatency : info->defaultLowOutputLatency);
        const unsigned long frames = block > 0 ? static_cast<unsigned long>(block) : paFramesPerBufferUnspecified;
        // A null parameter set for the other direction makes the stream one-way. `self` comes back
        // as the callback's last argument.
        status = Pa_OpenStream(&stream_, input ? &p : nullptr, input ? nullptr : &p, format.sampleRate, frames, paNoFlag,
                               callback, self);
        if (status == paNoError)
            status = Pa_StartStream(stream_);
        if (status != paNoError) {
            error = QString::fromUtf8(Pa_GetErrorText(status));
            return false;
        }
        return true;
    }
    // Ends the stream (no callback runs once it returns) and the set-up.
    void close() {
        // Each part is undone only if it was done and then forgotten, so this serves a half-opened
        // device and a second call does nothing.
        std::lock_guard<std::mutex> guard(g_portAudioLock);
        if (stream_) {
            // Abort drops buffers still pending, where a stop would wait for them to play out.
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
            stream_ = nullptr;
        }
        // PortAudio counts its initialisations, so this leaves other open streams running.
        if (initialised_)
            Pa_Terminate();
        initialised_ = false;
    }

private:
    PaStream* stream_ = nullptr;
    bool initialised_ = false;
};

// Capture on a PortAudio device: its callback hands blocks of the stream's
// size to the handler; the latency asked for is the stream's queue
// (`queueFrames`, at least ten blocks, at most a second), so that a late
// reader loses the older blocks rather than the device overrunning.
class PortAudioInput : public AudioInputStream {
public:
    PortAudioInput(const AudioStreamFormat& format, BlockHandler handler)
        : AudioInputStream(format, std::move(handler)) {}
    // Closing has to happen here: in the base class's destructor device_ would be gone and a
    // closeDevice() call would no longer reach this class.
    ~PortAudioInput() override { close(); }

    bool open(int position, QString& error) {
        // At 16000 Hz with blocks of 160 and queueFrames 800, ten blocks win: 1600 frames, or 0.1
        // s. With queueFrames 32000 the 2 s are cut to 1.0. The cast to double keeps the division
        // from truncating to whole seconds.
        const int queue = std::max(format_.queueFrames, 10 * format_.framesPerBlock);
        return device_.open(true, position, format_, format_.framesPerBlock,
                            std::min(1.0, double(queue) / format_.sampleRate), &PortAudioInput::push, this, error);
    }

protected:
    void closeDevice() override { device_.close(); }

private:
    // Static because PortAudio takes a plain function pointer; it runs in PortAudio's callback
    // context, not on the thread that opened the stream. The cast to qint16 relies on the paInt16
    // format set in open(), and `frames` counts frames, not single samples.
    static int push(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void* self) {
        static_cast<PortAudioInput*>(self)->captured(static_cast<const qint16*>(input), int(frames));
        return paContinue;
    }

    PortAudioDevice device_;
};

// Playback on a PortAudio device: its callback takes from the queue.
class PortAudioOutput : public AudioOutputStream {
public:
    explicit PortAudioOutput(const AudioStreamFormat& format) : AudioOutputStream(format) {}
    ~PortAudioOutput() override { close(); }

    bool open(int position, QString& error) {
        return device_.open(false, position, format_, format_.framesPerBlock, 0.0, &PortAudioOutput::pull, this, error);
    }

protected:
    void closeDevice() override { device_.close(); }

private:
    static int pull(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void* self) {
        static_cast<PortAudioOutput*>(self)->take(static_cast<qint16*>(output), int(frames));
        return paContinue;
    }

    PortAudioDevice device_;
};

class SystemAudio : public AudioBackend {
public:
    // The lock is taken here and is not re-entrant, so a caller must not hold it already. The list
    // is emptied first, so a failed call leaves no old names behind.
    bool deviceNames(bool input, QStringList& names) override {
        std::lock_guard<std::mutex> guard(g_portAudioLock);
        names.clear();
        if (Pa_Initialize() != paNoError)
            return false;
        const int count = Pa_GetDeviceCount();
        for (int i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info && (input ? info->maxInputChannels : info->maxOutputChannels) > 0)
                names.append(QString::fromUtf8(info->name));
        }
        Pa_Terminate();
        // A negative count is a PortAudio error code; no devices at all is a success with an empty
        // list.
        return count >= 0;
    }
    QStringList mixerNames() override {
        QStringList names;
        for (int card : cardNumbers()) {
            char* name = nullptr;
            if (snd_card_get_name(card, &name) == 0 && name) {
                names.append(QString::fromUtf8(name));
                free(name);
            } else {
                // A card without a readable name still takes a place, otherwise later names would
                // shift and no longer match the positions cardOfMixer() expects.
                names.append(QString());
            }
        }
        return names;
    }
    // Takes the first listed capture device and looks up its card. Returns 0 with the name set, -1
    // when there is no capture device, and -2 when its card or the card's name cannot be found;
    // `name` is untouched on failure.
    int defaultCaptureMixer(QString& name) override {
        QStringList inputs;
        if (!deviceNames(true, inputs) || inputs.isEmpty())
            return -1;
        const int card = cardOfDevice(inputs.first());
        char* text = nullptr;
        if (card < 0 || snd_card_get_name(card, &text) != 0 || !text)
            return -2;
        name = QString::fromUtf8(text);
        free(text);
        return 0;
    }
    bool captureVolume(int mixer, quint32& value, quint32& minimum, quint32& maximum) override {
        CardMixer m(cardOfMixer(mixer));
        snd_mixer_elem_t* e = m.element("Capture");
        long lo = 0, hi = 0, v = 0;
        // An empty range is refused because the scaling below divides by hi - lo. The front left
        // channel stands for the whole element.
        if (!e || !snd_mixer_selem_has_capture_volume(e) || snd_mixer_selem_get_capture_volume_range(e, &lo, &hi) < 0 ||
            hi <= lo || snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &v) < 0)
            return false;
        // Maps the card's own range onto 0 to 65535: in a range of 0 to 63, a level of 21 gives
        // 21845.
        value = quint32(std::lround(double(v - lo) / double(hi - lo) * kRawMaximum));
        minimum = 0;
        maximum = quint32(kRawMaximum);
        return true;
    }
    bool setCaptureVolume(int mixer, quint32 value) override {
        CardMixer m(cardOfMixer(mixer));
        snd_mixer_elem_t* e = m.element("Capture");
        long lo = 0, hi = 0;
        if (!e || !snd_mixer_selem_has_capture_volume(e) || snd_mixer_selem_get_capture_volume_range(e, &lo, &hi) < 0)
            return false;
        // Values above 65535 count as full volume.
        const double share = std::min(1.0, value / kRawMaximum);
        // The card's steps are coarser than the scale, so a value may read back changed: 32768 in
        // a range of 0 to 63 sets 32, which captureVolume() reports as 33288.
        return snd_mixer_selem_set_capture_volume_all(e, lo + std::lround(share * double(hi - lo))) == 0;
    }
    bool captureMute(int mixer, quint32& value, quint32& minimum, quint32& maximum) override {
        CardMixer m(cardOfMixer(mixer));
        snd_mixer_elem_t* e = m.element("Capture");
        int on = 0;
        if (!e || !snd_mixer_selem_has_capture_switch(e) ||
            snd_mixer_selem_get_capture_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on) < 0)
            return false;
        value = on ? 0 : 1; // switched on: not muted
        minimum = 0;
        maximum = 1;
        return true;
    }
    bool setCaptureMute(int mixer, quint32 value) override {
        CardMixer m(cardOfMixer(mixer));
        snd_mixer_elem_t* e = m.element("Capture");
        // ALSA's switch is on when capture is on, so the sense is reversed: any value but 0 mutes.
        return e && snd_mixer_selem_has_capture_switch(e) && snd_mixer_selem_set_capture_switch_all(e, value ? 0 : 1) == 0;
    }
    bool boostRange(const QString& device, float& minimum, float& maximum, float& stepping) override {
        CardMixer m(cardOfDevice(device));
        snd_mixer_elem_t* e = m.element("Mic Boost");
        long lo = 0, hi = 0, rawLo = 0, rawHi = 0;
        if (!e || snd_mixer_selem_get_capture_dB_range(e, &lo, &hi) < 0 ||
            snd_mixer_selem_get_capture_volume_range(e, &rawLo, &rawHi) < 0)
            return false;
        // ALSA gives decibels in hundredths. A range of 0 to 3000 over raw steps 0 to 3 becomes 0
        // to 30 dB with a stepping of 10; a single raw position gives stepping 0 instead of a
        // division by zero.
        minimum = lo / 100.0f;
        maximum = hi / 100.0f;
        stepping = rawHi > rawLo ? (maximum - minimum) / float(rawHi - rawLo) : 0.0f;
        return true;
    }
    bool boostLevel(const QString& device, float& level) override {
        CardMixer m(cardOfDevice(device));
        snd_mixer_elem_t* e = m.element("Mic Boost");
        long db = 0;
        if (!e || snd_mixer_selem_get_capture_dB(e, SND_MIXER_SCHN_FRONT_LEFT, &db) < 0)
            return false;
        level = db / 100.0f;
        return true;
    }
    bool setBoostLevel(const QString& device, float level) override {
        CardMixer m(cardOfDevice(device));
        snd_mixer_elem_t* e = m.element("Mic Boost");
        return e && snd_mixer_selem_set_capture_dB_all(e, std::lround(level * 100.0f), 0) == 0;
    }
    std::unique_ptr<AudioOutputStream> openOutput(int device, const AudioStreamFormat& format, QString& error) override {
        auto stream = std::make_unique<PortAudioOutput>(format);
        // On failure `error` holds the reason, and destroying the stream releases whatever open()
        // had already set up.
        if (!stream->open(device, error))
            return nullptr;
        return stream;
    }
    std::unique_ptr<AudioInputStream> openInput(int device, const AudioStreamFormat& format,
                                                AudioInputStream::BlockHandler handler, QString& error) override {
        auto stream = std::make_unique<PortAudioInput>(format, std::move(handler));
        if (!stream->open(device, error))
            return nullptr;
        return stream;
    }
};

// Null selects the system backend; atomic so that it can be swapped while other threads look it
// up.
std::atomic<AudioBackend*> g_installed{nullptr};

} // namespace

AudioBackend& audioBackend() {
    static SystemAudio system;
    AudioBackend* installed = g_installed.load();
    return installed ? *installed : system;
}

// The caller keeps ownership and must keep the backend alive while it is installed or in use; null
// brings the system backend back. References handed out earlier still point to the previous
// backend.
void setAudioBackendForTests(AudioBackend* backend) {
    g_installed.store(backend);
}

} // namespace Os
} // namespace Mivu
