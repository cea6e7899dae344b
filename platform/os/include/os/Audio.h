#pragma once
// The sound system as the audio helpers see it: capture and playback device
// names from one enumeration (PortAudio; a device's position is the number
// the call code opens), and the mixers of the sound cards (ALSA): a card's
// capture volume and switch, and the microphone boost in dB. Tests install a
// fake backend; on a machine without sound the real one reports no device.
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Mivu {
namespace Os {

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
};

// The process's backend: the installed one, else the system's.
AudioBackend& audioBackend();
// Installs a backend for tests (not owned); null restores the system's.
void setAudioBackendForTests(AudioBackend* backend);

} // namespace Os
} // namespace Mivu
