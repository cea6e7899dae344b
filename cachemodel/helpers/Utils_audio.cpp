// Audio devices, mixer volumes and the microphone boost around calls.
#include "cachemodel/Utils.h"

#include "cachemodel/MivuSetting.h"

#include <os/Audio.h>

namespace {

Mivu::Os::AudioBackend& audio() { return Mivu::Os::audioBackend(); }

QStringList names(bool input) {
    QStringList list;
    // A failed enumeration gives an empty list, even if some names were already added.
    if (!audio().deviceNames(input, list))
        return QStringList();
    return list;
}

// Finds the first listed name contained in the given one: with "Mic" and "Line" listed, "Line
// (USB)" gives 1. Without a match it falls back to 0, the first device; -2 means that none is
// listed.
int idFromName(bool input, const QString& name) {
    const QStringList list = names(input);
    for (int i = 0; i < list.size(); ++i) {
        if (name.contains(list[i]))
            return i;
    }
    return list.isEmpty() ? -2 : 0;
}

// The capture device's name as the enumeration lists it, or empty when
// there is no input device at all.
bool resolveInput(QString& name) {
    const int id = Utils::getIDFromNameInputDevice(name);
    if (id == -2)
        return false;
    const QStringList list = Utils::getNameAudioInputDevice();
    // The list is fetched a second time and may have shrunk since the index was found, hence the
    // range check.
    if (id >= 0 && id < list.size())
        name = list[id];
    return true;
}

} // namespace

QStringList Utils::getNameAudioInputDevice() { return names(true); }
QStringList Utils::getNameAudioOutputDevice() { return names(false); }
int Utils::getIDFromNameInputDevice(QString name) { return idFromName(true, name); }
int Utils::getIDFromNameOutputDevice(QString name) { return idFromName(false, name); }

int Utils::getMixerIdAudioDevice(QString name) {
    const QStringList mixers = audio().mixerNames();
    for (int id = 0; id < mixers.size(); ++id) {
        // Every string contains a null one, so without the null check an unnamed mixer would match
        // any device.
        if (!mixers[id].isNull() && name.contains(mixers[id]))
            return id;
    }
    return -1;
}

int Utils::getVolumeAudioDevice(QString name) {
    const int mixer = getMixerIdAudioDevice(name);
    quint32 value = 0, minimum = 0, maximum = 0;
    // A maximum of zero counts as unreadable, which also keeps the division below defined.
    if (mixer < 0 || !audio().captureVolume(mixer, value, minimum, maximum) || maximum == 0)
        return -1;
    // The minimum is not subtracted.
    return int(double(value) / double(maximum) * 100.0 + 0.5);
}

int Utils::setVolumeAudioDevice(QString name, int volume) {
    const int mixer = getMixerIdAudioDevice(name);
    if (mixer < 0)
        return -1;
    // Scales percent to the 16-bit range and rounds: 75 becomes 49151 and 100 becomes 65535.
    const double raw = double(volume) / 100.0 * 65535.0 + 0.5;
    return audio().setCaptureVolume(mixer, quint32(raw)) ? 0 : -1;
}

// Without a wanted level, picks the first multiple of the stepping that reaches 60% of the
// maximum: for 30 and a stepping of 10, the threshold is 18 and the result 20. If no multiple
// reaches it, or the stepping is not positive, the threshold itself is used. Either way the result
// is clamped to the range.
float Utils::microphoneBoostTarget(float minimum, float maximum, float stepping, bool useWanted, float wanted) {
    float target = wanted;
    if (!useWanted) {
        const float threshold = float(0.6 * double(maximum));
        target = threshold;
        if (stepping > 0.0f) {
            const int steps = int(maximum / stepping);
            for (int k = 1; k <= steps; ++k) {
                if (float(k) * stepping >= threshold) {
                    target = float(k) * stepping;
                    break;
                }
            }
        }
    }
    if (target > maximum)
        target = maximum;
    else if (target < minimum)
        target = minimum;
    return target;
}

int Utils::setMicrophoneBoost(QString deviceName, int /*unused*/, float wanted, float& previous, bool useWanted) {
    float minimum = 0, maximum = 0, stepping = 0;
    if (!audio().boostRange(deviceName, minimum, maximum, stepping))
        return 0;
    float level = 0;
    // When the level cannot be read, previous keeps the caller's value.
    if (audio().boostLevel(deviceName, level))
        previous = level;
    const float target = microphoneBoostTarget(minimum, maximum, stepping, useWanted, wanted);
    return audio().setBoostLevel(deviceName, target) ? 1 : 0;
}

// Returns -1 without an input device, otherwise 1 if the boost was set and 0 if not. The level
// received in previous is what restoreMicrophoneBoost can later be given.
int Utils::adjustMicrophoneBoost(QString name, float& previous) {
    if (!resolveInput(name))
        return -1;
    if (getVolumeAudioDevice(name) < 65) // also when it cannot be read
        setVolumeAudioDevice(name, 75);
    return setMicrophoneBoost(name, 0, 0.0f, previous, false);
}

int Utils::restoreMicrophoneBoost(QString name, float level) {
    if (!resolveInput(name))
        return -1;
    // The volume returns to the stored setting, not to what it was before adjustMicrophoneBoost
    // raised it.
    setVolumeAudioDevice(name, MivuSetting::instance()->getInputVolume());
    float before = 0;
    return setMicrophoneBoost(name, 0, level, before, true);
}
