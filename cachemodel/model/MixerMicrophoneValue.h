#pragma once
// The recording line of a sound card's mixer that serves a microphone: its
// volume and mute controls, found once by open(), then read and switched.
// Internal to the library. Objects are used by one thread at a time and
// constructed from one thread at a time (the name tables are refilled).
#include <QHash>
#include <QtGlobal>

#include <string>

// One control of the chosen mixer: its bounds; type 0 while none was found.
struct MixerControlInfo {
    quint32 type = 0;
    quint32 minimum = 0;
    quint32 maximum = 0;
};

class MixerMicrophoneValue {
public:
    static constexpr quint32 kVolumeType = 0x50030001;
    static constexpr quint32 kMuteType = 0x20010002;

    MixerMicrophoneValue();
    virtual ~MixerMicrophoneValue();

    // Chooses the mixer whose product name shares the most leading characters
    // with name ("default": the default capture device's mixer), then finds
    // its controls. Always 0.
    int open(const std::string& name);
    // 0 found, -1 the capture device did not open, -2 its mixer did not.
    int findWaveInMixerName();
    // True when the volume control sits on the recording line itself; the
    // mute control found is switched to not muted.
    bool findControls();
    double volume();        // 0..1; 0 when not open or unreadable
    bool isEnabled();       // false only when the mute control reads muted
    int setEnabled(bool on); // 0 done (or nothing to do), -1 failed
    const std::string& getMixerName() const { return mixerName; }

    // Mixer line component types and control types by code, with their names.
    static const QHash<quint32, const char*>& componentTypeNames();
    static const QHash<quint32, const char*>& controlTypeNames();

private:
    MixerControlInfo volumeControl;
    MixerControlInfo muteControl;
    std::string mixerName;
    bool isOpen = false;
    std::string waveInMixerName;
    std::string wantedName;
    std::string defaultName;
    int mixerId = 0;
};

// The name of a multimedia result code (0..20, 1025), or null.
const char* mixerErrorName(int code);
