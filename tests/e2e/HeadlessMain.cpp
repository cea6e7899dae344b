// The headless front end: mivu_headless [--qr-url URL] [--steps a,b,...] [--resume] [--timeout seconds]
//                                       [--die-at step[#n]] [--full-at step[#n]] [--damage-page file:page]
//                                       [--read-only folder] [--read-only-at-start folder]
//                        mivu_headless --agree <record> [--cut-short]
//                        mivu_headless --play <seed>
// --play: no engine; prints the runs of the random play of that seed, one a
// line, as scripts/scenario takes them (RandomPlay.h); exit code 2 (nothing
// printed) when a step of it is none the front end takes.
// --agree: no engine; the agreement check of the scenario's user against the
// fake service's record of the account (AgreementCheck.h); exit code 12 when
// they disagree; --cut-short: the run before was killed or its disk filled
// (what the next start finishes before anything is shown is not judged).
// --resume: the engine must resume a saved session; a sign-in window fails the run.
// --die-at: the process kills itself (SIGKILL) when the engine passes its
// named step (mvutils/Steps.h) for the n-th time (the first by default).
// --full-at: the disk fills there instead (as the diskfull step; the
// diskfree step lifts it); besides the engine's steps, "page message",
// "page end" and "page between" name those of a page of received messages
// (DbUtils::setPageStepHookForTests; the page= step then takes that hook).
// --damage-page: before the engine starts, the named database file of the
// home (an earlier run's) gets page `page` overwritten, as a failing disk
// leaves it; its first page (header and schema) stays whole.
// --read-only: the folder (a path inside the engine's home folder, which
// must exist) is read-only for this process alone, so nothing in it can be
// removed, also by root: a bind mount in a private mount namespace, made
// before any thread starts and gone with the process. Exit code 10 when the
// machine cannot make one.
// --read-only-at-start: the same until the engine asks for a sign-in (the
// sign-in window, 1274): the folder is writable again before the front end
// answers it, as when the user has made room on the disk meanwhile.
// The engine's configuration (service URLs, signing constant, trusted
// authority) comes from its ini file ($MIVU_CONFIG), as for any front end.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sched.h>
#include <sys/mount.h>

#include "AgreementCheck.h"
#include "HeadlessFrontEnd.h"
#include "RandomPlay.h"
#include "mvdatabase/DbUtils.h"
#include "mvutils/Steps.h"
#include "os/Audio.h"
#include "support/AudioSignals.h"

namespace {

// The libraries' own diagnostics, marked so that they read apart from the
// events; what they quote may come from outside, so each stays one line.
void engineMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::fprintf(stderr, "           (engine: %s)\n", HeadlessFrontEnd::escapedControls(text).toUtf8().constData());
}

// Fills the disk at the n-th pass of `step` ("name" or "name#n").
void fullAt(const QString& step) {
    static QByteArray name;
    static std::atomic<int> left{1};
    name = step.section(QLatin1Char('#'), 0, 0).toUtf8();
    left = step.contains(QLatin1Char('#')) ? step.section(QLatin1Char('#'), 1).toInt() : 1;
    const auto reached = [](const char* passed) {
        if (std::strcmp(passed, name.constData()) != 0 || --left != 0)
            return;
        if (HeadlessFrontEnd::fillDisk())
            std::fprintf(stdout, "front end: the disk is full at the engine's step \"%s\": every file write fails from now on\n", passed);
        else
            std::fprintf(stdout, "front end: FAILED: cannot fill the disk at the engine's step \"%s\"\n", passed);
        std::fflush(stdout);
    };
    static const QByteArray page("page ");
    if (name.startsWith(page))
        mivu::DbUtils::setPageStepHookForTests([reached](const char* passed) {
            reached((page + passed).constData());
        });
    else
        mivu::steps::setHookForTests(reached);
}

// Overwrites page `page` (4096 bytes, SQLCipher's) of every file named so below the home.
bool damagePage(const QString& what) {
    const QString name = what.section(QLatin1Char(':'), 0, 0);
    const int page = what.section(QLatin1Char(':'), 1).toInt();
    constexpr qint64 kPage = 4096;
    if (name.isEmpty() || page < 2)
        return false;
    int damaged = 0;
    QDirIterator it(QDir::homePath(), {name}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadWrite) || f.size() < page * kPage || !f.seek((page - 1) * kPage) ||
            f.write(QByteArray(kPage, '\x5a')) != kPage)
            return false;
        ++damaged;
    }
    std::fprintf(stdout, "front end: page %d of %d file(s) %s damaged\n", page, damaged, qPrintable(name));
    return damaged > 0;
}

