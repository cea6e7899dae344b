#include "HeadlessFrontEnd.h"
#include "QrSignIn.h"
#include "support/HostilePictures.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QDateTime>
#include <QBuffer>
#include <QFile>
#include <QElapsedTimer>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextStream>
#include <QThread>
#include <QThreadPool>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/PreviewEvent.h"
#include "core/state/Core.h"
#include "core/state/DatabaseRecovery.h"
#include "core/commands/CommandPayloads.h"
#include "core/state/CoreEvents.h"
#include "core/contacts/HTTPGetListFriend.h"
#include "core/contacts/ProfileControl.h"
#include "core/receive/HistoryEvents.h"
#include "core/receive/QuoteInfo.h"
#include "core/session/LoginEvents.h"
#include "core/engine/MivuMain.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/CoreEvents.h"
#include "core/receive/ControlEvents.h"
#include "core/state/MivuUtil.h"
#include "core/state/WorkerQueues.h"
#include "core/protocol/MvProtocol.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/send/MessageStatusEvent.h"
#include "core/send/SendQueue.h"
#include "cachemodel/DataRecords.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "mvutils/Steps.h"
#include "mvutils/mt.h"
#include "support/GifWriter.h"
#include "support/ThreadWakeUps.h"
#include "cachemodel/MivuModel.h"
#include "core/state/MivuMisc.h"
#include "cachemodel/BackgroundWorker.h"
#include "core/stickers/StickerEvents.h"
#include "os/Audio.h"

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QRegularExpression>
#include <QFileInfo>

namespace {

constexpr int kDrainMs = 20;
constexpr int kStoredCheckMs = 200;
// More rows than any conversation of a run holds: duplicates are counted too.
constexpr int kStoredRowsRead = 1000000;
// The chat numbers the previews step reads: far more than a play makes.
constexpr int kPreviewsRead = 200;
// What the file= step sends, and where a file it failed to send is noted
// (its local id, then its path) for the resend= step of a later run.
constexpr const char* kSentFileName = "report-for-binh.bin";
constexpr const char* kUnsentFileNote = "/unsent-file";
// The server id in DbUtils::GetChatMessageWithLocalId's row.
constexpr int kRowServerId = 4;
// The message the quote= step quotes: the contact's greeting in the group.
constexpr qint64 kQuotedOwner = 1002;
constexpr qint64 kQuotedMessageId = 1;

// A task that keeps the queue it runs on busy until the gate opens or its
// time is up, as a slow request ahead of the queue's other tasks would.
class HoldTask : public mivu::mt::Message {
public:
    HoldTask(std::shared_ptr<HeadlessFrontEnd::Gate> gate, int ms) : gate_(std::move(gate)), ms_(ms) {}
    void Handle() override {
        std::unique_lock<std::mutex> g(gate_->lock);
        gate_->opened.wait_for(g, std::chrono::milliseconds(ms_), [this] { return gate_->open; });
    }

private:
    std::shared_ptr<HeadlessFrontEnd::Gate> gate_;
    int ms_;
};

// The name a received file is saved under in the downloads folder: the
// sender's title is received data, so only its last part is kept, without
// control characters, and never "." or ".." (or nothing): then the
// message's own name.
QString safeFileName(const QString& title, qint64 localId) {
    QString name = title.mid(std::max(title.lastIndexOf(QLatin1Char('/')), title.lastIndexOf(QLatin1Char('\\'))) + 1);
    name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("received-%1").arg(localId);
    return name;
}

// The file audio device of the call= step (main owns it).
Mivu::Os::FileAudioBackend* g_audio = nullptr;

// Samples the file audio device has played so far (the partner's voice).
int playedSamples() {
    if (!g_audio)
        return 0;
    auto record = g_audio->record();
    std::lock_guard<std::mutex> g(record->lock);
    return int(record->samples.size());
}

constexpr int kPlayRate = 16000; // the call's playback samples a second
constexpr int kVoiceBlockMs = 40; // the partner's frames
constexpr int kVoiceBlock = kPlayRate * kVoiceBlockMs / 1000;
// A played block whose loudest sample reaches this is voice; the silence
// played while no frame came never does.
constexpr int kVoicePeak = 500;
// A talk is held for the voice to be heard while the playback moves on, until
// it played at most this many times the talk's length.
constexpr int kTalkHoldFactor = 4;
// ... or until it played nothing for this long (besides a stop of the process).
constexpr int kPlaybackStillMs = 15000;
// How often a held talk looks again at what was heard.
constexpr int kTalkCheckMs = 100;

// What the playback played since sample `from`, in the partner's 40 ms
// blocks: all of them, those with its voice (a sound in them), and the
// longest run of blocks without it. Counted in what was played, not in the
// machine's time, so a playback held up by a loaded machine counts the same.
struct Listened {
    qint64 blocks = 0, voiced = 0, longestQuiet = 0;
    static double seconds(qint64 blocks) { return double(blocks * kVoiceBlockMs) / 1000.0; }
};
Listened listenedSince(qint64 from) {
    Listened l;
    if (!g_audio)
        return l;
    auto record = g_audio->record();
    std::lock_guard<std::mutex> g(record->lock);
    qint64 quiet = 0;
    for (qint64 at = std::max<qint64>(from, 0); at + kVoiceBlock <= record->samples.size(); at += kVoiceBlock) {
        int peak = 0;
        for (int i = 0; i < kVoiceBlock; ++i)
            peak = std::max(peak, std::abs(int(record->samples.at(int(at + i)))));
        ++l.blocks;
        quiet = peak >= kVoicePeak ? 0 : quiet + 1;
        l.voiced += peak >= kVoicePeak ? 1 : 0;
        l.longestQuiet = std::max(l.longestQuiet, quiet);
    }
    return l;
}

} // namespace

bool HeadlessFrontEnd::needsAudio(const QStringList& steps) {
    for (const QString& step : steps)
        if (step.startsWith(QLatin1String("call=")))
            return true;
    return false;
}

void HeadlessFrontEnd::setAudio(Mivu::Os::FileAudioBackend* audio) { g_audio = audio; }

