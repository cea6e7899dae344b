/*
 * Builds and tears down the setting in which whole calls run, and reads back what they left. The
 * constructor joins a fake chat service, a second service for uploads, a scripted partner and a
 * media relay around one engine, then installs a file audio backend. A file-wide pointer lets the
 * free engine() reach the live object. After a call, the statistics come from the requests the
 * second service kept, the last zip being unpacked in memory.
 */
#include "CallEngine.h"

#include <QBuffer>

#include <quazip5/quazip.h>
#include <quazip5/quazipfile.h>

#include <cstdio>

#include "fakeservice/FakeService.h"
#include "fakeservice/SessionUpkeepEndpoints.h"
#include "support/AudioSignals.h"

namespace calle2e {

namespace {
// The echo test and the calls take any free ports (other programs run calls
// at the same time).
mivutest::SignedInEngine::Options engineOptions() {
    mivutest::SignedInEngine::Options o;
    o.signingConstant = "C4ll#61";
    o.extraIni = "[calls]\necho_port=0\nrtp_port_base=0\n";
    return o;
}
} // namespace

struct CallEngine::Parts {
    mivutest::SignedInEngine engine{engineOptions()};
    std::unique_ptr<fakeservice::FakeService> reports;
    std::shared_ptr<fakeservice::VoiceCallDesk> desk;
    fakeservice::MediaRelay relay;
    Mivu::Os::FileAudioBackend audio;
    std::unique_ptr<MediaPacer> pacer;
};

namespace {
// Not owned: the constructor sets it and the destructor clears it, so engine() may be used only
// while a CallEngine exists, and only one should exist at a time.
CallEngine* g_engine = nullptr;
} // namespace

CallEngine& engine() { return *g_engine; }

CallEngine::CallEngine() : parts(std::make_unique<Parts>()) {
    g_engine = this;
    Parts& p = *parts;
    fakeservice::FakeService& chat = p.engine.chat();
    // The diagnostics uploads ("call.txt") go to a host of their own.
    p.reports = std::make_unique<fakeservice::FakeService>(p.engine.hostOptions());
    fakeservice::addSessionUpkeepEndpoints(*p.reports, fakeservice::UpkeepAnswers{});
    chat.world().setQualityReportUrl(p.reports->baseUrl() + "/api/qos");
    chat.world().setLoginSwitch("enable_call", 1);
    // The login answer points the voice-call service at the chat host.
    p.desk = std::make_shared<fakeservice::VoiceCallDesk>(chat.world());
    fakeservice::addVoiceCallEndpoints(chat, p.desk);
    p.desk->setRelay(p.relay.rtpAddress(), "127.0.0.1:" + std::to_string(p.relay.rtcpPort()));
    p.desk->scriptPartner(kContact, fakeservice::VoiceCallDesk::Partner{});

    // Audio from a file: two seconds of a 1 kHz tone that swells as speech does.
    const QString wav = p.engine.folder() + QStringLiteral("/mouth.wav");
    // 32000 samples at 16000 Hz make the two seconds. The file has to be written before both
    // backends are given it, this one below and the pacer's in its constructor.
    testaudio::writeWav16(wav.toStdString(), 16000, testaudio::speechTone16(1000, 16000, 32000, 0.5));
    QString error;
    if (!p.audio.setCaptureFile(wav, error))
        std::fprintf(stderr, "capture file: %s\n", qPrintable(error));
    Mivu::Os::setAudioBackendForTests(&p.audio);
    p.pacer = std::make_unique<MediaPacer>(p.relay, wav);
}

CallEngine::~CallEngine() {
    // Goes first: the pacer's destructor still uses the relay, to turn the manual beat off, and
    // joins its thread.
    parts->pacer.reset();
    Mivu::Os::setAudioBackendForTests(nullptr);
    parts->reports->stop();
    g_engine = nullptr;
}

mivutest::SignedInEngine& CallEngine::engine() { return parts->engine; }
fakeservice::VoiceCallDesk& CallEngine::desk() { return *parts->desk; }
fakeservice::MediaRelay& CallEngine::relay() { return parts->relay; }
Mivu::Os::FileAudioBackend& CallEngine::audio() {
    return parts->pacer->isOn() ? parts->pacer->audio() : parts->audio;
}
MediaPacer& CallEngine::pacer() { return *parts->pacer; }
void CallEngine::pace(bool on) {
    // Clocks, relay beat and audio backend must switch together; pacer().setOn() alone would leave
    // the calls on the other backend.
    parts->pacer->setOn(on);
    Mivu::Os::setAudioBackendForTests(on ? &parts->pacer->audio() : &parts->audio);
}
mivutest::FakeFrontEnd& CallEngine::front() { return parts->engine.front(); }
std::vector<std::string> CallEngine::callLogUploads() {
    std::vector<std::string> out;
    for (const auto& r : parts->reports->requests())
        if (r.path == "/api/qos/calllog")
            for (const auto& part : r.parts)
                if (part.name == "fileContent")
                    out.push_back(part.bytes);
    return out;
}

QStringList CallEngine::callStatisticsLines() {
    const auto uploads = callLogUploads();
    if (uploads.empty())
        return {};
    // QuaZip reads through the buffer, which points at these bytes without copying them, so both
    // must outlive the zip.
    QByteArray bytes = QByteArray::fromStdString(uploads.back());
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdUnzip) || !zip.goToFirstFile())
        return {};
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Blank lines are dropped, so an index into the result counts only lines that hold something.
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

} // namespace calle2e
