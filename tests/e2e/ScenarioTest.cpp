// The engine as a whole against the fake service's scenario: scripts/scenario
// starts the service and runs the headless front end once per run in one home
// folder; each case checks the exit code and what the front end printed.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QList>
#include <algorithm>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include "core/protocol/ProtocolCodes.h"
#include "support/SanitizerBuild.h"

namespace {

struct Played {
    int exitCode = -1;
    QString output;
    // Processes of this play (the script, the service, the front end) when it
    // ran out of time, and those still running once it was ended.
    int runningWhenCut = 0;
    int leftRunning = 0;
    // The output of engine run `n` (1-based).
    QString run(int n) const {
        const QString start = QStringLiteral("== engine run %1:").arg(n);
        const int from = output.indexOf(start);
        if (from < 0)
            return QString();
        const int to = output.indexOf(QStringLiteral("== engine run %1:").arg(n + 1), from);
        return output.mid(from, to < 0 ? -1 : to - from);
    }
};

// A check this machine cannot run (`why`) is skipped, saying why; under CI
// (CI=true), which relies on every check running, it fails instead.
#define SKIP_OR_FAIL_UNDER_CI(why)                                                                   \
    do {                                                                                             \
        if (qEnvironmentVariable("CI") == QLatin1String("true"))                                     \
            FAIL() << (why) << ": CI (CI=true) relies on this check, and it cannot run on this machine"; \
        GTEST_SKIP() << (why) << ": this check did not run";                                         \
    } while (false)

// How long a play may go without a new line of output (the front end prints
// every event and step it sees), and the front end's own limit on its
// sign-in and on each step (seconds): bounds on a play that stopped moving,
// not on a slow one. The sanitizer builds run the engine several times slower.
constexpr int kPlayMs = mivutest::kSanitizerBuild ? 600000 : 150000;
constexpr const char* kRunTimeoutS = mivutest::kSanitizerBuild ? "400" : "90";
// However it moves, a play is given up after this many of its quiet bounds.
constexpr int kPlayCeilingQuiets = 10;

// The scenario script in a process group of its own, so that everything it
// starts can be ended together; it is sent TERM when this test process ends
// (a time-out of the test runner), and its clean-up ends the rest.
class ScenarioProcess : public QProcess {
protected:
    void setupChildProcess() override {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    }
};

// Processes whose environment holds `tag` (every process a play starts inherits it).
int processesTagged(const QByteArray& tag) {
    int n = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        if (pid.toInt() <= 0)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(tag))
            ++n;
    }
    return n;
}

// How many processes tagged so are left after at most `ms` (looked at every 100 ms).
int processesLeftAfter(const QByteArray& tag, int ms) {
    int left = processesTagged(tag);
    for (int waited = 0; left > 0 && waited < ms; waited += 100) {
        ::usleep(100 * 1000);
        left = processesTagged(tag);
    }
    return left;
}

// Whether a line names a thing only by its number: an event's words ("user
// 1001", "local id 17973565296421", "category 601"), or the front end's own
// account of the events it waited for ("3 event(s) 1028 seen").
bool namesByNumber(const QString& line) {
    static const QRegularExpression shapes[] = {
        QRegularExpression(
            QStringLiteral(R"(^\[ *\d+\.\d{3}s\] \d+ conv [^|]*\|.*\b(user|local id|category|number|file|group) \d+)")),
        QRegularExpression(QStringLiteral(R"(^\[ *\d+\.\d{3}s\] front end: .*\bevent\(s\) \d+)")),
    };
    for (const QRegularExpression& shape : shapes)
        if (shape.match(line).hasMatch())
            return true;
    return false;
}

// Every line of a play's output names what it tells of by words.
void expectEveryThingNamed(const QString& output) {
    QStringList found;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (namesByNumber(line))
            found << line;
    EXPECT_EQ(found.join(QLatin1Char('\n')).toStdString(), "") << output.toStdString();
}

// In the sanitizer builds the service and the front end report to the
// play's output, not to the test's own: a report there fails the case.
void expectNoSanitizerReport(const QString& output) {
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error: ",
                               "WARNING: ThreadSanitizer"})
        EXPECT_FALSE(output.contains(QLatin1String(report))) << output.toStdString();
}

// Waits for `p` to end for as long as its output moves: gives up when no
// output came for `quietMs`, or after kPlayCeilingQuiets times that in all.
// What it showed is added to `shown`; returns why it gave up (a line for the
// output), empty once `p` ended.
QString waitWhileOutputMoves(QProcess& p, int quietMs, QByteArray* shown) {
    if (!p.waitForStarted(quietMs))
        return QStringLiteral("== the test gave up: the play did not start (%1)").arg(p.errorString());
    QElapsedTimer clock;
    clock.start();
    qint64 movedAt = 0;
    while (p.state() != QProcess::NotRunning) {
        if (p.waitForReadyRead(1000)) {
            *shown += p.readAll();
            movedAt = clock.elapsed();
        }
        const qint64 now = clock.elapsed();
        if (p.state() != QProcess::NotRunning &&
            (now - movedAt > quietMs || now > qint64(quietMs) * kPlayCeilingQuiets)) {
            const QByteArray last = shown->trimmed();
            return QStringLiteral("== the test gave up on the play: %1 s in all, the last %2 s without new output; "
                                  "its last line: %3")
                .arg(now / 1000)
                .arg((now - movedAt) / 1000)
                .arg(last.isEmpty() ? QStringLiteral("none")
                                    : QString::fromUtf8(last.mid(last.lastIndexOf('\n') + 1)));
        }
    }
    p.waitForFinished(5000); // ended: its last output and exit code are in
    return QString();
}

Played play(const QStringList& runs, int cutMs = 0, int playMs = kPlayMs,
            const QHash<QString, QString>& extraEnvironment = {}) {
    const QString source = qEnvironmentVariable("MIVU_TEST_SOURCE_DIR");
    const QString build = QStringLiteral(MIVU_BUILD_DIR);
    ScenarioProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("MIVU_SCENARIO_TIMEOUT")))
        env.insert(QStringLiteral("MIVU_SCENARIO_TIMEOUT"), QLatin1String(kRunTimeoutS));
    if (cutMs > 0)
        env.insert(QStringLiteral("MIVU_SCENARIO_CUT_MS"), QString::number(cutMs));
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    env.insert(QStringLiteral("MIVU_SCENARIO_PLAY"), tag);
    const QByteArray tagged = QByteArrayLiteral("MIVU_SCENARIO_PLAY=") + tag.toLatin1();
    for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("bash"), QStringList{source + QStringLiteral("/scripts/scenario"), build} + runs);
    Played out;
    QByteArray shown;
    const QString gaveUp = waitWhileOutputMoves(p, playMs, &shown);
    if (!gaveUp.isEmpty() && p.processId() > 0) {
        // Out of time: the script's clean-up ends the service and the front
        // end; whatever of the play is still running after ten seconds is killed.
        out.runningWhenCut = processesTagged(tagged);
        const pid_t group = static_cast<pid_t>(p.processId());
        ::kill(group, SIGTERM);
        if (!p.waitForFinished(10000))
            ::kill(-group, SIGKILL);
        p.waitForFinished(5000);
    } else if (gaveUp.isEmpty()) {
        out.exitCode = p.exitCode();
    }
    out.leftRunning = processesLeftAfter(tagged, 5000);
    out.output = QString::fromUtf8(shown + p.readAll());
    if (!gaveUp.isEmpty())
        out.output += gaveUp + QLatin1Char('\n');
    expectNoSanitizerReport(out.output);
    expectEveryThingNamed(out.output);
    return out;
}

// The headless front end alone with `ini` as its configuration (none: the
// file named does not exist) in a fresh home `home`; its exit code and output.
// `wrapper` is a program (and its arguments) that runs the front end.
Played runFrontEndAlone(const QTemporaryDir& home, const char* ini,
                        const QString& steps = QStringLiteral("exit"), const char* timeoutS = kRunTimeoutS,
                        const QStringList& wrapper = {}) {
    const QString iniPath = home.filePath(QStringLiteral("mivu.ini"));
    if (ini) {
        QFile file(iniPath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << iniPath.toStdString();
        file.write(ini);
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MIVU_CONFIG"), iniPath);
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    const QString program = QStringLiteral(MIVU_BUILD_DIR) + QStringLiteral("/tests/e2e/mivu_headless");
    const QStringList arguments{QStringLiteral("--steps"), steps, QStringLiteral("--timeout"), QLatin1String(timeoutS)};
    if (wrapper.isEmpty())
        p.start(program, arguments);
    else
        p.start(wrapper.first(), wrapper.mid(1) + QStringList{program} + arguments);
    Played out;
    QByteArray shown;
    const QString gaveUp = waitWhileOutputMoves(p, kPlayMs, &shown);
    if (gaveUp.isEmpty()) {
        out.exitCode = p.exitCode();
    } else {
        p.kill();
        p.waitForFinished(5000);
    }
    out.output = QString::fromUtf8(shown + p.readAll());
    if (!gaveUp.isEmpty())
        out.output += gaveUp + QLatin1Char('\n');
    expectNoSanitizerReport(out.output);
    expectEveryThingNamed(out.output);
    return out;
}

// How a status line names a message of the user's: the start of its text
// and its recipient.
QString sentText(const char* text, const char* to) { return QStringLiteral("\"%1\" to %2").arg(QLatin1String(text), QLatin1String(to)); }

// Lines a person cannot place: a line of the engine's own (Qt or a library
// writing to the console), an event without words, or a C++ type name.
QStringList unplaceableLines(const QString& output) {
    const QRegularExpression shapes[] = {
        QRegularExpression(QStringLiteral(R"(^\[ *\d+\.\d{3}s\] \d+ conv -?\d+( \(group\))? \| [a-zA-Z].*$)")),
        QRegularExpression(QStringLiteral(R"(^\[ *\d+\.\d{3}s\] front end: .+$)")),
        QRegularExpression(QStringLiteral(R"(^ +service: .+$)")),
        QRegularExpression(QStringLiteral(R"(^== engine run \d+: .+$)")),
        QRegularExpression(QStringLiteral(R"(^== agreement.+$)")),
        QRegularExpression(QStringLiteral(R"(^agreement: .+$)")),
        QRegularExpression(QStringLiteral(R"(^fake service at .+$)")),
        QRegularExpression(QStringLiteral(R"(^engine log: .+$)")),
    };
    QStringList out;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        bool placed = false;
        for (const QRegularExpression& shape : shapes)
            placed = placed || shape.match(line).hasMatch();
        if (!placed || line.contains(QLatin1String("leaves to its windows")) || namesByNumber(line) ||
            line.contains(QRegularExpression(QStringLiteral(R"(_st\b|N\d+_|\bst[A-Z])"))))
            out << line;
    }
    return out;
}

// The events of a run in order: (code, conversation, line).
struct Shown {
    int code;
    qint64 conversation;
    QString line;
};
QList<Shown> eventsOf(const QString& run) {
    QList<Shown> out;
    const QRegularExpression event(QStringLiteral(R"(^\[ *\d+\.\d{3}s\] (\d+) conv (-?\d+)[^|]*\| (.*)$)"),
                                   QRegularExpression::MultilineOption);
    for (auto it = event.globalMatch(run); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out << Shown{m.captured(1).toInt(), m.captured(2).toLongLong(), m.captured(3)};
    }
    return out;
}

// Where the first event `code` of `conversation` (any when 0) comes at or
// after `from`; -1 when none does.
int indexOfEvent(const QList<Shown>& events, int code, qint64 conversation = 0, int from = 0) {
    for (int i = std::max(0, from); i < events.size(); ++i)
        if (events[i].code == code && (conversation == 0 || events[i].conversation == conversation))
            return i;
    return -1;
}

int countOfEvent(const QList<Shown>& events, int code, qint64 conversation = 0) {
    int n = 0;
    for (const Shown& e : events)
        n += e.code == code && (conversation == 0 || e.conversation == conversation) ? 1 : 0;
    return n;
}

// How many events `code` of `conversation` show a line that starts with `words`.
int countOfLine(const QList<Shown>& events, int code, qint64 conversation, const QString& words) {
    int n = 0;
    for (const Shown& e : events)
        n += e.code == code && e.conversation == conversation && e.line.startsWith(words) ? 1 : 0;
    return n;
}

// The scenario's conversations: the contact's, the group's, a stranger's, and
// none (the events of the engine itself).
constexpr qint64 kContact = 1002, kGroup = 5001, kStranger = 1005, kNoConversation = -1;

// An event a run must show: its code, its conversation and how its words start.
struct ExpectedLine {
    int code;
    qint64 conversation;
    const char* words;
};

int countOfLine(const QList<Shown>& events, const ExpectedLine& e) {
    return countOfLine(events, e.code, e.conversation, QLatin1String(e.words));
}

std::string describe(const ExpectedLine& e, const QString& run) {
    return QStringLiteral("%1 conv %2 | %3\n%4").arg(e.code).arg(e.conversation).arg(QLatin1String(e.words), run).toStdString();
}

// The statuses the front end showed for `message` (sentText), in order.
QList<int> statusesOf(const QString& run, const QString& message) {
    struct Word {
        const char* words;
        SendStatus::Code status;
    };
    static const Word kWords[] = {{"not sent", SendStatus::Failed},
                                  {"sent", SendStatus::Sent},
                                  {"delivered", SendStatus::Delivered},
                                  {"seen", SendStatus::Seen}};
    const QString prefix = QStringLiteral("message status: ") + message + QStringLiteral(": ");
    QList<int> out;
    for (const Shown& e : eventsOf(run)) {
        if (e.code != ViewEvent::MessageStatus || !e.line.startsWith(prefix))
            continue;
        const QString said = e.line.mid(prefix.size());
        for (const Word& w : kWords)
            if (said == QLatin1String(w.words))
                out << w.status;
    }
    return out;
}

// Signed in by QR code: the user's storage is set up, the
// long polls bring the contact's greeting, the front end's text is sent and
// its receipts come back delivered then seen, the group mention is sent.
TEST(Scenario, SignsInReceivesSendsAndSignsOut) {
    const Played p = play({QStringLiteral("wait=1041,text=1002:Hi Binh,wait=1015,mention=5001:1002:@Binh hello team,"
                                          "wait=1028x3,wait=seen,signout")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(1);
    EXPECT_EQ(unplaceableLines(p.output).join(QLatin1Char('\n')).toStdString(), "") << p.output.toStdString();
    for (const char* expected :
         {"asking for a QR code", "signed in by QR code",
          "received from Binh Tran: \"Hello An, message 1 from Binh\"",
          "received from Binh Tran: \"Hello An, message 2 from Binh\"",
          "received in the group Team from Binh Tran: \"Hello team, Binh here\"", "signing out",
          "service: signed out"})
        EXPECT_TRUE(run.contains(QLatin1String(expected))) << expected << "\n" << run.toStdString();
    const QList<Shown> events = eventsOf(run);
    const ExpectedLine shown[] = {
        // A fresh home remembers no account: the window asks for a sign-in.
        {ViewEvent::ShowSignInRemembered, kNoConversation, "sign-in window, no account is remembered"},
        {ViewEvent::QrScanned, kNoConversation, "QR code scanned by \"An Nguyen\""},
        {ViewEvent::SignedIn, kNoConversation, "signed in"},
        {ViewEvent::UserSetUp, kNoConversation, "user set up"},
        {ViewEvent::UserUpdated, kContact, ""},
        {ViewEvent::Preview, kContact, "conversation preview: Binh Tran: \"Hello An, message 2 from Binh\" (received)"},
        {ViewEvent::Preview, kGroup, "conversation preview: Binh Tran: \"Hello team, Binh here\" (received)"},
    };
    for (const ExpectedLine& e : shown)
        EXPECT_GE(countOfLine(events, e), 1) << describe(e, run);
    // The user's own sends change the previews too, and the front end is told.
    for (const auto& [conversation, sent] : {std::pair<qint64, const char*>{kContact, "you: \"Hi Binh\""},
                                             std::pair<qint64, const char*>{kGroup, "you: \"@Binh hello team\""}}) {
        const QString line = QStringLiteral("conversation preview: ") + QLatin1String(sent);
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const Shown& e) {
            return e.code == ViewEvent::Preview && e.conversation == conversation && e.line.startsWith(line);
        })) << line.toStdString() << "\n" << run.toStdString();
    }
    const QString text = sentText("Hi Binh", "Binh Tran");
    const QString mention = sentText("@Binh hello team", "the group Team");
    // Sent, delivered, seen, never going back and ending seen.
    // A receipt may overtake the send's answer, so not every status is shown.
    const QList<int> statuses = statusesOf(run, text);
    ASSERT_FALSE(statuses.isEmpty()) << run.toStdString();
    EXPECT_EQ(statuses.last(), SendStatus::Seen) << run.toStdString();
    EXPECT_TRUE(std::is_sorted(statuses.begin(), statuses.end())) << run.toStdString();
    // The mention is at least sent; its receipts, when shown, rise as well.
    const QList<int> mentionStatuses = statusesOf(run, mention);
    EXPECT_FALSE(mentionStatuses.isEmpty()) << run.toStdString();
    EXPECT_TRUE(std::is_sorted(mentionStatuses.begin(), mentionStatuses.end())) << run.toStdString();
}

