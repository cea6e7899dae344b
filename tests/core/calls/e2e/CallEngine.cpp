#include "CallEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "QrSignIn.h"
#include "cachemodel/MivuEvent.h"
#include "core/MivuMain.h"
#include "core/ProtocolCodes.h"
#include "fakeservice/FakeService.h"
#include "fakeservice/Scenario.h"
#include "fakeservice/SessionUpkeepEndpoints.h"
#include "support/AudioSignals.h"

namespace calle2e {

struct CallEngine::Parts {
    QTemporaryDir dir;
    fakeservice::TestAuthority authority = fakeservice::TestAuthority::generate("Mivu call CA");
    std::unique_ptr<fakeservice::FakeService> api, chat, reports;
    std::unique_ptr<fakeservice::Scenario> scenario;
    std::shared_ptr<fakeservice::VoiceCallDesk> desk;
    fakeservice::MediaRelay relay;
    Mivu::Os::FileAudioBackend audio;
    mivutest::FakeFrontEnd front;
};

namespace {
CallEngine* g_engine = nullptr;
} // namespace

CallEngine& engine() { return *g_engine; }

CallEngine::CallEngine() : parts(std::make_unique<Parts>()) {
    g_engine = this;
    Parts& p = *parts;
    const std::string caFile = p.dir.path().toStdString() + "/ca.pem";
    std::ofstream(caFile) << p.authority.caPem;
    fakeservice::FakeService::Options o;
    o.tls = true;
    o.authority = &p.authority;
    o.signingConstant = "C4ll#61";
    o.world = std::make_shared<fakeservice::World>();
    p.api = std::make_unique<fakeservice::FakeService>(o);
    o.signatureRequired = false;
    p.chat = std::make_unique<fakeservice::FakeService>(o);
    // The diagnostics uploads ("call.txt") go to a host of their own.
    p.reports = std::make_unique<fakeservice::FakeService>(o);
    fakeservice::addSessionUpkeepEndpoints(*p.reports, fakeservice::UpkeepAnswers{});
    o.world->setQualityReportUrl(p.reports->baseUrl() + "/api/qos");
    o.world->setLoginSwitch("enable_call", 1);
    fakeservice::Scenario::Options so;
    so.scanDelayMs = 100;
    so.confirmDelayMs = 100;
    p.scenario = std::make_unique<fakeservice::Scenario>(*p.api, *p.chat, so);
    // The login answer points the voice-call service at the chat host.
    p.desk = std::make_shared<fakeservice::VoiceCallDesk>(p.chat->world());
    fakeservice::addVoiceCallEndpoints(*p.chat, p.desk);
    p.desk->setRelay(p.relay.rtpAddress(), "127.0.0.1:" + std::to_string(p.relay.rtcpPort()));
    p.desk->scriptPartner(kContact, fakeservice::VoiceCallDesk::Partner{});

    // Audio from a file: two seconds of a 1 kHz tone that swells as speech does.
    const QString wav = p.dir.path() + QStringLiteral("/mouth.wav");
    testaudio::writeWav16(wav.toStdString(), 16000, testaudio::speechTone16(1000, 16000, 32000, 0.5));
    QString error;
    if (!p.audio.setCaptureFile(wav, error))
        std::fprintf(stderr, "capture file: %s\n", qPrintable(error));
    Mivu::Os::setAudioBackendForTests(&p.audio);

    // The engine's configuration and folders, as for any front end; the echo
    // test and the calls take any free ports (other programs run calls at the
    // same time).
    const QString home = p.dir.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    const std::string ini = p.dir.path().toStdString() + "/mivu.ini";
    std::ofstream(ini) << "[service]\napi_base=" << p.scenario->apiBaseUrl() << "\nsign_constant="
                       << o.signingConstant << "\n[tls]\nca_file=" << caFile << "\n[calls]\necho_port=0\nrtp_port_base=0\n";
    setenv("MIVU_CONFIG", ini.c_str(), 1);
    setenv("HOME", home.toUtf8().constData(), 1);
    setenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

CallEngine::~CallEngine() {
    Mivu::Os::setAudioBackendForTests(nullptr);
    parts->scenario.reset();
    parts->api->stop();
    parts->chat->stop();
    parts->reports->stop();
    g_engine = nullptr;
}

bool CallEngine::signIn() {
    mivutest::FakeFrontEnd& f = parts->front;
    if (!f.waitFor(ViewEvent::ShowSignInRemembered, 20000) ||
        !queueQrSignIn(QString::fromStdString(parts->scenario->qrCodeUrl())) ||
        !f.waitFor(ViewEvent::SignedIn, 30000)) {
        std::fprintf(stderr, "the engine did not sign in against the scenario\n");
        return false;
    }
    // The front end's friend list loaded: the long polls start.
    QMetaObject::invokeMethod(qApp, [] { MivuMain::instance()->SetStateLoadFriend(true); }, Qt::QueuedConnection);
    // The contact's greetings came through the long poll.
    const bool polling = eventually([&f] {
        int greetings = 0;
        for (const auto& e : f.eventsWith(ViewEvent::UserUpdated))
            greetings += e.id == kContact ? 1 : 0;
        return greetings >= 2;
    }, 30000);
    if (!polling)
        std::fprintf(stderr, "the long polls did not start\n");
    return polling;
}

fakeservice::VoiceCallDesk& CallEngine::desk() { return *parts->desk; }
fakeservice::MediaRelay& CallEngine::relay() { return parts->relay; }
Mivu::Os::FileAudioBackend& CallEngine::audio() { return parts->audio; }
mivutest::FakeFrontEnd& CallEngine::front() { return parts->front; }
std::vector<std::string> CallEngine::callLogUploads() {
    std::vector<std::string> out;
    for (const auto& r : parts->reports->requests())
        if (r.path == "/api/qos/calllog")
            for (const auto& part : r.parts)
                if (part.name == "fileContent")
                    out.push_back(part.bytes);
    return out;
}

bool eventually(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        if (g_engine)
            g_engine->front().drain();
        QThread::msleep(10);
    }
    return true;
}

} // namespace calle2e