// Every step the front end knows: its name (the text before "=", the whole
// step when it takes no argument), the pattern of its argument, and how it
// runs. The check before the start and the dispatcher both read this table.
// A step that waits stays the current one until its run says it is done (a
// pause or an idle step is moved past by its timer); any other step is passed
// before its run, so a run that returns false (a send waiting for its answer,
// the exit) resumes after it.
const std::vector<HeadlessFrontEnd::StepForm>& HeadlessFrontEnd::stepForms() {
    using F = HeadlessFrontEnd;
    static const std::vector<StepForm> forms = {
        {"save", nullptr, false,
         [](F& f, const QString&) {
             f.say(QStringLiteral("front end: remembering the session"));
             MivuMain::instance()->onSetSaveSession(true);
             return true;
         }},
        {"signout", nullptr, false,
         [](F& f, const QString&) {
             f.leave(QStringLiteral("front end: signing out"), Command::SignOut);
             return false; // the engine ends the application
         }},
        {"signoutwith", "-[134]|0", false,
         [](F& f, const QString& step) {
             // -1: and delete the messages; -3: and delete every file of the
             // user; 0 and -4 keep both (-4: no sign-in window after it).
             const int action = step.mid(12).toInt();
             // For the agreement check at the end of the play: what the
             // service gave the user so far is deleted.
             if (action == -1 || action == -3)
                 f.say(QStringLiteral("front end: to the service: deleted"));
             f.leave(action == -1   ? QStringLiteral("front end: signing out, deleting the messages")
                     : action == -3 ? QStringLiteral("front end: signing out, deleting the user's data")
                                    : QStringLiteral("front end: signing out (%1)")
                                          .arg(action == 0 ? QStringLiteral("to the sign-in window") : QStringLiteral("to no window")),
                     Command::SignOut, action);
             return false;
         }},
        {"exit", nullptr, false,
         [](F& f, const QString&) {
             f.leave(QStringLiteral("front end: leaving"), Command::Exit);
             return false;
         }},
        {"busyexit", "[1-9]\\d*", false,
         [](F& f, const QString& step) {
             // As a front end still closing its windows after it asked to
             // leave: this thread, which the engine's controller shares, is
             // busy, so the engine's timers fall due behind the exit.
             const int ms = step.mid(9).toInt();
             f.leave(QStringLiteral("front end: leaving, then busy for %1 ms").arg(ms), Command::Exit);
             QThread::msleep(ulong(ms));
             return false;
         }},
        {"wait", "seen|\\d+(x[1-9]\\d*)?", true, [](F& f, const QString& step) { return f.waitStep(step); }},
        {"stored", "g?[1-9]\\d*:[1-9]\\d*", true, [](F& f, const QString& step) { return f.storedStep(step); }},
        {"statuses", "g?[1-9]\\d*:(sent|delivered|seen)", true, [](F& f, const QString& step) { return f.statusesStep(step); }},
        {"holdat", "[^:#]+:[^:#]+#[1-9]\\d*", false,
         [](F& f, const QString& step) {
             f.say(QStringLiteral("front end: holding the engine's step %1").arg(step.mid(7)));
             holdAt(step.mid(7));
             return true;
         }},
        {"held", nullptr, true, [](F& f, const QString&) { return f.heldStep(); }},
        {"dieat", "[^:#]+(#[1-9]\\d*)?", false,
         [](F& f, const QString& step) {
             f.say(QStringLiteral("front end: to die at the engine's step %1").arg(step.mid(6)));
             dieAt(step.mid(6));
             return true;
         }},
        {"text", "[1-9]\\d*:.+", false, [](F& f, const QString& step) { return f.send(step); }},
        {"mention", "[1-9]\\d*:[1-9]\\d*:.+", false, [](F& f, const QString& step) { return f.send(step); }},
        {"quote", "[1-9]\\d*:.+", false, [](F& f, const QString& step) { return f.send(step); }},
        {"service", ".+", false,
         [](F& f, const QString& step) {
             // scripts/scenario passes this line on to the service's input.
             f.say(QStringLiteral("front end: to the service: ") +
                   step.mid(8).replace(QLatin1Char(':'), QLatin1Char(' ')));
             return true;
         }},
        {"sticker", "[1-9]\\d*(:(preview|missing|outside|none))?", true, [](F& f, const QString& step) { return f.stickerStep(step); }},
        {"gif", "[1-9]\\d*", true, [](F& f, const QString& step) { return f.gifStep(step); }},
        {"thumb", "(arithjpeg|deeppng|pgmcr|photo)", true, [](F& f, const QString& step) { return f.thumbStep(step); }},
        {"file", "[1-9]\\d*:[1-9]\\d*(:fails)?", true,
         [](F& f, const QString& step) { return f.fileStep(step); }},
        {"resend", "[1-9]\\d*", true, [](F& f, const QString& step) { return f.resendStep(step); }},
        {"download", nullptr, true, [](F& f, const QString&) { return f.downloadStep(); }},
        {"queue", "[1-9]\\d*:(sticker|forward|link|photo|webp|scansjpeg|arithjpeg|pgmcr|gif|listgif|file)", false,
         [](F& f, const QString& step) { return f.queueStep(step); }},
        {"history", "[1-9]\\d*", true,
         [](F& f, const QString& step) {
             // As a conversation window opened on it: the newest page of the
             // stored history (command 1007, no anchor), then its page.
             const qint64 contact = step.mid(8).toLongLong();
             if (f.pagesAsked_ < 0) {
                 f.pagesAsked_ = f.pagesOf_.value(contact);
                 f.say(QStringLiteral("front end: loading the history of %1").arg(EventWords::userName(contact)));
                 MivuControlEvent::instance()->PushEvent(
                     new MivuEvent(contact, false, Command::LoadMoreHistory, new load_more_cmd_st(true, -1)));
             }
             if (f.pagesOf_.value(contact) <= f.pagesAsked_) {
                 f.waitingFor_ = QStringLiteral("the history page asked for");
                 return false;
             }
             f.pagesAsked_ = -1;
             f.say(QStringLiteral("front end: the history of %1 is loaded").arg(EventWords::userName(contact)));
             return true;
         }},
        {"pages", "g?[1-9]\\d*", true, [](F& f, const QString& step) { return f.pagesStep(step); }},
        {"kept", "[1-9]\\d*", false,
         [](F& f, const QString& step) {
             f.keptStep(step);
             return true;
         }},
        {"fetch", "[1-9]\\d*", true, [](F& f, const QString& step) { return f.fetchStep(step); }},
        {"delete", "g?[1-9]\\d*(:(onway|taken|received))?", true, [](F& f, const QString& step) { return f.deleteStep(step); }},
        {"recall", "g?[1-9]\\d*(:untaken)?", true, [](F& f, const QString& step) { return f.recallStep(step); }},
        {"sendsdone", nullptr, true,
         [](F& f, const QString&) {
             // Every send the engine took has ended, its writes with it.
             if (!sendqueue::waitForSends(0)) {
                 f.waitingFor_ = QStringLiteral("the end of the sends taken");
                 if (!f.storedCheck_.isActive())
                     f.storedCheck_.start();
                 return false;
             }
             f.storedCheck_.stop();
             f.say(QStringLiteral("front end: every send taken has ended"));
             return true;
         }},
        {"lose", "g?[1-9]\\d*", false,
         [](F& f, const QString& step) {
             f.loseStep(step);
             return true;
         }},
        {"deleteby", "[1-9]\\d*(:received|:elsewhere|@[1-9]\\d*)", true,
         [](F& f, const QString& step) { return f.deleteByStep(step); }},
        {"sameid", "[1-9]\\d*:.+", false, [](F& f, const QString& step) { return f.sameIdStep(step); }},
        {"call", "[1-9]\\d*:[1-9]\\d*(:open)?(:stopped@\\d+\\+[1-9]\\d*)?", true,
         [](F& f, const QString& step) { return f.callStep(step); }},
        {"pause", "\\d+", true,
         [](F& f, const QString& step) {
             f.waitingFor_ = QStringLiteral("a pause");
             if (!f.pause_.isActive())
                 f.pause_.start(step.mid(6).toInt());
             return false; // moved on when the pause ends
         }},
        {"idle", "\\d+", true,
         [](F& f, const QString& step) {
             // A pause that counts the engine's wake-ups meanwhile.
             f.waitingFor_ = QStringLiteral("an idle pause");
             if (!f.pause_.isActive()) {
                 f.idleBefore_ = mivutest::otherThreadsSwitches();
                 f.idleClock_.start();
                 f.pause_.start(step.mid(5).toInt());
             }
             return false;
         }},
        {"hold", "\\d+", false,
         [](F& f, const QString& step) {
             f.say(QStringLiteral("front end: holding the engine's background queue"));
             Core::instance()->mivuMainQueue()->PushMessage(new HoldTask(f.hold_, step.mid(5).toInt()));
             return true;
         }},
        {"earlyid", nullptr, false, [](F&, const QString&) { return true; }},
        {"earlysend", nullptr, false, [](F&, const QString&) { return true; }},
        {"storedid", nullptr, false,
         [](F& f, const QString&) {
             // Whether a message the user's database stores has an early id.
             QStringList named;
             for (qint64 id : f.earlyLocalIds_)
                 if (mivu::DbUtils::instance()->GetChatMessageWithLocalId(id).size() > 3)
                     named << QString::number(id);
             f.say(QStringLiteral("front end: of the early local ids, %1 (the stored messages' ids reach %2)")
                       .arg(named.isEmpty() ? QStringLiteral("none names a stored message")
                                            : named.join(QLatin1Char(' ')) + QStringLiteral(" name stored messages"))
                       .arg(mivu::DbUtils::instance()->getLastLocalIdFromMessage()));
             return true;
         }},
        {"own", nullptr, false,
         [](F& f, const QString&) {
             const qint64 me = MivuMisc::instance()->getMyId();
             Mivu::Controls::ProfileControl* directory = Mivu::Controls::ProfileControl::instance();
             // The contact database keeps the user's contacts, never the user.
             _base_contact row;
             const bool stored = mivu::DbUtils::instance()->GetContact(me, row);
             f.say(QStringLiteral("front end: own profile %1: user type %2, friend type %3, %4")
                       .arg(me)
                       .arg(directory->getUserType(me))
                       .arg(directory->getFriendType(me))
                       .arg(stored ? QStringLiteral("a contact row of its own") : QStringLiteral("no contact row")));
             return true;
         }},
        {"cursor", nullptr, false,
         [](F& f, const QString&) {
             int type = 0;
             QString value;
             const bool saved =
                 mivu::DbUtils::instance()->GetSetting(QStringLiteral("actionId"), type, value) &&
                 !value.isEmpty();
             f.say(QStringLiteral("front end: saved message cursor ") +
                   (saved ? value : QStringLiteral("none")));
             return true;
         }},
        {"unread", "g?[1-9]\\d*", false,
         [](F& f, const QString& step) {
             // "g<id>": the group's row, else the one-to-one conversation's.
             const bool group = step.at(7) == QLatin1Char('g');
             const qint64 conversation = step.mid(group ? 8 : 7).toLongLong();
             int count = 0;
             const QStringList ids = mivu::DbUtils::instance()
                                         ->GetUnread(conversation, count, group)
                                         .split(QLatin1Char(','), Qt::SkipEmptyParts);
             f.say(QStringLiteral("front end: %1 %2 keeps %3 unread, %4 distinct id(s)")
                       .arg(group ? QStringLiteral("group") : QStringLiteral("conversation"))
                       .arg(conversation)
                       .arg(count)
                       .arg(QSet<QString>(ids.begin(), ids.end()).size()));
             return true;
         }},
        {"page", "(message|end|between):(hold|die)", false,
         [](F& f, const QString& step) { return f.pageStep(step); }},
        {"previews", nullptr, false,
         [](F& f, const QString&) {
             // Every stored preview, by the chat numbers a run gives (from 1,
             // never reused), also those no conversation shows any more.
             QStringList texts;
             for (int chatId = 1; chatId <= kPreviewsRead; ++chatId) {
                 const QStringList row = mivu::DbUtils::instance()->GetPreview(chatId);
                 if (!row.isEmpty())
                     texts << QStringLiteral("\"%1\"").arg(row.value(8));
             }
             f.say(QStringLiteral("front end: stored previews: ") +
                   (texts.isEmpty() ? QStringLiteral("none") : texts.join(QStringLiteral(", "))));
             return true;
         }},
        {"diskfull", nullptr, false,
         [](F& f, const QString&) {
             // As a full disk (fillDisk). The files the queue= step sends
             // are written first, as files the user had before the disk filled.
             for (const char* kind : {"photo", "gif", "listgif", "file"})
                 if (f.queuedFile(QLatin1String(kind)).isEmpty()) {
                     f.fail(2, QStringLiteral("cannot write the %1 to send").arg(QLatin1String(kind)));
                     return false;
                 }
             if (!fillDisk()) {
                 f.fail(2, QStringLiteral("cannot limit the size of files written"));
                 return false;
             }
             f.say(QStringLiteral("front end: the disk is full: every file write fails from now on"));
             return true;
         }},
        {"diskfree", nullptr, false,
         [](F& f, const QString&) {
             // Room again: files may grow as before the diskfull step.
             rlimit limit{};
             if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || (limit.rlim_cur = limit.rlim_max, ::setrlimit(RLIMIT_FSIZE, &limit)) != 0) {
                 f.fail(2, QStringLiteral("cannot lift the limit on the size of files written"));
                 return false;
             }
             f.say(QStringLiteral("front end: the disk has room again"));
             return true;
         }},
        {"mediafiles", nullptr, false,
         [](F& f, const QString&) {
             // The files the engine keeps in the user's downloads folder
             // (received media, their thumbnails), at any depth.
             const QString data = MivuMisc::instance()->getDataDir();
             int files = 0;
             if (!data.isEmpty()) {
                 QDirIterator it(data + QStringLiteral("/MivuDownloads"), QDir::Files | QDir::Hidden | QDir::System,
                                 QDirIterator::Subdirectories);
                 for (; it.hasNext(); it.next())
                     ++files;
             }
             f.say(QStringLiteral("front end: the engine's downloads folder keeps %1 file(s)").arg(files));
             return true;
         }},
        {"recover", "mivu_[a-z]+\\.db", false,
         [](F& f, const QString& step) {
             // As a front end offering the rebuild of a database: the users of
             // the databases stop first, then the exported routine runs.
             MivuMain* engine = MivuMain::instance();
             DatabaseRecovery::Options options;
             options.stopUsers = [engine] {
                 engine->SetExitLongPolling();
                 engine->waitLongPollingStop();
                 engine->StopDatabaseThread();
             };
             f.say(QStringLiteral("front end: rebuilding ") + step.mid(8));
             MivuEvent command(-1, false, 0, new recover_db_event_st(step.mid(8)));
             DatabaseRecovery::recoverDatabase(&command, options);
             return true;
         }},
        {"clear", ".+", false,
         [](F& f, const QString& step) {
             // The files of the user's data folder (at any depth) that hold
             // the text as it is, and the files beside the folders.
             const QByteArray text = step.mid(6).toUtf8();
             const QString data = MivuMisc::instance()->getDataDir();
             QStringList holding;
             QDirIterator it(data, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
             while (it.hasNext()) {
                 QFile file(it.next());
                 if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
                     holding << QDir(data).relativeFilePath(file.fileName());
             }
             f.say(QStringLiteral("front end: the data folder holds \"%1\" in clear in %2 file(s)%3; its files: %4")
                       .arg(step.mid(6))
                       .arg(holding.size())
                       .arg(holding.isEmpty() ? QString() : QStringLiteral(" (") + holding.join(QStringLiteral(", ")) + QLatin1Char(')'))
                       .arg(QDir(data).entryList(QDir::Files | QDir::Hidden, QDir::Name).join(QStringLiteral(", "))));
             return true;
         }},
        {"die", nullptr, false,
         [](F& f, const QString&) {
             f.say(QStringLiteral("front end: dying"));
             std::fflush(stdout);
             ::kill(::getpid(), SIGKILL);
             return false;
         }},
        {"second", "\\d+", false,
         [](F& f, const QString& step) { return f.secondEngineRefused(step.mid(7).toInt()); }},
    };
    return forms;
}

const HeadlessFrontEnd::StepForm* HeadlessFrontEnd::formOf(const QString& step) {
    const int equals = step.indexOf(QLatin1Char('='));
    const QString name = equals < 0 ? step : step.left(equals);
    for (const StepForm& form : stepForms()) {
        if (name != QLatin1String(form.name))
            continue;
        if (!form.argument)
            return equals < 0 ? &form : nullptr;
        const QRegularExpression argument(QRegularExpression::anchoredPattern(QLatin1String(form.argument)));
        return equals >= 0 && argument.match(step.mid(equals + 1)).hasMatch() ? &form : nullptr;
    }
    return nullptr;
}

QString HeadlessFrontEnd::badStep(const QStringList& steps) {
    for (const QString& step : steps)
        if (!formOf(step))
            return step;
    return QString();
}

HeadlessFrontEnd::HeadlessFrontEnd(const Options& options)
    : options_(options), workFolder_(QDir::homePath() + QStringLiteral("/front-end")) {
    drainTimer_.setInterval(kDrainMs);
    connect(&drainTimer_, &QTimer::timeout, this, &HeadlessFrontEnd::drain);
    storedCheck_.setInterval(kStoredCheckMs);
    connect(&storedCheck_, &QTimer::timeout, this, &HeadlessFrontEnd::nextStep);
    pause_.setSingleShot(true);
    connect(&pause_, &QTimer::timeout, this, [this] {
        if (idleClock_.isValid()) {
            // Every thread but this one (the front end's, which drains the
            // view queue on a timer) belongs to the engine or its libraries.
            const qint64 wakeUps = mivutest::wakeUpsSince(idleBefore_);
            const double seconds = idleClock_.nsecsElapsed() / 1e9;
            // Which threads woke, by name, for whoever has to find out why.
            const mivutest::ThreadSwitches now = mivutest::otherThreadsSwitches();
            QStringList woke;
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                const qint64 n = it.value() - idleBefore_.value(it.key(), 0);
                if (n <= 0)
                    continue;
                QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(it.key()));
                const QString name =
                    comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
                woke << QStringLiteral("%1 %2").arg(name.isEmpty() ? it.key() : name).arg(n);
            }
            woke.sort();
            say(QStringLiteral("front end: threads that woke: ") + woke.join(QStringLiteral(", ")));
            say(QStringLiteral("front end: idle for %1 s: %2 wake-up(s) of the engine's threads, %3 a second")
                    .arg(seconds, 0, 'f', 1)
                    .arg(wakeUps)
                    .arg(wakeUps / seconds, 0, 'f', 2));
            idleClock_.invalidate();
        }
        ++step_;
        nextStep();
    });
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        const QString at = !signedIn_ ? QStringLiteral("the sign-in")
                           : step_ < options_.steps.size()
                               ? QStringLiteral("step %1 (%2)").arg(step_ + 1).arg(options_.steps.at(step_))
                               : QStringLiteral("the end");
        fail(3, QStringLiteral("timed out: nothing finished for %1 s at %2").arg(options_.timeoutSeconds).arg(at) +
                    (waitingFor_.isEmpty() ? QString() : QStringLiteral(", waiting for ") + waitingFor_));
    });
}

