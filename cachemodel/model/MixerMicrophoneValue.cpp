/*
 * Picks one mixer of the audio backend by name and works its microphone line through that mixer's
 * index. open() has to come first: it looks up the default capture mixer, compares the wanted name
 * with the product names and has findControls() record the bounds of the volume and mute controls.
 * The volume and mute methods then read the device again on each call, but rely on the recorded
 * bounds, and on the recorded type to tell whether a control was found. The name tables serve
 * lookups by code and play no part in that path.
 */
#include "cachemodel/model/MixerMicrophoneValue.h"

#include <os/Audio.h>

#include <iostream>

namespace {

Mivu::Os::AudioBackend& audio() { return Mivu::Os::audioBackend(); }

// The position in this array is the result code, so entries must stay in order without gaps. It
// holds 21 names, for codes 0 to 20, and mixerErrorName() checks against that bound.
const char* const kResultNames[] = {
    "MMSYSERR_NOERROR",     "MMSYSERR_ERROR",        "MMSYSERR_BADDEVICEID", "MMSYSERR_NOTENABLED",
    "MMSYSERR_ALLOCATED",   "MMSYSERR_INVALHANDLE",  "MMSYSERR_NODRIVER",    "MMSYSERR_NOMEM",
    "MMSYSERR_NOTSUPPORTED", "MMSYSERR_BADERRNUM",   "MMSYSERR_INVALFLAG",   "MMSYSERR_INVALPARAM",
    "MMSYSERR_HANDLEBUSY",  "MMSYSERR_INVALIDALIAS", "MMSYSERR_BADDB",       "MMSYSERR_KEYNOTFOUND",
    "MMSYSERR_READERROR",   "MMSYSERR_WRITEERROR",   "MMSYSERR_DELETEERROR", "MMSYSERR_VALNOTFOUND",
    "MMSYSERR_NODRIVERCB",
};

struct Named {
    quint32 code;
    const char* name;
};

const Named kComponentTypes[] = {
    {0x0, "MIXERLINE_COMPONENTTYPE_DST_UNDEFINED"},    {0x1, "MIXERLINE_COMPONENTTYPE_DST_DIGITAL"},
    {0x2, "MIXERLINE_COMPONENTTYPE_DST_LINE"},         {0x3, "MIXERLINE_COMPONENTTYPE_DST_MONITOR"},
    {0x4, "MIXERLINE_COMPONENTTYPE_DST_SPEAKERS"},     {0x5, "MIXERLINE_COMPONENTTYPE_DST_HEADPHONES"},
    {0x6, "MIXERLINE_COMPONENTTYPE_DST_TELEPHONE"},    {0x7, "MIXERLINE_COMPONENTTYPE_DST_WAVEIN"},
    {0x8, "MIXERLINE_COMPONENTTYPE_DST_VOICEIN"},      {0x1000, "MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED"},
    {0x1001, "MIXERLINE_COMPONENTTYPE_SRC_DIGITAL"},   {0x1002, "MIXERLINE_COMPONENTTYPE_SRC_LINE"},
    {0x1003, "MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE"}, {0x1004, "MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER"},
    {0x1005, "MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC"}, {0x1006, "MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE"},
    {0x1007, "MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER"}, {0x1008, "MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT"},
    {0x1009, "MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY"}, {0x100A, "MIXERLINE_COMPONENTTYPE_SRC_ANALOG"},
};

const Named kControlTypes[] = {
    {0x50030000, "MIXERCONTROL_CONTROLTYPE_FADER"},         {0x50030001, "MIXERCONTROL_CONTROLTYPE_VOLUME"},
    {0x50030002, "MIXERCONTROL_CONTROLTYPE_BASS"},          {0x50030003, "MIXERCONTROL_CONTROLTYPE_TREBLE"},
    {0x50030004, "MIXERCONTROL_CONTROLTYPE_EQUALIZER"},     {0x71010001, "MIXERCONTROL_CONTROLTYPE_MIXER"},
    {0x71010000, "MIXERCONTROL_CONTROLTYPE_MULTIPLESELECT"}, {0x70010001, "MIXERCONTROL_CONTROLTYPE_MUX"},
    {0x70010000, "MIXERCONTROL_CONTROLTYPE_SINGLESELECT"},  {0x10010000, "MIXERCONTROL_CONTROLTYPE_BOOLEANMETER"},
    {0x10020001, "MIXERCONTROL_CONTROLTYPE_PEAKMETER"},     {0x10020000, "MIXERCONTROL_CONTROLTYPE_SIGNEDMETER"},
    {0x10030000, "MIXERCONTROL_CONTROLTYPE_UNSIGNEDMETER"}, {0x30040000, "MIXERCONTROL_CONTROLTYPE_DECIBELS"},
    {0x30050000, "MIXERCONTROL_CONTROLTYPE_PERCENT"},       {0x30020000, "MIXERCONTROL_CONTROLTYPE_SIGNED"},
    {0x30030000, "MIXERCONTROL_CONTROLTYPE_UNSIGNED"},      {0x40020001, "MIXERCONTROL_CONTROLTYPE_PAN"},
    {0x40020002, "MIXERCONTROL_CONTROLTYPE_QSOUNDPAN"},     {0x40020000, "MIXERCONTROL_CONTROLTYPE_SLIDER"},
    {0x20010000, "MIXERCONTROL_CONTROLTYPE_BOOLEAN"},       {0x21010000, "MIXERCONTROL_CONTROLTYPE_BUTTON"},
    {0x20010004, "MIXERCONTROL_CONTROLTYPE_LOUDNESS"},      {0x20010003, "MIXERCONTROL_CONTROLTYPE_MONO"},
    {0x20010002, "MIXERCONTROL_CONTROLTYPE_MUTE"},          {0x20010001, "MIXERCONTROL_CONTROLTYPE_ONOFF"},
    {0x20010005, "MIXERCONTROL_CONTROLTYPE_STEREOENH"},     {0x60030000, "MIXERCONTROL_CONTROLTYPE_MICROTIME"},
    {0x61030000, "MIXERCONTROL_CONTROLTYPE_MILLITIME"},
};

// Taking the array by reference lets the compiler deduce the row count, so rows can be added
// without changing a size. The hash stores pointers to string literals, which live as long as the
// program.
template <std::size_t N>
QHash<quint32, const char*> table(const Named (&rows)[N]) {
    QHash<quint32, const char*> hash;
    for (const Named& row : rows)
        hash.insert(row.code, row.name);
    return hash;
}

// Counts the equal characters at the start of both texts, with letter case counting: "USB Mic" and
// "USB Audio" share 4, the space included.
std::size_t commonPrefix(const std::string& a, const std::string& b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return n;
}

} // namespace