// The runs of the main job, one a line of tests/e2e/main-job.runs (scripts/run plays them).
QStringList mainJobRuns() {
    QFile file(qEnvironmentVariable("MIVU_TEST_SOURCE_DIR") + QStringLiteral("/tests/e2e/main-job.runs"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << file.fileName().toStdString();
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The main job as scripts/run plays it (tests/e2e/main-job.runs), every area
// in its step: each area's events come, in the order the steps ask for them,
// every line is words, and both runs end with the engine stopped. What the
// lines say is not checked here; that each step finished is (a step that
// does not finish fails the run).
TEST(Scenario, MainJobShowsEveryArea) {
    const QStringList runs = mainJobRuns();
    ASSERT_EQ(runs.size(), 2);
    const Played p = play(runs, 0, 2 * kPlayMs);
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    EXPECT_EQ(unplaceableLines(p.output).join(QLatin1Char('\n')).toStdString(), "");
    const QList<Shown> first = eventsOf(p.run(1));

    // Sign-in with the own profile, which sets the user up, the friend
    // list, the groups.
    const int signedIn = indexOfEvent(first, ViewEvent::SignedIn);
    ASSERT_GE(signedIn, 0) << p.run(1).toStdString();
    const int profile = indexOfEvent(first, ViewEvent::OwnProfileLoaded);
    EXPECT_GE(profile, 0);
    EXPECT_GT(indexOfEvent(first, ViewEvent::UserSetUp), profile);
    EXPECT_EQ(countOfEvent(first, ViewEvent::BecameFriend), 3);
    EXPECT_GE(indexOfEvent(first, ViewEvent::FriendListDone), 0);
    EXPECT_GE(indexOfEvent(first, ViewEvent::GroupList), 0);
    // Receiving: the greeting in both conversations, each text in full.
    const int greeting = indexOfEvent(first, ViewEvent::Preview, kContact);
    EXPECT_GT(greeting, signedIn);
    EXPECT_GE(indexOfEvent(first, ViewEvent::Preview, kGroup), 0);
    // Sending: the text ends seen, the mention is at least sent. The front
    // end mentions in the group once the engine has shown it, so the line
    // names the group.
    EXPECT_TRUE(p.run(1).contains(QLatin1String("sending a mention to the group Team (5001)"))) << p.run(1).toStdString();
    const QList<int> statuses = statusesOf(p.run(1), sentText("Hi Binh", "Binh Tran"));
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.last(), SendStatus::Seen);
    // Stickers: the catalogue stores a category, its package is unpacked
    // after its progress, then the sticker's send is answered.
    const int category = indexOfEvent(first, ViewEvent::StickerCategoryStored);
    EXPECT_GE(category, 0);
    const int package = indexOfEvent(first, ViewEvent::StickerCategoryStored, 0, category + 1);
    EXPECT_GT(package, category);
    EXPECT_GT(package, indexOfEvent(first, ViewEvent::StickerPackageProgress));
    // GIFs: the categories of the GIF service.
    EXPECT_GE(indexOfEvent(first, ViewEvent::GifCategories), 0);
    // The file sent and the file received: progress of both, in the contact's conversation.
    EXPECT_GE(countOfEvent(first, ViewEvent::FileProgress, kContact), 4);
    EXPECT_GE(indexOfEvent(first, ViewEvent::MessageList, kContact), 0);
    // The call: ringing, answered, its quality each second, then its entry.
    const int ringing = indexOfEvent(first, ViewEvent::CallRinging, kContact);
    const int connected = indexOfEvent(first, ViewEvent::CallConnected, kContact);
    EXPECT_GT(ringing, package);
    EXPECT_GT(connected, ringing);
    EXPECT_GE(countOfEvent(first, ViewEvent::CallQuality, kContact), 1);
    // Two seconds of voice each way through the media relay (25 frames a second).
    const QRegularExpressionMatch voice =
        QRegularExpression(QStringLiteral("voice: (\\d+) frame\\(s\\) from the user, (\\d+) to the user")).match(p.run(1));
    ASSERT_TRUE(voice.hasMatch()) << p.run(1).toStdString();
    EXPECT_GE(voice.captured(1).toInt(), 40);
    EXPECT_GE(voice.captured(2).toInt(), 40);
    // Both runs end with the engine stopped; the second resumed the session
    // and signed out.
    EXPECT_EQ(p.output.count(QRegularExpression(QStringLiteral("the engine stopped in \\d+ ms"))), 2)
        << p.output.toStdString();
    EXPECT_TRUE(p.run(2).contains(QLatin1String("service: signed out"))) << p.run(2).toStdString();
    EXPECT_FALSE(p.run(2).contains(QLatin1String("asking for a QR code")));
    // The engine's log file, which every start writes, is kept by the script.
    const QString kept = QStringLiteral(MIVU_BUILD_DIR) + QStringLiteral("/scenario-engine.log");
    EXPECT_TRUE(p.output.contains(QStringLiteral("engine log: ") + kept)) << p.output.toStdString();
    EXPECT_GT(QFileInfo(kept).size(), 0);
}

// After a restart the page the engine loads from the database is history:
// said once as such, never printed as received again; the texts that come
// after the restart are received.
TEST(Scenario, RestartShowsTheLoadedPageAsHistory) {
    const Played p = play({QStringLiteral("save,wait=1028x3,service=burst:30,wait=1028x33,exit"),
                           QStringLiteral("resume:wait=1280,service=burst:2,wait=1028x2,pause=500,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString second = p.run(2);
    EXPECT_EQ(second.count(QStringLiteral("front end: received from Binh Tran:")), 2) << second.toStdString();
    EXPECT_TRUE(second.contains(QRegularExpression(QStringLiteral("front end: history loaded with Binh Tran: \\d+ "
                                                                  "earlier text\\(s\\), the newest \"burst 30\""))))
        << second.toStdString();
}

// Conversations the model already holds part of (after the sign-in the
// greetings and a burst; after a restart the messages received since),
// with the user's own sends newest, opened as docs/embedding.md says: every
// page lists the messages newest first and the pages end with 1005, one-to-one
// and group.
TEST(Scenario, OpenedConversationsPageInOrderToTheirEnd) {
    const Played p = play({QStringLiteral("save,wait=1028x3,service=burst:30,wait=1028x33,text=1002:one,"
                                          "mention=5001:1002:@Binh to the team,pages=1002,pages=g5001,exit"),
                           QStringLiteral("resume:wait=1280,service=burst:2,wait=1028x2,text=1002:after the restart,"
                                          "pages=1002,pages=g5001,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    for (int run : {1, 2}) {
        const QString played = p.run(run);
        // The user's own messages each conversation holds by then.
        const QList<QPair<const char*, int>> conversations{{"Binh Tran", run}, {"the group Team", 1}};
        for (const auto& [name, own] : conversations) {
            const QRegularExpressionMatch ended =
                QRegularExpression(QStringLiteral("front end: the history of %1 ends \\(1005\\) after (\\d+) pages: "
                                                  "(\\d+) messages \\((\\d+) of the user's\\), newest first")
                                       .arg(QLatin1String(name)))
                    .match(played);
            ASSERT_TRUE(ended.hasMatch()) << name << "\n" << played.toStdString();
            EXPECT_EQ(ended.captured(3).toInt(), own) << name;
        }
    }
}

// After the sign-in the own profile sets the user up, then the front end's
// friend list fills the engine (one friend event each, the contact reported as
// a close friend) and lets the start-up go on: only then do the long polls
// bring the greeting.
TEST(Scenario, OwnProfileAndFriendListBeforeThePolls) {
    const Played p = play({QStringLiteral("wait=1041,signout")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(1);
    const QList<Shown> events = eventsOf(run);
    // Each once; the own profile's is the sign-in's (the contact refresh's comes later).
    const ExpectedLine once[] = {
        {ViewEvent::BecameFriend, kContact, "friend loaded: Binh Tran"},
        {ViewEvent::BecameFriend, 1003, "friend loaded: Chi Le"},
        {ViewEvent::BecameFriend, 1004, "friend loaded: Dung Pham"},
        {ViewEvent::FriendListDone, kNoConversation, "friend list loaded"},
        {ViewEvent::FriendListReady, kNoConversation, "friend list ready"},
        {ViewEvent::ContactActionDone, kContact, "contact state: Binh Tran is a close friend, says the service"},
        {ViewEvent::OwnProfileLoaded, kNoConversation, "own profile loaded at sign-in"},
    };
    for (const ExpectedLine& e : once)
        EXPECT_EQ(countOfLine(events, e), 1) << describe(e, run);
    // 1031 is pushed before the list starts the long polls (1039 and 1045
    // after it, so a greeting may come before those).
    const int loaded = indexOfEvent(events, ViewEvent::FriendListDone, kNoConversation);
    const int greeting = indexOfEvent(events, ViewEvent::Preview, kContact);
    EXPECT_GE(loaded, 0) << run.toStdString();
    EXPECT_LT(loaded, greeting) << run.toStdString();
    EXPECT_LT(indexOfEvent(events, ViewEvent::OwnProfileLoaded, kNoConversation),
              indexOfEvent(events, ViewEvent::UserSetUp, kNoConversation));
    EXPECT_FALSE(run.contains(QLatin1String("the friend list could not be loaded"))) << run.toStdString();
}

// Once the friend list has loaded the contact refresh starts (its first pass
// is quiet on a first run, which the start-up announces), and with
// it the online friends; leaving stops both.
TEST(Scenario, ContactRefreshStartsAfterTheFriendList) {
    const Played p = play({QStringLiteral("wait=1182,signout")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(1);
    const QList<Shown> events = eventsOf(run);
    const ExpectedLine firstPass{ViewEvent::ContactRefresh, kNoConversation,
                                 "contact refresh: first pass on this machine, no reload asked for, no service refresh"};
    EXPECT_EQ(countOfLine(events, firstPass), 1) << describe(firstPass, run);
    const int loaded = indexOfEvent(events, ViewEvent::FriendListDone, kNoConversation);
    const int online = indexOfEvent(events, ViewEvent::OnlineFriends, kNoConversation);
    EXPECT_GE(loaded, 0) << run.toStdString();
    EXPECT_LT(loaded, online) << run.toStdString();
    EXPECT_TRUE(run.contains(QLatin1String("service: signed out"))) << run.toStdString();
}

// Leaving a signed-in engine whose long polls are held by the service ends
// them at once: the exit does not wait for their time-outs.
TEST(Scenario, ExitOfASignedInEngineIsPrompt) {
    const Played p = play({QStringLiteral("wait=1041,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QRegularExpression stopped(QStringLiteral("the engine stopped in (\\d+) ms"));
    const QRegularExpressionMatch m = stopped.match(p.output);
    ASSERT_TRUE(m.hasMatch()) << p.output.toStdString();
    EXPECT_LT(m.captured(1).toInt(), 1000) << p.output.toStdString();
}

// A play that runs out of time leaves nothing running: sent TERM (as when the
// test gives up on it, or when the test process itself ends), the script ends
// the service and the front end it started.
TEST(Scenario, PlayOutOfTimeLeavesNothingRunning) {
    // Time enough for the service and the front end to start, never for the pause.
    const Played p = play({QStringLiteral("pause=600000,exit")}, 0, mivutest::kSanitizerBuild ? 60000 : 15000);
    EXPECT_EQ(p.exitCode, -1) << p.output.toStdString();
    EXPECT_GE(p.runningWhenCut, 3) << p.output.toStdString();
    EXPECT_EQ(p.leftRunning, 0) << p.output.toStdString();
    EXPECT_TRUE(p.output.contains(QLatin1String("== engine run 1:"))) << p.output.toStdString();
}

// Signed in, the greeting shown, both long polls held by the service and
// nothing to do: the engine's threads (queues, dispatcher, polls, upkeep)
// sleep until something happens, under two wake-ups a second in all (the
// contact refresh ticks once a second). The pause first lets the start-up's
// requests (the sticker catalogue and its pictures, the GIF lists) end.
TEST(Scenario, SignedInIdleEngineHardlyWakesUp) {
    const Played p = play({QStringLiteral("wait=1041,pause=10000,idle=5000,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QRegularExpression idle(QStringLiteral("idle for [0-9.]+ s: (\\d+) wake-up\\(s\\) of the engine's threads, "
                                                 "([0-9.]+) a second"));
    const QRegularExpressionMatch m = idle.match(p.output);
    ASSERT_TRUE(m.hasMatch()) << p.output.toStdString();
    RecordProperty("idle_wakeups_per_second", m.captured(2).toStdString());
    // The thread checker's runtime keeps a thread of its own in the process
    // (it takes the process's name), which wakes ten times a second: the
    // count holds outside the checker's build only.
    if (!mivutest::kThreadCheckerBuild) {
        EXPECT_LT(m.captured(2).toDouble(), 2.0) << p.output.toStdString();
    }
}

// Messages of someone who is no friend are received: they get no message
// status (that is for the user's own sends), no "no longer a friend" (the
// sender never was one), and the first fetch of the sender's open account
// says no closed account and no changed cover, once per message; every
// line is words.
TEST(Scenario, StrangersMessagesAreReceivedWithoutStatusOrUnfriending) {
    const Played p = play({QStringLiteral("save,wait=1028x3,service=stranger:2,stored=1005:2,pause=1500,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(1);
    EXPECT_EQ(unplaceableLines(p.output).join(QLatin1Char('\n')).toStdString(), "") << p.output.toStdString();
    const QList<Shown> events = eventsOf(run);
    EXPECT_GE(countOfEvent(events, ViewEvent::UserUpdated, kStranger), 2) << run.toStdString();
    EXPECT_EQ(countOfEvent(events, ViewEvent::MessageStatus, kStranger), 0) << run.toStdString();
    EXPECT_EQ(countOfEvent(events, ViewEvent::NoLongerFriend), 0) << run.toStdString();
    EXPECT_EQ(countOfEvent(events, ViewEvent::UserDeletedStateChanged, kStranger), 0) << run.toStdString();
    EXPECT_LE(countOfEvent(events, ViewEvent::CoverChanged, kStranger), 1) << run.toStdString();
}

// Without its configuration the engine starts nothing: one notice names the
// file or the setting missing, the log file says so too, and the front end
// ends at once with its own exit code (8), not at its time-out (3) after
// trying a network address that was never configured.
TEST(Scenario, MissingConfigurationIsNamedOnceAndEndsTheStart) {
    struct Case {
        const char* name;
        const char* ini; // null: MIVU_CONFIG names a file that does not exist
        const char* said;
    };
    const Case cases[] = {
        {"the file named does not exist", nullptr, "named by MIVU_CONFIG does not exist"},
        {"no service/api_base", "[service]\nsign_constant=x\n", "has no service/api_base"},
        {"no service/sign_constant", "[service]\napi_base=https://127.0.0.1:9/\n", "has no service/sign_constant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const Played p = runFrontEndAlone(home, c.ini);
        EXPECT_EQ(p.exitCode, 8) << p.output.toStdString();
        const QList<Shown> events = eventsOf(p.output);
        ASSERT_EQ(countOfEvent(events, ViewEvent::Notice), 1) << p.output.toStdString();
        const QString notice = events.at(indexOfEvent(events, ViewEvent::Notice)).line;
        EXPECT_TRUE(notice.contains(QLatin1String(c.said))) << notice.toStdString();
        EXPECT_TRUE(notice.contains(home.filePath(QStringLiteral("mivu.ini")))) << notice.toStdString();
        EXPECT_EQ(countOfEvent(events, ViewEvent::NoNetwork), 0) << p.output.toStdString();
        QFile log(home.filePath(QStringLiteral("data/MivuPC/mivu.log")));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
        EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QLatin1String(c.said)));
    }
}

// A signing constant that is not the service's is named as a missing one is:
// a notice and the log say that service/sign_constant is not the service's
// (the sign-in said only that it failed). The front end waits for a sign-in
// that never comes until its own time-out.
TEST(Scenario, WrongSigningConstantIsNamedOnce) {
    const Played p = play({QStringLiteral("exit")}, 0, kPlayMs,
                          {{QStringLiteral("MIVU_SCENARIO_ENGINE_SIGNING"), QStringLiteral("not-the-service's")},
                           {QStringLiteral("MIVU_SCENARIO_TIMEOUT"), QLatin1String(mivutest::kSanitizerBuild ? "120" : "20")}});
    EXPECT_NE(p.exitCode, 0) << p.output.toStdString();
    const QList<Shown> events = eventsOf(p.output);
    int named = 0;
    for (const Shown& e : events)
        named += e.code == ViewEvent::Notice && e.line.contains(QLatin1String("service/sign_constant in the configuration file "))
                     ? 1
                     : 0;
    EXPECT_EQ(named, 1) << p.output.toStdString();
}

// A port of 127.0.0.1 on which nothing listens (taken from the system, then let go).
int closedLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}

// Whether the system has a default route that is up (what the engine's probe
// calls "a network").
bool machineHasANetwork() {
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : routes.readAll().split('\n')) {
        const QList<QByteArray> cols = line.simplified().split(' ');
        if (cols.size() >= 8 && cols[1] == "00000000" && cols[7] == "00000000" && (cols[3].toUInt(nullptr, 16) & 1u))
            return true;
    }
    return false;
}

// A service that cannot be reached while the machine's network is up is
// named once: one notice says which address and why, and so does the log;
// "no network" is not said. The front end waits for a sign-in that never
// comes until its own time-out (exit code 3).
TEST(Scenario, UnreachableServiceIsNamedOnceWithItsAddressAndWhy) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const int port = closedLoopbackPort();
    ASSERT_GT(port, 0);
    const QString base = QStringLiteral("https://127.0.0.1:%1/").arg(port);
    const QByteArray ini = QStringLiteral("[service]\napi_base=%1\nsign_constant=x\n[network]\nprobe_site=http://127.0.0.1:%2/\n")
                               .arg(base)
                               .arg(port)
                               .toUtf8();
    const Played p = runFrontEndAlone(home, ini.constData(), QStringLiteral("exit"), mivutest::kSanitizerBuild ? "120" : "20");
    EXPECT_EQ(p.exitCode, 3) << p.output.toStdString();
    const QList<Shown> events = eventsOf(p.output);
    ASSERT_EQ(countOfEvent(events, ViewEvent::Notice), 1) << p.output.toStdString();
    const QString notice = events.at(indexOfEvent(events, ViewEvent::Notice)).line;
    const QRegularExpression named(QStringLiteral("cannot be reached \\(%1: .*connect.*\\)").arg(QRegularExpression::escape(base)),
                                   QRegularExpression::CaseInsensitiveOption);
    EXPECT_TRUE(notice.contains(named)) << notice.toStdString();
    if (machineHasANetwork())
        EXPECT_EQ(countOfEvent(events, ViewEvent::NoNetwork), 0) << p.output.toStdString();
    QFile log(home.filePath(QStringLiteral("data/MivuPC/mivu.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_EQ(logged.count(QStringLiteral("the service at %1 cannot be reached: ").arg(base)), 1) << logged.toStdString();
}

// A home folder the engine cannot write is named as such, not taken for a
// home another engine runs on: the start is refused with a notice that names
// the home and the system's reason, the front end exits with its own code (9).
// Root writes anywhere: the front end then runs without that power.
TEST(Scenario, HomeThatCannotBeWrittenIsNamedNotTakenForAnotherEngine) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString engineHome = home.filePath(QStringLiteral("data/MivuPC"));
    ASSERT_TRUE(QDir().mkpath(engineHome));
    ASSERT_TRUE(QFile::setPermissions(engineHome, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                       QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                       QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QStringList wrapper = ::geteuid() == 0 ? QStringList{QStringLiteral("setpriv"),
                                                               QStringLiteral("--bounding-set=-dac_override,-dac_read_search")}
                                                 : QStringList{};
    const Played p = runFrontEndAlone(home, "[service]\napi_base=https://127.0.0.1:9/\nsign_constant=x\n",
                                      QStringLiteral("exit"), kRunTimeoutS, wrapper);
    QFile::setPermissions(engineHome, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(p.exitCode, 9) << p.output.toStdString();
    const QList<Shown> events = eventsOf(p.output);
    ASSERT_EQ(countOfEvent(events, ViewEvent::Notice), 1) << p.output.toStdString();
    const QString notice = events.at(indexOfEvent(events, ViewEvent::Notice)).line;
    EXPECT_TRUE(notice.contains(QStringLiteral("cannot be written (%1/engine.lock: ").arg(engineHome))) << notice.toStdString();
    EXPECT_FALSE(notice.contains(QLatin1String("Another engine"))) << notice.toStdString();
}

// The scenario script checks its arguments before it starts anything: help,
// no build folder and a folder without the programs are answered at once with
// its usage and exit code 1.
TEST(Scenario, ScriptAnswersHelpAndAWrongBuildFolderWithItsUsage) {
    const QStringList cases[] = {{QStringLiteral("--help")}, {}, {QStringLiteral("/nonexistent/build")}};
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"),
                QStringList{qEnvironmentVariable("MIVU_TEST_SOURCE_DIR") + QStringLiteral("/scripts/scenario")} + arguments);
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString output = QString::fromUtf8(p.readAll());
        EXPECT_EQ(p.exitCode(), 1) << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String("Usage: scripts/scenario <build folder> [run ...]"))) << output.toStdString();
        EXPECT_FALSE(output.contains(QLatin1String("fake service at"))) << output.toStdString();
    }
}

// A step the front end does not know fails the run before the engine starts:
// no sign-in is asked for. The front end alone refuses each step that is not
// in one of its forms at once (exit code 2, nothing started), and takes every
// step of the main job (tests/e2e/main-job.runs, which scripts/run plays) and
// of the forms these cases play: without a configuration such a list gets as
// far as the engine's start (exit code 8).
TEST(Scenario, BadStepFailsBeforeTheSignIn) {
    const Played p = play({QStringLiteral("save,wait=1028x3,smile,exit")});
    EXPECT_EQ(p.exitCode, 2) << p.output.toStdString();
    EXPECT_TRUE(p.output.contains(QLatin1String("bad step smile"))) << p.output.toStdString();
    EXPECT_FALSE(p.output.contains(QLatin1String("asking for a QR code"))) << p.output.toStdString();

    const char* const bad[] = {"smile",      "download=1002",   "exit=1",
                               "wait=",      "wait=1028x0",     "text=0:hi",
                               "text=1002:", "mention=5001:hi", "file=1002:10:maybe",
                               "call=1002",  "pause=soon",      "stored=1002",
                               "second=",    "unread=-1",       "busyexit=soon",
                               "queue=1002:voice", "kept=", "fetch=0", "history=g5001"};
    for (const char* step : bad) {
        SCOPED_TRACE(step);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const Played alone =
            runFrontEndAlone(home, nullptr, QStringLiteral("save,%1,exit").arg(QLatin1String(step)));
        EXPECT_EQ(alone.exitCode, 2) << alone.output.toStdString();
        EXPECT_TRUE(
            alone.output.contains(QStringLiteral("bad step %1 (nothing started)").arg(QLatin1String(step))))
            << alone.output.toStdString();
    }

    QStringList steps;
    for (const QString& run : mainJobRuns())
        steps << run.trimmed()
                     .remove(QRegularExpression(QStringLiteral("^(dies:)?(kill@\\d+:)?(resume:)?")))
                     .split(QLatin1Char(','), Qt::SkipEmptyParts);
    ASSERT_GE(steps.size(), 10) << steps.join(QLatin1Char(',')).toStdString();
    steps << QStringList{QStringLiteral("wait=1028x3"),
                         QStringLiteral("wait=seen"),
                         QStringLiteral("stored=1002:3"),
                         QStringLiteral("service=file ../../../.bashrc"),
                         QStringLiteral("service=stall:30000"),
                         QStringLiteral("file=1002:300000:fails"),
                         QStringLiteral("resend=1002"),
                         QStringLiteral("queue=1002:forward"),
                         QStringLiteral("kept=1002"),
                         QStringLiteral("history=1002"),
                         QStringLiteral("fetch=1002"),
                         QStringLiteral("delete=g5001"),
                         QStringLiteral("lose=1002"),
                         QStringLiteral("pause=1000"),
                         QStringLiteral("idle=5000"),
                         QStringLiteral("hold=60000"),
                         QStringLiteral("cursor"),
                         QStringLiteral("unread=1002"),
                         QStringLiteral("own"),
                         QStringLiteral("second=30"),
                         QStringLiteral("signout"),
                         QStringLiteral("busyexit=1500"),
                         QStringLiteral("die")};
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const Played all = runFrontEndAlone(home, nullptr, steps.join(QLatin1Char(',')));
    EXPECT_EQ(all.exitCode, 8) << all.output.toStdString();
    EXPECT_FALSE(all.output.contains(QLatin1String("bad step"))) << all.output.toStdString();
}

// Cases of a second start in the same home folder.
struct RestartCase {
    const char* name;
    QStringList runs;
    int exitCode;
    const char* secondRunShows;
};

TEST(Scenario, SecondStartResumesOnlyARememberedSession) {
    const RestartCase cases[] = {
        {"remembered, left without signing out: resumed", {"save,exit", "resume:signout"}, 0,
         "signed in with the saved session"},
        {"signed out: the session is forgotten", {"save,signout", "resume:exit"}, 5,
         "the saved session was not resumed"},
    };
    for (const RestartCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = play(c.runs);
        EXPECT_EQ(p.exitCode, c.exitCode) << p.output.toStdString();
        const QString second = p.run(2);
        EXPECT_TRUE(second.contains(QLatin1String(c.secondRunShows))) << second.toStdString();
        EXPECT_FALSE(second.contains(QLatin1String("asking for a QR code"))) << second.toStdString();
    }
}

} // namespace

namespace {

// The network goes while the engine waits for the phone's confirmation: after
// ten refused connections the engine says so, on the first answer it
// says the network is back, and the confirmation given meanwhile is
// not lost: the sign-in completes.
TEST(Scenario, NetworkCutDuringSignInIsShownAndNothingIsLost) {
    const Played p = play({QStringLiteral("signout")}, 10000);
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(1);
    const int down = run.indexOf(QLatin1String("notice: the network is down"));
    const int back = run.indexOf(QLatin1String("notice: the network is back"));
    const int signedIn = run.indexOf(QLatin1String("signed in by QR code"));
    EXPECT_GE(down, 0) << run.toStdString();
    EXPECT_GT(back, down) << run.toStdString();
    EXPECT_GT(signedIn, back) << run.toStdString();
}

} // namespace

namespace {

// The service's start-up lines reach the script across its one-second read:
// the first, naming the service's authority file ("ca_file ..."), comes in two
// pieces, the second after the read timed out. The script reads the line
// whole, so the engine trusts the service's authority from its first
// connection: it signs in and never says the service cannot be reached.
TEST(Scenario, AServiceLineCutByTheScriptsReadIsReadWhole) {
    const QString source = qEnvironmentVariable("MIVU_TEST_SOURCE_DIR");
    const Played p =
        play({QStringLiteral("signout")}, 0, kPlayMs,
             {{QStringLiteral("MIVU_SCENARIO_SERVICE"), source + QStringLiteral("/tests/e2e/service-first-line-in-two.sh")},
              {QStringLiteral("MIVU_TEST_SERVICE"),
               QStringLiteral(MIVU_BUILD_DIR) + QStringLiteral("/tests/fakeservice/mivu_fakeservice_run")}});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(1);
    EXPECT_TRUE(run.contains(QLatin1String("signed in by QR code"))) << run.toStdString();
    EXPECT_FALSE(run.contains(QLatin1String("cannot be reached"))) << run.toStdString();
}

} // namespace

namespace {

// The network goes while both long polls run, and the contact sends five texts
// meanwhile: the engine says the network is gone and back, and
// after the return every text is stored and shown.
TEST(Scenario, NetworkCutWhilePollingLosesNothing) {
    const Played p = play({QStringLiteral("wait=1028x3,service=cut,service=burst:5,wait=5010,service=restore,"
                                          "wait=5014,wait=1028x8,signout")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(1);
    const int down = run.indexOf(QLatin1String("notice: the network is down"));
    const int back = run.indexOf(QLatin1String("notice: the network is back"), down);
    EXPECT_GE(down, 0) << run.toStdString();
    EXPECT_GT(back, down) << run.toStdString();
    // Two greetings and five texts of the contact's, each stored once.
    EXPECT_EQ(countOfEvent(eventsOf(run), ViewEvent::UserUpdated, kContact), 7) << run.toStdString();
}

} // namespace

namespace {

// The engine is killed while it receives a burst of 1,000 texts from the
// contact; started again in the same home it resumes the saved session and
// every text ends up stored exactly once (with the two greetings of the sign-in).
TEST(Scenario, KillDuringABurstThenRestartStoresEveryMessageOnce) {
    const Played p = play({QStringLiteral("kill@300:save,wait=1028x3,service=burst:1000,wait=1028x2000"),
                           QStringLiteral("resume:stored=1002:1002,wait=1028x700,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    EXPECT_TRUE(p.run(1).contains(QLatin1String("front end killed after 300 stored message(s) of the burst")))
        << p.run(1).toStdString();
    const QString second = p.run(2);
    EXPECT_TRUE(second.contains(QLatin1String("signed in with the saved session"))) << second.toStdString();
    // The kill landed mid-burst: the 700 texts the service held until then
    // came only to the restart, each shown there (the front end leaves once
    // it has shown them: the rows can be stored before their news is drained).
    EXPECT_GE(countOfEvent(eventsOf(second), ViewEvent::UserUpdated, kContact), 700) << second.toStdString();
    EXPECT_TRUE(second.contains(QLatin1String("conversation 1002 stores 1002 row(s), 1002 distinct server id(s)")))
        << second.toStdString();
}

// Messages, a text sent and its receipts (answers without messages), then the
// engine dies. The cursor was saved on this fresh home, and the restart asks
// from it: nothing is lost and nothing stored twice.
TEST(Scenario, KillAfterReceiptsThenRestartStoresEachMessageOnce) {
    const Played p = play({QStringLiteral("dies:save,wait=1028x3,service=burst:1,wait=1028x4,text=1002:meanwhile,"
                                          "wait=seen,cursor,die"),
                           QStringLiteral("resume:stored=1002:4,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString first = p.run(1);
    EXPECT_TRUE(first.contains(QLatin1String("the front end died as its steps asked"))) << first.toStdString();
    const QRegularExpression cursor(QStringLiteral("saved message cursor (\\d+)"));
    EXPECT_GT(cursor.match(first).captured(1).toLongLong(), 0) << first.toStdString();
    const QString second = p.run(2);
    // Two greetings, the burst's message and the text sent: each once.
    EXPECT_TRUE(second.contains(QLatin1String("conversation 1002 stores 4 row(s), 4 distinct server id(s)")))
        << second.toStdString();
}

// A stranger's messages wait on the background queue (held by hold=, as a
// slow request ahead of them would) while quiet answers move the service's
// cursor (the echo of a text sent to a friend, its receipts); then the engine
// dies. The saved cursor never passed the waiting messages: the restart gets
// them again and stores each once. A burst of 45 comes in three pages, the
// first two marked "more" and merged before the batch is dispatched.
TEST(Scenario, KillWhileAStrangersMessagesWaitThenRestartStoresEachOnce) {
    struct Case {
        const char* name;
        int burst;
    };
    const Case cases[] = {{"one message", 1}, {"a burst over three pages", 45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = play({QStringLiteral("dies:save,wait=1028x3,hold=60000,service=stranger:%1,pause=1000,"
                                              "text=1002:meanwhile,wait=seen,pause=500,cursor,die")
                                   .arg(c.burst),
                               QStringLiteral("resume:stored=1005:%1,stored=1002:3,exit").arg(c.burst)});
        ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
        const QString first = p.run(1);
        EXPECT_TRUE(first.contains(QLatin1String("the front end died as its steps asked"))) << first.toStdString();
        // Nothing of the stranger's was stored before the death: it was still waiting.
        EXPECT_EQ(countOfEvent(eventsOf(first), ViewEvent::UserUpdated, kStranger), 0) << first.toStdString();
        const QString second = p.run(2);
        EXPECT_TRUE(second.contains(QStringLiteral("conversation 1005 stores %1 row(s), %1 distinct server id(s)")
                                        .arg(c.burst)))
            << second.toStdString();
        // The two greetings and the text sent, each once.
        EXPECT_TRUE(second.contains(QLatin1String("conversation 1002 stores 3 row(s), 3 distinct server id(s)")))
            << second.toStdString();
    }
}

// The unread counts the front end was shown for a conversation (1061), in order.
QList<int> unreadCountsOf(const QString& run, qint64 conversation) {
    QList<int> out;
    for (const Shown& e : eventsOf(run))
        if (e.code == ViewEvent::UnreadCount && e.conversation == conversation)
            out << e.line.section(QLatin1Char(':'), -1).trimmed().toInt();
    return out;
}

// The contact's greetings and a burst of five, then the service delivers the
// five again under their server ids without client ids: each message counts
// as unread once, by its server id, in what the front end is shown and in what
// is stored. The count is stored with the messages it counts: a kill before
// any exit loses none of it, and the restart goes on counting from it. Event
// 1061 always says the conversation's whole count: after each batch, at the
// start-up of the restart, and after what the restart received.
TEST(Scenario, RepeatedMessagesCountOnceAndUnreadCountsOutliveAKill) {
    struct Case {
        const char* name;
        const char* end; // how the first run ends
    };
    const Case cases[] = {{"left by an exit", "exit"}, {"killed", "die"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString first = QStringLiteral("save,wait=1028x3,service=burst:5,wait=1028x8,service=again:5,pause=2000,") +
                              QLatin1String(c.end);
        const Played p = play({QLatin1String(std::string(c.end) == "die" ? "dies:" : "") + first,
                               QStringLiteral("resume:wait=1280,service=burst:1,wait=1028,pause=1000,unread=1002,exit")});
        ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
        // Counts that only grow, ending with the two greetings and the burst.
        const QList<int> counted = unreadCountsOf(p.run(1), kContact);
        ASSERT_FALSE(counted.isEmpty()) << p.run(1).toStdString();
        EXPECT_TRUE(std::is_sorted(counted.begin(), counted.end())) << p.run(1).toStdString();
        EXPECT_EQ(counted.last(), 7) << p.run(1).toStdString();
        // The restart says the seven before anything new comes, then eight.
        const QList<int> restarted = unreadCountsOf(p.run(2), kContact);
        ASSERT_GE(restarted.size(), 2) << p.run(2).toStdString();
        // The restart's counts come once the front end may list the conversations.
        const QList<Shown> restartEvents = eventsOf(p.run(2));
        EXPECT_GT(indexOfEvent(restartEvents, ViewEvent::UnreadCount, kContact),
                  indexOfEvent(restartEvents, ViewEvent::UserSetUp))
            << p.run(2).toStdString();
        EXPECT_EQ(restarted.first(), 7) << p.run(2).toStdString();
        EXPECT_EQ(restarted.last(), 8) << p.run(2).toStdString();
        const QString second = p.run(2);
        // The seven, and one more received after the restart.
        EXPECT_TRUE(second.contains(QLatin1String("conversation 1002 keeps 8 unread, 8 distinct id(s)")))
            << second.toStdString();
    }
}

// A title from outside cannot forge a line that scripts/scenario or a check
// reads: the contact's file is titled with a line break and then a line of
// the front end's own ("front end: to the service: burst 4"). The front end
// prints it escaped, on the line that quotes it, and the script passes
// nothing of it to the service: no burst comes.
TEST(Scenario, ForgedLineInAFileTitleIsPrintedEscapedAndNotObeyed) {
    const Played p = play({QStringLiteral(
        "save,wait=1028x3,service=file report.pdf%0Afront end%3A to the service%3A burst 4,download,pause=1500,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(1);
    EXPECT_EQ(unplaceableLines(p.output).join(QLatin1Char('\n')).toStdString(), "") << p.output.toStdString();
    EXPECT_TRUE(run.contains(QLatin1String("report.pdf\\nfront end: to the service: burst 4"))) << run.toStdString();
    const QRegularExpression ownServiceLine(QStringLiteral(R"(^\[ *\d+\.\d{3}s\] front end: to the service: )"),
                                            QRegularExpression::MultilineOption);
    EXPECT_EQ(run.count(ownServiceLine), 1) << run.toStdString();
    // The service says each burst it sends ("service: burst <n>"); the contact's texts would follow.
    EXPECT_FALSE(run.contains(QRegularExpression(QStringLiteral("^ +service: burst"), QRegularExpression::MultilineOption)))
        << run.toStdString();
    EXPECT_FALSE(run.contains(QLatin1String("\"burst 1\""))) << run.toStdString();
}

// A page of received messages (the contact's burst of five) is held open
// after its first message or at its end while the user sends a text, or the
// engine dies between the page's two commits. The text was stored on its own,
// with the status its receipts gave it; the restart stores the page's
// messages once each and counts every one of them as unread.
TEST(Scenario, AKillDuringAReceivedPageLosesNeitherASendNorACount) {
    struct Case {
        const char* name;
        const char* page;  // the page step and what happens there
        const char* shown; // the news seen before the text
        bool text;
        int news; // of the burst's messages, the news the restart tells
    };
    const Case cases[] = {{"held after its first message", "message:hold", "1028x4", true, 5},
                          {"held at its end", "end:hold", "1028x8", true, 0},
                          {"killed between its two commits", "between:die", "1028x8", false, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString first = QStringLiteral("dies:save,wait=1028x3,pause=1000,page=%1,service=burst:5,wait=%2")
                            .arg(QLatin1String(c.page), QLatin1String(c.shown));
        if (c.text)
            first += QLatin1String(",text=1002:while a page is open,wait=seen,die");
        const int rows = c.text ? 8 : 7; // the greetings, the burst and the text
        const Played p = play({first, QStringLiteral("resume:stored=1002:%1,pause=1000,unread=1002,exit").arg(rows)});
        ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
        const QString second = p.run(2);
        QString stored = QStringLiteral("conversation 1002 stores %1 row(s), %1 distinct server id(s)").arg(rows);
        if (c.text)
            stored += QStringLiteral("; the user's own, oldest first: \"while a page is open\" %1").arg(SendStatus::Seen);
        EXPECT_TRUE(second.contains(stored + QLatin1Char('\n'))) << p.output.toStdString();
        EXPECT_TRUE(second.contains(QLatin1String("conversation 1002 keeps 7 unread, 7 distinct id(s)")))
            << second.toStdString();
        // The restart tells the news of the page's messages it counted, and their count.
        EXPECT_GE(countOfEvent(eventsOf(second), ViewEvent::UserUpdated, kContact), c.news) << second.toStdString();
        if (c.news > 0) {
            EXPECT_GE(countOfEvent(eventsOf(second), ViewEvent::UnreadCount, kContact), 1) << second.toStdString();
        }
        // A receipt the restart gets again does not lower the text's status.
        EXPECT_FALSE(second.contains(QLatin1String("\"while a page is open\" to Binh Tran: delivered")))
            << second.toStdString();
    }
}

// A resumed run ends (its unread rows saved) before the group of the greeting
// came back to the model: the group's count stays the group's, and no
// one-to-one conversation under the group's number gains one.
TEST(Scenario, UnreadRowsOfAResumedRunKeepTheirConversationsKind) {
    const Played p = play({QStringLiteral("save,wait=1028x3,exit"), QStringLiteral("resume:pause=3000,exit"),
                           QStringLiteral("resume:unread=5001,unread=g5001,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString third = p.run(3);
    EXPECT_TRUE(third.contains(QLatin1String("conversation 5001 keeps 0 unread, 0 distinct id(s)"))) << third.toStdString();
    EXPECT_TRUE(third.contains(QLatin1String("group 5001 keeps 1 unread, 1 distinct id(s)"))) << third.toStdString();
}

// A text whose send is still waiting for the service when the engine dies is
// not lost: the next start shows it not sent, so it can be sent again.
// The service reads the stall from its own input: the pause lets it take
// effect before the send, even on a loaded machine.
TEST(Scenario, SendInFlightAtAKillIsShownFailedAfterTheRestart) {
    const Played p = play({QStringLiteral("dies:save,wait=1028x3,service=stall:30000,pause=1000,text=1002:in flight,pause=1500,die"),
                           QStringLiteral("resume:wait=1280,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    ASSERT_TRUE(p.run(1).contains(QLatin1String("sending a text to Binh Tran"))) << p.run(1).toStdString();
    const QString text = sentText("in flight", "Binh Tran");
    EXPECT_EQ(statusesOf(p.run(1), text), QList<int>{}) << "nothing shown before the answer";
    EXPECT_EQ(statusesOf(p.run(2), text), QList<int>{SendStatus::Failed}) << p.run(2).toStdString();
}

// A first sign-in killed while it makes the user's five databases (a file
// created before its first page is written, a file just made, its schema
// written, a file in place): the next sign-in opens or makes them whole, and
// the contact's greetings are stored.
TEST(Scenario, FirstSignInKilledWhileTheDatabasesAreMadeLeavesTheNextOneWorking) {
    for (const char* step : {"database file created#1", "database file created#3", "database made#1", "database made#3", "database made#5", "database schema#2",
                             "database in place#5"}) {
        SCOPED_TRACE(step);
        const Played p = play({QStringLiteral("diesat@%1:exit").arg(QLatin1String(step)),
                               QStringLiteral("save,wait=1028x3,stored=1002:2,exit")});
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        EXPECT_TRUE(p.run(1).contains(QLatin1String("front end: dying at the engine's step"))) << p.run(1).toStdString();
        const QString second = p.run(2);
        // The greetings of this sign-in (and those the killed one never took) are stored.
        EXPECT_TRUE(second.contains(QLatin1String("front end: conversation 1002 stores "))) << second.toStdString();
        EXPECT_EQ(countOfEvent(eventsOf(second), ViewEvent::SignedIn), 1) << second.toStdString();
    }
}

// The messages database rebuilt through the exported recovery, whole or
// killed at each of its steps: the next start finds the history (the two
// greetings) whole, and nothing of it in clear in the data folder, nor a work
// file of the rebuild.
TEST(Scenario, DatabaseRebuildKilledAtAnyStepKeepsTheHistoryAndNothingInClear) {
    for (const char* step : {"", "recovery dumped", "recovery loaded", "recovery kept", "recovery in place"}) {
        SCOPED_TRACE(step);
        const QString dies = *step ? QStringLiteral("diesat@%1:").arg(QLatin1String(step)) : QString();
        const Played p = play({dies + QStringLiteral("save,wait=1028x3,stored=1002:2,recover=mivu_messages.db,exit"),
                               QStringLiteral("resume:stored=1002:2,clear=Hello An,exit")});
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        const QString first = p.run(1), second = p.run(2);
        EXPECT_TRUE(first.contains(*step ? QLatin1String("front end: dying at the engine's step")
                                         : QLatin1String("the database was rebuilt")))
            << first.toStdString();
        EXPECT_TRUE(second.contains(QLatin1String("conversation 1002 stores 2 row(s), 2 distinct server id(s)")))
            << second.toStdString();
        const QRegularExpressionMatch folder =
            QRegularExpression(QStringLiteral("holds \"Hello An\" in clear in (\\d+) file\\(s\\)[^;]*; its files: ([^\n]*)"))
                .match(second);
        ASSERT_TRUE(folder.hasMatch()) << second.toStdString();
        EXPECT_EQ(folder.captured(1), QStringLiteral("0")) << second.toStdString();
        for (const char* work : {".recovering", "dumpall.sql", "tmp.db"})
            EXPECT_FALSE(folder.captured(2).contains(QLatin1String(work))) << second.toStdString();
    }
}

// Every named step of a sign-out, in order; a kill at one of the first three
// comes before the service answered it.
const char* const kEverySignOutStep[] = {"sign-out recorded",      "sign-out call ended", "sign-out sends answered",
                                         "sign-out asked",         "sign-out transfers cancelled",
                                         "sign-out polls stopped", "sign-out core stopped", "sign-out saved",
                                         "session removed"};
bool killedBeforeTheAnswer(const char* step) {
    return std::find_if(std::begin(kEverySignOutStep), std::begin(kEverySignOutStep) + 3,
                        [step](const char* s) { return std::strcmp(s, step) == 0; }) != std::begin(kEverySignOutStep) + 3;
}
// What the start after such a kill says.
const QLatin1String kCutShort("notice: \"The sign-out was cut short before the service answered it: "
                              "the session may still be open there\"");

// A sign-out that deletes the messages (-1) or every file of the user (-3)
// killed at any of its steps, from the first (the request recorded) to the
// last file removed: the next start finishes the deletion and forgets the
// account (the sign-in window comes empty), and the next sign-in shows
// nothing of what was deleted from this machine: no stored history of the
// conversation, and after -1 no preview or row of the deleted text and no
// received file (the contact's voice clip) left in the engine's downloads folder.
TEST(Scenario, SignOutDeletingTheDataKilledPartWayShowsNothingOfItAfter) {
    struct Case {
        const char* action;
        const char* step;
    };
    QList<Case> cases;
    for (const char* action : {"-1", "-3"})
        for (const char* step : kEverySignOutStep)
            cases << Case{action, step};
    cases << Case{"-3", "data set aside"} << Case{"-3", "data file removed#2"} << Case{"-3", "data file removed#4"}
          << Case{"-1", "messages marked"} << Case{"-1", "data folder removed#1"} << Case{"-1", "messages cleared"}
          << Case{"-1", "chat numbers cleared"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.step);
        const Played p = play({QStringLiteral("diesat@%1:save,wait=1028x3,text=1002:forget me,wait=seen,service=clip,"
                                              "wait=1050,mediafiles,signoutwith=%2")
                                   .arg(QLatin1String(c.step), QLatin1String(c.action)),
                               QStringLiteral("wait=1063,pause=3000,previews,mediafiles,exit")});
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        EXPECT_TRUE(p.run(1).contains(QLatin1String("front end: dying at the engine's step"))) << p.run(1).toStdString();
        EXPECT_FALSE(p.run(1).contains(QLatin1String("downloads folder keeps 0 file(s)"))) << p.run(1).toStdString();
        const QString second = p.run(2);
        EXPECT_TRUE(second.contains(QLatin1String("sign-in window, no account is remembered"))) << second.toStdString();
        EXPECT_FALSE(second.contains(QLatin1String("sign-in window with the remembered account"))) << second.toStdString();
        EXPECT_TRUE(second.contains(QLatin1String("front end: signed in by QR code"))) << second.toStdString();
        EXPECT_FALSE(second.contains(QLatin1String("history loaded"))) << second.toStdString();
        // Killed before the service answered, the next start says the session
        // may still be open there; once it answered, nothing of the kind.
        EXPECT_EQ(second.contains(kCutShort), killedBeforeTheAnswer(c.step)) << second.toStdString();
        // With every file gone the service delivers the conversation again,
        // the text and the clip among it; the messages' deletion keeps the
        // cursor, so nothing names the text again (no preview, stored or
        // shown, no row) and no file of it is kept.
        if (std::string(c.action) == "-1") {
            EXPECT_FALSE(second.contains(QLatin1String("\"forget me\""))) << second.toStdString();
            EXPECT_TRUE(second.contains(QLatin1String("front end: the engine's downloads folder keeps 0 file(s)")))
                << second.toStdString();
        }
    }
}

// A sign-out that keeps the data (0: to the sign-in window, -4: to none)
// killed at each of its steps is finished at the next start: its session is
// not resumed, the account stays remembered, and the user is told that the
// session may still be open on the service when the kill came before its
// answer.
TEST(Scenario, SignOutKeepingTheDataKilledPartWayIsFinishedAtTheNextStart) {
    for (const char* action : {"0", "-4"})
        for (const char* step : kEverySignOutStep) {
            SCOPED_TRACE(std::string(action) + " " + step);
            const Played p = play({QStringLiteral("diesat@%1:save,wait=1041,signoutwith=%2").arg(QLatin1String(step), QLatin1String(action)),
                                   QStringLiteral("wait=1041,exit")});
            EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
            EXPECT_TRUE(p.run(1).contains(QLatin1String("front end: dying at the engine's step"))) << p.run(1).toStdString();
            const QString second = p.run(2);
            EXPECT_TRUE(second.contains(QLatin1String("sign-in window with the remembered account"))) << second.toStdString();
            EXPECT_TRUE(second.contains(QLatin1String("front end: signed in by QR code"))) << second.toStdString();
            EXPECT_FALSE(second.contains(QLatin1String("front end: signed in with the saved session"))) << second.toStdString();
            EXPECT_EQ(second.contains(kCutShort), killedBeforeTheAnswer(step)) << second.toStdString();
        }
}

// A sign-out deleting the messages (-1) or every file of the user (-3) while
// every file write fails: what was asked is deleted, and the account, which
// could not be forgotten then, is forgotten at the next start (the service
// took the sign-out: nothing is said of a session left open).
TEST(Scenario, SignOutWhileEveryWriteFailsForgetsTheAccountAtTheNextStart) {
    for (const char* action : {"-1", "-3"}) {
        SCOPED_TRACE(action);
        const Played p = play({QStringLiteral("save,wait=1028x3,text=1002:forget me,wait=seen,diskfull,signoutwith=%1")
                                   .arg(QLatin1String(action)),
                               QStringLiteral("wait=1063,pause=3000,previews,exit")});
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        EXPECT_TRUE(p.run(1).contains(QLatin1String("service: signed out"))) << p.run(1).toStdString();
        const QString second = p.run(2);
        EXPECT_TRUE(second.contains(QLatin1String("sign-in window, no account is remembered"))) << second.toStdString();
        EXPECT_FALSE(second.contains(QLatin1String("sign-in window with the remembered account"))) << second.toStdString();
        EXPECT_FALSE(second.contains(QLatin1String("cut short"))) << second.toStdString();
        EXPECT_TRUE(second.contains(QLatin1String("front end: signed in by QR code"))) << second.toStdString();
        // Nothing of the deleted data is shown. A fresh sign-in is given the
        // account's history again (the own text among it) with the contact's
        // seen, which raises it: that status alone may name the text.
        const QString raisedAgain = QStringLiteral("message status: \"forget me\" to Binh Tran: seen");
        EXPECT_FALSE(QString(second).remove(raisedAgain).contains(QLatin1String("\"forget me\""))) << second.toStdString();
    }
}

// A sign-out deleting the messages (-1) whose received file cannot be
// removed (the voice clip, in a folder read-only for the engine's process):
// the messages are cleared once, the file is named at the sign-out and at
// every start while it is left, and removed on its own once it can be. The
// messages of a later sign-in survive every later start, whatever the list of
// files left is: one that cannot be read (a pipe at its name, one past 16 MiB)
// or one the engine writes for more files than its reader takes (those past
// it are named as not recorded, and the list stays readable), also when the
// sign-out was killed once it had marked the messages (the next opening
// finishes the deletion, and only that one).
TEST(Scenario, DeletedMessagesFileLeftIsRetriedAloneAndLaterMessagesStay) {
    const struct {
        const char* name;
        const char* before; // what the list or the downloads folder is before the sign-out
        bool recorded;      // the clip is recorded, and so removed once it can be
        bool killed;        // the sign-out is killed once it marked the messages
    } rows[] = {
        {"no earlier list", "", true, false},
        {"a pipe at the list's name", "spoiled@pipe:", false, false},
        {"a list past 16 MiB", "spoiled@large:", false, false},
        {"more files than a list takes", "crowded@65000:", true, false},
        {"a pipe at the list's name, the sign-out killed once marked", "diesat@messages marked:spoiled@pipe:", false, true},
    };
    const QString readOnly = QStringLiteral("readonly@1001/MivuDownloads:");
    const QRegularExpression named(QStringLiteral("notice: \"A received file of the deleted messages could not be "
                                                  "removed: [^\"]*/1001/MivuDownloads/[^\"]+; it is tried again at the next start\""));
    const QRegularExpression unrecorded(QStringLiteral("notice: \"A received file of the deleted messages could not be "
                                                       "removed nor recorded to be removed later: [^\"]*/1001/MivuDownloads/"));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const bool crowded = QString(r.before).startsWith(QLatin1String("crowded"));
        const Played p = play({QStringLiteral("save,wait=1028x3,service=clip,wait=1050,exit"),
                               QLatin1String(r.before) + readOnly + QStringLiteral("resume:signoutwith=-1"),
                               readOnly + QStringLiteral("save,wait=1041,text=1002:after the deletion,wait=seen,exit"),
                               readOnly + QStringLiteral("resume:wait=1280,stored=1002:1,exit"),
                               QStringLiteral("resume:wait=1280,stored=1002:1,mediafiles,exit"),
                               QStringLiteral("resume:wait=1280,stored=1002:1,exit")});
        if (p.output.contains(QLatin1String("front end: cannot make a folder read-only here")))
            GTEST_SKIP() << "no private mount namespace here to make a folder read-only";
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        for (int run = 2; run <= 6; ++run) {
            SCOPED_TRACE(run);
            EXPECT_EQ(p.run(run).contains(named), r.recorded && run <= 4) << p.run(run).toStdString();
            // A list the engine wrote is always one it can read again.
            if (r.recorded)
                EXPECT_FALSE(p.run(run).contains(QLatin1String("cannot be read"))) << p.run(run).toStdString();
        }
        // Files not recorded are named by the sign-out, which then keeps its
        // mark, and by the one opening after it, which tries the deletion
        // again (or finishes the one a kill cut short); never after it.
        for (int run = 2; run <= 6; ++run) {
            SCOPED_TRACE(run);
            const bool said = (!r.recorded || crowded) && (run == 3 || (run == 2 && !r.killed));
            EXPECT_EQ(p.run(run).contains(unrecorded), said) << p.run(run).toStdString();
        }
        EXPECT_TRUE(p.run(3).contains(QLatin1String("front end: signed in by QR code"))) << p.run(3).toStdString();
        for (int run = 4; run <= 6; ++run) {
            SCOPED_TRACE(run);
            EXPECT_TRUE(p.run(run).contains(
                            QRegularExpression(QStringLiteral("front end: conversation 1002 stores .*\"after the deletion\""))))
                << p.run(run).toStdString();
        }
        if (r.recorded && !crowded)
            EXPECT_TRUE(p.run(5).contains(QLatin1String("front end: the engine's downloads folder keeps 0 file(s)")))
                << p.run(5).toStdString();
    }
}

// A sign-out deleting every file of the user (-3) whose folder keeps a file
// that cannot be removed (the received voice clip, in a folder read-only for
// the engine's process): the engine says so, at the sign-out and at every
// start while the folder is left, naming it; a sign-in made after the
// deletion is the user's, remembered and resumed at the next start.
TEST(Scenario, DeletionThatCannotFinishIsNamedAndForgetsNoLaterSignIn) {
    const QString left = QStringLiteral(".1001.deleting/MivuDownloads");
    const Played p = play({QStringLiteral("save,wait=1028x3,service=clip,wait=1050,exit"),
                           QStringLiteral("readonly@1001/MivuDownloads:resume:signoutwith=-3"),
                           QStringLiteral("readonly@%1:save,wait=1028x3,exit").arg(left),
                           QStringLiteral("readonly@%1:resume:wait=1280,exit").arg(left)});
    if (p.output.contains(QLatin1String("front end: cannot make a folder read-only here")))
        SKIP_OR_FAIL_UNDER_CI("no private mount namespace here to make a folder read-only");
    EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QRegularExpression named(QStringLiteral("notice: \"The user's data at [^\"]*/\\.1001\\.deleting could not all be deleted"));
    for (int run = 2; run <= 4; ++run) {
        SCOPED_TRACE(run);
        EXPECT_TRUE(p.run(run).contains(named)) << p.run(run).toStdString();
    }
    EXPECT_TRUE(p.run(3).contains(QLatin1String("sign-in window, no account is remembered"))) << p.run(3).toStdString();
    EXPECT_TRUE(p.run(3).contains(QLatin1String("front end: signed in by QR code"))) << p.run(3).toStdString();
    EXPECT_TRUE(p.run(4).contains(QLatin1String("front end: signed in with the saved session"))) << p.run(4).toStdString();
}

// A sign-out deleting the messages (-1) or every file of the user (-3),
// killed before its deletion was marked, whose next start cannot mark it
// either (the user's folder read-only then: no mark can be made in it, nor
// the folder set aside or emptied). That start names the folder and forgets
// the signed-out account; the deletion stands until it is marked, and nothing
// of what was deleted is shown in between. Either the user makes room before
// signing in (the set-up finishes the deletion before the folder is read), or
// the sign-in finds no room either (the user's data is not opened) and a
// later start finishes it, forgetting nothing of
// that later sign-in. The start after the sign-in that worked resumes it,
// with nothing named.
TEST(Scenario, DeletionThatCannotBeMarkedAtTheNextStartStandsUntilItIs) {
    const struct {
        const char* action;
        const char* noRoom; // the runs after the killed sign-out while the deletion cannot be marked
        int signedIn;       // the run that signs in by QR code once it can be
    } cases[] = {
        {"-1", "readonlyatstart@1001:", 2},
        {"-3", "readonlyatstart@1001:", 2},
        {"-1", "unopened:readonly@1001:exit", 3},
        {"-3", "unopened:readonly@1001:exit", 3},
    };
    const QString shows = QStringLiteral("save,wait=1063,pause=3000,previews,mediafiles,exit");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.noRoom);
        QStringList runs{QStringLiteral("diesat@sign-out saved:save,wait=1028x3,text=1002:forget me,wait=seen,"
                                        "service=clip,wait=1050,signoutwith=%1")
                             .arg(QLatin1String(c.action))};
        runs << (c.signedIn == 2 ? QLatin1String(c.noRoom) + shows : QLatin1String(c.noRoom));
        if (c.signedIn == 3)
            runs << shows;
        runs << QStringLiteral("resume:wait=1063,pause=3000,previews,mediafiles,exit");
        const Played p = play(runs);
        if (p.output.contains(QLatin1String("front end: cannot make a folder read-only here")))
            SKIP_OR_FAIL_UNDER_CI("no private mount namespace here to make a folder read-only");
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        EXPECT_TRUE(p.run(1).contains(QLatin1String("front end: dying at the engine's step"))) << p.run(1).toStdString();
        const QRegularExpression named(
            QStringLiteral("notice: \"The user's data at [^\"]*/1001 could not all be deleted: the deletion is tried again"));
        const QString second = p.run(2), signedIn = p.run(c.signedIn), resumed = p.run(c.signedIn + 1);
        EXPECT_TRUE(second.contains(named)) << second.toStdString();
        EXPECT_TRUE(second.contains(QLatin1String("sign-in window, no account is remembered"))) << second.toStdString();
        if (c.signedIn == 3) {
            // The sign-in that finds no room is refused its data; the folder
            // is named once in that run.
            EXPECT_EQ(second.count(named), 1) << second.toStdString();
            EXPECT_TRUE(second.contains(QLatin1String("the user's data was not opened, as the run expects")))
                << second.toStdString();
            EXPECT_FALSE(signedIn.contains(named)) << signedIn.toStdString();
            // That sign-in came after the deletion: its account is kept.
            EXPECT_TRUE(signedIn.contains(QLatin1String("sign-in window with the remembered account")))
                << signedIn.toStdString();
        } else {
            EXPECT_TRUE(second.contains(QLatin1String("front end: the folder read-only at the start is writable again")))
                << second.toStdString();
        }
        EXPECT_TRUE(signedIn.contains(QLatin1String("front end: signed in by QR code"))) << signedIn.toStdString();
        EXPECT_FALSE(signedIn.contains(QLatin1String("history loaded"))) << signedIn.toStdString();
        EXPECT_TRUE(resumed.contains(QLatin1String("front end: signed in with the saved session"))) << resumed.toStdString();
        EXPECT_FALSE(resumed.contains(named)) << resumed.toStdString();
        // After -3 the service delivers the conversation again; -1 keeps its
        // cursor, so nothing names the deleted text again.
        if (std::string(c.action) == "-1") {
            for (const QString& run : {signedIn, resumed}) {
                EXPECT_FALSE(run.contains(QLatin1String("\"forget me\""))) << run.toStdString();
                EXPECT_TRUE(run.contains(QLatin1String("front end: the engine's downloads folder keeps 0 file(s)")))
                    << run.toStdString();
            }
        }
    }
}

// A sign-out the service never answered (its network cut) still ends the
// engine, and the user is told that the session may still be open there; one
// the service took says nothing of the kind.
TEST(Scenario, SignOutTheServiceNeverGotIsSaidSo) {
    const struct {
        const char* run;
        bool told;
    } cases[] = {{"save,wait=1041,signout", false}, {"save,wait=1041,service=cut,pause=1000,signout", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run);
        const Played p = play({QLatin1String(c.run)});
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        const QString first = p.run(1);
        EXPECT_TRUE(first.contains(QLatin1String("the engine stopped in"))) << first.toStdString();
        EXPECT_EQ(first.contains(QLatin1String("notice: \"The service did not answer the sign-out: the session may "
                                               "still be open there\"")),
                  c.told)
            << first.toStdString();
        EXPECT_EQ(first.contains(QLatin1String("service: signed out")), !c.told) << first.toStdString();
    }
}

// The messages database comes back from a failing disk with a damaged data
// page (page 2; its header and schema are whole): the notice names the file.
// The text sent then is taken with its row stored at once, in a page the
// damage does not reach; the server id its answer brings is what cannot be
// written (the log says so), so it is shown sent.
TEST(Scenario, DamagedMessagesDatabaseIsNamedInANotice) {
    const Played p = play({QStringLiteral("save,wait=1028x3,exit"),
                           QStringLiteral("damaged@mivu_messages.db:2:resume:wait=1280,text=1002:not kept,pause=3000,exit")});
    EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString second = p.run(2);
    ASSERT_TRUE(second.contains(QLatin1String("front end: page 2 of 1 file(s) mivu_messages.db damaged")))
        << second.toStdString();
    ASSERT_TRUE(second.contains(QLatin1String("front end: sending a text to Binh Tran (1002)"))) << second.toStdString();
    EXPECT_TRUE(second.contains(QRegularExpression(QStringLiteral("notice: \"The local database mivu_messages.db "))))
        << second.toStdString();
}

// A second engine on the same home refuses to start while the first runs.
TEST(Scenario, SecondEngineOnTheSameHomeIsRefused) {
    const Played p = play({QStringLiteral("save,wait=1280,second=30,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(1);
    EXPECT_TRUE(run.contains(QLatin1String("the second engine was refused"))) << run.toStdString();
    EXPECT_TRUE(run.contains(QLatin1String("this start is refused"))) << run.toStdString();
}

// An exit asked for while the application's thread is busy (a front end
// still closing its windows) is taken before the engine's own tick of the
// start-up, which fell due meanwhile: nothing of the start-up runs or is
// said after the exit. The events the front end finds once the engine has
// stopped were pushed after the exit was taken.
TEST(Scenario, ExitWhileTheFrontEndIsBusyEndsTheStartUp) {
    const Played p = play({QStringLiteral("save,wait=1039,busyexit=1500")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(1);
    const int stopped = run.indexOf(QLatin1String("front end: the engine stopped in"));
    ASSERT_GE(stopped, 0) << run.toStdString();
    for (const char* said : {"ready for messages", "pop-up notifications off"})
        EXPECT_FALSE(run.mid(stopped).contains(QLatin1String(said))) << said << "\n" << run.toStdString();
}

// The front end saves a received file under a safe name only (the title is
// the sender's: "../../../.bashrc" becomes ".bashrc" inside its downloads
// folder), and a download the engine answers -3 at once (a file of no size)
// ends the step on that answer, not on the run's time-out.
TEST(Scenario, ReceivedFileNamesStayInTheDownloadsFolderAndAnUnusableTargetEndsTheStep) {
    const Played p = play({QStringLiteral(
        "service=file ../../../.bashrc,download,service=unsized-file no-size.txt,download,exit")});
    const QString run = p.run(1);
    EXPECT_TRUE(run.contains(QLatin1String("front end: downloading .bashrc ("))) << run.toStdString();
    EXPECT_FALSE(run.contains(QLatin1String("downloading ../"))) << run.toStdString();
    EXPECT_TRUE(run.contains(QLatin1String("front end: the file is on disk"))) << run.toStdString();
    EXPECT_TRUE(run.contains(QLatin1String("front end: downloading no-size.txt ("))) << run.toStdString();
    EXPECT_TRUE(run.contains(QLatin1String("front end: FAILED: the download failed"))) << run.toStdString();
    EXPECT_EQ(p.exitCode, 2) << p.output.toStdString();
}

} // namespace

namespace {

// The local ids the front end gave its texts, in the order it sent them.
QStringList localIdsOfTexts(const QString& run) {
    QStringList out;
    const QRegularExpression line(QStringLiteral("sending a text to [^,]* \\(\\d+\\), local id (\\d+)"));
    for (auto it = line.globalMatch(run); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

// What a front end starts the moment the engine says the user may act (1044)
// is kept: a text sent then is stored with its server id, and so is a file
// that an earlier run failed to send (the network cut: the front end sends it
// once the engine reported the network down, so the cut is in effect) sent
// again then; the friend list run then stores the first-run mark, so the next
// start is no first run.
TEST(Scenario, WorkStartedAtSignedInIsStored) {
    struct Case {
        const char* name;
        const char* firstRun;
        const char* secondRun;
        int checkedRun;    // the run that started the work at 1044
        const char* shown; // what it shows of the stored row(s)
    };
    const Case cases[] = {
        {"a text", "save,text=1002:at once,wait=1028x3,wait=seen,stored=1002:3,exit", "resume:wait=1032,exit", 1,
         // The two greetings and the text, each once and with its server id.
         "conversation 1002 stores 3 row(s), 3 distinct server id(s)"},
        {"a file sent again", "save,wait=1028x3,wait=1032,service=cut,wait=5010,file=1002:300000:fails,service=restore,exit",
         "resume:resend=1002,wait=1032,exit", 2, "the re-sent file's row keeps server id "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = play({QLatin1String(c.firstRun), QLatin1String(c.secondRun)});
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        if (p.exitCode != 0)
            continue; // the next case is played all the same
        const QString checked = p.run(c.checkedRun);
        EXPECT_TRUE(checked.contains(QLatin1String(c.shown))) << checked.toStdString();
        const QString first = p.run(1);
        const QList<Shown> firstEvents = eventsOf(first);
        const ExpectedLine firstPass{ViewEvent::FirstRun, kNoConversation, "contact refresh: first pass on this machine"};
        EXPECT_EQ(countOfLine(firstEvents, firstPass), 1) << describe(firstPass, first);
        const QString second = p.run(2);
        const QList<Shown> secondEvents = eventsOf(second);
        EXPECT_EQ(countOfLine(secondEvents, firstPass), 0) << describe(firstPass, second);
        const ExpectedLine fullPass{ViewEvent::ContactRefresh, kNoConversation, "contact refresh: a full pass"};
        EXPECT_GE(countOfLine(secondEvents, fullPass), 1) << describe(fullPass, second);
    }
}

// Three texts sent while the service holds the first one's answer, then the
// engine is killed: after the restart every one of them is there, not sent,
// so each can be sent again.
TEST(Scenario, TextsQueuedBehindAHeldSendSurviveAKill) {
    const Played p = play({QStringLiteral("dies:save,wait=1028x3,service=stall:30000,pause=1000,text=1002:one,"
                                          "text=1002:two,text=1002:three,pause=1500,die"),
                           QStringLiteral("resume:wait=1280,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    ASSERT_EQ(localIdsOfTexts(p.run(1)).size(), 3) << p.run(1).toStdString();
    for (const char* said : {"one", "two", "three"}) {
        SCOPED_TRACE(said);
        const QString text = sentText(said, "Binh Tran");
        EXPECT_EQ(statusesOf(p.run(1), text), QList<int>{}) << "nothing shown before the answer";
        EXPECT_EQ(statusesOf(p.run(2), text), QList<int>{SendStatus::Failed}) << p.run(2).toStdString();
    }
}

// The local ids a run's queue= steps printed for `kind`.
QStringList localIdsQueued(const QString& run, const QString& kind) {
    const QRegularExpression line(QStringLiteral("queueing %1 for [^,]*, local id\\(s\\) ([\\d ]+)").arg(kind));
    const QRegularExpressionMatch m = line.match(run);
    return m.hasMatch() ? m.captured(1).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts) : QStringList();
}

// What a run's kept= step printed of the user's row `localId` in the
// contact's conversation: its status and transfer state; none when the row
// is not kept.
struct KeptRow {
    bool kept = false;
    int contentType = 0;
    int status = 0;
    int transferState = 0;
};
KeptRow keptRow(const QString& run, const QString& localId) {
    const QRegularExpression line(
        QStringLiteral("conversation %1 keeps local id %2: content type (-?\\d+), status (-?\\d+), transfer state (-?\\d+)")
            .arg(kContact)
            .arg(localId));
    const QRegularExpressionMatch m = line.match(run);
    if (!m.hasMatch())
        return {};
    return {true, m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
}

// Every kind of send is kept from the moment its command is taken: with the
// service holding a text and a photo, the sends queued behind them (on the
// text queue and on the photo queue) are all there after a kill and the
// restart, not sent, so each can be sent again. A file goes to its own upload
// queue and is kept as the files area keeps an upload.
TEST(Scenario, EveryKindOfSendQueuedBehindAHeldOneSurvivesAKill) {
    struct Kind {
        const char* kind;
        int items;       // local ids of the command
        int contentType; // of each row
        bool notSent;    // shown failed after the restart (a file keeps its upload's state)
    };
    // The first photo is the one the service holds on the photo queue.
    const Kind kinds[] = {
        {"photo", 1, ContentType::Photo, true},        {"sticker", 1, ContentType::Sticker, true},
        {"forward", 2, ContentType::File, true},       {"link", 1, ContentType::LinkMiddle, true},
        {"gif", 1, ContentType::Gif, true},            {"listgif", 1, ContentType::ListGif, true},
        {"file", 1, ContentType::File, false},
    };
    QStringList steps{QStringLiteral("dies:save,wait=1028x3,service=stall:30000,pause=1000,text=1002:held")};
    for (const Kind& k : kinds)
        steps << QStringLiteral("queue=1002:%1").arg(QLatin1String(k.kind));
    steps << QStringLiteral("text=1002:behind,pause=2000,die");
    const Played p = play({steps.join(QLatin1Char(',')), QStringLiteral("resume:wait=1280,pause=1000,kept=1002,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString first = p.run(1), second = p.run(2);
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.kind);
        const QStringList ids = localIdsQueued(first, QLatin1String(k.kind));
        ASSERT_EQ(ids.size(), k.items) << first.toStdString();
        for (const QString& id : ids) {
            const KeptRow row = keptRow(second, id);
            EXPECT_TRUE(row.kept) << id.toStdString() << "\n" << second.toStdString();
            if (!row.kept)
                continue;
            EXPECT_EQ(row.contentType, k.contentType) << second.toStdString();
            if (k.notSent) {
                EXPECT_EQ(row.status, SendStatus::Failed) << second.toStdString();
            }
        }
    }
    for (const char* said : {"held", "behind"})
        EXPECT_EQ(statusesOf(second, sentText(said, "Binh Tran")), QList<int>{SendStatus::Failed}) << said;
}

// On a full disk no send can be kept, whatever its kind: each is shown not
// sent, none reaches the service (its "received" line would say so), and a
// notice names the messages database. Also a send to a conversation that has
// no chat number yet, which cannot be made then.
TEST(Scenario, EveryKindOfSendOnAFullDiskIsShownNotSentAndNeverSent) {
    struct Kind {
        const char* step;
        const char* message; // how its status lines name it
        int failed;          // its local ids, each shown not sent once
    };
    const Kind kinds[] = {
        {"text=1002:on a full disk", "\"on a full disk\" to Binh Tran", 1},
        {"mention=5001:1002:@Binh on a full disk", "\"@Binh on a full disk\" to the group Team", 1},
        {"quote=5001:quoting on a full disk", "\"quoting on a full disk\" to the group Team", 1},
        {"queue=1002:sticker", "the queued sticker to Binh Tran", 1},
        {"queue=1002:photo", "the queued photo to Binh Tran", 1},
        {"queue=1002:forward", "the queued forward to Binh Tran", 2},
        {"queue=1002:link", "the queued link to Binh Tran", 1},
        {"queue=1002:gif", "the queued gif to Binh Tran", 1},
        {"queue=1002:listgif", "the queued listgif to Binh Tran", 1},
        {"queue=1002:file", "the queued file to Binh Tran", 1},
        {"text=1003:a new conversation", "\"a new conversation\" to Chi Le", 1},
    };
    QStringList steps{QStringLiteral("save,wait=1028x3,diskfull")};
    int failed = 0;
    for (const Kind& k : kinds) {
        steps << QLatin1String(k.step);
        failed += k.failed;
    }
    // Every status comes; a send that went out would be answered meanwhile.
    // The greetings may have come as the disk filled, their page not kept:
    // the next start, with room, stores them (the cursor never passed them).
    steps << QStringLiteral("wait=1049x%1,pause=1500,exit").arg(failed);
    const Played p = play({steps.join(QLatin1Char(',')),
                           QStringLiteral("resume:wait=1280,stored=1002:2,stored=g5001:1,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(1);
    ASSERT_TRUE(run.contains(QLatin1String("front end: the disk is full"))) << run.toStdString();
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.step);
        QList<int> notSent;
        for (int i = 0; i < k.failed; ++i)
            notSent << SendStatus::Failed;
        EXPECT_EQ(statusesOf(run, QLatin1String(k.message)), notSent) << run.toStdString();
    }
    EXPECT_FALSE(run.contains(QRegularExpression(QStringLiteral("service: received ")))) << run.toStdString();
    EXPECT_TRUE(run.contains(QLatin1String("notice: \"The local database mivu_messages.db "))) << run.toStdString();
    EXPECT_TRUE(run.contains(QLatin1String("front end: the engine stopped in"))) << run.toStdString();
}

// A send answered while every write fails (its row was stored before the
// disk filled): the user sees a text delivered and seen. What the answer
// brought is kept and written once the disk has room again, with the next
// send's writes or at the latest as the sends finish before the databases
// close: after the restart the row holds its server id, once, a text at the
// status the user saw. A photo's whole row is kept the same way.
TEST(Scenario, ASendAnsweredWhileEveryWriteFailsIsKeptAsAnswered) {
    struct Case {
        const char* name;
        const char* send;  // the send the service holds, answered on the full disk
        const char* after; // the steps once it was answered
        int stored;        // distinct messages of the conversation after the restart
    };
    const Case cases[] = {
        {"a text, room again, then the exit", "text=1002:answered on a full disk", "wait=seen,diskfree,exit", 3},
        {"a text, room again, then another text and a kill", "text=1002:answered on a full disk",
         "wait=seen,diskfree,text=1002:with room,wait=seen,pause=500,die", 4},
        {"a photo, room again, then the exit", "queue=1002:photo", "wait=1049,pause=1000,diskfree,exit", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool dies = QByteArray(c.after).endsWith("die");
        const bool text = QByteArray(c.send).startsWith("text");
        const Played p = play({QStringLiteral("%1save,wait=1028x3,stored=1002:2,service=stall:3000,pause=1000,%2,"
                                              "pause=1000,diskfull,%3")
                                   .arg(dies ? QStringLiteral("dies:") : QString(), QLatin1String(c.send),
                                        QLatin1String(c.after)),
                               QStringLiteral("resume:wait=1280,stored=1002:%1,exit").arg(c.stored)});
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        const QString first = p.run(1), second = p.run(2);
        ASSERT_TRUE(first.contains(QLatin1String("front end: the disk is full"))) << first.toStdString();
        const QRegularExpressionMatch stored =
            QRegularExpression(QStringLiteral("conversation 1002 stores (\\d+) row\\(s\\), (\\d+) distinct server id\\(s\\); "
                                              "the user's own, oldest first: ([^\n]*)"))
                .match(second);
        ASSERT_TRUE(stored.hasMatch()) << second.toStdString();
        EXPECT_EQ(stored.captured(1).toInt(), c.stored) << second.toStdString();
        EXPECT_EQ(stored.captured(2).toInt(), c.stored) << second.toStdString();
        if (text) {
            EXPECT_TRUE(statusesOf(first, sentText("answered on a full disk", "Binh Tran")).contains(SendStatus::Seen))
                << first.toStdString();
            EXPECT_TRUE(stored.captured(3).contains(QRegularExpression(QStringLiteral("\"answered on a full disk\" -[12]\\b"))))
                << second.toStdString();
        }
    }
}

// A message received on a full disk is shown but cannot be stored: the saved
// cursor does not pass it, so the next start, with room again, gets it again
// and stores it; also when the disk had room again before the exit and a
// later message was stored (its cursor would have passed the lost one).
TEST(Scenario, AMessageReceivedOnAFullDiskIsStoredAfterTheRestart) {
    struct Case {
        const char* name;
        const char* after; // the steps after the message came
        int stored;        // distinct messages of the conversation after the restart
    };
    const Case cases[] = {
        {"full until the exit", "exit", 3},
        {"room again before the exit", "diskfree,service=burst:1,wait=1028x5,pause=4000,exit", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The greetings are stored before the disk fills; the message is
        // stored (or not) right after its news; the pause after the later
        // one lets the long poll's next answers come.
        const Played p = play({QStringLiteral("save,wait=1028x3,stored=1002:2,diskfull,service=burst:1,wait=1028x4,pause=1000,%1")
                                   .arg(QLatin1String(c.after)),
                               QStringLiteral("resume:wait=1280,stored=1002:%1,exit").arg(c.stored)});
        ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
        const QString received = QStringLiteral("received from Binh Tran: \"burst 1\"");
        ASSERT_TRUE(p.run(1).contains(received)) << p.run(1).toStdString();
        EXPECT_TRUE(p.run(1).contains(QLatin1String("notice: \"The local database mivu_chatinfo.db ")))
            << p.run(1).toStdString();
        EXPECT_TRUE(p.run(2).contains(received)) << p.run(2).toStdString();
    }
}

// The disk fills before the first sign-in's greetings come: neither the
// contact's conversation nor the group has a chat number yet, and none can be
// made, so no greeting is kept. The disk has room again before a later text
// is stored: neither lane's saved cursor passes a greeting, so the next start
// stores the two greetings, the text and the group's greeting.
TEST(Scenario, TheFirstGreetingsOnAFullDiskAreStoredAfterTheRestart) {
    const Played p = play({QStringLiteral("save,wait=1063,diskfull,pause=2000,diskfree,service=burst:1,pause=4000,exit"),
                           QStringLiteral("resume:wait=1280,stored=g5001:1,stored=1002:3,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    EXPECT_TRUE(p.run(1).contains(QLatin1String("notice: \"The local database mivu_chatinfo.db ")))
        << p.run(1).toStdString();
    EXPECT_TRUE(p.run(1).contains(QLatin1String("received from Binh Tran: \"burst 1\""))) << p.run(1).toStdString();
}

// The disk fills just as the page of the first sign-in's greetings is to be
// committed, and has room again before a stranger's first text and the
// contact's burst. The chat numbers handed out while the page was open are
// kept although the page was not: the stranger's conversation gets a number
// of its own, so after the restart it holds its one text and its own preview,
// and the contact's conversation holds the burst. The greetings the page did
// not keep were shown: the restart asks for them again although later
// messages of their lane (the burst) were stored, and stores them.
TEST(Scenario, ChatNumbersOfAPageThatCouldNotBeCommittedAreNeverShared) {
    const Played p = play({QStringLiteral("fullat@page end:save,wait=1028x3,pause=1000,diskfree,service=stranger:1,"
                                          "wait=1028x4,service=burst:2,wait=1028x6,pause=2000,exit"),
                           QStringLiteral("resume:stored=1005:1,stored=1002:4,pause=1000,previews,exit")});
    ASSERT_TRUE(p.run(1).contains(QLatin1String("the disk is full at the engine's step \"page end\"")))
        << p.output.toStdString();
    // A conversation without its number waits for its rows until the run's time is up.
    EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString second = p.run(2);
    EXPECT_TRUE(second.contains(QLatin1String("conversation 1005 stores 1 row(s), 1 distinct server id(s)\n")))
        << second.toStdString();
    // The two greetings and the burst, each once.
    EXPECT_TRUE(second.contains(QLatin1String("conversation 1002 stores 4 row(s), 4 distinct server id(s)\n")))
        << second.toStdString();
    const QRegularExpressionMatch previews =
        QRegularExpression(QStringLiteral("stored previews: ([^\n]*)")).match(second);
    ASSERT_TRUE(previews.hasMatch()) << second.toStdString();
    EXPECT_TRUE(previews.captured(1).contains(QLatin1String("\"from a stranger 1\""))) << second.toStdString();
}

// A text and the exit, or a sign-out, pushed together the moment the user may
// act: the engine lets the text's request be answered before it ends the
// transport, so the text is shown and kept sent (the contact has it), never
// "not sent".
TEST(Scenario, TextAndExitTogetherEndSent) {
    struct Case {
        const char* name;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"exit", "save,text=1002:see you,exit", "resume:wait=1280,kept=1002,exit"},
        {"sign-out", "save,text=1002:see you,signout", "wait=1280,kept=1002,exit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = play({QLatin1String(c.first), QLatin1String(c.second)});
        ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
        const QStringList ids = localIdsOfTexts(p.run(1));
        ASSERT_EQ(ids.size(), 1) << p.run(1).toStdString();
        // The only send of the play: its status lines (those said once the engine
        // stopped name it only by its kind, its row being closed then). Shown
        // sent, never "not sent".
        int shown = 0;
        for (int run : {1, 2})
            for (const Shown& e : eventsOf(p.run(run)))
                if (e.code == ViewEvent::MessageStatus && e.conversation == kContact) {
                    EXPECT_FALSE(e.line.endsWith(QLatin1String(": not sent"))) << p.run(run).toStdString();
                    shown += run == 1 ? 1 : 0;
                }
        EXPECT_GE(shown, 1) << p.run(1).toStdString();
        const KeptRow row = keptRow(p.run(2), ids.first());
        ASSERT_TRUE(row.kept) << p.run(2).toStdString();
        EXPECT_GE(row.status, SendStatus::Sent) << p.run(2).toStdString();
    }
}

// A file received in an earlier run, downloaded before its conversation was
// loaded in this one (a hundred texts came after it, more than the page the
// start loads): its checksum comes from the stored row, so the download is
// accepted and the row says it is downloaded.
TEST(Scenario, FileOfAnUnloadedConversationDownloads) {
    const Played p = play({QStringLiteral("save,service=file notes.txt,wait=1266x1,service=burst:100,stored=1002:103,exit"),
                           QStringLiteral("resume:wait=1280,fetch=1002,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    EXPECT_TRUE(p.run(2).contains(QStringLiteral("the fetched file is on disk; its row keeps transfer state %1")
                                      .arg(int(FileStatus::Downloaded))))
        << p.run(2).toStdString();
}

// The friend list and the close friends name the user: the own profile stays
// the user's own (user type 0, no friend type), the contact database gets no
// row of the user, also after a restart, and the front end is told of no
// close friend of the user's own.
TEST(Scenario, OwnIdAmongFriendsLeavesTheOwnProfileOwn) {
    constexpr qint64 kUser = 1001;
    const Played p = play({QStringLiteral("save,service=selffriend,exit"),
                           QStringLiteral("resume:wait=1181,own,service=noselffriend,exit"),
                           QStringLiteral("resume:wait=1039,own,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    EXPECT_TRUE(p.run(1).contains(QLatin1String("the user is among its own friends"))) << p.run(1).toStdString();
    for (int run : {2, 3}) {
        SCOPED_TRACE(run);
        EXPECT_TRUE(p.run(run).contains(QLatin1String("own profile 1001: user type 0, friend type 0, no contact row")))
            << p.run(run).toStdString();
        EXPECT_EQ(countOfEvent(eventsOf(p.run(run)), ViewEvent::ContactActionDone, kUser), 0) << p.run(run).toStdString();
    }
    EXPECT_EQ(countOfEvent(eventsOf(p.run(2)), ViewEvent::ContactActionDone, kContact), 1) << p.run(2).toStdString();
}

// A front end that signs out the moment it is signed in, again and again
// (each time in a new home): after its sign-out nothing of the start-up (the
// friend list loaded and ready, the main window) is shown, in any run.
TEST(Scenario, SignOutAtSignedInEndsTheStartUp) {
    constexpr int kPlays = 8;
    for (int n = 1; n <= kPlays; ++n) {
        SCOPED_TRACE(n);
        const Played p = play({QStringLiteral("signout")});
        ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
        const QString run = p.run(1);
        const int signOut = run.indexOf(QLatin1String("front end: signing out"));
        ASSERT_GE(signOut, 0) << run.toStdString();
        const QList<Shown> after = eventsOf(run.mid(signOut));
        for (int code : {int(ViewEvent::FriendListDone), int(ViewEvent::FriendListReady), int(ViewEvent::MainWindow)})
            EXPECT_EQ(countOfEvent(after, code), 0) << code << "\n" << run.toStdString();
    }
}

// A sticker command whose path names no sticker (the category's preview
// picture, a number no file has, a sticker's copy outside the sticker folder,
// no path at all) is refused: shown not sent with a notice that says why, and
// nothing goes to the service (it went as the built-in sticker 0 and was
// shown seen). A sticker of the unpacked package still goes.
TEST(Scenario, StickerPathThatNamesNoStickerIsRefused) {
    const char* const notStickers[] = {"preview", "missing", "outside", "none"};
    QStringList steps{QStringLiteral("save,wait=1028x3")};
    for (const char* kind : notStickers)
        steps << QStringLiteral("sticker=1002:%1").arg(QLatin1String(kind));
    steps << QStringLiteral("sticker=1002,pause=1500,exit");
    const Played p = play({steps.join(QLatin1Char(','))});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(1);
    for (const char* kind : notStickers) {
        SCOPED_TRACE(kind);
        const QString message = QStringLiteral("the sticker path %1 to Binh Tran").arg(QLatin1String(kind));
        EXPECT_EQ(statusesOf(run, message), QList<int>{SendStatus::Failed}) << run.toStdString();
        EXPECT_TRUE(run.contains(QStringLiteral("front end: the sticker path %1 was not sent").arg(QLatin1String(kind))))
            << run.toStdString();
    }
    EXPECT_EQ(run.count(QRegularExpression(QStringLiteral("notice: \"The sticker was not sent: "))), 4) << run.toStdString();
    EXPECT_TRUE(run.contains(QLatin1String("front end: the sticker was sent"))) << run.toStdString();
    EXPECT_LE(run.count(QLatin1String("service: received chat.sticker")), 1) << run.toStdString();
}

// The receipts of the user's group messages (a mention, a quote) name the
// group, as their "sent" does: the conversation's kind is the stored chat
// number's, whether or not the model holds the group yet, and a group's seen
// receipt counts as delivered, never seen. Also the receipts of a group
// message sent before a restart: the service holds them (the user's stream
// holds after the message itself) until the next run, which knows the
// message by its stored row alone.
TEST(Scenario, GroupMessageReceiptsNameTheGroup) {
    const char* const texts[] = {"@Binh receipts of the team", "quoting for the team", "@Binh before the restart"};
    // The resumed run sends before its group list has come back to the model.
    const Played p = play({QStringLiteral("save,wait=1028x3,service=hold:1,mention=5001:1002:%1,wait=1049,exit")
                               .arg(QLatin1String(texts[2])),
                           QStringLiteral("resume:service=release,wait=1280,mention=5001:1002:%1,quote=5001:%2,"
                                          "pause=3000,exit")
                               .arg(QLatin1String(texts[0]), QLatin1String(texts[1]))});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(2);
    ASSERT_FALSE(p.run(1).contains(QRegularExpression(
        QStringLiteral("message status: \"%1\" to [^\n]*: (delivered|seen)").arg(QLatin1String(texts[2])))))
        << "the receipts came before the restart\n"
        << p.run(1).toStdString();
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const QString anyConversation = QStringLiteral("message status: \"%1\" to ").arg(QLatin1String(text));
        int lines = 0;
        for (const Shown& e : eventsOf(run)) {
            if (e.code != ViewEvent::MessageStatus || !e.line.startsWith(anyConversation))
                continue;
            ++lines;
            EXPECT_EQ(e.conversation, kGroup) << e.line.toStdString();
            EXPECT_TRUE(e.line.startsWith(anyConversation + QStringLiteral("the group Team: "))) << e.line.toStdString();
        }
        EXPECT_GE(lines, 1) << run.toStdString();
        const QList<int> statuses = statusesOf(run, sentText(text, "the group Team"));
        EXPECT_FALSE(statuses.contains(SendStatus::Seen)) << run.toStdString();
    }
}

// A local id the front end takes before the user is set up (here: before
// the sign-in) names no stored message: the next start's stored messages
// took 1, 2, ... and a counter not yet set handed those out again.
TEST(Scenario, LocalIdTakenBeforeTheSetUpIsNew) {
    const Played p = play({QStringLiteral("save,wait=1028x3,exit"), QStringLiteral("resume:earlyid,wait=1280,storedid,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString second = p.run(2);
    ASSERT_TRUE(second.contains(QLatin1String("taken before the user's set-up"))) << second.toStdString();
    EXPECT_TRUE(second.contains(QLatin1String("of the early local ids, none names a stored message"))) << second.toStdString();
}

// A status line of a send to someone whose name the engine does not know
// (yet: a send pushed before the friend list came; here an account no list
// names) says so, never "user <number>": what a line says must not depend
// on whether the friend list came before the status.
TEST(Scenario, StatusToSomeoneNotKnownByNameSaysSo) {
    const Played p = play({QStringLiteral("save,wait=1028x3,text=1009:hello there,wait=1049,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    EXPECT_TRUE(p.run(1).contains(QLatin1String("message status: \"hello there\" to someone not known by name yet: ")))
        << p.run(1).toStdString();
}

// A GIF send says once that its file is on disk (1050), not twice with the
// same file.
TEST(Scenario, GifSendShowsItsFileOnce) {
    const Played p = play({QStringLiteral("save,wait=1028x3,gif=1002,pause=1000,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    QStringList shown;
    for (const Shown& e : eventsOf(p.run(1)))
        if (e.code == ViewEvent::LocalFile && e.conversation == kContact)
            shown << e.line;
    EXPECT_FALSE(shown.isEmpty()) << p.run(1).toStdString();
    EXPECT_EQ(shown.removeDuplicates(), 0) << p.run(1).toStdString();
}

// The statuses the front end was shown of each of the user's messages, by the
// message's words ("\"text\" to Binh Tran"), in order.
QHash<QString, QList<int>> statusesByMessage(const QString& run) {
    static const QHash<QString, int> kWords{{QStringLiteral("not sent"), SendStatus::Failed},
                                            {QStringLiteral("sent"), SendStatus::Sent},
                                            {QStringLiteral("delivered"), SendStatus::Delivered},
                                            {QStringLiteral("seen"), SendStatus::Seen}};
    const QString prefix = QStringLiteral("message status: ");
    QHash<QString, QList<int>> out;
    for (const Shown& e : eventsOf(run)) {
        if (e.code != ViewEvent::MessageStatus || !e.line.startsWith(prefix))
            continue;
        const int colon = e.line.lastIndexOf(QStringLiteral(": "));
        const QString said = e.line.mid(colon + 2);
        if (colon > prefix.size() && kWords.contains(said))
            out[e.line.mid(prefix.size(), colon - prefix.size())] << kWords.value(said);
    }
    return out;
}

// The user's own messages only rise, in their stored rows, in the stored
// preview and in what the front end is shown, whatever comes first: the
// send's answer or its receipts, a restart between the delivered and the
// seen receipt (the one-to-one seen names no message), a kill between a
// receipt's row and its preview, the sending thread and the receipt thread
// at once. Texts and files, one-to-one and the group. The receipts the
// service holds (hold:<n> serves the user's next n stream entries: the own
// send's echo, then its delivered receipt) come after the restart; holdat=
// keeps the engine's thread at one step until the other thread has passed
// its own, so each order is the one named.
TEST(Scenario, OwnStatusesOnlyRiseWhateverComesFirst) {
    struct Case {
        const char* name;
        QStringList runs;
        const char* least; // what every own message of the conversation is stored at, at least, after the last run
        bool text;         // a text is the conversation's newest message (a file gets one back from the contact)
    };
    const QString start = QStringLiteral("save,wait=1028x3,");
    const Case cases[] = {
        {"a text seen after a restart",
         {start + "service=hold:2,text=1002:read after the restart,statuses=1002:delivered,exit",
          "resume:service=release,statuses=1002:seen,exit"},
         "seen", true},
        {"a file seen after a restart",
         {start + "service=hold:2,file=1002:300000,statuses=1002:delivered,exit",
          "resume:service=release,statuses=1002:seen,exit"},
         "seen", false},
        {"a text whose receipts overtake its answer",
         {start + "holdat=send answered:receipt applied#2,text=1002:overtaken,statuses=1002:seen,exit"}, "seen", true},
        {"a file whose receipts overtake its answer",
         {start + "holdat=send answered:receipt applied#2,file=1002:300000,statuses=1002:seen,exit"}, "seen", false},
        {"a text killed between its receipt's row and its preview",
         {"diesat@receipt row stored:" + start +
              "service=hold:1,text=1002:killed between,wait=1049,service=release,pause=60000,exit",
          "resume:statuses=1002:delivered,exit"},
         "delivered", true},
        {"a file killed between its receipt's row and its preview",
         {"diesat@receipt row stored:" + start + "service=hold:2,file=1002:300000,pause=60000,exit",
          "resume:statuses=1002:delivered,exit"},
         "delivered", false},
        {"a text's sent and its delivered at once",
         {start + "service=hold:1,holdat=send status shown:receipt applied#1,text=1002:raced,held,service=release,"
                  "statuses=1002:seen,exit"},
         "seen", true},
        {"a group text's sent and its delivered at once",
         {start + "service=hold:1,holdat=send status shown:receipt applied#1,mention=5001:1002:@Binh raced,held,"
                  "service=release,statuses=g5001:delivered,exit"},
         "delivered", true},
    };
    const QStringList rising{QStringLiteral("not sent"), QStringLiteral("sending"), QStringLiteral("sent"),
                             QStringLiteral("delivered"), QStringLiteral("seen")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = play(c.runs);
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        const QRegularExpressionMatch stored =
            QRegularExpression(QStringLiteral("stores the own statuses, oldest first: ([^\n]*); its preview: ([^\n]*)"))
                .match(p.run(c.runs.size()));
        ASSERT_TRUE(stored.hasMatch()) << p.output.toStdString();
        QStringList words;
        for (const QString& item : stored.captured(1).split(QStringLiteral(", ")))
            words << item.mid(item.lastIndexOf(QLatin1Char('"')) + 2);
        for (const QString& word : words)
            EXPECT_GE(rising.indexOf(word), rising.indexOf(QLatin1String(c.least))) << p.output.toStdString();
        // The preview names the newest message with its status.
        const QString preview = stored.captured(2);
        if (c.text || preview != QLatin1String("not an own message")) {
            EXPECT_EQ(preview, words.last()) << p.output.toStdString();
        }
        for (int run = 1; run <= c.runs.size(); ++run) {
            const QHash<QString, QList<int>> shown = statusesByMessage(p.run(run));
            for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
                QList<int> inOrder = it.value();
                std::sort(inOrder.begin(), inOrder.end());
                EXPECT_EQ(it.value(), inOrder) << "run " << run << ", " << it.key().toStdString() << "\n"
                                               << p.output.toStdString();
            }
        }
    }
}

// Deleting the user's newest message (1024, the preview asked for) moves the
// stored preview to the newest message left, whatever the engine's memory
// holds, and shows it (1041): in the run that sent it, after a restart (the
// memory holds none of the conversation), in a group, and for the only
// message of a conversation (no preview left). The agreement check after
// each run judges the stored preview then, before any next start could
// write it again.
TEST(Scenario, DeletingTheNewestMessageMovesTheStoredPreview) {
    struct Case {
        const char* name;
        QStringList runs;
        const char* shown; // what the delete= step says of the stored preview
    };
    const Case cases[] = {
        {"same run", {QStringLiteral("save,wait=1028x3,text=1002:older,text=1002:newer,wait=seen,delete=1002,exit")},
         "the stored preview shows \"older\"; 1 preview event(s) came since"},
        {"after a restart",
         {QStringLiteral("save,wait=1028x3,text=1002:older,text=1002:newer,wait=seen,exit"),
          QStringLiteral("resume:wait=1280,delete=1002,exit")},
         "the stored preview shows \"older\"; 1 preview event(s) came since"},
        {"group",
         {QStringLiteral("save,wait=1028x3,mention=5001:1002:@Binh older,mention=5001:1002:@Binh newer,stored=g5001:3,"
                         "delete=g5001,exit")},
         "the stored preview shows \"@Binh older\"; 1 preview event(s) came since"},
        {"the only message",
         {QStringLiteral("save,wait=1028x3,text=1005:alone,stored=1005:1,exit"), QStringLiteral("resume:wait=1280,delete=1005,exit")},
         "the stored preview shows nothing; 1 preview event(s) came since"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = play(c.runs);
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        EXPECT_TRUE(p.output.contains(QLatin1String(c.shown))) << p.output.toStdString();
        EXPECT_FALSE(p.output.contains(QLatin1String("agreement: FAILED"))) << p.output.toStdString();
    }
}

// What a front end names is what changes, and what changed is told: a
// deletion pushed for one conversation naming a message of another is
// refused and makes no conversation; two texts under one local id, and one
// without, lose nothing (the first is sent, the others refused with words;
// the agreement check after the run finds every message the service has);
// a deletion made on another device moves the preview and says so (1041,
// then 1134); a received message deleted unread leaves the count, also at
// the next start; a file sent again is shown sent (1049) as every send is.
TEST(Scenario, WhatAFrontEndNamesIsWhatChanges) {
    struct Case {
        const char* name;
        QStringList runs;
        int checkedRun;
        QStringList shown;
        const char* absent; // a line the checked run must not show (empty: none)
    };
    const Case cases[] = {
        {"a deletion under another conversation",
         {QStringLiteral("save,wait=1028x3,text=1002:keep me,wait=seen,deleteby=1002@1004,exit")},
         1,
         {QStringLiteral("notice: \"Command 1024 was not taken: the message it names is not one of its conversation's.\""),
          QStringLiteral("the deletion was refused; the message is still stored; Dung Pham has no conversation stored")},
         ""},
        {"two texts under one local id, and one without",
         {QStringLiteral("save,wait=1028x3,sameid=1002:twice,wait=seen,exit")},
         1,
         {QStringLiteral("a message of it has the local id of another message (take each message's id from the engine)"),
          QStringLiteral("a message of it has no local id (take each message's id from the engine)"),
          QStringLiteral("message status: \"twice 1\" to Binh Tran: seen")},
         "\"twice 2\" to Binh Tran"},
        {"a deletion on another device",
         {QStringLiteral("save,wait=1028x3,text=1002:older,text=1002:newer,wait=seen,deleteby=1002:elsewhere,exit")},
         1,
         {QStringLiteral("1041 conv 1002 | conversation preview: you: \"older\" (seen)"),
          QStringLiteral("the stored preview shows \"older\"; 1 preview event(s) came since")},
         ""},
        {"an unread message deleted",
         {QStringLiteral("save,wait=1028x3,deleteby=1002:received,exit"), QStringLiteral("resume:wait=1280,pause=500,exit")},
         2,
         {QStringLiteral("1061 conv 1002 | unread messages in the conversation with Binh Tran: 1")},
         "unread messages in the conversation with Binh Tran: 2"},
        {"a file sent again",
         {QStringLiteral("save,wait=1028x3,wait=1032,service=cut,wait=5010,file=1002:300000:fails,service=restore,exit"),
          QStringLiteral("resume:resend=1002,wait=1032,exit")},
         2,
         {QStringLiteral("1049 conv 1002 | message status: a file to Binh Tran: sent")},
         ""},
        // The newer text stays the preview (the agreement check judges the
        // stored one and the one last shown).
        {"a failed file sent again after a restart, a text newer than it",
         {QStringLiteral("save,wait=1028x3,wait=1032,service=cut,wait=5010,file=1002:300000:fails,service=restore,"
                         "text=1002:newer than the file,wait=seen,exit"),
          QStringLiteral("resume:wait=1280,resend=1002,exit")},
         2,
         {QStringLiteral("1049 conv 1002 | message status: a file to Binh Tran: sent")},
         "conversation preview: you: a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = play(c.runs);
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        const QString checked = p.run(c.checkedRun);
        for (const QString& line : c.shown)
            EXPECT_TRUE(checked.contains(line)) << line.toStdString() << "\n" << checked.toStdString();
        if (*c.absent) {
            EXPECT_FALSE(checked.contains(QLatin1String(c.absent))) << checked.toStdString();
        }
    }
}

// A received message older than the one the conversation's preview names (the
// engine held after its preview was set and before the batch's previews were
// written, while a newer send showed its own) is never shown as the
// conversation's last: the front end's last preview names the newest stored
// message, as the agreement check after the run judges.
TEST(Scenario, AnOlderReceivedMessageNeverReplacesTheShownPreview) {
    struct Case {
        const char* name;
        QString steps;
    };
    const QString held = QStringLiteral("save,wait=1028x3,holdat=received preview set:send answered#1,");
    const Case cases[] = {
        {"the only message of a burst", held + "service=burst:1,held,text=1002:newer than the burst,pause=1500,exit"},
        {"the first of a burst", held + "service=burst:3,held,text=1002:newer than the burst,pause=1500,exit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = play({c.steps});
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        EXPECT_TRUE(p.output.contains(QLatin1String("went on after the steps it waited for"))) << p.output.toStdString();
        EXPECT_FALSE(p.output.contains(QLatin1String("agreement: FAILED"))) << p.output.toStdString();
    }
}

// A file's row names, from its command on, the client id the service is sent,
// and no other send has it: the service is told a deletion by that id (two
// files taken by one pass of the uploads, held until both were queued, the
// second deleted once both were sent). A send's later whole row never brings
// back one the user deleted: a file deleted before its upload's pass took it
// is not stored again by that pass (the pass held until the deletion ended), nor is a photo refused
// as unreadable once the user deleted it (held as it is refused). The
// agreement check after the run judges them.
TEST(Scenario, ASendKeepsItsOwnClientIdAndADeletedOneStaysDeleted) {
    struct Case {
        const char* name;
        QString steps;
        const char* shown; // a line the run must show
    };
    const Case cases[] = {
        {"the second of two files of one pass, deleted once both were sent",
         QStringLiteral("save,wait=1028x3,holdat=file pass taken:file send taken#2,queue=1002:file,queue=1002:file,"
                        "held,statuses=1002:seen,delete=1002:onway,kept=1002,exit"),
         "front end: conversation 1002 keeps 1 message(s) of the user's"},
        {"a file deleted before its upload's pass",
         QStringLiteral("save,wait=1028x3,holdat=file pass taken:message deleted#1,queue=1002:file,delete=1002:onway,"
                        "held,pause=1500,kept=1002,exit"),
         "front end: conversation 1002 keeps 0 message(s) of the user's"},
        {"a photo refused as unreadable after its deletion",
         QStringLiteral("save,wait=1028x3,holdat=photo refused:message deleted#1,queue=1002:arithjpeg,delete=1002:onway,"
                        "held,pause=500,kept=1002,exit"),
         "front end: conversation 1002 keeps 0 message(s) of the user's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = play({c.steps});
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        EXPECT_TRUE(p.output.contains(QLatin1String("went on after the steps it waited for"))) << p.output.toStdString();
        EXPECT_TRUE(p.output.contains(QLatin1String(c.shown))) << p.output.toStdString();
        EXPECT_FALSE(p.output.contains(QLatin1String("agreement: FAILED"))) << p.output.toStdString();
    }
}

// A deletion's rewrite of the preview from the newest row and a send's
// preview are one step against each other (the service stalls every send from
// before the texts, so the sticker is on its way when the newest text is
// deleted): the rewrite held between its read
// of the newest row (the sticker on its way, sending) and its write, the
// sticker's answer cannot write and show its preview in between (it waits the
// hold's 20 s out, as the test means), so the rewrite's older read is never
// written or shown after it: the front end's last preview of the sticker is
// not "sending", and what it was shown and what is stored agree after the run.
TEST(Scenario, APreviewRewrittenAfterADeletionIsNeverWrittenOverASendsPreview) {
    const Played p = play({QStringLiteral(
        "save,wait=1028x3,service=stall:1500,text=1002:older,text=1002:newer,wait=seen,queue=1002:sticker,"
        "holdat=preview row read:send status shown#1,delete=1002,sendsdone,statuses=1002:seen,exit")});
    EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
    EXPECT_TRUE(p.output.contains(QLatin1String("front end: the engine's step \"preview row read\" went on after 20 s without them")))
        << p.output.toStdString();
    const QString sticker = QStringLiteral("1041 conv 1002 | conversation preview: you: a sticker (");
    const int last = p.output.lastIndexOf(sticker);
    ASSERT_GE(last, 0) << p.output.toStdString();
    EXPECT_FALSE(p.output.mid(last + sticker.size()).startsWith(QLatin1String("sending)"))) << p.output.toStdString();
    EXPECT_FALSE(p.output.contains(QLatin1String("agreement: FAILED"))) << p.output.toStdString();
}

// A receipt applied between a send's preview write and its show (held there)
// is never followed by the preview at the lower status: the text's preview is
// shown delivered after the receipt's 1049, not sent.
TEST(Scenario, AReceiptBetweenAPreviewsWriteAndItsShowIsNotUndone) {
    const Played p = play({QStringLiteral(
        "save,wait=1028x3,holdat=own preview written:receipt applied#1,text=1002:hello,held,wait=seen,exit")});
    EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
    EXPECT_TRUE(p.output.contains(QLatin1String("went on after the steps it waited for"))) << p.output.toStdString();
    const QString hello = QStringLiteral("1041 conv 1002 | conversation preview: you: \"hello\" (");
    const int last = p.output.lastIndexOf(hello);
    ASSERT_GE(last, 0) << p.output.toStdString();
    EXPECT_FALSE(p.output.mid(last + hello.size()).startsWith(QLatin1String("sent)"))) << p.output.toStdString();
    EXPECT_FALSE(p.output.contains(QLatin1String("agreement: FAILED"))) << p.output.toStdString();
}

// The agreement check sees what the user sees, after every run: an own
// message the service has that the stores lost (removed by hand, its preview
// moved on, so no preview names it) fails it; a file whose upload failed is
// judged by what the service took, not by its row's status: shown not sent
// it agrees, and a later seen receipt may not raise it (its upload cut, then
// a text read: the user would be shown it seen).
TEST(Scenario, AgreementCheckSeesLostAndNeverSentMessages) {
    struct Case {
        const char* name;
        QStringList runs;
        int exitCode;
        const char* said; // a line of the check
    };
    const Case cases[] = {
        {"an own seen message lost",
         {QStringLiteral("save,wait=1028x3,text=1002:lost one,wait=seen,lose=1002,exit")},
         12,
         "which the service has, is not stored"},
        {"a failed file, nothing read after", // shown not sent, as the service has it
         {QStringLiteral("save,wait=1028x3,wait=1032,service=cut,wait=5010,file=1002:300000:fails,service=restore,exit")},
         0,
         "the engine's stores agree with the service"},
        // Passes once a seen receipt raises only what the service took; until
        // then the check says "the user's file ... is shown seen, the service
        // never took it".
        // An own message the user recalled shows as recalled, with no
        // status, and the service no longer counts it among the user's.
        {"an own message recalled",
         {QStringLiteral("save,wait=1028x3,text=1002:taken back,wait=seen,recall=1002,exit")},
         0,
         "the engine's stores agree with the service"},
        {"a failed file, then a text read",
         {QStringLiteral("save,wait=1028x3,wait=1032,service=cut,wait=5010,file=1002:300000:fails,service=restore,"
                         "text=1002:read after the file,wait=seen,exit")},
         0,
         "the engine's stores agree with the service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = play(c.runs);
        EXPECT_EQ(p.exitCode, c.exitCode) << p.output.toStdString();
        EXPECT_TRUE(p.output.contains(QLatin1String(c.said))) << p.output.toStdString();
    }
}

// The check's own machinery: it runs after every run, a killed one and a
// failed one included (the play ends there), and its exit code 12 wins over
// the failed run's. An own message lost by hand makes every check disagree.
TEST(Scenario, AgreementCheckRunsAfterEveryRunAndItsFailureWins) {
    const Played p = play({QStringLiteral("save,wait=1028x3,text=1002:lost one,wait=seen,lose=1002,exit"),
                           QStringLiteral("dies:resume:wait=1280,die"), QStringLiteral("resume:nosuchstep"),
                           QStringLiteral("resume:exit")});
    EXPECT_EQ(p.exitCode, 12) << p.output.toStdString();
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        const QString checked = p.run(run).section(
            QStringLiteral("== agreement of the engine's stores with the service after run %1").arg(run), 1);
        EXPECT_TRUE(checked.contains(QLatin1String("agreement: FAILED: the user's message"))) << p.run(run).toStdString();
    }
    EXPECT_TRUE(p.run(3).contains(QLatin1String("front end exit code 2"))) << p.run(3).toStdString();
    EXPECT_TRUE(p.run(4).isEmpty()) << p.output.toStdString();
}

} // namespace

namespace {
// The random plays of the seeds CI runs (scripts/scenario --seeds), one play
// each, each bounded by its own progress: every run of each is checked
// against the service. A failing seed prints the command that replays it.
// The seeds are ones whose plays agree once the faults they were drawn to
// find are mended; a seed whose play finds a fault still open stays out
// until it is mended (docs/testing.md).
TEST(Scenario, RandomPlaysOfTheCiSeedsAgree) {
    for (const char* seed : {"1", "9", "11", "21", "43"}) {
        SCOPED_TRACE(seed);
        const Played p = play({QStringLiteral("--seeds"), QLatin1String(seed)});
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
    }
}

} // namespace

namespace {
// The (status, transfer state) of each own file row a run's kept= step printed.
QList<QPair<int, int>> keptFiles(const QString& run) {
    const QRegularExpression line(
        QStringLiteral("conversation %1 keeps local id \\d+: content type %2, status (-?\\d+), transfer state (-?\\d+)")
            .arg(kContact)
            .arg(int(ContentType::File)));
    QList<QPair<int, int>> out;
    for (auto it = line.globalMatch(run); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out << qMakePair(m.captured(1).toInt(), m.captured(2).toInt());
    }
    return out;
}
} // namespace

// A receipt raises only what the service has. An own file whose upload the
// service never finished (a cut link, a kill, an upload still going when the
// contact reads a text) is not sent, or sending until its answer, whatever
// the contact reads: a one-to-one seen of a later text leaves it as it is,
// and a restart shows what never went not sent.
TEST(Scenario, AFileTheServiceNeverTookIsNotRaisedByASeen) {
    struct Case {
        const char* name;
        QStringList runs;
        QList<QPair<int, int>> checks; // a run whose kept= step shows the file, and its status there
    };
    const QString start = QStringLiteral("save,wait=1028x3,");
    const Case cases[] = {
        {"an upload failed on a cut link, then a later text is read",
         {start + "wait=1032,service=cut,wait=5010,file=1002:300000:fails,service=restore,"
                  "text=1002:read after the failed upload,wait=seen,pause=1500,kept=1002,exit"},
         {{1, SendStatus::Failed}}},
        {"an upload cut by a kill, then a later text is read after the restart",
         {"diesat@upload begun:" + start + "file=1002:300000",
          "resume:wait=1280,text=1002:read after the restart,wait=seen,pause=1500,kept=1002,exit"},
         {{2, SendStatus::Failed}}},
        // The upload waits at its start (the hold outlasts the run) while the
        // contact reads the text, and the run is killed meanwhile.
        {"an upload still going when a text is read",
         {"dies:" + start + "service=hold:2,text=1002:read during the upload,statuses=1002:delivered,"
                            "holdat=upload begun:receipt applied#9,queue=1002:file,held,service=release,wait=seen,"
                            "pause=1500,kept=1002,die",
          "resume:wait=1280,pause=1000,kept=1002,exit"},
         {{1, SendStatus::Sending}, {2, SendStatus::Failed}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = play(c.runs);
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        for (const auto& check : c.checks) {
            const QString run = p.run(check.first);
            const QList<QPair<int, int>> files = keptFiles(run);
            ASSERT_EQ(files.size(), 1) << run.toStdString();
            EXPECT_EQ(files.first().first, check.second) << "run " << check.first << "\n" << run.toStdString();
            EXPECT_NE(files.first().second, int(FileStatus::Sent)) << run.toStdString();
        }
        // The front end is never told the file went further than not sent.
        for (int run = 1; run <= c.runs.size(); ++run)
            for (const Shown& e : eventsOf(p.run(run)))
                if (e.code == ViewEvent::MessageStatus && e.line.startsWith(QLatin1String("message status: a file "))) {
                    EXPECT_TRUE(e.line.endsWith(QLatin1String(": not sent"))) << e.line.toStdString();
                }
    }
}

// A file whose delivered and seen receipts overtake its answer (the upload's
// last chunk answered, its send not yet: the engine holds there), with the
// conversation's history loaded in between, is shown delivered and seen in
// its conversation in that run, and the model holds it seen.
TEST(Scenario, AFileWhoseReceiptsOvertakeItsAnswerIsShownWithTheHistoryLoadedBetween) {
    const Played p = play({QStringLiteral("save,wait=1028x3,holdat=send answered:receipt applied#2,queue=1002:file,held,"
                                          "history=1002,statuses=1002:seen,pause=1500,kept=1002,exit")});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(1);
    QList<qint64> conversations;
    QList<int> shown;
    for (const Shown& e : eventsOf(run))
        if (e.code == ViewEvent::MessageStatus && e.line.startsWith(QLatin1String("message status: a file "))) {
            conversations << e.conversation;
            shown << (e.line.endsWith(QLatin1String(": seen"))        ? int(SendStatus::Seen)
                      : e.line.endsWith(QLatin1String(": delivered")) ? int(SendStatus::Delivered)
                                                                      : int(SendStatus::Unknown));
        }
    EXPECT_TRUE(shown.contains(SendStatus::Seen)) << run.toStdString();
    EXPECT_EQ(conversations.count(kContact), conversations.size()) << "told of another conversation\n"
                                                                    << run.toStdString();
    const QRegularExpressionMatch held =
        QRegularExpression(QStringLiteral("content type %1, status (-?\\d+), transfer state -?\\d+; the model holds status (-?\\d+)")
                               .arg(int(ContentType::File)))
            .match(run);
    ASSERT_TRUE(held.hasMatch()) << run.toStdString();
    EXPECT_EQ(held.captured(1).toInt(), int(SendStatus::Seen)) << run.toStdString();
    EXPECT_EQ(held.captured(2).toInt(), int(SendStatus::Seen)) << run.toStdString();
}

namespace {
// The row status of local id `localId` in each kept=<conversation> step of a
// run, in order; Unknown where a step shows no such row.
QList<int> keptRowStatuses(const QString& run, qint64 conversation, qint64 localId) {
    QList<int> out;
    const QString keeps = QStringLiteral("front end: conversation %1 keeps ").arg(conversation);
    const QRegularExpression row(QStringLiteral("^conversation %1 keeps local id %2: content type \\d+, status (-?\\d+),")
                                     .arg(conversation)
                                     .arg(localId));
    int status = SendStatus::Unknown;
    for (const QString& line : run.split(QLatin1Char('\n'))) {
        const int at = line.indexOf(QLatin1String("front end: conversation "));
        if (at < 0)
            continue;
        const QString said = line.mid(at + int(std::strlen("front end: ")));
        const QRegularExpressionMatch m = row.match(said);
        if (m.hasMatch())
            status = m.captured(1).toInt();
        else if (line.mid(at).startsWith(keeps) && said.contains(QLatin1String("message(s) of the user's"))) {
            out << status; // the step's last line
            status = SendStatus::Unknown;
        }
    }
    return out;
}

// The local id the stored preview of `conversation` names in each kept= step
// of a run that shows one.
QList<qint64> keptPreviews(const QString& run, qint64 conversation) {
    QList<qint64> out;
    const QRegularExpression line(
        QStringLiteral("conversation %1's stored preview names local id (\\d+)").arg(conversation));
    for (auto it = line.globalMatch(run); it.hasNext();)
        out << it.next().captured(1).toLongLong();
    return out;
}

// The local id of the message a delete=...:onway step deleted.
qint64 deletedOnTheWay(const QString& run) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("front end: deleting the user's message \"[^\"]*\" \\(local id (\\d+)\\) in [^\n]*, "
                                          "its send on its way"))
            .match(run);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}
} // namespace

// A message the user deletes while its send is on the way (the service holds
// every send for seconds) stays deleted, whatever its kind: the answer writes
// no row of it, no preview naming it is stored or shown, and after a restart
// neither is there: the preview, stored and shown, is the newest message left
// (a text sent just before it). Where it was the only message of its
// conversation, the conversation keeps no preview. The agreement check after each run holds the
// service's side (told which send the user deleted).
TEST(Scenario, AMessageDeletedWhileItsSendIsOnTheWayStaysDeleted) {
    const struct {
        const char* name;
        const char* send;
        qint64 conversation;
        int ownLeft; // own messages of the send that are not deleted (the first of two forwards)
    } rows[] = {
        {"a text", "text=1002:deleted on the way", kContact, 0},
        {"a photo", "queue=1002:photo", kContact, 0},
        {"a sticker", "queue=1002:sticker", kContact, 0},
        {"a GIF", "queue=1002:gif", kContact, 0},
        {"a GIF of the lists", "queue=1002:listgif", kContact, 0},
        {"a link", "queue=1002:link", kContact, 0},
        {"a forward", "queue=1002:forward", kContact, 1},
        {"the only message, a text", "text=1004:the only one", 1004, 0},
        {"the only message, a sticker", "queue=1004:sticker", 1004, 0},
        // The text before it, answered with it, is the preview, and shown.
        {"the newer of two texts", "text=1002:stays,text=1002:deleted on the way", kContact, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QString c = QString::number(r.conversation);
        const Played p = play({QStringLiteral("save,wait=1028x3,service=stall:4000,%1,delete=%2:onway,sendsdone,kept=%2,exit")
                                   .arg(QLatin1String(r.send), c),
                               QStringLiteral("resume:wait=1280,pause=1000,kept=%1,exit").arg(c)});
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        const qint64 deleted = deletedOnTheWay(p.run(1));
        ASSERT_GT(deleted, 0) << p.run(1).toStdString();
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            const QString played = p.run(run);
            EXPECT_EQ(keptRowStatuses(played, r.conversation, deleted), QList<int>{SendStatus::Unknown}) << played.toStdString();
            const QList<qint64> previews = keptPreviews(played, r.conversation);
            EXPECT_FALSE(previews.contains(deleted)) << played.toStdString();
            if (r.conversation == 1004)
                EXPECT_TRUE(previews.isEmpty()) << played.toStdString();
        }
        // Nothing shown after the deletion names the deleted message as the
        // preview: an own preview then is only one of a message left.
        const QString first = p.run(1);
        const int done = first.indexOf(QLatin1String("front end: the message is deleted"));
        ASSERT_GE(done, 0) << first.toStdString();
        QStringList ownPreviews;
        for (const Shown& e : eventsOf(first.mid(done)))
            if (e.code == ViewEvent::Preview && e.conversation == r.conversation &&
                e.line.startsWith(QLatin1String("conversation preview: you: ")))
                ownPreviews << e.line;
        EXPECT_LE(ownPreviews.size(), r.ownLeft) << ownPreviews.join(QLatin1Char('\n')).toStdString();
    }
}

// A delivered receipt handled between a send's answer (its server id linked:
// the engine holds there until the receipt was applied) and the write of its
// row is kept in the row, whatever the send's kind: the row says at least
// delivered, as the front end was told, and the service agrees.
TEST(Scenario, AReceiptBetweenASendsAnswerAndItsRowIsKept) {
    const struct {
        const char* name;
        const char* send;
    } rows[] = {
        {"a text", "text=1002:overtaken by its receipt"}, {"a photo", "queue=1002:photo"},
        {"a sticker", "queue=1002:sticker"},             {"a GIF", "queue=1002:gif"},
        {"a link", "queue=1002:link"},                   {"a forward", "queue=1002:forward"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows are read once every own message of the contact is stored
        // delivered, or 20 s later: a forward's second file is answered
        // after the held one and its receipt may come after the sends end.
        const Played p = play({QStringLiteral("save,wait=1028x3,holdat=send linked:receipt applied#1,%1,held,sendsdone,"
                                              "statuses=1002:delivered,kept=1002,exit")
                                   .arg(QLatin1String(r.send))});
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        const QString run = p.run(1);
        ASSERT_TRUE(run.contains(QLatin1String("went on after the steps it waited for"))) << run.toStdString();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("conversation 1002 keeps local id \\d+: content type \\d+, status (-?\\d+), "
                                              "transfer state -?\\d+; the model holds status (-?\\d+)"))
                .match(run);
        ASSERT_TRUE(m.hasMatch()) << run.toStdString();
        EXPECT_GE(m.captured(1).toInt(), int(SendStatus::Delivered)) << run.toStdString();
        EXPECT_GE(m.captured(1).toInt(), m.captured(2).toInt()) << run.toStdString();
    }
}

// An own file the service has is never turned not sent by a restart: a kill
// between the write of its server id and that of its sent status leaves a
// row the next start shows sent, preview included, and a receipt raises it
// from there (the user's stream is held until then, so that no receipt is
// given before the kill).
TEST(Scenario, AFileTheServiceHasIsNeverFailedAtTheNextStart) {
    const Played p = play({QStringLiteral("diesat@file server id stored:save,wait=1028x3,service=hold:1,file=1002:300000"),
                           QStringLiteral("resume:wait=1280,kept=1002,service=release,statuses=1002:delivered,kept=1002,exit")});
    EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString run = p.run(2);
    const QList<QPair<int, int>> files = keptFiles(run);
    ASSERT_EQ(files.size(), 2) << run.toStdString();
    EXPECT_EQ(files.first().first, int(SendStatus::Sent)) << run.toStdString();
    EXPECT_EQ(files.first().second, int(FileStatus::Sent)) << run.toStdString();
    EXPECT_GE(files.last().first, int(SendStatus::Delivered)) << run.toStdString();
    // Its stored preview says so too (the kill may have left it sending).
    const QRegularExpressionMatch preview =
        QRegularExpression(QStringLiteral("conversation 1002's stored preview names local id \\d+ at status (-?\\d+)")).match(run);
    ASSERT_TRUE(preview.hasMatch()) << run.toStdString();
    EXPECT_GE(preview.captured(1).toInt(), int(SendStatus::Sent)) << run.toStdString();
    for (const Shown& e : eventsOf(run))
        if (e.code == ViewEvent::MessageStatus && e.line.startsWith(QLatin1String("message status: a file ")))
            EXPECT_FALSE(e.line.endsWith(QLatin1String(": not sent"))) << e.line.toStdString();
}

// The statuses of the user's own rows of the contact's conversation a run's
// kept= step printed, in its order.
QList<int> keptStatuses(const QString& run) {
    QList<int> out;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("conversation %1 keeps local id \\d+: content type \\d+, status (-?\\d+)").arg(kContact))
            .globalMatch(run);
    while (it.hasNext())
        out << it.next().captured(1).toInt();
    return out;
}

// What a batch of the message stream brings beside its messages (receipts of
// the user's own messages, a contact's seen, a deletion made on another
// device) is stored before the cursor past that batch is: a kill at the step
// between, and the restart, keep what the service told. Each row holds the
// engine at one step until another passed, then kills it there or later; the
// agreement check after every run judges the rows against the service (the
// service gives the user's stream only so far, so no later receipt raises
// what was lost).
TEST(Scenario, WhatABatchBringsIsStoredBeforeItsCursorIsSaved) {
    const struct {
        const char* name;
        const char* killed; // the first run, killed
        const char* after;  // the runs after it
        int status;         // the own row's least status in the last run (0: not judged)
    } rows[] = {
        // The delivered receipt came before the file's answer and waited for
        // it; the kill came once the row held the server id.
        {"a receipt parked before a file's answer",
         "diesat@file server id stored:save,wait=1028x3,service=hold:2,pause=500,"
         "holdat=send answered:receipt applied#1,file=1002:300000,pause=20000",
         "resume:wait=1280,pause=1500,kept=1002,exit", SendStatus::Delivered},
        // The contact's seen, which names no message, covers the receipt
        // parked before it.
        {"a receipt and a seen parked before a file's answer",
         "diesat@file server id stored:save,wait=1028x3,service=hold:3,pause=500,"
         "holdat=send answered:receipt applied#2,file=1002:300000,pause=20000",
         "resume:wait=1280,pause=1500,kept=1002,exit", SendStatus::Seen},
        // Applied on their own queue while the cursor past them was saved:
        // killed before either is stored (the cursor never saved: after 20 s).
        {"a receipt and a seen of a text taken while the cursor is saved",
         "diesat@receipt taken:save,wait=1028x3,service=hold:1,text=1002:one,pause=1500,"
         "holdat=receipt taken:cursor saved#1,service=release,pause=30000",
         "resume:wait=1280,pause=1500,kept=1002,exit", SendStatus::Seen},
        // Made on the user's other device while this one holds nothing of the
        // conversation (a restart): applied behind the conversation's newest
        // page on another queue.
        {"a deletion made on another device",
         "save,wait=1028x3,text=1002:deleted elsewhere,wait=seen,exit\n"
         "diesat@deletion taken:resume:wait=1280,pause=1000,holdat=deletion taken:cursor saved#1,"
         "deleteby=1002:elsewhere,pause=30000",
         "resume:wait=1280,pause=1500,kept=1002,exit", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QStringList runs = QString::fromLatin1(r.killed).split(QLatin1Char('\n'));
        runs << QLatin1String(r.after);
        const Played p = play(runs);
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        const QString killed = p.run(runs.size() - 1), last = p.run(runs.size());
        EXPECT_TRUE(killed.contains(QLatin1String("the front end died as its steps asked"))) << killed.toStdString();
        const QList<int> statuses = keptStatuses(last);
        if (r.status == 0) {
            EXPECT_TRUE(statuses.isEmpty()) << last.toStdString();
            continue;
        }
        ASSERT_FALSE(statuses.isEmpty()) << last.toStdString();
        EXPECT_GE(*std::min_element(statuses.cbegin(), statuses.cend()), r.status) << last.toStdString();
    }
}

// A send the service took whose answer a kill lost is shown not sent at the
// next start; when the service gives it back to this device (a later session
// of the account is given the user's stream, its own sends with the client id
// each went under), it is that row, settled sent with its server id and its
// receipts: never a second copy, never left not sent. Every kind of send,
// killed once its answer came and before it was stored, and a text whose
// answer a cut lost; the stream is held so that the first session is not
// given past it.
TEST(Scenario, ASendWhoseAnswerWasLostIsSettledWhenTheServiceGivesItBack) {
    const char* const sends[] = {"text=1002:its answer lost", "queue=1002:photo", "file=1002:300000",
                                 "queue=1002:sticker",         "queue=1002:gif",   "queue=1002:link",
                                 "queue=1002:forward",
                                 // Cut while the service held it: sent again after the cut under
                                 // the same client id, which the service takes a second time.
                                 "service=stall:3000,text=1002:its answer cut,pause=1000,service=cut,pause=5000,"
                                 "service=restore,pause=2000,exit"};
    for (const char* send : sends) {
        SCOPED_TRACE(send);
        const bool cut = QString::fromLatin1(send).contains(QLatin1String("service=cut"));
        const Played p =
            play({QStringLiteral("%1wait=1028x3,service=hold:1,pause=300,service=burst:1,wait=1028,%2,pause=20000")
                      .arg(cut ? QString() : QStringLiteral("diesat@send answered:"), QLatin1String(send)),
                  QStringLiteral("service=release,wait=1028x3,pause=3000,kept=1002,exit")});
        EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
        const QString first = p.run(1), second = p.run(2);
        if (!cut)
            EXPECT_TRUE(first.contains(QLatin1String("dying at the engine's step \"send answered\""))) << first.toStdString();
        // One row (the forward's second file, which never went out, is a
        // second one, not sent), settled sent or above.
        const QList<int> statuses = keptStatuses(second);
        EXPECT_EQ(statuses.size(), QString::fromLatin1(send).contains(QLatin1String("forward")) ? 2 : 1)
            << second.toStdString();
        if (statuses.isEmpty())
            continue;
        EXPECT_GE(*std::max_element(statuses.cbegin(), statuses.cend()), int(SendStatus::Sent)) << second.toStdString();
    }
}

// The user's own group message, given to this device as one from another
// device (a fresh sign-in after a sign-out that deleted the user's data is
// given the account's messages and receipts again), is stored and shown
// delivered: the contact's seen receipt of a group message counts as
// delivered, also when it came before the message was known as the group's,
// and a one-to-one seen raises no group row.
TEST(Scenario, OwnGroupMessageFromAnotherDeviceIsDeliveredNotSeen) {
    const Played p = play({QStringLiteral("save,wait=1028x3,text=1002:read one to one,wait=seen,"
                                          "mention=5001:1002:@Binh from the other device,statuses=g5001:delivered,"
                                          "pause=1000,signoutwith=-3"),
                           QStringLiteral("save,wait=1028x3,stored=g5001:2,pause=2000,stored=g5001:2,exit")});
    EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QString second = p.run(2);
    // The group's own row, as each stored= step read it.
    const QRegularExpression stored(
        QStringLiteral("front end: conversation 5001 stores [^\n]*the user's own, oldest first: \"[^\"\n]*\" (-?\\d+)\n"));
    int checked = 0;
    for (auto it = stored.globalMatch(second); it.hasNext(); ++checked)
        EXPECT_EQ(it.next().captured(1).toInt(), int(SendStatus::Delivered)) << second.toStdString();
    EXPECT_EQ(checked, 2) << second.toStdString();
    for (const Shown& e : eventsOf(second))
        if (e.code == ViewEvent::MessageStatus && e.conversation == kGroup)
            EXPECT_FALSE(e.line.endsWith(QLatin1String(": seen"))) << e.line.toStdString();
}

namespace {
// What a run's recall= steps printed: for each message recalled, its content
// type, its text, the server id its row keeps and the step's outcome.
struct Recalled {
    int contentType;
    QString body;
    QString serverId;
    QString outcome;
};
QList<Recalled> recallsOf(const QString& run) {
    static const QRegularExpression recall(
        QStringLiteral(R"re(front end: recalling the user's message "([^"\n]*)" \(content type (\d+), server id (-?\d*)\))re"
                       R"re([^\n]*\n(?:(?![^\n]*front end: )[^\n]*\n)*[^\n]*front end: ([^\n]*)\n)re"));
    QList<Recalled> out;
    for (auto it = recall.globalMatch(run); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out.append({m.captured(2).toInt(), m.captured(1), m.captured(3), m.captured(4)});
    }
    return out;
}
} // namespace

// A recall names the server id the message's row keeps, whichever way the
// engine came to the message: after a restart (the model rebuilt from the
// stores, the cache empty) for every kind of message, one-to-one and in a
// group; after another message's deletion; after a history page. The
// agreement check after every run judges the rows against the service's
// record of what the user recalled (a row shown recalled that the service
// did not recall fails it), and says how many that record holds; the
// contact's client, where it is a recipient, names the id the recall took
// back ("received chat.undo <id> of <server id>"); the recalled pictures'
// files leave the downloads folder. A message the service
// never took is refused with a notice, and no request goes out. The kinds go
// to a friend whose client never reads them: no receipt races the exit.
TEST(Scenario, ARecallNamesTheStoredServerIdOnEveryPath) {
    const QString recallEach = QStringLiteral("recall=1003,").repeated(8);
    const Played p = play({
        QStringLiteral("save,wait=1028x3,text=1003:a text,queue=1003:photo,queue=1003:link,queue=1003:forward,"
                       "file=1003:3000,sticker=1003,gif=1003,statuses=1003:sent,mention=5001:1002:@Binh in the group,"
                       "statuses=g5001:delivered,mediafiles,exit"),
        QStringLiteral("resume:wait=1280,") + recallEach + QStringLiteral("recall=g5001,mediafiles,exit"),
        QStringLiteral("resume:wait=1280,text=1002:kept for a page,wait=seen,text=1002:older,wait=seen,"
                       "text=1002:newer,wait=seen,exit"),
        QStringLiteral("resume:wait=1280,delete=1002,recall=1002,history=1002,recall=1002,exit"),
        QStringLiteral("resume:wait=1280,wait=1032,service=cut,wait=5010,file=1002:300000:fails,service=restore,"
                       "recall=1002:untaken,exit"),
    });
    EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
    struct Case {
        const char* path;
        int run;
        int contentType;
        const char* body;
        bool taken;         // the service has it: the recall lands
        bool contactHears;  // the contact's client is a recipient
    };
    const Case cases[] = {
        {"a text after a restart", 2, ContentType::Text, "a text", true, false},
        {"a photo after a restart", 2, ContentType::Photo, "", true, false},
        {"a file after a restart", 2, ContentType::File, "report-for-binh.bin", true, false},
        {"a sticker after a restart", 2, ContentType::Sticker, "", true, false},
        {"a GIF after a restart", 2, ContentType::Gif, "", true, false},
        {"a link after a restart", 2, ContentType::LinkMiddle, "https://news.example/today", true, false},
        {"a forward's first file after a restart", 2, ContentType::File, "forwarded-1.pdf", true, false},
        {"a forward's second file after a restart", 2, ContentType::File, "forwarded-2.pdf", true, false},
        {"a group text after a restart", 2, ContentType::Text, "@Binh in the group", true, true},
        {"a text after a restart and another's deletion", 4, ContentType::Text, "older", true, true},
        {"a text after a restart and a history page", 4, ContentType::Text, "kept for a page", true, true},
        {"a file the service never took", 5, ContentType::File, "report-for-binh.bin", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString run = p.run(c.run);
        const QList<Recalled> recalls = recallsOf(run);
        const auto it = std::find_if(recalls.begin(), recalls.end(), [&](const Recalled& r) {
            return r.contentType == c.contentType && r.body == QLatin1String(c.body);
        });
        if (it == recalls.end()) {
            ADD_FAILURE() << "not recalled in run " << c.run << "\n" << run.toStdString();
            continue;
        }
        if (c.taken) {
            EXPECT_EQ(it->outcome.toStdString(), "the message is recalled") << run.toStdString();
            EXPECT_GT(it->serverId.toLongLong(), 0) << run.toStdString();
            if (c.contactHears)
                EXPECT_TRUE(run.contains(QRegularExpression(
                    QStringLiteral("service: received chat\\.undo \\d+ of %1\n").arg(it->serverId))))
                    << run.toStdString();
        } else {
            EXPECT_EQ(it->outcome.toStdString(),
                      "the recall was refused: notice: \"The message cannot be recalled: the service has not taken it.\"")
                << run.toStdString();
            EXPECT_FALSE(run.contains(QLatin1String("service: received chat.undo"))) << run.toStdString();
        }
    }
    // The recalled pictures' files in the downloads folder go with them,
    // found by their rows after the restart.
    EXPECT_TRUE(p.run(1).contains(QRegularExpression(QStringLiteral("downloads folder keeps [1-9]\\d* file\\(s\\)"))))
        << p.run(1).toStdString();
    EXPECT_TRUE(p.run(2).contains(QLatin1String("downloads folder keeps 0 file(s)"))) << p.run(2).toStdString();
    // What the service's record holds recalled after each run: every
    // recall that landed, none refused.
    const int recalledAfter[] = {0, 9, 9, 11, 11};
    for (int run = 1; run <= 5; ++run)
        EXPECT_TRUE(p.run(run).contains(QStringLiteral("of the user's own stored, %1 recalled").arg(recalledAfter[run - 1])))
            << run << "\n" << p.run(run).toStdString();
}

// A group mention (its content {"message","mentionInfo"}) keeps its text and
// its mentions on every path that reads it: the user's own, sent from its
// other device, and a member's, received live, shown again from a history
// page of the stores after a restart, and taken by the sync of a new
// sign-in's history; so does the user's own quoting reply, which comes so
// with its quote.
TEST(Scenario, AGroupMentionKeepsItsTextAndMentionsOnEveryPath) {
    const QString own = QStringLiteral("the user's own, oldest first: \"@Binh Tran sent from the phone\"");
    const QString member = QStringLiteral("received in the group Team from Binh Tran: \"@An Nguyen look at this\", "
                                          "mentioning An Nguyen");
    const Played p = play({
        QStringLiteral("save,wait=1028x3,service=mention:phone,service=mention:contact,stored=g5001:3,"
                       "quote=5001:a quoting reply,statuses=g5001:delivered,exit"),
        QStringLiteral("resume:wait=1280,pages=g5001,stored=g5001:3,signoutwith=-3"),
        QStringLiteral("save,wait=1028x3,stored=g5001:3,pause=500,exit"),
    });
    EXPECT_EQ(p.exitCode, 0) << p.output.toStdString();
    struct Case {
        const char* path;
        int run;
        QString line;
    };
    const Case cases[] = {
        {"own, from the other device, live", 1, own},
        {"a member's, live", 1, member},
        {"own, stored, after a restart", 2, own},
        {"a member's, from a history page", 2,
         QStringLiteral("history loaded with the group Team: 2 earlier text(s), the newest \"@An Nguyen look at this\"")},
        {"own, from the sync of a new sign-in", 3, own},
        {"a member's, from the sync of a new sign-in", 3, member},
        {"own quoting reply, from the sync of a new sign-in", 3, QStringLiteral(", \"a quoting reply\" ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(p.run(c.run).contains(c.line)) << p.run(c.run).toStdString();
    }
}

namespace {
// What each kept= step of a run printed of the newest own row of `type` in
// the contact's conversation: the row's status, the model's and the stored
// preview's (Unknown when the preview names another message).
struct KeptStatus {
    int row, model, preview;
};
QList<KeptStatus> keptStatuses(const QString& run, int type) {
    const QRegularExpression line(
        QStringLiteral("conversation %1 keeps local id (\\d+): content type (\\d+), status (-?\\d+), transfer state "
                       "-?\\d+; the model holds status (-?\\d+)|conversation %1's stored preview names local id (\\d+) "
                       "at status (-?\\d+)")
            .arg(kContact));
    QList<KeptStatus> out;
    qint64 newest = -1;
    KeptStatus found{};
    for (auto it = line.globalMatch(run); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(5).isEmpty()) {
            if (newest < 0 && m.captured(2).toInt() == type) {
                newest = m.captured(1).toLongLong();
                found = {m.captured(3).toInt(), m.captured(4).toInt(), int(SendStatus::Unknown)};
            }
            continue;
        }
        if (newest >= 0 && m.captured(5).toLongLong() == newest)
            found.preview = m.captured(6).toInt();
        if (newest >= 0)
            out << found;
        newest = -1;
    }
    return out;
}
} // namespace

// An own message in flight is sending in its row, the model, the stored
// preview and what the front end is shown (1041), also after the
// conversation's history was loaded during it; when its send fails it is not
// sent in all of them and the front end is told (1049), whatever the page
// raised the model to meanwhile.
TEST(Scenario, AFailedSendIsNotSentEverywhereAfterAHistoryPageLoadedDuringIt) {
    const struct {
        const char* name;
        int type;
        const char* kind; // the front end's words for it
        QString steps;
    } cases[] = {
        // The upload waits at its start until the text to another contact
        // is shown failed on the cut link, then fails on it too.
        {"a file whose upload fails", int(ContentType::File), "message status: a file ",
         QStringLiteral("save,wait=1028x3,holdat=upload begun:send status shown#1,queue=1002:file,held,history=1002,"
                        "kept=1002,service=cut,wait=5010,text=1003:while the file uploads,wait=1049x2,pause=1000,"
                        "kept=1002,exit")},
        {"a text whose send fails", int(ContentType::Text), "message status: \"in flight\"",
         QStringLiteral("save,wait=1028x3,service=stall:30000,text=1002:in flight,pause=1000,history=1002,kept=1002,"
                        "service=cut,wait=1049,pause=1000,kept=1002,exit")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Played p = play({c.steps});
        ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
        const QString run = p.run(1);
        const QList<KeptStatus> kept = keptStatuses(run, c.type);
        ASSERT_EQ(kept.size(), 2) << run.toStdString();
        EXPECT_EQ(kept[0].row, int(SendStatus::Sending)) << run.toStdString();
        EXPECT_EQ(kept[0].model, int(SendStatus::Sending)) << run.toStdString();
        if (c.type == ContentType::File) // a text in flight is not the stored preview yet
            EXPECT_EQ(kept[0].preview, int(SendStatus::Sending)) << "the preview of the upload\n" << run.toStdString();
        EXPECT_EQ(kept[1].row, int(SendStatus::Failed)) << run.toStdString();
        EXPECT_EQ(kept[1].model, int(SendStatus::Failed)) << "the model after the failure\n" << run.toStdString();
        EXPECT_EQ(kept[1].preview, int(SendStatus::Failed)) << "the preview after the failure\n" << run.toStdString();
        // Shown: sending while in flight, not sent once failed, nothing after.
        const int middle = run.indexOf(QLatin1String("keeps local id"));
        QStringList previews, statuses;
        bool shownFailed = false;
        for (const Shown& e : eventsOf(run)) {
            if (e.conversation != kContact)
                continue;
            const bool before = run.indexOf(e.line) < middle;
            if (e.code == ViewEvent::Preview && e.line.startsWith(QLatin1String("conversation preview: you: "))) {
                previews << e.line;
                if (before)
                    EXPECT_TRUE(e.line.endsWith(QLatin1String("(sending)"))) << e.line.toStdString();
            }
            if (e.code == ViewEvent::MessageStatus && e.line.startsWith(QLatin1String(c.kind)))
                shownFailed = e.line.endsWith(QLatin1String(": not sent"));
        }
        ASSERT_FALSE(previews.isEmpty()) << run.toStdString();
        EXPECT_TRUE(previews.last().endsWith(QLatin1String("(not sent)"))) << previews.join('\n').toStdString();
        EXPECT_TRUE(shownFailed) << run.toStdString();
    }
}

// The media relay holds the partner's voice back for 12 s some seconds into a
// call and then delivers it all at once, in order, with the live voice right
// behind (a relay or a router that stalls and flushes its queue): the partner
// is heard again at once, so the talk loses about the hold and no more. The
// front end talks until it heard the talk's length of the partner's voice.
TEST(Scenario, ACallWhoseVoiceTheRelayHeldAndFlushedPlaysThePartnerAgainAtOnce) {
    constexpr double kTalkS = 30, kHoldS = 12;
    const Played p = play({QStringLiteral("service=relayhold:5000+%1,call=1002:%2,exit")
                               .arg(kHoldS * 1000)
                               .arg(kTalkS * 1000)});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    const QRegularExpressionMatch talk =
        QRegularExpression(QStringLiteral("talked for ([0-9.]+) s, heard ([0-9.]+) s")).match(p.output);
    ASSERT_TRUE(talk.hasMatch()) << p.output.toStdString();
    const double talked = talk.captured(1).toDouble(), heard = talk.captured(2).toDouble();
    EXPECT_GE(heard, kTalkS) << p.output.toStdString();
    // The hold, and a fifth of the talk for what a loaded machine loses by
    // itself (two runs: 12.2 and 12.1 s lost of a 12 s hold).
    EXPECT_LE(talked - heard, kHoldS + 0.2 * kTalkS)
        << "talked " << talked << " s and heard " << heard << " s of the partner's voice, held back " << kHoldS
        << " s";
}

// The engine's process is stopped (SIGSTOP) for 6 s some seconds into a call
// on the file audio device, while the partner goes on talking, then continued
// (SIGCONT): the call goes on and the partner is heard again at once. Judged
// by the share of what the playback gave after the stop, in its own 40 ms
// blocks, that was without the partner's voice (the partner talks all along,
// so such a block is lost), not in the machine's time: a loaded machine that
// holds the playback up plays fewer blocks, not a longer talk.
TEST(Scenario, ACallStoppedForSecondsPlaysThePartnerAgainAtOnce) {
    constexpr double kTalkS = 20, kStopS = 6, kStopAfterS = 3;
    // The relay keeps the engine's binding through its silence, as the
    // service's relay does for a call (the fake one forgets it after 2 s).
    const Played p = play({QStringLiteral("service=relaykeep:30000,call=1002:%1:stopped@%2+%3,exit")
                               .arg(kTalkS * 1000)
                               .arg(kStopAfterS * 1000)
                               .arg(kStopS * 1000)});
    ASSERT_EQ(p.exitCode, 0) << p.output.toStdString();
    ASSERT_TRUE(p.output.contains(QLatin1String("front end: the process is stopped for 6.0 s")))
        << p.output.toStdString();
    const QRegularExpressionMatch talk =
        QRegularExpression(QStringLiteral("talked for [0-9.]+ s, heard ([0-9.]+) s")).match(p.output);
    const QRegularExpressionMatch after =
        QRegularExpression(QStringLiteral("played ([0-9.]+) s since the stop, ([0-9.]+) s of it without the "
                                          "partner's voice \\(at most ([0-9.]+) s in a row\\)"))
            .match(p.output);
    ASSERT_TRUE(talk.hasMatch() && after.hasMatch()) << p.output.toStdString();
    EXPECT_GE(talk.captured(1).toDouble(), kTalkS) << p.output.toStdString();
    const double played = after.captured(1).toDouble(), lost = after.captured(2).toDouble();
    // The stop came early in the talk: most of the voice was played after it.
    ASSERT_GE(played, kTalkS - kStopAfterS - 2) << p.output.toStdString();
    // A fifth: what a loaded machine loses by itself (one run on two busy
    // cores: 1.9 of 18.9 s); the stop's own loss was more than half of it.
    EXPECT_LE(lost / played, 0.2) << "of " << played << " s played after a stop of " << kStopS
                                  << " s, the partner's voice was missing in " << lost << " s (at most "
                                  << after.captured(3).toStdString() << " s in a row)";
}