// Makes `relative` (below the engine's home folder) read-only for this
// process; the process must have no other thread yet. The folder made so is
// kept in `made`.
int makeReadOnly(const QString& relative, QByteArray& made) {
    const QString data = qEnvironmentVariableIsEmpty("XDG_DATA_HOME")
                             ? QDir::homePath() + QStringLiteral("/.local/share")
                             : qEnvironmentVariable("XDG_DATA_HOME");
    const QByteArray path = QFile::encodeName(QDir::cleanPath(data + QStringLiteral("/MivuPC/") + relative));
    if (relative.isEmpty() || relative.contains(QLatin1String("..")) || !QFileInfo(QFile::decodeName(path)).isDir()) {
        std::fprintf(stdout, "front end: FAILED: no folder %s to make read-only\n", path.constData());
        return 2;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        std::fprintf(stdout, "front end: cannot make a folder read-only here (%s): no private mount namespace\n",
                     std::strerror(errno));
        return 10;
    }
    std::fprintf(stdout, "front end: %s is read-only for this run\n", qPrintable(relative));
    made = path;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Before the application object or anything else starts a thread.
    QByteArray writableAtSignIn;
    for (int i = 1; i + 1 < argc; ++i) {
        const bool atStart = std::strcmp(argv[i], "--read-only-at-start") == 0;
        if (atStart || std::strcmp(argv[i], "--read-only") == 0) {
            QByteArray path;
            const int made = makeReadOnly(QString::fromLocal8Bit(argv[i + 1]), path);
            if (made != 0)
                return made;
            if (atStart)
                writableAtSignIn = path;
        }
    }
    qInstallMessageHandler(engineMessage);
    QCoreApplication app(argc, argv);
    // A random play (RandomPlay.h): its runs, one a line, as scripts/scenario takes them.
    if (argc == 3 && std::strcmp(argv[1], "--play") == 0) {
        bool number = false;
        const quint64 seed = QString::fromLocal8Bit(argv[2]).toULongLong(&number);
        if (!number) {
            std::fprintf(stderr, "%s --play: the seed must be a number: %s\n", argv[0], argv[2]);
            return 2;
        }
        const QStringList runs = randomPlay(seed);
        // Every step one the front end takes, checked as a run checks its own.
        static const QRegularExpression prefixes(QStringLiteral("^((dies|resume|spoiled@[a-z]+|readonly@[^:]+|kill@\\d+):)*"));
        for (const QString& run : runs) {
            const QString bad = HeadlessFrontEnd::badStep(QString(run).remove(prefixes).split(QLatin1Char(',')));
            if (!bad.isNull()) {
                std::fprintf(stderr, "%s --play %s: a bad step %s in the run %s\n", argv[0], argv[2], qPrintable(bad),
                             qPrintable(run));
                return 2;
            }
        }
        for (const QString& run : runs)
            std::fprintf(stdout, "%s\n", qPrintable(run));
        return 0;
    }
    // The agreement check at the end of a play: the engine is not started.
    if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "--cut-short") == 0)) && std::strcmp(argv[1], "--agree") == 0) {
        const QString data = qEnvironmentVariableIsEmpty("XDG_DATA_HOME") ? QDir::homePath() + QStringLiteral("/.local/share")
                                                                          : qEnvironmentVariable("XDG_DATA_HOME");
        return checkAgreement(QString::fromLocal8Bit(argv[2]), data + QStringLiteral("/MivuPC/1001"), 1001, argc == 4,
                              HeadlessFrontEnd::shownPreviewsFile());
    }
    HeadlessFrontEnd::Options options;
    options.writableAtSignIn = writableAtSignIn;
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
        } else if (a == QLatin1String("--die-at") && !value.isEmpty()) {
            HeadlessFrontEnd::dieAt(value);
        } else if (a == QLatin1String("--full-at") && !value.isEmpty()) {
            fullAt(value);
        } else if (a == QLatin1String("--read-only") || a == QLatin1String("--read-only-at-start")) {
            // made before the application object
        } else if (a == QLatin1String("--damage-page")) {
            if (!damagePage(value)) {
                std::fprintf(stdout, "front end: FAILED: no page %s to damage\n", qPrintable(value));
                return 2;
            }
        } else {
            std::fprintf(stderr,
                         "usage: %s [--qr-url URL] [--steps a,b,...] [--resume] [--timeout seconds] [--die-at step[#n]] "
                         "[--full-at step[#n]] [--damage-page file:page] [--read-only folder] [--read-only-at-start folder]\n",
                         argv[0]);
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
    // A killed run leaves no previews of an earlier run to be judged.
    QFile::remove(HeadlessFrontEnd::shownPreviewsFile());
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