// Built at the first call and then shared, so the returned reference stays valid for later
// callers.
const QHash<quint32, const char*>& MixerMicrophoneValue::componentTypeNames() {
    static const QHash<quint32, const char*> names = table(kComponentTypes);
    return names;
}

const QHash<quint32, const char*>& MixerMicrophoneValue::controlTypeNames() {
    static const QHash<quint32, const char*> names = table(kControlTypes);
    return names;
}

// The range check keeps the index inside the array. 1025 lies far outside it and is handled apart;
// other codes give null, which callers must expect.
const char* mixerErrorName(int code) {
    if (code >= 0 && code <= 20)
        return kResultNames[code];
    return code == 1025 ? "MIXERR_INVALCONTROL" : nullptr;
}

// The tables are constant data, built once; nothing to refill per object.
MixerMicrophoneValue::MixerMicrophoneValue() : defaultName("default") {}

MixerMicrophoneValue::~MixerMicrophoneValue() = default;

// The stored name changes only on success, so after a failure an earlier name remains in use.
int MixerMicrophoneValue::findWaveInMixerName() {
    QString name;
    const int status = audio().defaultCaptureMixer(name);
    if (status == 0)
        waveInMixerName = name.toStdString();
    return status;
}

int MixerMicrophoneValue::open(const std::string& name) {
    findWaveInMixerName();
    // The word "default" stands for the capture mixer just looked up; any other name is matched as
    // given.
    wantedName = name == defaultName ? waveInMixerName : name;
    const QStringList mixers = audio().mixerNames();
    // The best match starts at -1 with a count of 0, so a mixer must share at least one character
    // to be chosen. Wanting "USB Mic" with "USB Audio" at 0 and "USB Mic 2" at 1, the counts are 4
    // and 7, and index 1 wins.
    int best = -1, fallback = 0;
    std::size_t bestCount = 0;
    for (int id = 0; id < mixers.size(); ++id) {
        // The entry is skipped but its index still counts, because the index is the id passed to
        // the backend.
        if (mixers[id].isNull())
            continue; // unreadable
        const std::string product = mixers[id].toStdString();
        const std::size_t count = commonPrefix(product, wantedName);
        // A strict comparison lets the first of several equal matches win.
        if (count > bestCount) {
            bestCount = count;
            best = id;
        }
        // Remembers a mixer whose name begins with the default capture mixer's name, for use when
        // nothing matches the wanted name. A later one replaces an earlier one, and without any
        // the index stays 0.
        if (product.compare(0, waveInMixerName.size(), waveInMixerName) == 0)
            fallback = id;
    }
    if (best >= 0) {
        mixerId = best;
        mixerName = mixers[best].toStdString();
    } else {
        mixerId = fallback;
        mixerName = waveInMixerName;
    }
    // Must be set before findControls(), which gives up at once on an object that is not open. Its
    // result is not passed on, so open() returns 0 even when no volume control was found.
    isOpen = true;
    findControls();
    return 0;
}

