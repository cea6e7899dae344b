#pragma once
// The sound system as the audio helpers see it: capture and playback device
// names from one enumeration (PortAudio; a device's position is the number
// the call code opens), and the mixers of the sound cards (ALSA): a card's
// capture volume and switch, and the microphone boost in dB. Tests install a
// fake backend; on a machine without sound the real one reports no device.
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Mivu {
namespace Os {

// The shape of a stream: signed 16-bit samples, interleaved by channel.
struct AudioStreamFormat {
    int sampleRate = 16000;
    int channels = 1;
    // Frames the device takes at a time; 0 lets the device choose.
    int framesPerBlock = 0;
    // Frames that may wait to be played before `write` blocks; 0 means one
    // second's worth.
    int queueFrames = 0;
};

// Playback on one device. The writer queues samples; the device (or, for the
// null backend, the clock) takes them at the stream's rate, and plays silence
// when the queue runs dry. Safe to use from one writer thread while another
// thread closes it.
class AudioOutputStream {
public:
    virtual ~AudioOutputStream();
    // Queues `frames` frames, waiting while the queue is full. False when the
    // stream is closed (also when closed during the wait) or failed.
    bool write(const qint16* samples, int frames);
    // Frames written and not yet taken by the device.
    int queuedFrames();
    // Waits until the device took every queued frame, the stream is closed
    // or `limit` passed; true when nothing is left queued.
    bool drain(std::chrono::milliseconds limit);
    // Drops what is queued and ends the stream; a waiting `write` returns
    // false at once. Closing twice is harmless.
    void close();
    const AudioStreamFormat& format() const { return format_; }

protected:
    explicit AudioOutputStream(const AudioStreamFormat& format);
    // For the device's thread: takes up to `frames` frames into `out` and
    // fills the rest with silence; returns the frames that were queued.
    int take(qint16* out, int frames);
    // Takes what is due by now, for a stream the clock drives (lock held).
    virtual void advance() {}
    // The time by which `frames` more frames will have been taken; a device
    // stream is woken by `take` before that.
    virtual std::chrono::steady_clock::time_point dueAfter(int frames);
    // Samples accepted by `write` (lock held).
    virtual void accepted(const qint16* /*samples*/, int /*frames*/) {}
    // Ends the device's side; called once, without the lock.
    virtual void closeDevice() {}
    // `take` for a caller that holds the lock; `out` may be null.
    int takeLocked(qint16* out, int frames);

    std::mutex lock_;
    AudioStreamFormat format_;

private:
    std::condition_variable space_;
    std::deque<qint16> queue_;
    bool closed_ = false;
    bool deviceClosed_ = false;
};

// Capture on one device. The device (or, for the file backend, the clock)
// hands every block of `framesPerBlock` frames (interleaved 16-bit samples) to
// the handler given at open, on the device's own thread. A handler must not
// close its stream.
class AudioInputStream {
public:
    using BlockHandler = std::function<void(const qint16* samples, int frames)>;
    virtual ~AudioInputStream();
    // Ends capture: once it returns no handler call runs or follows. Closing
    // twice is harmless.
    void close();
    // False, with the device's reason, once the device has failed.
    bool healthy(QString* error = nullptr);
    const AudioStreamFormat& format() const { return format_; }

protected:
    // `framesPerBlock` 0 becomes a tenth of a second.
    AudioInputStream(const AudioStreamFormat& format, BlockHandler handler);
    // For the device's thread: collects `frames` frames and hands on every
    // full block. Ignored once closed.
    void captured(const qint16* samples, int frames);
    void failed(const QString& error);
    // Ends the device's side; called once, without the lock.
    virtual void closeDevice() {}

    AudioStreamFormat format_;

private:
    std::mutex lock_;
    BlockHandler handler_;
    std::vector<qint16> block_;
    size_t filled_ = 0;
    bool closed_ = false;
    QString error_;
};

// What the null backend's streams were given: every sample written, in
// order, and when the first write arrived.
struct NullAudioRecord {
    std::mutex lock;
    QVector<qint16> samples;
    std::chrono::steady_clock::time_point firstWrite{};
    int streamsOpened = 0;
};

class AudioBackend {
public:
    virtual ~AudioBackend();
    // False when the enumeration failed; the list is left empty then.
    virtual bool deviceNames(bool input, QStringList& names) = 0;
    // Product names of the mixers by id; a null entry cannot be read.
    virtual QStringList mixerNames() = 0;
    // The mixer name of the default capture device: 0 found, -1 the
    // device did not open, -2 its mixer did not open.
    virtual int defaultCaptureMixer(QString& name) = 0;
    // The capture volume of a mixer as a raw value within its bounds.
    virtual bool captureVolume(int mixer, quint32& value, quint32& minimum, quint32& maximum) = 0;
    virtual bool setCaptureVolume(int mixer, quint32 value) = 0;
    // The capture mute: a raw value, its minimum meaning not muted.
    virtual bool captureMute(int mixer, quint32& value, quint32& minimum, quint32& maximum) = 0;
    virtual bool setCaptureMute(int mixer, quint32 value) = 0;
    // The microphone boost of the capture device of that name, in dB.
    virtual bool boostRange(const QString& device, float& minimum, float& maximum, float& stepping) = 0;
    virtual bool boostLevel(const QString& device, float& level) = 0;
    virtual bool setBoostLevel(const QString& device, float level) = 0;
    // Opens playback on the output device at that position of
    // `deviceNames(false, ...)`, -1 for the default device. Null, with the
    // reason in `error`, when it cannot open. The base has no devices.
    virtual std::unique_ptr<AudioOutputStream> openOutput(int device, const AudioStreamFormat& format, QString& error);
    // Opens capture on the input device at that position of
    // `deviceNames(true, ...)`, -1 for the default device, handing its blocks
    // to `handler`. Null, with the reason in `error`, when it cannot open.
    // The base has no devices.
    virtual std::unique_ptr<AudioInputStream> openInput(int device, const AudioStreamFormat& format,
                                                        AudioInputStream::BlockHandler handler, QString& error);
};

// A backend without a sound card: one output device, "Null audio", whose
// streams take samples at their real rate and keep them in `record()`; no
// mixers. Tests and machines without sound install it.
class NullAudioBackend : public AudioBackend {
public:
    NullAudioBackend();
    bool deviceNames(bool input, QStringList& names) override;
    QStringList mixerNames() override { return {}; }
    int defaultCaptureMixer(QString&) override { return -1; }
    bool captureVolume(int, quint32&, quint32&, quint32&) override { return false; }
    bool setCaptureVolume(int, quint32) override { return false; }
    bool captureMute(int, quint32&, quint32&, quint32&) override { return false; }
    bool setCaptureMute(int, quint32) override { return false; }
    bool boostRange(const QString&, float&, float&, float&) override { return false; }
    bool boostLevel(const QString&, float&) override { return false; }
    bool setBoostLevel(const QString&, float) override { return false; }
    std::unique_ptr<AudioOutputStream> openOutput(int device, const AudioStreamFormat& format, QString& error) override;
    // Shared by every stream the backend opens.
    std::shared_ptr<NullAudioRecord> record() const { return record_; }

protected:
    // The time its output streams play by, and whether only `advance` moves it
    // (a full queue is then checked again every 10 ms of real time).
    std::function<std::chrono::steady_clock::time_point()> clock_;
    bool manualClock_ = false;

private:
    std::shared_ptr<NullAudioRecord> record_;
};

// The samples a capture device of the file backend gives: frame `frame`,
// channel `channel`.
using AudioSignal = std::function<qint16(qint64 frame, int channel)>;

// The null backend with a capture device, "File audio", that gives a signal
// or a WAV file's samples at the stream's rate; for tests and machines
// without a sound card. On the steady clock each input has a thread that
// hands on a block whenever one is due. With a manual clock time stands
// still until `advance`, which hands on the blocks due by then on the
// caller's thread, and the outputs take what is due by then.
class FileAudioBackend : public NullAudioBackend {
public:
    FileAudioBackend();
    ~FileAudioBackend() override;
    bool deviceNames(bool input, QStringList& names) override;
    // Silence until one is set; applies to inputs opened afterwards.
    void setCaptureSignal(AudioSignal signal);
    // A 16-bit PCM WAV file, looped; its channels are spread over the
    // stream's (the last one repeated). False with the reason otherwise.
    bool setCaptureFile(const QString& path, QString& error);
    // Before any stream opens.
    void useManualClock();
    void advance(std::chrono::microseconds by);
    std::unique_ptr<AudioInputStream> openInput(int device, const AudioStreamFormat& format,
                                                AudioInputStream::BlockHandler handler, QString& error) override;

private:
    class Input;
    void forget(Input* input);

    std::mutex lock_;
    AudioSignal signal_;
    std::shared_ptr<std::atomic<qint64>> manualMicroseconds_;
    std::vector<Input*> inputs_; // the open manual-clock inputs
};

// The process's backend: the installed one, else the system's.
AudioBackend& audioBackend();
// Installs a backend for tests (not owned); null restores the system's.
void setAudioBackendForTests(AudioBackend* backend);

} // namespace Os
} // namespace Mivu