bool HeadlessFrontEnd::fillDisk() {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 0;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

HeadlessFrontEnd::~HeadlessFrontEnd() {
    releaseHold();
    mivu::DbUtils::setPageStepHookForTests(nullptr);
    if (qrThread_.joinable())
        qrThread_.join();
}

QString HeadlessFrontEnd::escapedControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029;
        if (!control) {
            out += c;
        } else if (u == '\n') {
            out += QStringLiteral("\\n");
        } else if (u == '\r') {
            out += QStringLiteral("\\r");
        } else if (u == '\t') {
            out += QStringLiteral("\\t");
        } else {
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

void HeadlessFrontEnd::say(const QString& line) {
    // Titles, names and texts from outside are part of many lines: escaped,
    // none of them can start a line of its own that a check or script reads.
    const QString stamped =
        QStringLiteral("[%1s] ").arg(clock_.elapsed() / 1000.0, 8, 'f', 3) + escapedControls(line);
    std::fputs(stamped.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void HeadlessFrontEnd::start() {
    clock_.start();
    waitingFor_ = QStringLiteral("the sign-in");
    deadline_.start(options_.timeoutSeconds * 1000);
    drainTimer_.start();
    say(QStringLiteral("front end: starting the engine"));
    // A local id taken before anything is signed in (the step "earlyid").
    if (options_.steps.contains(QStringLiteral("earlyid"))) {
        QStringList ids;
        for (int i = 0; i < kEarlyLocalIds; ++i) {
            earlyLocalIds_ << MivuModel::instance()->getLocalId();
            ids << QString::number(earlyLocalIds_.last());
        }
        say(QStringLiteral("front end: local ids %1 taken before the user's set-up").arg(ids.join(QLatin1Char(' '))));
    }
    // A text to the contact pushed as the front end starts, before the
    // user's set-up (the step "earlysend").
    if (options_.steps.contains(QStringLiteral("earlysend")))
        send(QStringLiteral("text=1002:sent before the set-up"));
    if (MivuMain::instance()->isStartRefused()) {
        drain(); // the engine's notice says why
        switch (MivuMain::instance()->startRefusal()) {
        case MivuMain::StartRefusal::ConfigurationMissing:
            fail(8, QStringLiteral("the engine did not start: its configuration is missing"));
            break;
        case MivuMain::StartRefusal::HomeNotWritable:
            fail(9, QStringLiteral("the engine did not start: its home folder cannot be written"));
            break;
        default:
            fail(7, QStringLiteral("the engine refused to start: another engine runs on this home"));
            break;
        }
    }
}

void HeadlessFrontEnd::drain() {
    if (qrFailed_.exchange(false))
        fail(4, QStringLiteral("no QR code from ") + options_.qrUrl);
    QList<MivuEvent*> events;
    MivuViewEvent::instance()->GetAllEvent(&events);
    for (MivuEvent* e : events) {
        const QString line = words_.describe(*e);
        say(line);
        said_ = line.section(QStringLiteral(" | "), 1);
        onEvent(*e);
        delete e;
    }
    ++drains_;
}

void HeadlessFrontEnd::onEvent(const MivuEvent& event) {
    ++seen_[event.getCommand()];
    keepShown(event);
    if ((event.getCommand() == ViewEvent::HistoryPageLoaded || event.getCommand() == ViewEvent::NoMoreHistory) &&
        !event.isGroup())
        ++pagesOf_[event.getId()];
    if (event.getCommand() == ViewEvent::HistoryPageLoaded || event.getCommand() == ViewEvent::NoMoreHistory) {
        const qint64 key = event.isGroup() ? -event.getId() : event.getId();
        ++answersOf_[key];
        endedOf_[key] = event.getCommand() == ViewEvent::NoMoreHistory;
    }
    lastWords_[event.getCommand()] = said_;
    // A notice counts under its own code as well (wait=5010).
    if (auto* t = dynamic_cast<text_event_st*>(event.getEvent()); t && event.getCommand() == ViewEvent::Notice) {
        ++seen_[t->code];
        lastWords_[t->code] = said_;
    }
    if (auto* m = dynamic_cast<message_status_st*>(event.getEvent())) {
        if (event.getCommand() == ViewEvent::FileProgress) {
            transferOf_[m->localId] = m->status;
        } else {
            statusOf_[m->localId] = std::max(statusOf_.value(m->localId, SendStatus::Unknown), m->status);
            // The engine took its own copy of the send's mention records with the command.
            mentions_.erase(m->localId);
        }
    }
    if (auto* l = dynamic_cast<local_file_event_st*>(event.getEvent()); l && event.getCommand() == ViewEvent::LocalFile)
        thumbOf_[l->localId] = l->kind;
    if (auto* c = dynamic_cast<sticker_category_event_st*>(event.getEvent())) {
        if (!stickerCategories_.contains(c->categoryId))
            stickerCategories_ << c->categoryId;
        if (c->packageReady)
            stickerPackages_.insert(c->categoryId);
    }
    if (auto* l = dynamic_cast<message_list_event_st*>(event.getEvent())) {
        // A file someone else sent: its item names no sender.
        for (const message_item_st* item : l->items)
            if (item->type == ContentType::File && item->senderId == -1 && !item->link.isEmpty())
                receivedFiles_ << ReceivedFile{event.getId(), event.isGroup(), item->localId, item->link, item->title,
                                               item->fileSize};
    }
    const int code = event.getCommand();
    // A deletion's move of the preview names another message than the one
    // deleted; a send's own preview of it may still come after the deletion
    // was asked for.
    if (auto* v = dynamic_cast<_preview_event*>(event.getEvent());
        v && code == ViewEvent::Preview && deleting_ && v->localId != media_.localId)
        ++media_.previewsMoved;
    if (code >= ViewEvent::CallIncoming && code <= ViewEvent::CallRequestFailed)
        callEvents_.insert(code);
    if (auto* v = dynamic_cast<_preview_event*>(event.getEvent()); v && v->contentType == ContentType::Call)
        callEvents_.insert(ContentType::Call);
    if (code == ViewEvent::UserSetUp && historyBelow_ == 0) {
        // The user's set-up started the model's local ids above the stored
        // messages: one taken now is above every message of an earlier run.
        historyBelow_ = MivuModel::instance()->getLocalId();
    }
    // A conversation is read again when it has news and when a page of it
    // arrives: the page the engine loads for a conversation the model did not
    // hold may come after the news that made it load.
    if (signedIn_ && (code == ViewEvent::Preview || code == ViewEvent::HistoryPageLoaded ||
                      (code == ViewEvent::UserUpdated && !event.isGroup())))
        showReceived(event.getId(), event.isGroup());
    // The user's data was not opened at the sign-in: the run ends, as a
    // front end that has nothing to show would.
    if (auto* t = dynamic_cast<text_event_st*>(event.getEvent());
        t && event.getCommand() == ViewEvent::Notice && t->code == NoticeCode::DatabaseFailed && !signedIn_) {
        fail(11, QStringLiteral("the engine did not open the user's data"));
        return;
    }
    if (event.getCommand() == ViewEvent::ShowSignInRemembered && !options_.writableAtSignIn.isEmpty()) {
        if (::umount2(options_.writableAtSignIn.constData(), MNT_DETACH) == 0)
            say(QStringLiteral("front end: the folder read-only at the start is writable again"));
        else
            fail(2, QStringLiteral("cannot make the folder read-only at the start writable again"));
        options_.writableAtSignIn.clear();
    }
    if (event.getCommand() == ViewEvent::ShowSignInRemembered && !signedIn_ && !qrAsked_) {
        if (options_.mustResume)
            fail(5, QStringLiteral("the saved session was not resumed: the engine asks for a sign-in"));
        else
            askQrCode();
    } else if (event.getCommand() == ViewEvent::SignedIn && !signedIn_) {
        signedIn_ = true;
        say(qrAsked_ ? QStringLiteral("front end: signed in by QR code")
                     : QStringLiteral("front end: signed in with the saved session"));
        waitingFor_.clear();
        // The graphical front end runs the friend list now, off its own
        // thread; its success marks the list loaded, which lets the engine
        // start both long polls.
        QThreadPool::globalInstance()->start([] {
            HTTPGetListFriend friends;
            friends.Handle();
        });
        nextStep();
    } else if (!waitingFor_.isEmpty() && signedIn_ && !ending_) {
        nextStep();
    }
}

void HeadlessFrontEnd::askQrCode() {
    qrAsked_ = true;
    if (options_.qrUrl.isEmpty()) {
        fail(4, QStringLiteral("the engine asks for a sign-in and no QR code URL was given"));
        return;
    }
    say(QStringLiteral("front end: asking for a QR code"));
    // The request blocks: it runs beside the application's loop.
    qrThread_ = std::thread([this] {
        if (!queueQrSignIn(options_.qrUrl))
            qrFailed_ = true;
    });
}

void HeadlessFrontEnd::nextStep() {
    for (;;) {
        if (step_ != deadlineStep_) {
            // The sign-in or a step finished: the time-out starts again, so
            // it bounds a wait that does not move, not a run that goes slowly.
            deadlineStep_ = step_;
            deadline_.start(options_.timeoutSeconds * 1000);
        }
        if (step_ >= options_.steps.size())
            break;
        const QString step = options_.steps.at(step_);
        const StepForm* form = formOf(step);
        if (!form) {
            fail(2, QStringLiteral("unknown step ") + step);
            return;
        }
        if (!form->waits)
            ++step_;
        if (!form->run(*this, step))
            return; // waiting (waitingFor_ says for what), ended or failed
        if (form->waits) {
            media_ = MediaStep();
            waitingFor_.clear();
            ++step_;
        }
    }
    say(QStringLiteral("front end: every step done"));
    waitingFor_ = QStringLiteral("the exit");
    ending_ = true;
    pushExit();
}

// wait=seen: every text sent to a contact seen; wait=<code>[x<n>]: <n> events <code> came.
bool HeadlessFrontEnd::waitStep(const QString& step) {
    if (step == QLatin1String("wait=seen")) {
        int unseen = 0;
        for (qint64 id : textLocalIds_)
            unseen += statusOf_.value(id, SendStatus::Unknown) == SendStatus::Seen ? 0 : 1;
        if (unseen > 0) {
            waitingFor_ = QStringLiteral("the seen receipts of %1 text(s)").arg(unseen);
            return false;
        }
        say(QStringLiteral("front end: every text sent was seen"));
        return true;
    }
    const QStringList parts = step.mid(5).split(QLatin1Char('x'));
    const int code = parts.value(0).toInt();
    const int count = parts.size() > 1 ? parts.at(1).toInt() : 1;
    if (seen_.value(code) < count) {
        waitingFor_ =
            QStringLiteral("%1 event(s) %2 (%3 so far)").arg(count).arg(code).arg(seen_.value(code));
        return false;
    }
    // Said by what the events said, as a person watching knows them.
    say(QStringLiteral("front end: waited for %1 event(s), the last: %2").arg(seen_.value(code)).arg(lastWords_.value(code)));
    return true;
}

bool HeadlessFrontEnd::storedStep(const QString& step) {
    const QString what = step.mid(7);
    // "g<id>": a group, else a one-to-one conversation (their ids may meet).
    const bool group = what.startsWith(QLatin1Char('g'));
    const QStringList parts = what.mid(group ? 1 : 0).split(QLatin1Char(':'));
    const qint64 conversation = parts.value(0).toLongLong();
    const int wanted = parts.value(1).toInt();
    if (conversation <= 0 || wanted <= 0) {
        fail(2, QStringLiteral("bad stored step ") + step);
        return false;
    }
    const StoredCount stored = storedIn(conversation, group);
    if (stored.serverIds < wanted) {
        waitingFor_ = QStringLiteral("%1 message(s) stored in %2 (%3 so far)")
                          .arg(wanted)
                          .arg(conversation)
                          .arg(stored.serverIds);
        if (!storedCheck_.isActive())
            storedCheck_.start();
        return false;
    }
    storedCheck_.stop();
    say(QStringLiteral("front end: conversation %1 stores %2 row(s), %3 distinct server id(s)")
            .arg(conversation)
            .arg(stored.rows)
            .arg(stored.serverIds) +
        (stored.own.isEmpty() ? QString() : QStringLiteral("; the user's own, oldest first: ") + stored.own.join(QStringLiteral(", "))));
    return true;
}

namespace {
constexpr int kStatusesWaitMs = 20000;

QString statusWord(int status) {
    switch (status) {
    case SendStatus::Failed: return QStringLiteral("not sent");
    case SendStatus::Sending: return QStringLiteral("sending");
    case SendStatus::Sent: return QStringLiteral("sent");
    case SendStatus::Delivered: return QStringLiteral("delivered");
    case SendStatus::Seen: return QStringLiteral("seen");
    default: return QStringLiteral("unknown");
    }
}
} // namespace

bool HeadlessFrontEnd::statusesStep(const QString& step) {
    const QString what = step.mid(9);
    const bool group = what.startsWith(QLatin1Char('g'));
    const qint64 conversation = what.section(QLatin1Char(':'), 0, 0).mid(group ? 1 : 0).toLongLong();
    const int least = what.endsWith(QLatin1String("seen"))        ? SendStatus::Seen
                      : what.endsWith(QLatin1String(":sent")) ? SendStatus::Sent
                                                              : SendStatus::Delivered;
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const int chatId = db->GetChatId(conversation, group);
    QList<QStringList> rows;
    if (chatId >= 0)
        db->GetChatMessage(chatId, kStoredRowsRead, rows);
    QStringList own;
    QSet<qint64> ownIds;
    bool below = false;
    for (const QStringList& row : rows) { // newest first
        if (row.value(MessageColumn::IsMine).toInt() != 1)
            continue;
        const int status = row.value(MessageColumn::Status).toInt();
        below = below || status < least;
        ownIds.insert(row.value(MessageColumn::LocalId).toLongLong());
        own.prepend(QStringLiteral("\"%1\" %2").arg(row.value(MessageColumn::Body), statusWord(status)));
    }
    // chat id, conversation id, sender id, third id, local id, content type, group flag, status, ...
    const QStringList preview = chatId >= 0 ? db->GetPreview(chatId) : QStringList();
    const bool previewOwn = ownIds.contains(preview.value(4).toLongLong());
    below = below || own.isEmpty() || (previewOwn && preview.value(7).toInt() < least);
    if (!statusesWait_.isValid())
        statusesWait_.start();
    if (below && statusesWait_.elapsed() < kStatusesWaitMs) {
        waitingFor_ = QStringLiteral("the own messages of %1 stored %2").arg(conversation).arg(statusWord(least));
        if (!storedCheck_.isActive())
            storedCheck_.start();
        return false;
    }
    storedCheck_.stop();
    statusesWait_.invalidate();
    say(QStringLiteral("front end: %1 %2 stores the own statuses, oldest first: %3; its preview: %4")
            .arg(group ? QStringLiteral("group") : QStringLiteral("conversation"))
            .arg(conversation)
            .arg(own.isEmpty() ? QStringLiteral("none") : own.join(QStringLiteral(", ")))
            .arg(previewOwn ? statusWord(preview.value(7).toInt()) : QStringLiteral("not an own message")));
    return true;
}

namespace {
// The engine's step a holdat= step holds, and the steps it waits for.
struct StepHold {
    std::mutex lock;
    std::condition_variable passed;
    QByteArray held, until;
    int wanted = 0;
    int count = 0;
    bool used = false;
    bool waiting = false; // a thread waits at the held step now
};
StepHold& stepHold() {
    static StepHold hold;
    return hold;
}
std::function<void(const char*)>& otherStepHook() {
    static std::function<void(const char*)> hook;
    return hook;
}
} // namespace

void HeadlessFrontEnd::setOtherStepHook(std::function<void(const char*)> hook) { otherStepHook() = std::move(hook); }

void HeadlessFrontEnd::holdAt(const QString& step) {
    StepHold& hold = stepHold();
    {
        std::lock_guard<std::mutex> g(hold.lock);
        hold.held = step.section(QLatin1Char(':'), 0, 0).toUtf8();
        hold.until = step.section(QLatin1Char(':'), 1).section(QLatin1Char('#'), 0, 0).toUtf8();
        hold.wanted = step.section(QLatin1Char('#'), 1).toInt();
        hold.count = 0;
        hold.used = false;
    }
    mivu::steps::setHookForTests([](const char* passed) {
        holdAtStep(passed);
        if (otherStepHook())
            otherStepHook()(passed);
    });
}

void HeadlessFrontEnd::holdAtStep(const char* passed) {
    {
        StepHold& h = stepHold();
        std::unique_lock<std::mutex> g(h.lock);
        if (h.until == passed) {
            ++h.count;
            h.passed.notify_all();
            return;
        }
        if (h.used || h.held != passed)
            return;
        h.used = true;
        h.waiting = true;
        const bool came =
            h.passed.wait_for(g, std::chrono::milliseconds(kStatusesWaitMs), [&h] { return h.count >= h.wanted; });
        h.waiting = false;
        std::fprintf(stdout, "front end: the engine's step \"%s\" went on %s\n", passed,
                     came ? "after the steps it waited for" : "after 20 s without them");
        std::fflush(stdout);
    }
}

void HeadlessFrontEnd::dieAt(const QString& step) {
    // Set before the hook that reads them; the hook runs on any engine thread.
    static QByteArray name;
    static std::atomic<int> left{1};
    name = step.section(QLatin1Char('#'), 0, 0).toUtf8();
    left = step.contains(QLatin1Char('#')) ? step.section(QLatin1Char('#'), 1).toInt() : 1;
    const auto die = [](const char* passed) {
        if (std::strcmp(passed, name.constData()) != 0 || --left != 0)
            return;
        std::fprintf(stdout, "front end: dying at the engine's step \"%s\"\n", passed);
        std::fflush(stdout);
        ::raise(SIGKILL);
    };
    mivu::steps::setHookForTests(die);
    setOtherStepHook(die); // also under a holdat= step
}

bool HeadlessFrontEnd::heldStep() {
    StepHold& hold = stepHold();
    bool waiting = false;
    {
        std::lock_guard<std::mutex> g(hold.lock);
        waiting = hold.waiting || hold.used; // held now, or held and gone on already
    }
    if (!waiting) {
        waitingFor_ = QStringLiteral("the engine at its held step");
        if (!storedCheck_.isActive())
            storedCheck_.start();
        return false;
    }
    storedCheck_.stop();
    say(QStringLiteral("front end: the engine reached its held step"));
    return true;
}

bool HeadlessFrontEnd::secondEngineRefused(int seconds) {
    say(QStringLiteral("front end: starting a second engine on the same home"));
    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--qr-url"), options_.qrUrl, QStringLiteral("--steps"), QStringLiteral("exit"),
                  QStringLiteral("--timeout"), QString::number(seconds)});
    if (!second.waitForFinished(seconds * 1000 + 5000)) {
        second.kill();
        second.waitForFinished(5000);
        fail(2, QStringLiteral("the second engine did not end"));
        return false;
    }
    for (const QString& line : QString::fromUtf8(second.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        say(QStringLiteral("  second: ") + line);
    if (second.exitStatus() != QProcess::NormalExit || second.exitCode() != 7) {
        fail(2, QStringLiteral("the second engine was not refused (exit code %1)").arg(second.exitCode()));
        return false;
    }
    say(QStringLiteral("front end: the second engine was refused"));
    return true;
}

void HeadlessFrontEnd::reportExitTime() {
    if (exitTimer_.isValid())
        say(QStringLiteral("front end: the engine stopped in %1 ms").arg(exitTimer_.elapsed()));
    QList<MivuEvent*> late;
    MivuViewEvent::instance()->GetAllEvent(&late);
    for (MivuEvent* e : late) {
        say(words_.describe(*e));
        keepShown(*e);
        delete e;
    }
    writeShownPreviews();
}

QString HeadlessFrontEnd::shownPreviewsFile() {
    return QDir::homePath() + QStringLiteral("/front-end/previews-shown");
}

// As a conversation list keeps them: the last preview (1041) of each
// conversation, its status raised or lowered by each later status (1049) of
// the message it names.
void HeadlessFrontEnd::keepShown(const MivuEvent& event) {
    if (auto* v = dynamic_cast<_preview_event*>(event.getEvent()); v && event.getCommand() == ViewEvent::Preview) {
        // (a call's entry is shown in the list, never stored as its preview: not kept)
        if (v->contentType == ContentType::Call)
            return;
        shownPreviews_[qMakePair(event.getId(), event.isGroup())] = qMakePair(v->localId, v->status);
    } else if (auto* m = dynamic_cast<message_status_st*>(event.getEvent());
               m && event.getCommand() == ViewEvent::MessageStatus) {
        for (auto it = shownPreviews_.begin(); it != shownPreviews_.end(); ++it)
            if (it->first == m->localId)
                it->second = m->status;
    }
}

// The previews this run was shown, for the agreement check after it: a line
// "<conversation> <1: a group> <local id> <status>" each.
void HeadlessFrontEnd::writeShownPreviews() {
    QFile file(shownPreviewsFile());
    if (!QDir().mkpath(QFileInfo(file).path()) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        say(QStringLiteral("front end: FAILED: cannot write the previews shown to %1").arg(file.fileName()));
        return;
    }
    QTextStream out(&file);
    for (auto it = shownPreviews_.cbegin(); it != shownPreviews_.cend(); ++it)
        out << it.key().first << ' ' << (it.key().second ? 1 : 0) << ' ' << it->first << ' ' << it->second << '\n';
}

// The next page of received messages that comes to `step` is held there
// (until the exit, a minute at most) or dies there, killed (SIGKILL).
bool HeadlessFrontEnd::pageStep(const QString& step) {
    const QStringList parts = step.mid(5).split(QLatin1Char(':'));
    const QByteArray at = parts.value(0).toLatin1();
    const bool die = parts.value(1) == QLatin1String("die");
    say(QStringLiteral("front end: the next page of received messages %1 at its step \"%2\"")
            .arg(die ? QStringLiteral("dies") : QStringLiteral("is held"), QLatin1String(at)));
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Gate> gate = hold_;
    mivu::DbUtils::setPageStepHookForTests([this, at, die, done, gate](const char* reached) {
        if (at != reached || done->exchange(true))
            return;
        if (die) {
            say(QStringLiteral("front end: dying at the page's step \"%1\"").arg(QLatin1String(reached)));
            ::kill(::getpid(), SIGKILL);
            return;
        }
        say(QStringLiteral("front end: a page of received messages is held at its step \"%1\"")
                .arg(QLatin1String(reached)));
        std::unique_lock<std::mutex> g(gate->lock);
        gate->opened.wait_for(g, std::chrono::minutes(1), [&] { return gate->open; });
    });
    return true;
}

void HeadlessFrontEnd::releaseHold() {
    {
        std::lock_guard<std::mutex> g(hold_->lock);
        hold_->open = true;
    }
    hold_->opened.notify_all();
}

void HeadlessFrontEnd::leave(const QString& line, int command, int signOutAction) {
    say(line);
    const bool signOut = command == Command::SignOut;
    waitingFor_ = signOut ? QStringLiteral("the sign-out") : QStringLiteral("the exit");
    ending_ = true;
    exitTimer_.start(); // a sign-out ends the engine too
    if (!signOut) {
        pushExit();
        return;
    }
    releaseHold();
    MivuControlEvent::instance()->PushEvent(new MivuEvent(-1, false, Command::SignOut, new logout_cmd_st(signOutAction, true)));
}

void HeadlessFrontEnd::pushExit() {
    releaseHold();
    // No payload: the engine keeps the exit code it has.
    MivuControlEvent::instance()->PushEvent(new MivuEvent(-1, false, Command::Exit, nullptr));
}

bool HeadlessFrontEnd::send(const QString& step) {
    const bool mention = step.startsWith(QLatin1String("mention="));
    const bool quote = step.startsWith(QLatin1String("quote="));
    const bool group = mention || quote;
    const QStringList parts = step.mid(step.indexOf(QLatin1Char('=')) + 1).split(QLatin1Char(':'));
    const qint64 target = parts.value(0).toLongLong();
    const qint64 member = mention ? parts.value(1).toLongLong() : 0;
    const QString text = parts.value(mention ? 2 : 1);
    if (target <= 0 || text.isEmpty() || (mention && member <= 0)) {
        fail(2, QStringLiteral("bad send step ") + step);
        return false;
    }
    auto* p = new send_message_cmd_st;
    p->contentType = ContentType::Text;
    p->text = text;
    p->localIds << nextLocalId();
    lastQueuedId_ = p->localIds.last();
    if (mention) {
        // The record stays the front end's until the send's first status.
        const int at = text.indexOf(QLatin1Char('@'));
        const int end = text.indexOf(QLatin1Char(' '), at);
        auto& kept = mentions_[p->localIds.first()];
        kept = std::make_unique<_mention_info_>();
        _mention_info_* m = kept.get();
        m->uid = member;
        m->pos = at < 0 ? 0 : at;
        m->len = at < 0 ? 0 : (end < 0 ? text.size() : end) - at;
        p->mentions << m;
    }
    if (quote) {
        // The contact's greeting in the group; the record is the command's
        // (the engine frees it).
        auto* q = new _quote_info_;
        q->contentType = ContentType::Text;
        q->ownerId = kQuotedOwner;
        q->globalMsgId = kQuotedMessageId;
        q->cliMsgId = kQuotedMessageId;
        q->message = QStringLiteral("Hello team, Binh here");
        p->quote = q;
    }
    const QString kind = mention ? QStringLiteral("a mention") : quote ? QStringLiteral("a quote") : QStringLiteral("a text");
    say(QStringLiteral("front end: sending %1 to %2 (%3), local id %4: \"%5\"")
            .arg(kind)
            .arg(EventWords::conversationName(target, group))
            .arg(target)
            .arg(p->localIds.first())
            .arg(text));
    if (!group)
        textLocalIds_ << p->localIds.first();
    words_.nameSend(p->localIds.first(), EventWords::textName(text));
    MivuControlEvent::instance()->PushEvent(new MivuEvent(target, group, Command::SendMessage, p));
    return true;
}

qint64 HeadlessFrontEnd::nextLocalId() {
    // Local ids are the front end's: rising, unique within the run, also
    // for more than ten sends in one millisecond.
    lastLocalId_ = std::max(QDateTime::currentMSecsSinceEpoch() * 10, lastLocalId_ + 1);
    return lastLocalId_;
}

qint64 HeadlessFrontEnd::sendItem(qint64 target, int contentType, const QString& path, const QString& caption) {
    auto* p = new send_message_cmd_st;
    p->contentType = contentType;
    if (!path.isEmpty())
        p->contents << path;
    p->captions << caption;
    p->localIds << nextLocalId();
    const qint64 localId = p->localIds.first();
    MivuControlEvent::instance()->PushEvent(new MivuEvent(target, false, Command::SendMessage, p));
    return localId;
}

bool HeadlessFrontEnd::sendAnswered(qint64 localId, const QString& what) {
    const int status = statusOf_.value(localId, SendStatus::Unknown);
    if (status == SendStatus::Failed) {
        fail(2, what + QStringLiteral(" was not sent"));
        return false;
    }
    if (status < SendStatus::Sent) {
        waitingFor_ = QStringLiteral("the answer to ") + what;
        return false;
    }
    say(QStringLiteral("front end: %1 was sent").arg(what));
    return true;
}

qint64 HeadlessFrontEnd::contactOf(const QString& step) {
    const qint64 contact = step.mid(step.indexOf(QLatin1Char('=')) + 1).toLongLong();
    if (contact <= 0)
        fail(2, QStringLiteral("bad step ") + step);
    return contact;
}

bool HeadlessFrontEnd::stickerStep(const QString& step) {
    const QString notSticker = step.section(QLatin1Char(':'), 1);
    const qint64 target = contactOf(step.section(QLatin1Char(':'), 0, 0));
    if (target <= 0)
        return false;
    if (media_.phase == 0) {
        if (stickerCategories_.isEmpty()) {
            waitingFor_ = QStringLiteral("the sticker catalogue");
            return false;
        }
        media_.categoryId = stickerCategories_.first();
        say(QStringLiteral("front end: downloading the package of sticker category %1")
                .arg(EventWords::stickerCategoryName(media_.categoryId)));
        MivuControlEvent::instance()->PushEvent(
            new MivuEvent(-1, false, Command::DownloadStickerCategory, new int_cmd_st(int(media_.categoryId))));
        media_.phase = 1;
    }
    if (media_.phase == 1) {
        if (!stickerPackages_.contains(media_.categoryId)) {
            waitingFor_ = QStringLiteral("the sticker package");
            return false;
        }
        const QDir folder(MivuMisc::instance()->getDataDir() + QStringLiteral("/sticker/%1").arg(media_.categoryId));
        const QStringList stickers =
            folder.entryList({QStringLiteral("*.png"), QStringLiteral("*.gif")}, QDir::Files, QDir::Name);
        if (stickers.isEmpty()) {
            fail(2, QStringLiteral("the sticker package left no sticker in ") + folder.path());
            return false;
        }
        if (!notSticker.isEmpty()) {
            QString path;
            if (notSticker == QLatin1String("preview"))
                path = folder.filePath(QStringLiteral("preview.png"));
            else if (notSticker == QLatin1String("missing"))
                path = folder.filePath(QStringLiteral("99.png"));
            else if (notSticker == QLatin1String("outside")) {
                path = workFolder_ + QLatin1Char('/') + stickers.first();
                QFile::remove(path);
                QFile::copy(folder.filePath(stickers.first()), path);
            }
            media_.localId = sendItem(target, ContentType::Sticker, path);
            words_.nameSend(media_.localId, QStringLiteral("the sticker path ") + notSticker);
            say(QStringLiteral("front end: sending %1 the sticker path %2, local id %3")
                    .arg(EventWords::userName(target), notSticker)
                    .arg(media_.localId));
            media_.phase = 3;
        } else {
        media_.localId = sendItem(target, ContentType::Sticker, folder.filePath(stickers.first()));
        say(QStringLiteral("front end: sending %1 the sticker %2 of category %3, local id %4")
                .arg(EventWords::userName(target), stickers.first())
                .arg(EventWords::stickerCategoryName(media_.categoryId))
                .arg(media_.localId));
        media_.phase = 2;
        }
    }
    if (media_.phase == 3) {
        const int status = statusOf_.value(media_.localId, SendStatus::Unknown);
        if (status != SendStatus::Failed && status < SendStatus::Sent) {
            waitingFor_ = QStringLiteral("the status of the sticker path ") + notSticker;
            return false;
        }
        say(QStringLiteral("front end: the sticker path %1 was %2")
                .arg(notSticker, status == SendStatus::Failed ? QStringLiteral("not sent") : QStringLiteral("sent")));
        return true;
    }
    return sendAnswered(media_.localId, QStringLiteral("the sticker"));
}

bool HeadlessFrontEnd::gifStep(const QString& step) {
    const qint64 target = contactOf(step);
    if (target <= 0)
        return false;
    if (media_.phase == 0) {
        const QString path = workFolder_ + QStringLiteral("/wave.gif");
        giftest::GifSpec picture;
        picture.width = 120;
        picture.height = 90;
        picture.frames = 3;
        if (!QDir().mkpath(workFolder_) || !giftest::writeGif(path, picture)) {
            fail(2, QStringLiteral("cannot write ") + path);
            return false;
        }
        media_.localId = sendItem(target, ContentType::Gif, path);
        say(QStringLiteral("front end: sending %1 the GIF wave.gif (%2 bytes), local id %3")
                .arg(EventWords::userName(target))
                .arg(QFileInfo(path).size())
                .arg(media_.localId));
        media_.phase = 1;
    }
    return sendAnswered(media_.localId, QStringLiteral("the GIF"));
}

bool HeadlessFrontEnd::thumbStep(const QString& step) {
    // As a conversation window asks for a message picture's thumbnail once
    // the picture is on disk: the model's thumbnail job on a picture in the
    // engine's own downloads (where a received one lies), its end reported
    // with its status (0 made, 3 refused or unreadable) and the time it took.
    const QString kind = step.mid(6);
    if (media_.phase == 0) {
        const QString folder = MivuMisc::instance()->getDataDir() + QStringLiteral("/MivuDownloads");
        const QString path = folder + QStringLiteral("/received-") + kind +
                             (kind == QLatin1String("arithjpeg")  ? QStringLiteral(".jpg")
                              : kind == QLatin1String("pgmcr")    ? QStringLiteral(".pgm")
                                                                  : QStringLiteral(".png"));
        QImage plain(300, 200, QImage::Format_RGB32);
        plain.fill(Qt::darkCyan);
        QByteArray bytes;
        if (kind == QLatin1String("photo")) {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            plain.save(&buffer, "PNG");
        } else {
            bytes = kind == QLatin1String("arithjpeg") ? hostilepictures::arithmeticScansJpeg()
                    : kind == QLatin1String("deeppng") ? hostilepictures::deepPng(6324, 6324)
                                                       : hostilepictures::pnmWithCrComment("P5", 20000, 20000);
        }
        QFile out(path);
        if (!QDir().mkpath(folder) || !out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
            fail(2, QStringLiteral("cannot write ") + path);
            return false;
        }
        out.close();
        media_.localId = nextLocalId();
        say(QStringLiteral("front end: asking the thumbnail of %1 (%2 bytes), local id %3")
                .arg(QFileInfo(path).fileName())
                .arg(bytes.size())
                .arg(media_.localId));
        media_.clock.start();
        BackgroundWorker::instance()->addLoadImage(1002, false, media_.localId, path, -1, false);
        media_.phase = 1;
    }
    if (!thumbOf_.contains(media_.localId)) {
        waitingFor_ = QStringLiteral("the thumbnail asked for");
        return false;
    }
    say(QStringLiteral("front end: the thumbnail of local id %1 ended with status %2 after %3 ms")
            .arg(media_.localId)
            .arg(thumbOf_.value(media_.localId))
            .arg(media_.clock.elapsed()));
    return true;
}

bool HeadlessFrontEnd::fileStep(const QString& step) {
    const QStringList parts = step.mid(5).split(QLatin1Char(':'));
    const qint64 target = parts.value(0).toLongLong();
    const qint64 bytes = parts.value(1).toLongLong();
    if (target <= 0 || bytes <= 0) {
        fail(2, QStringLiteral("bad file step ") + step);
        return false;
    }
    if (media_.phase == 0) {
        const QString name = QLatin1String(kSentFileName);
        const QString path = workFolder_ + QLatin1Char('/') + name;
        QFile file(path);
        bool written = QDir().mkpath(workFolder_) && file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QByteArray block(64 * 1024, '\0');
        for (qint64 at = 0; written && at < bytes; at += block.size()) {
            for (int i = 0; i < block.size(); ++i)
                block[i] = char((at + i) * 131 % 251);
            written = file.write(block.constData(), std::min<qint64>(block.size(), bytes - at)) > 0;
        }
        file.close();
        if (!written) {
            fail(2, QStringLiteral("cannot write ") + path);
            return false;
        }
        media_.localId = nextLocalId();
        words_.nameFile(media_.localId, name);
        auto* p = new send_message_cmd_st;
        p->contentType = ContentType::File;
        p->contents << path;
        p->localIds << media_.localId;
        say(QStringLiteral("front end: sending %1 the file %2 (%3 bytes), local id %4")
                .arg(EventWords::userName(target), name)
                .arg(bytes)
                .arg(media_.localId));
        MivuControlEvent::instance()->PushEvent(new MivuEvent(target, false, Command::SendMessage, p));
        media_.phase = 1;
    }
    const bool mustFail = parts.value(2) == QLatin1String("fails");
    const int state = transferOf_.value(media_.localId, 0);
    if (state == FileStatus::Sent && !mustFail) {
        say(QStringLiteral("front end: the file was sent"));
        return true;
    }
    if (state == FileStatus::UploadFailed && mustFail) {
        // Kept as the conversation window keeps a failed item, so that a
        // later run can send it again (resend=).
        QFile note(workFolder_ + QLatin1String(kUnsentFileNote));
        if (!note.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            note.write(QStringLiteral("%1\n%2\n").arg(media_.localId).arg(workFolder_ + QLatin1Char('/') + kSentFileName).toUtf8()) < 0) {
            fail(2, QStringLiteral("cannot write ") + note.fileName());
            return false;
        }
        say(QStringLiteral("front end: the file was not sent, as expected"));
        return true;
    }
    if (state == FileStatus::Sent || state < 0) {
        fail(2, QStringLiteral("the file ended in transfer state %1").arg(state));
        return false;
    }
    waitingFor_ = QStringLiteral("the file upload");
    return false;
}

bool HeadlessFrontEnd::resendStep(const QString& step) {
    const qint64 target = contactOf(step);
    if (target <= 0)
        return false;
    if (media_.phase == 0) {
        QFile note(workFolder_ + QLatin1String(kUnsentFileNote));
        const QStringList kept = note.open(QIODevice::ReadOnly) ? QString::fromUtf8(note.readAll()).split(QLatin1Char('\n'))
                                                                : QStringList();
        media_.localId = kept.value(0).toLongLong();
        const QString path = kept.value(1);
        if (media_.localId <= 0 || path.isEmpty()) {
            fail(2, QStringLiteral("no file an earlier run failed to send"));
            return false;
        }
        words_.nameFile(media_.localId, QFileInfo(path).fileName());
        auto* p = new share_file_cmd_st;
        p->isUpload = true;
        p->localId = media_.localId;
        p->localPath = path;
        say(QStringLiteral("front end: sending %1 the file %2 again, local id %3")
                .arg(EventWords::userName(target), QFileInfo(path).fileName())
                .arg(media_.localId));
        MivuControlEvent::instance()->PushEvent(new MivuEvent(target, false, Command::TransferFile, p));
        media_.phase = 1;
    }
    if (media_.phase == 1) {
        const int state = transferOf_.value(media_.localId, 0);
        if (state < 0 && state != FileStatus::Sent) {
            fail(2, QStringLiteral("the file was not sent again (transfer state %1)").arg(state));
            return false;
        }
        if (state != FileStatus::Sent) {
            waitingFor_ = QStringLiteral("the file upload");
            return false;
        }
        say(QStringLiteral("front end: the file was sent"));
        media_.phase = 2;
    }
    // The row as the database keeps it: looked at again until the database
    // can be read.
    const QStringList row = mivu::DbUtils::instance()->GetChatMessageWithLocalId(media_.localId);
    if (row.isEmpty()) {
        waitingFor_ = QStringLiteral("the re-sent file's row");
        if (!storedCheck_.isActive())
            storedCheck_.start();
        return false;
    }
    storedCheck_.stop();
    const qint64 serverId = row.value(kRowServerId).toLongLong();
    say(serverId > 0 ? QStringLiteral("front end: the re-sent file's row keeps server id %1").arg(serverId)
                     : QStringLiteral("front end: the re-sent file's row keeps no server id"));
    return true;
}

bool HeadlessFrontEnd::downloadStep() {
    if (media_.phase == 0) {
        if (receivedFiles_.isEmpty()) {
            waitingFor_ = QStringLiteral("a file from a contact");
            return false;
        }
        const ReceivedFile f = receivedFiles_.takeFirst();
        const QString name = safeFileName(f.name, f.localId);
        const QString folder = workFolder_ + QStringLiteral("/downloads");
        QDir().mkpath(folder);
        auto* p = new share_file_cmd_st;
        p->localId = f.localId;
        p->localPath = folder + QLatin1Char('/') + name;
        p->size = f.size;
        p->url = f.link;
        p->name = name;
        media_.localId = f.localId;
        words_.nameFile(f.localId, name);
        say(QStringLiteral("front end: downloading %1 (%2 bytes) from %3")
                .arg(name)
                .arg(f.size)
                .arg(EventWords::conversationName(f.conversation, f.isGroup)));
        MivuControlEvent::instance()->PushEvent(new MivuEvent(f.conversation, f.isGroup, Command::TransferFile, p));
        media_.phase = 1;
    }
    const int state = transferOf_.value(media_.localId, 0);
    if (state == FileStatus::Downloaded) {
        say(QStringLiteral("front end: the file is on disk"));
        return true;
    }
    if (state == FileStatus::DownloadFailed || state == FileStatus::UploadFailed || state == FileStatus::TargetUnusable) {
        fail(2, QStringLiteral("the download failed"));
        return false;
    }
    waitingFor_ = QStringLiteral("the download");
    return false;
}

namespace {
// The user's own WebP photo as a camera application writes it: 2600 x 1950,
// gradients under a grain, 2.8 MB at quality 95 (shrunk before it is sent).
bool writeWebpPhoto(const QString& path) {
    cv::Mat image(1950, 2600, CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / image.cols), uchar(y * 255 / image.rows), 128);
    cv::Mat grain(image.rows, image.cols, CV_16SC3);
    cv::randn(grain, 0, 14);
    cv::Mat wide;
    image.convertTo(wide, CV_16SC3);
    wide += grain;
    wide.convertTo(image, CV_8UC3);
    std::vector<uchar> bytes;
    if (!QDir().mkpath(QFileInfo(path).path()) || !cv::imencode(".webp", image, bytes, {cv::IMWRITE_WEBP_QUALITY, 95}))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
}
} // namespace

QString HeadlessFrontEnd::queuedFile(const QString& kind) {
    // What is sent is a file of the front end's own, written once: a run
    // whose disk is full sends those written before it filled.
    const QString path =
        workFolder_ + QLatin1Char('/') + kind +
        (kind == QLatin1String("photo")  ? QStringLiteral(".png")
         : kind == QLatin1String("webp") ? QStringLiteral(".webp")
         : kind == QLatin1String("scansjpeg") || kind == QLatin1String("arithjpeg") ? QStringLiteral(".jpg")
         : kind == QLatin1String("pgmcr") ? QStringLiteral(".pgm")
         : kind == QLatin1String("file") ? QStringLiteral(".txt")
                                         : QStringLiteral(".gif"));
    if (QFileInfo(path).size() > 0)
        return path;
    giftest::GifSpec gif;
    gif.width = 40;
    gif.height = 30;
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QFile text(path);
    const bool written = QDir().mkpath(workFolder_) &&
                         (kind == QLatin1String("photo")  ? picture.save(path, "PNG")
                          : kind == QLatin1String("file") ? text.open(QIODevice::WriteOnly) && text.write("notes\n") == 6
                                                          : giftest::writeGif(path, gif));
    text.close();
    if (kind == QLatin1String("webp"))
        return writeWebpPhoto(path) ? path : QString();
    if (kind == QLatin1String("scansjpeg") || kind == QLatin1String("arithjpeg") || kind == QLatin1String("pgmcr")) {
        // A small JPEG whose scan is repeated 1006 times behind an empty
        // application segment; an arithmetic-coded JPEG of 6000 x 6000 of
        // one grey whose AC scan is repeated to 100 scans; a PGM whose
        // header comment, ended by a carriage return, hides a size of
        // 20000 x 20000 behind its 10 x 10: each padded to 3 MiB.
        const QByteArray picture =
            kind == QLatin1String("scansjpeg")
                ? hostilepictures::afterJpegStart(hostilepictures::jpegWithScans(1006), QByteArray("\xff\xe3\x00\x00", 4))
            : kind == QLatin1String("arithjpeg") ? hostilepictures::arithmeticScansJpeg()
                                                 : hostilepictures::pnmWithCrComment("P5", 20000, 20000);
        QFile out(path);
        return out.open(QIODevice::WriteOnly) &&
                       out.write(picture + QByteArray(3 * 1048576 - picture.size(), '\0')) > 0
                   ? path
                   : QString();
    }
    return written ? path : QString();
}

bool HeadlessFrontEnd::queueStep(const QString& step) {
    const QStringList parts = step.mid(6).split(QLatin1Char(':'));
    const qint64 target = parts.value(0).toLongLong();
    const QString kind = parts.value(1);
    QString path;
    if (kind == QLatin1String("photo") || kind == QLatin1String("webp") || kind == QLatin1String("scansjpeg") ||
        kind == QLatin1String("arithjpeg") || kind == QLatin1String("pgmcr") || kind == QLatin1String("gif") ||
        kind == QLatin1String("listgif") || kind == QLatin1String("file")) {
        path = queuedFile(kind);
        if (path.isEmpty()) {
            fail(2, QStringLiteral("cannot write the %1 to send").arg(kind));
            return false;
        }
    }
    auto* p = new send_message_cmd_st;
    p->localIds << nextLocalId();
    if (kind == QLatin1String("sticker")) {
        p->contentType = ContentType::Sticker;
        p->contents << QStringLiteral(":/Stickers/Sticker/3.gif");
    } else if (kind == QLatin1String("forward")) {
        p->contentType = ContentType::Forward;
        p->localIds << nextLocalId();
        for (int i = 1; i <= 2; ++i) {
            auto* item = new forward_item_st;
            item->contentType = ContentType::File;
            item->text1 = QStringLiteral("https://files.example/forwarded-%1.pdf").arg(i); // its link
            item->text2 = QStringLiteral("forwarded-%1.pdf").arg(i);                     // its name
            item->text3 = QStringLiteral("0123456789abcdef0123456789abcdef");            // its MD5
            item->text4 = QStringLiteral("pdf");
            item->number = 1000 * i; // its size
            p->forwards << item;
        }
    } else if (kind == QLatin1String("link")) {
        p->contentType = ContentType::LinkMiddle;
        p->text = p->href = QStringLiteral("https://news.example/today");
        p->title = QStringLiteral("Today's news");
    } else if (kind == QLatin1String("photo") || kind == QLatin1String("webp") || kind == QLatin1String("scansjpeg") ||
               kind == QLatin1String("arithjpeg") || kind == QLatin1String("pgmcr")) {
        p->contentType = ContentType::Photo;
        p->contents << path;
        p->captions << QString();
    } else if (kind == QLatin1String("gif")) {
        p->contentType = ContentType::Gif;
        p->contents << path;
        p->captions << QString();
    } else if (kind == QLatin1String("listgif")) {
        p->contentType = ContentType::ListGif;
        p->text = QStringLiteral("list-gif-1"); // its id in the GIF lists
        p->contents << path;
    } else {
        p->contentType = ContentType::File;
        p->contents << path;
    }
    // The files are named as the front end's window names them.
    if (p->contentType == ContentType::File)
        words_.nameFile(p->localIds.first(), QFileInfo(path).fileName());
    for (int i = 0; i < p->forwards.size() && i < p->localIds.size(); ++i)
        words_.nameFile(p->localIds.at(i), p->forwards.at(i)->text2);
    QStringList ids;
    for (qint64 id : p->localIds) {
        ids << QString::number(id);
        words_.nameSend(id, QStringLiteral("the queued ") + kind);
    }
    lastQueuedId_ = p->localIds.last();
    say(QStringLiteral("front end: queueing %1 for %2, local id(s) %3")
            .arg(kind, EventWords::userName(target), ids.join(QLatin1Char(' '))));
    MivuControlEvent::instance()->PushEvent(new MivuEvent(target, false, Command::SendMessage, p));
    return true;
}

void HeadlessFrontEnd::keptStep(const QString& step) {
    const qint64 conversation = step.mid(5).toLongLong();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const int chatId = db->GetChatId(conversation, false);
    QList<QStringList> rows;
    if (chatId >= 0)
        db->GetChatMessage(chatId, kStoredRowsRead, rows);
    const qint64 me = MivuMisc::instance()->getMyId();
    int own = 0;
    for (const QStringList& row : rows) {
        if (row.value(MessageColumn::SenderId).toLongLong() != me)
            continue;
        ++own;
        const qint64 localId = row.value(MessageColumn::LocalId).toLongLong();
        say(QStringLiteral("front end: conversation %1 keeps local id %2: content type %3, status %4, transfer state %5"
                           "; the model holds status %6")
                .arg(conversation)
                .arg(row.value(MessageColumn::LocalId), row.value(MessageColumn::ContentType),
                     row.value(MessageColumn::Status), row.value(MessageColumn::ItemStatus))
                .arg(MivuModel::instance()->getMessageAckStatus(localId)));
    }
    say(QStringLiteral("front end: conversation %1 keeps %2 message(s) of the user's").arg(conversation).arg(own));
    // The stored preview, as the list of conversations shows it at the next start.
    const QStringList preview = chatId >= 0 ? db->GetPreview(chatId) : QStringList();
    if (!preview.isEmpty())
        say(QStringLiteral("front end: conversation %1's stored preview names local id %2 at status %3")
                .arg(conversation)
                .arg(preview.value(4), preview.value(7)));
}

namespace {
// Marks the end of whatever its queue ran before it.
class MarkTask : public mivu::mt::Message {
public:
    explicit MarkTask(std::shared_ptr<std::atomic<bool>> done) : done_(std::move(done)) {}
    void Handle() override { *done_ = true; }

private:
    std::shared_ptr<std::atomic<bool>> done_;
};
} // namespace

QStringList HeadlessFrontEnd::newestOwnRow(qint64 conversation, bool group, bool taken, bool recalled) const {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const int chatId = db->GetChatId(conversation, group);
    QList<QStringList> rows;
    if (chatId >= 0)
        db->GetChatMessage(chatId, kStoredRowsRead, rows);
    for (const QStringList& row : rows) // newest first
        if (row.value(MessageColumn::IsMine).toInt() == 1 && (!taken || row.value(MessageColumn::MsgId).toLongLong() > 0) &&
            (recalled || row.value(MessageColumn::ContentType).toInt() != ContentType::Recall))
            return row;
    return {};
}

QStringList HeadlessFrontEnd::newestReceivedRow(qint64 conversation, bool group) const {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const int chatId = db->GetChatId(conversation, group);
    QList<QStringList> rows;
    if (chatId >= 0)
        db->GetChatMessage(chatId, kStoredRowsRead, rows);
    for (const QStringList& row : rows) // newest first
        if (row.value(MessageColumn::IsMine).toInt() != 1 && row.value(MessageColumn::MsgId).toLongLong() > 0)
            return row;
    return {};
}

// delete=[g]<conversation>: the user deletes its newest message there that
// the service took (1024, with the preview asked for), as a front end does:
// out of the model first. The service is told for the agreement check (it
// keeps the message). Done once the deletion's task has ended (a mark queued
// behind it once its row is gone); says what the stored preview shows then.
// With ":onway" the message is the user's newest stored one whether or not
// its send was answered (the last one queued, once its row is stored), and
// the service is told its client id. With ":received", the newest message
// received there; with ":taken" as without a suffix, but a conversation with
// no such message passes, saying so (as with ":received").
bool HeadlessFrontEnd::deleteStep(const QString& step) {
    const bool group = step.at(7) == QLatin1Char('g');
    const bool onWay = step.endsWith(QLatin1String(":onway"));
    const qint64 conversation = step.mid(group ? 8 : 7).section(QLatin1Char(':'), 0, 0).toLongLong();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    if (media_.phase == 0) {
        const QString which = step.section(QLatin1Char(':'), 1);
        const bool received = which == QLatin1String("received");
        const QStringList row = received ? newestReceivedRow(conversation, group) : newestOwnRow(conversation, group, !onWay);
        if (onWay && (row.isEmpty() || row.value(MessageColumn::LocalId).toLongLong() < lastQueuedId_)) {
            waitingFor_ = QStringLiteral("the row of the send on its way");
            if (!storedCheck_.isActive())
                storedCheck_.start();
            return false;
        }
        if (row.isEmpty()) {
            if (which.isEmpty()) {
                fail(2, QStringLiteral("no message of the user's that the service took to delete in %1").arg(conversation));
                return false;
            }
            say(QStringLiteral("front end: no message to delete in %1").arg(EventWords::userName(conversation)));
            return true;
        }
        media_.localId = row.value(MessageColumn::LocalId).toLongLong();
        media_.previewsMoved = 0;
        deleting_ = true;
        say(QStringLiteral("front end: deleting the %1 message \"%2\" (local id %3) in %4%5")
                .arg(received ? QStringLiteral("received") : QStringLiteral("user's"), row.value(MessageColumn::Body),
                     row.value(MessageColumn::LocalId), EventWords::userName(conversation),
                     onWay ? QStringLiteral(", its send %1").arg(row.value(MessageColumn::MsgId).toLongLong() > 0
                                                                     ? QStringLiteral("answered")
                                                                     : QStringLiteral("on its way"))
                           : QString()));
        say(onWay ? QStringLiteral("front end: to the service: removedsend ") + row.value(MessageColumn::CliMsgId)
                  : QStringLiteral("front end: to the service: removed ") + row.value(MessageColumn::MsgId));
        MivuModel::instance()->remMessage(conversation, group, media_.localId);
        MivuControlEvent::instance()->PushEvent(
            new MivuEvent(conversation, group, Command::DeleteMessage, new delete_msg_cmd_st(media_.localId, true)));
        media_.phase = 1;
    }
    if (media_.phase == 1) {
        if (!db->GetChatMessageWithLocalId(media_.localId).isEmpty()) {
            waitingFor_ = QStringLiteral("the deletion of the user's message");
            if (!storedCheck_.isActive())
                storedCheck_.start();
            return false;
        }
        deletionDone_ = std::make_shared<std::atomic<bool>>(false);
        MivuCommonQueue::instance()->PushMessage(new MarkTask(deletionDone_));
        media_.phase = 2;
    }
    if (media_.phase == 2) {
        if (!*deletionDone_) {
            waitingFor_ = QStringLiteral("the end of the deletion's task");
            if (!storedCheck_.isActive())
                storedCheck_.start();
            return false;
        }
        // What the task showed is in the view queue by now: one whole
        // drain that starts after this moment takes it.
        media_.drainsDue = drains_ + 2;
        media_.phase = 3;
    }
    if (drains_ < media_.drainsDue) {
        waitingFor_ = QStringLiteral("the deletion's events");
        if (!storedCheck_.isActive())
            storedCheck_.start();
        return false;
    }
    storedCheck_.stop();
    deleting_ = false;
    const QStringList preview = db->GetPreview(db->GetChatId(conversation, group));
    say(QStringLiteral("front end: the message is deleted; the stored preview shows %1; %2 preview event(s) came since")
            .arg(preview.isEmpty() ? QStringLiteral("nothing") : QStringLiteral("\"%1\"").arg(preview.value(8)))
            .arg(media_.previewsMoved));
    return true;
}

// recall=[g]<conversation>: the user takes back its newest message there that
// the service took and that is not recalled yet (command 1003), as a front end
// does; nothing when there is none. With ":untaken" its newest message whether
// the service took it or not.
bool HeadlessFrontEnd::recallStep(const QString& step) {
    const bool group = step.at(7) == QLatin1Char('g');
    const QString target = step.mid(group ? 8 : 7);
    const qint64 conversation = target.section(QLatin1Char(':'), 0, 0).toLongLong();
    if (media_.phase == 0) {
        const QStringList row = newestOwnRow(conversation, group, !target.endsWith(QLatin1String(":untaken")), false);
        if (row.isEmpty()) {
            say(QStringLiteral("front end: no message of the user's to recall in %1")
                    .arg(EventWords::conversationName(conversation, group)));
            return true;
        }
        say(QStringLiteral("front end: recalling the user's message \"%1\" (content type %2, server id %3) in %4")
                .arg(row.value(MessageColumn::Body), row.value(MessageColumn::ContentType),
                     row.value(MessageColumn::MsgId), EventWords::conversationName(conversation, group)));
        media_.localId = row.value(MessageColumn::LocalId).toLongLong();
        media_.mark = seen_.value(ViewEvent::Notice);
        MivuControlEvent::instance()->PushEvent(
            new MivuEvent(conversation, group, Command::RecallMessage,
                          new undo_msg_cmd_st(row.value(MessageColumn::ContentType).toInt(), media_.localId)));
        media_.phase = 1;
    }
    if (seen_.value(ViewEvent::Notice) > media_.mark) {
        storedCheck_.stop();
        say(QStringLiteral("front end: the recall was refused: ") + lastWords_.value(ViewEvent::Notice));
        return true;
    }
    // Done once its row reads as a recall (or is gone: deleted meanwhile) and
    // the recall's task has ended (a mark queued behind it then): its files
    // are gone by then.
    if (media_.phase == 1) {
        const QStringList row = mivu::DbUtils::instance()->GetChatMessageWithLocalId(media_.localId);
        const int type = row.value(MessageColumn::ContentType).toInt();
        if (!row.isEmpty() && type != ContentType::Recall && type != ContentType::RecallMark) {
            waitingFor_ = QStringLiteral("the recall of the user's message");
            if (!storedCheck_.isActive())
                storedCheck_.start();
            return false;
        }
        recallDone_ = std::make_shared<std::atomic<bool>>(false);
        HTTPTextThread::instance()->PushMessage(new MarkTask(recallDone_));
        media_.phase = 2;
    }
    if (!*recallDone_) {
        waitingFor_ = QStringLiteral("the end of the recall's task");
        if (!storedCheck_.isActive())
            storedCheck_.start();
        return false;
    }
    storedCheck_.stop();
    say(QStringLiteral("front end: the message is recalled"));
    return true;
}

// lose=[g]<conversation>: the user's newest message there that the service
// took is removed from the stores by hand, as a lost row would be, and the
// preview moved on to the message before it; the service is not told.
void HeadlessFrontEnd::loseStep(const QString& step) {
    const bool group = step.at(5) == QLatin1Char('g');
    const qint64 conversation = step.mid(group ? 6 : 5).toLongLong();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const QStringList row = newestOwnRow(conversation, group);
    if (row.isEmpty()) {
        say(QStringLiteral("front end: no message of the user's to lose in %1").arg(EventWords::userName(conversation)));
        return;
    }
    db->DeleteOneMessage(row.value(MessageColumn::LocalId).toLongLong());
    delete MivuUtil::PreviewFromNewestRow(db->GetChatId(conversation, group));
    say(QStringLiteral("front end: the user's message \"%1\" in %2 removed from the stores by hand, its preview moved on")
            .arg(row.value(MessageColumn::Body), EventWords::userName(conversation)));
}

// The contact's newest stored message that the service gave (a server id);
// empty when there is none.
QStringList HeadlessFrontEnd::newestReceivedRow(qint64 conversation) const {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const int chatId = db->GetChatId(conversation, false);
    QList<QStringList> rows; // newest first
    if (chatId < 0 || !db->GetChatMessage(chatId, kStoredRowsRead, rows))
        return {};
    const auto received = std::find_if(rows.cbegin(), rows.cend(), [](const QStringList& row) {
        return row.value(MessageColumn::IsMine).toInt() != 1 && row.value(MessageColumn::MsgId).toLongLong() > 0;
    });
    return received == rows.cend() ? QStringList() : *received;
}

// deleteby=<contact>:received deletes the contact's newest message there as
// delete= deletes the user's; deleteby=<contact>:elsewhere has the service
// delete the user's newest message there from the user's other device (the
// engine hears of it, 1134); both then end as delete= does, saying what the
// stored preview shows and how many previews came. deleteby=<contact>@<other>
// pushes the deletion of the user's newest message there under <other>,
// which must refuse it: it waits for the notice and says whether the message
// is still stored and whether <other> has a conversation stored.
bool HeadlessFrontEnd::deleteByStep(const QString& step) {
    const QString spec = step.mid(9);
    const int at = spec.indexOf(QLatin1Char('@'));
    const qint64 conversation = spec.left(at >= 0 ? at : spec.indexOf(QLatin1Char(':'))).toLongLong();
    const qint64 named = at >= 0 ? spec.mid(at + 1).toLongLong() : conversation;
    const bool received = spec.endsWith(QLatin1String(":received"));
    mivu::DbUtils* db = mivu::DbUtils::instance();
    if (media_.phase == 0) {
        const QStringList row = received ? newestReceivedRow(conversation) : newestOwnRow(conversation, false);
        if (row.isEmpty()) {
            fail(2, QStringLiteral("no message to delete in %1").arg(conversation));
            return false;
        }
        media_.localId = row.value(MessageColumn::LocalId).toLongLong();
        media_.previewsMoved = 0;
        const QString body = row.value(MessageColumn::Body);
        if (at >= 0) {
            media_.mark = seen_.value(ViewEvent::Notice);
            say(QStringLiteral("front end: deleting the user's message \"%1\" of %2 under %3")
                    .arg(body, EventWords::userName(conversation), EventWords::userName(named)));
            MivuControlEvent::instance()->PushEvent(
                new MivuEvent(named, false, Command::DeleteMessage, new delete_msg_cmd_st(media_.localId, true)));
            media_.phase = 4;
        } else if (!received) {
            deleting_ = true;
            media_.mark = seen_.value(ViewEvent::MessageDeleted);
            say(QStringLiteral("front end: the user's message \"%1\" in %2 is deleted on another device")
                    .arg(body, EventWords::userName(conversation)));
            say(QStringLiteral("front end: to the service: elsewhere ") + row.value(MessageColumn::MsgId));
            media_.phase = 5;
        } else {
            deleting_ = true;
            say(QStringLiteral("front end: deleting the contact's message \"%1\" in %2")
                    .arg(body, EventWords::userName(conversation)));
            say(QStringLiteral("front end: to the service: removed ") + row.value(MessageColumn::MsgId));
            MivuModel::instance()->remMessage(conversation, false, media_.localId);
            MivuControlEvent::instance()->PushEvent(
                new MivuEvent(conversation, false, Command::DeleteMessage, new delete_msg_cmd_st(media_.localId, true)));
            media_.phase = 1;
        }
    }
    if (media_.phase == 4) {
        if (seen_.value(ViewEvent::Notice) <= media_.mark) {
            waitingFor_ = QStringLiteral("the refusal of the deletion");
            return false;
        }
        say(QStringLiteral("front end: the deletion was refused; the message is %1; %2 has %3 conversation stored")
                .arg(db->GetChatMessageWithLocalId(media_.localId).isEmpty() ? QStringLiteral("gone")
                                                                               : QStringLiteral("still stored"))
                .arg(EventWords::userName(named))
                .arg(db->GetChatId(named, false) >= 0 ? QStringLiteral("a") : QStringLiteral("no")));
        return true;
    }
    if (media_.phase == 5) {
        if (seen_.value(ViewEvent::MessageDeleted) <= media_.mark) {
            waitingFor_ = QStringLiteral("the deletion from the other device");
            return false;
        }
        media_.drainsDue = drains_ + 2;
        media_.phase = 3;
    }
    // The rest as delete= goes on: the row gone, the task ended, its events drained.
    return deleteStep(QStringLiteral("delete=%1").arg(conversation));
}

// sameid=<contact>:<text>: two texts sent under one local id the front end
// took, then one without a local id, as a careless front end would: the
// first is sent, the other two are refused with a notice each.
bool HeadlessFrontEnd::sameIdStep(const QString& step) {
    const int colon = step.indexOf(QLatin1Char(':'));
    const qint64 target = step.mid(7, colon - 7).toLongLong();
    const QString text = step.mid(colon + 1);
    const qint64 localId = nextLocalId();
    for (int i = 0; i < 3; ++i) {
        auto* p = new send_message_cmd_st;
        p->contentType = ContentType::Text;
        p->text = QStringLiteral("%1 %2").arg(text).arg(i + 1);
        if (i < 2)
            p->localIds << localId;
        say(QStringLiteral("front end: sending a text to %1, %2: \"%3\"")
                .arg(EventWords::userName(target))
                .arg(i < 2 ? QStringLiteral("local id %1").arg(localId) : QStringLiteral("no local id"))
                .arg(p->text));
        MivuControlEvent::instance()->PushEvent(new MivuEvent(target, false, Command::SendMessage, p));
    }
    textLocalIds_ << localId;
    words_.nameSend(localId, EventWords::textName(text + QStringLiteral(" 1")));
    return true;
}

bool HeadlessFrontEnd::fetchStep(const QString& step) {
    const qint64 contact = step.mid(6).toLongLong();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    if (media_.phase == 0) {
        const int chatId = db->GetChatId(contact, false);
        QList<QStringList> rows;
        if (chatId >= 0)
            db->GetChatMessage(chatId, kStoredRowsRead, rows);
        const QStringList* file = nullptr; // newest first
        for (const QStringList& row : rows)
            if (!file && row.value(MessageColumn::ContentType).toInt() == ContentType::File &&
                row.value(MessageColumn::SenderId).toLongLong() == contact)
                file = &row;
        if (!file) {
            fail(2, QStringLiteral("no file of %1 is stored").arg(contact));
            return false;
        }
        media_.localId = file->value(MessageColumn::LocalId).toLongLong();
        const QString name = safeFileName(file->value(MessageColumn::Body), media_.localId);
        const QString folder = workFolder_ + QStringLiteral("/downloads");
        QDir().mkpath(folder);
        auto* p = new share_file_cmd_st;
        p->localId = media_.localId;
        p->localPath = folder + QLatin1Char('/') + name;
        p->size = file->value(MessageColumn::ExtraNumber).toLongLong();
        p->url = file->value(MessageColumn::ContentUrl);
        p->name = name;
        words_.nameFile(media_.localId, name);
        say(QStringLiteral("front end: fetching %1 (%2 bytes), stored from %3").arg(name).arg(p->size).arg(EventWords::userName(contact)));
        MivuControlEvent::instance()->PushEvent(new MivuEvent(contact, false, Command::TransferFile, p));
        media_.phase = 1;
    }
    const int state = transferOf_.value(media_.localId, 0);
    if (state == FileStatus::DownloadFailed || state == FileStatus::UploadFailed || state == FileStatus::TargetUnusable) {
        fail(2, QStringLiteral("the fetch failed"));
        return false;
    }
    if (state != FileStatus::Downloaded) {
        waitingFor_ = QStringLiteral("the fetch");
        return false;
    }
    const QStringList row = db->GetChatMessageWithLocalId(media_.localId);
    QList<QStringList> rows;
    const bool read = row.size() > 3 && db->GetChatMessage(row.at(3).toInt(), 1, media_.localId, true, rows, true) &&
                      !rows.isEmpty();
    say(QStringLiteral("front end: the fetched file is on disk; its row keeps transfer state %1")
            .arg(read ? rows.first().value(MessageColumn::ItemStatus) : QStringLiteral("unread")));
    return true;
}

bool HeadlessFrontEnd::callStep(const QString& step) {
    const QStringList parts = step.mid(5).split(QLatin1Char(':'));
    const qint64 target = parts.value(0).toLongLong();
    const int talkMs = parts.value(1).toInt();
    const bool open = parts.contains(QStringLiteral("open"));
    // stopped@<after>+<for>: <after> ms into the talk, the process (the
    // engine with it) is stopped (SIGSTOP) for <for> ms by a process it
    // starts, then continued (SIGCONT), while the partner goes on talking.
    qint64 stopAfterMs = -1, stopForMs = 0;
    for (const QString& part : parts)
        if (part.startsWith(QLatin1String("stopped@"))) {
            stopAfterMs = part.mid(8).section(QLatin1Char('+'), 0, 0).toLongLong();
            stopForMs = part.section(QLatin1Char('+'), 1).toLongLong();
        }
    if (target <= 0 || talkMs <= 0 || !g_audio) {
        fail(2, QStringLiteral("bad call step ") + step);
        return false;
    }
    if (media_.phase == 0) {
        callEvents_.clear();
        say(QStringLiteral("front end: calling %1").arg(EventWords::userName(target)));
        MivuControlEvent::instance()->PushEvent(new MivuEvent(target, false, Command::CallStart, nullptr));
        media_.phase = 1;
    }
    if (media_.phase == 1) {
        for (int ended : {int(ViewEvent::CallFailed), int(ViewEvent::CallBusy), int(ViewEvent::CallRequestFailed),
                          int(ViewEvent::CallEndedByPartner)})
            if (callEvents_.contains(ended)) {
                fail(2, QStringLiteral("the call did not connect"));
                return false;
            }
        if (!callEvents_.contains(ViewEvent::CallConnected)) {
            waitingFor_ = QStringLiteral("the call to be answered");
            return false;
        }
        media_.clock.start();
        media_.mark = playedSamples(); // the voice played before the talk
        media_.stopMark = -1;
        media_.stopped = false;
        media_.playedBlocks = 0;
        media_.playedMovedMs = 0;
        media_.phase = 2;
    }
    if (media_.phase == 2) {
        if (stopAfterMs >= 0 && !media_.stopped && media_.clock.elapsed() >= stopAfterMs) {
            media_.stopped = true;
            media_.stopMark = playedSamples();
            const qint64 pid = QCoreApplication::applicationPid();
            say(QStringLiteral("front end: the process is stopped for %1 s, %2 s into the talk")
                    .arg(stopForMs / 1000.0, 0, 'f', 1)
                    .arg(media_.clock.elapsed() / 1000.0, 0, 'f', 1));
            std::fflush(stdout);
            if (!QProcess::startDetached(QStringLiteral("/bin/sh"),
                                         {QStringLiteral("-c"), QStringLiteral("kill -STOP %1; sleep %2; kill -CONT %1")
                                                                    .arg(pid)
                                                                    .arg(stopForMs / 1000.0, 0, 'f', 3)})) {
                fail(2, QStringLiteral("the process could not be stopped"));
                return false;
            }
        }
        // The talk lasts <ms>, and until <ms> of the partner's voice was heard:
        // on a loaded machine the voice comes late. It is held while the
        // playback moves on, until it played kTalkHoldFactor times the talk.
        const qint64 elapsed = media_.clock.elapsed();
        const Listened talk = listenedSince(media_.mark);
        if (talk.blocks != media_.playedBlocks) {
            media_.playedBlocks = talk.blocks;
            media_.playedMovedMs = elapsed;
        }
        const qint64 heardMs = talk.voiced * kVoiceBlockMs;
        const bool heardEnough = heardMs >= talkMs ||
                                 talk.blocks * kVoiceBlockMs >= qint64(kTalkHoldFactor) * talkMs ||
                                 elapsed - media_.playedMovedMs > kPlaybackStillMs + stopForMs;
        if (elapsed < talkMs || !heardEnough) {
            // Woken when the talk is over, or to listen again; one alarm at a time.
            if (!media_.alarm) {
                media_.alarm = true;
                qint64 left = talkMs - elapsed;
                if (stopAfterMs >= 0 && !media_.stopped)
                    left = std::min(left, stopAfterMs - elapsed);
                QTimer::singleShot(int(left > 0 ? left : kTalkCheckMs), Qt::PreciseTimer, this, [this] {
                    media_.alarm = false;
                    if (!ending_)
                        nextStep();
                });
            }
            waitingFor_ = QStringLiteral("the talk");
            return false;
        }
        say(QStringLiteral("front end: talked for %1 s, heard %2 s of %3's voice, %4")
                .arg(elapsed / 1000.0, 0, 'f', 1)
                .arg(heardMs / 1000.0, 0, 'f', 1)
                .arg(EventWords::userName(target))
                .arg(open ? QStringLiteral("the call stays open") : QStringLiteral("hanging up")));
        // What the playback gave after the stop, in its own blocks: the
        // partner talked all along, so a block without its voice is lost.
        if (media_.stopMark >= 0) {
            const Listened after = listenedSince(media_.stopMark);
            say(QStringLiteral("front end: played %1 s since the stop, %2 s of it without the partner's voice "
                               "(at most %3 s in a row)")
                    .arg(Listened::seconds(after.blocks), 0, 'f', 2)
                    .arg(Listened::seconds(after.blocks - after.voiced), 0, 'f', 2)
                    .arg(Listened::seconds(after.longestQuiet), 0, 'f', 2));
        } else if (stopAfterMs >= 0) {
            say(QStringLiteral("front end: the talk ended before its stop"));
        }
        if (open)
            return true;
        MivuControlEvent::instance()->PushEvent(new MivuEvent(target, false, Command::CallEnd, nullptr));
        media_.phase = 3;
    }
    // The call is over once it is recorded in the conversation.
    if (!callEvents_.contains(ContentType::Call)) {
        waitingFor_ = QStringLiteral("the end of the call");
        return false;
    }
    say(QStringLiteral("front end: the call ended"));
    return true;
}

void HeadlessFrontEnd::showReceived(qint64 id, bool isGroup) {
    bool moreOlder = false, moreNewer = false;
    const QList<DataMessage*> messages =
        MivuModel::instance()->getMessages(id, isGroup, true, -1, -1, &moreOlder, &moreNewer, false);
    const qint64 me = MivuMisc::instance()->getMyId();
    // Newest first: printed oldest first. A page stored by an earlier run is
    // history, said once, not received again.
    int history = 0;
    QString newestHistory;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        const DataMessage* m = *it;
        if (!m || m->type != ContentType::Text || m->senderId == me || m->senderId <= 0 || shownMessages_.contains(m->localId))
            continue;
        shownMessages_.insert(m->localId);
        if (m->localId < historyBelow_) {
            ++history;
            newestHistory = m->text;
            continue;
        }
        QStringList mentioned;
        for (const _mention_info_* mention : m->mentions)
            mentioned << EventWords::userName(mention->uid);
        say(QStringLiteral("front end: received%1 from %2: \"%3\"%4")
                .arg(isGroup ? QStringLiteral(" in ") + EventWords::conversationName(id, true) : QString(),
                     EventWords::userName(m->senderId), m->text,
                     mentioned.isEmpty() ? QString() : QStringLiteral(", mentioning ") + mentioned.join(QStringLiteral(", "))));
    }
    if (history > 0)
        say(QStringLiteral("front end: history loaded with %1: %2 earlier text(s), the newest \"%3\"")
                .arg(EventWords::conversationName(id, isGroup))
                .arg(history)
                .arg(newestHistory));
}

bool HeadlessFrontEnd::pagesStep(const QString& step) {
    constexpr int kMostPages = 10;
    const bool group = step.at(6) == QLatin1Char('g');
    const qint64 id = step.mid(group ? 7 : 6).toLongLong();
    const qint64 key = group ? -id : id;
    const QString name = EventWords::conversationName(id, group);
    const auto held = [&] {
        bool moreOlder = false, moreNewer = false;
        return MivuModel::instance()->getMessages(id, group, true, -1, -1, &moreOlder, &moreNewer, false);
    };
    const auto ask = [&](qint64 anchor) {
        paging_.seen = answersOf_.value(key);
        ++paging_.pages;
        auto* page = new load_more_st;
        page->flag = true; // older
        page->localId = anchor;
        MivuControlEvent::instance()->PushEvent(new MivuEvent(id, group, Command::LoadMoreHistory, page));
    };
    if (paging_.seen < 0) {
        say(QStringLiteral("front end: opening %1, paging its history").arg(name));
        paging_.pages = 0;
        ask(-1);
    }
    if (answersOf_.value(key) <= paging_.seen) {
        waitingFor_ = QStringLiteral("a history page of ") + name;
        return false;
    }
    const QList<DataMessage*> messages = held();
    for (int i = 1; i < messages.size(); ++i)
        if (messages.at(i)->localId >= messages.at(i - 1)->localId) {
            paging_ = {};
            fail(2, QStringLiteral("the model lists message %1 of %2 after message %3, newest first")
                        .arg(messages.at(i)->localId)
                        .arg(name)
                        .arg(messages.at(i - 1)->localId));
            return false;
        }
    if (!endedOf_.value(key)) {
        if (paging_.pages >= kMostPages || messages.isEmpty()) {
            paging_ = {};
            fail(2, QStringLiteral("the history of %1 did not end after %2 pages").arg(name).arg(kMostPages));
            return false;
        }
        ask(messages.last()->localId); // newest first: the last is the oldest
        waitingFor_ = QStringLiteral("a history page of ") + name;
        return false;
    }
    const qint64 me = MivuMisc::instance()->getMyId();
    int own = 0;
    for (const DataMessage* m : messages)
        own += m->senderId == me ? 1 : 0;
    say(QStringLiteral("front end: the history of %1 ends (1005) after %2 pages: %3 messages (%4 of the user's), "
                       "newest first")
            .arg(name)
            .arg(paging_.pages)
            .arg(messages.size())
            .arg(own));
    paging_ = {};
    return true;
}

HeadlessFrontEnd::StoredCount HeadlessFrontEnd::storedIn(qint64 conversation, bool group) {
    StoredCount out;
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const int chatId = db->GetChatId(conversation, group);
    QList<QStringList> rows;
    if (chatId < 0 || !db->GetChatMessage(chatId, kStoredRowsRead, rows))
        return out;
    QSet<qint64> ids;
    for (const QStringList& row : rows) {
        const qint64 id = row.value(MessageColumn::MsgId).toLongLong();
        if (id > 0)
            ids.insert(id);
        if (row.value(MessageColumn::IsMine).toInt() == 1)
            out.own.prepend(QStringLiteral("\"%1\" %2").arg(row.value(MessageColumn::Body), row.value(MessageColumn::Status)));
    }
    out.rows = rows.size();
    out.serverIds = ids.size();
    return out;
}

void HeadlessFrontEnd::fail(int code, const QString& why) {
    if (exitCode_ != 0)
        return;
    exitCode_ = code;
    storedCheck_.stop();
    releaseHold();
    say(QStringLiteral("front end: FAILED: ") + why);
    MivuMain::instance()->onExitMivu();
    QCoreApplication::exit(code);
}
