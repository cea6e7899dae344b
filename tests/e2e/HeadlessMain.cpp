// The headless front end: mivu_headless [--qr-url URL] [--steps a,b,...] [--resume] [--timeout seconds]
// --resume: the engine must resume a saved session; a sign-in window fails the run.
// The engine's configuration (service URLs, signing constant, trusted
// authority) comes from its ini file ($MIVU_CONFIG), as for any front end.
#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <cstdio>
#include <memory>

#include "HeadlessFrontEnd.h"
#include "os/Audio.h"
#include "support/AudioSignals.h"

namespace {

// The libraries' own diagnostics, marked so that they read apart from the
// events; what they quote may come from outside, so each stays one line.
void engineMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::fprintf(stderr, "           (engine: %s)\n", HeadlessFrontEnd::escapedControls(text).toUtf8().constData());
}

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(engineMessage);
    QCoreApplication app(argc, argv);
    HeadlessFrontEnd::Options options;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        const QString value = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (a == QLatin1String("--qr-url")) {
            options.qrUrl = value;
        } else if (a == QLatin1String("--steps")) {
            options.steps = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (a == QLatin1String("--resume")) {
            options.mustResume = true;
            continue;
        } else if (a == QLatin1String("--timeout")) {
            options.timeoutSeconds = value.toInt();
        } else {
            std::fprintf(stderr, "usage: %s [--qr-url URL] [--steps a,b,...] [--resume] [--timeout seconds]\n", argv[0]);
            return 2;
        }
        ++i;
    }
    if (options.timeoutSeconds <= 0)
        options.timeoutSeconds = 90;
    const QString bad = HeadlessFrontEnd::badStep(options.steps);
    if (!bad.isNull()) {
        std::fprintf(stdout, "[   0.000s] front end: FAILED: bad step %s (nothing started)\n", qPrintable(HeadlessFrontEnd::escapedControls(bad)));
        return 2;
    }
    // A call speaks through the file audio device: a 1 kHz tone that swells
    // as speech does is the microphone, and what is played is kept. There is
    // no sound card here. Installed before the engine starts, removed after
    // it stopped.
    std::unique_ptr<Mivu::Os::FileAudioBackend> audio;
    if (HeadlessFrontEnd::needsAudio(options.steps)) {
        audio = std::make_unique<Mivu::Os::FileAudioBackend>();
        const QString folder = QDir::homePath() + QStringLiteral("/front-end");
        const QString wav = folder + QStringLiteral("/microphone.wav");
        QString error;
        if (!QDir().mkpath(folder) ||
            !testaudio::writeWav16(wav.toStdString(), 16000, testaudio::speechTone16(1000, 16000, 32000, 0.5)) ||
            !audio->setCaptureFile(wav, error)) {
            std::fprintf(stderr, "the file audio device cannot play %s: %s\n", qPrintable(wav), qPrintable(error));
            return 2;
        }
        Mivu::Os::setAudioBackendForTests(audio.get());
        HeadlessFrontEnd::setAudio(audio.get());
    }
    HeadlessFrontEnd frontEnd(options);
    frontEnd.start();
    const int loop = app.exec();
    frontEnd.reportExitTime();
    Mivu::Os::setAudioBackendForTests(nullptr);
    HeadlessFrontEnd::setAudio(nullptr);
    if (frontEnd.exitCode() == 6)
        std::fprintf(stdout, "front end: FAILED: the engine ended the run before its steps were done\n");
    return frontEnd.exitCode() != 0 ? frontEnd.exitCode() : loop;
}
