#pragma once
// The engine as it ships, in this process, for whole calls: the signed-in
// engine of the tests' support (support/SignedInEngine.h) with the
// voice-call service on its chat host and a fake media relay; audio from
// files (the file backend's capture device plays a WAV file, the null device
// keeps what is played). Tests push the front end's commands onto the
// control queue and read the view queue through `front()`; the contact
// (1002) is a partner the voice-call service scripts, whose media the relay
// plays. The calls run on the machine's clock unless the tests turn the
// pacer on.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PacedMedia.h"
#include "fakeservice/MediaRelay.h"
#include "fakeservice/VoiceCallEndpoints.h"
#include "os/Audio.h"
#include "support/FakeFrontEnd.h"
#include "support/SignedInEngine.h"

namespace calle2e {

constexpr long long kUser = 1001;
constexpr long long kContact = 1002;

struct CallEngine {
    struct Parts;
    std::unique_ptr<Parts> parts;

    CallEngine();
    ~CallEngine();

    mivutest::SignedInEngine& engine();
    fakeservice::VoiceCallDesk& desk();
    fakeservice::MediaRelay& relay();
    // The audio backend calls use now: the paced one while the pacer is on.
    Mivu::Os::FileAudioBackend& audio();
    // The calls' media on a time the tests drive (PacedMedia.h), or on the
    // machine's clock: for the calls prepared from now on.
    void pace(bool on);
    MediaPacer& pacer();
    mivutest::FakeFrontEnd& front();
    // The "fileContent" parts of the call statistics uploads, oldest first.
    std::vector<std::string> callLogUploads();
    // The lines of the statistics file as the last upload carried it (a zip
    // archive); empty without one.
    QStringList callStatisticsLines();
};

CallEngine& engine();

} // namespace calle2e