bool MixerMicrophoneValue::findControls() {
    if (!isOpen)
        return false;
    // The list is fetched anew and the index checked against it, since devices can come and go
    // after open() chose one.
    const QStringList mixers = audio().mixerNames();
    if (mixerId < 0 || mixerId >= mixers.size() || mixers[mixerId].isNull())
        return false;
    std::clog << mixers[mixerId].toStdString() << " #" << mixerId;
    quint32 value = 0, minimum = 0, maximum = 0;
    bool volumeFound = false;
    // Only the bounds are kept; volume() asks for the current value each time. Storing the type
    // marks the control as found.
    if (audio().captureVolume(mixerId, value, minimum, maximum)) {
        volumeControl = {kVolumeType, minimum, maximum};
        volumeFound = true;
    }
    // The mute control does not affect the result, which tells only whether a volume control was
    // found.
    if (audio().captureMute(mixerId, value, minimum, maximum)) {
        muteControl = {kMuteType, minimum, maximum};
        audio().setCaptureMute(mixerId, minimum); // unmute the line
    }
    return volumeFound;
}

// Divides the current value by the recorded maximum: 49152 with a maximum of 65535 gives about
// 0.75. The last condition keeps the division from meeting a maximum of 0.
double MixerMicrophoneValue::volume() {
    quint32 value = 0, minimum = 0, maximum = 0;
    if (!isOpen || volumeControl.type != kVolumeType || !audio().captureVolume(mixerId, value, minimum, maximum) ||
        volumeControl.maximum == 0)
        return 0.0;
    return double(value) / double(volumeControl.maximum);
}

// The control's minimum stands for not muted. A missing or unreadable control counts as enabled.
bool MixerMicrophoneValue::isEnabled() {
    quint32 value = 0, minimum = 0, maximum = 0;
    if (isOpen && muteControl.type == kMuteType && audio().captureMute(mixerId, value, minimum, maximum))
        return value == muteControl.minimum;
    return true;
}

int MixerMicrophoneValue::setEnabled(bool on) {
    if (!isOpen || muteControl.type != kMuteType)
        return 0;
    quint32 value = 0, minimum = 0, maximum = 0;
    // The value read is not used; the read checks that the control still answers before it is
    // written.
    if (!audio().captureMute(mixerId, value, minimum, maximum))
        return -1;
    // With bounds 0 and 1, switching on writes 0 and switching off writes 1, as the control holds
    // "muted" and not "enabled".
    return audio().setCaptureMute(mixerId, on ? muteControl.minimum : muteControl.maximum) ? 0 : -1;
}
