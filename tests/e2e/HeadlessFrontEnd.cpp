#include "HeadlessFrontEnd.h"
#include "QrSignIn.h"

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <unistd.h>
#include <QDateTime>
#include <QFile>
#include <QElapsedTimer>
#include <QList>
#include <QTextStream>
#include <QThreadPool>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/PreviewEvent.h"
#include "core/Core.h"
#include "core/CommandPayloads.h"
#include "core/CoreEvents.h"
#include "core/HTTPGetListFriend.h"
#include "core/HistoryEvents.h"
#include "core/LoginEvents.h"
#include "core/MivuMain.h"
#include "core/ProtocolCodes.h"
#include "core/UnreadCountEvent.h"
#include "core/ControlEvents.h"
#include "core/WorkerQueues.h"
#include "core/MvProtocol.h"
#include "core/MessageCommandPayloads.h"
#include "core/send/SendRecords.h"
#include "cachemodel/DataRecords.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "mvutils/mt.h"
#include "support/ThreadWakeUps.h"

namespace {

constexpr int kDrainMs = 20;
constexpr int kShowSignIn = 1274;
constexpr int kSignedIn = 1044;
constexpr int kNotice = 1051;
constexpr int kSendCommand = 1018;
constexpr int kSignOutCommand = 1053;
constexpr int kExitCommand = 1054;
constexpr int kTextContent = 1;
constexpr int kStatusSeen = -1;
constexpr int kStoredCheckMs = 200;
// More rows than any conversation of a run holds: duplicates are counted too.
constexpr int kStoredRowsRead = 1000000;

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

// Names of the events a person watching wants to read.
QString eventName(int code) {
    switch (code) {
    case 1002: return QStringLiteral("history page loaded");
    case 1003: return QStringLiteral("message recalled");
    case 1004: return QStringLiteral("quotes of a recalled message updated");
    case 1005: return QStringLiteral("no more history");
    case 1011: return QStringLiteral("friend loaded");
    case 1015: return QStringLiteral("group added");
    case 1028: return QStringLiteral("message stored");
    case 1031: return QStringLiteral("friend list loaded");
    case 1032: return QStringLiteral("contact refresh");
    case 1036: return QStringLiteral("sign-in window");
    case 1038: return QStringLiteral("QR code scanned");
    case 1039: return QStringLiteral("no conversations yet");
    case 1040: return QStringLiteral("conversation list");
    case 1041: return QStringLiteral("conversation preview");
    case 1042: return QStringLiteral("welcome back");
    case 1044: return QStringLiteral("signed in");
    case 1045: return QStringLiteral("main window shown");
    case 1047: return QStringLiteral("QR sign-in failed");
    case 1049: return QStringLiteral("message status");
    case 1051: return QStringLiteral("notice");
    case 1059: return QStringLiteral("pop-up notifications on");
    case 1060: return QStringLiteral("pop-up notifications off");
    case 1061: return QStringLiteral("unread messages");
    case 1062: return QStringLiteral("sign-in not remembered");
    case 1063: return QStringLiteral("ready for messages");
    case 1079: return QStringLiteral("server information");
    case 1088: return QStringLiteral("no network");
    case 1094: return QStringLiteral("file arrived");
    case ViewEvent::OnTop: return QStringLiteral("always on top");
    case ViewEvent::Capture: return QStringLiteral("screenshot capture setting");
    case 1101: return QStringLiteral("first-run tips");
    case 1181: return QStringLiteral("contact state");
    case 1182: return QStringLiteral("online friends");
    case 1152: return QStringLiteral("conversation mute");
    case 1177: return QStringLiteral("mute changed");
    case 1192: return QStringLiteral("own status text");
    case 1197: return QStringLiteral("own status set");
    case 1199: return QStringLiteral("status choices");
    case 1225: return QStringLiteral("own profile loaded");
    case 1253: return QStringLiteral("group list");
    case 1229: return QStringLiteral("sign-in picture");
    case 1132: return QStringLiteral("sign-in result");
    case 1159: return QStringLiteral("conversation deleted");
    case ViewEvent::ShowGifIcon: return QStringLiteral("GIF button shown");
    case ViewEvent::ShowGif: return QStringLiteral("GIF panel shown");
    case 1212: return QStringLiteral("GIF messages on");
    case ViewEvent::GifThumbList: return QStringLiteral("GIF thumbnails");
    case ViewEvent::GifCategories: return QStringLiteral("GIF categories");
    case ViewEvent::GifRecent: return QStringLiteral("most-used GIFs");
    case ViewEvent::StickerSuggestHint: return QStringLiteral("sticker suggestion hint");
    case 1224: return QStringLiteral("sticker suggestions");
    case 1230: return QStringLiteral("wait stopped");
    case 1250: return QStringLiteral("start-up done");
    case 1257: return QStringLiteral("network seen, signing in");
    case 1266: return QStringLiteral("message shown in the conversation");
    case 1269: return QStringLiteral("activity report interval");
    case 1272: return QStringLiteral("you were mentioned");
    case 1273: return QStringLiteral("link checked");
    case 1274: return QStringLiteral("sign-in window (remembered account flag)");
    case 1280: return QStringLiteral("user set up");
    default: return QStringLiteral("an event this front end does not show");
    }
}

// What a notice's code says.
QString noticeText(int code) {
    switch (code) {
    case 5004: return QStringLiteral("the friend list could not be loaded");
    case 5008: return QStringLiteral("the friend list could not be loaded (not shown)");
    case 5010: return QStringLiteral("the network is down");
    case 5014: return QStringLiteral("the network is back");
    default: return QString();
    }
}

// What a message status means.
QString statusText(int status) {
    switch (status) {
    case -5: return QStringLiteral("not sent");
    case -3: return QStringLiteral("sent");
    case -2: return QStringLiteral("delivered");
    case -1: return QStringLiteral("seen");
    default: return QStringLiteral("sending");
    }
}

QString payloadSummary(base_event_st* p) {
    if (!p)
        return QString();
    if (auto* t = dynamic_cast<text_event_st*>(p)) {
        const QString said = noticeText(t->code);
        return QStringLiteral("text %1 \"%2\"").arg(t->code).arg(t->text) +
               (said.isEmpty() ? QString() : QStringLiteral(" (") + said + QLatin1Char(')'));
    }
    if (auto* i = dynamic_cast<int_event_st*>(p))
        return QStringLiteral("value %1").arg(i->value);
    if (auto* b = dynamic_cast<bool_event_st*>(p))
        return QStringLiteral("flag %1").arg(b->value ? 1 : 0);
    if (auto* q = dynamic_cast<qr_scan_event_st*>(p))
        return QStringLiteral("by \"%1\"").arg(q->userName);
    if (auto* r = dynamic_cast<login_result_st*>(p))
        return QStringLiteral("result %1 code %2").arg(r->flag ? 1 : 0).arg(r->code);
    if (auto* t = dynamic_cast<text_id_event_st*>(p))
        return QStringLiteral("code %1 text id %2").arg(t->code).arg(t->textId);
    if (auto* v = dynamic_cast<_preview_event*>(p))
        return QStringLiteral("from %1 \"%2\" (%3)").arg(v->senderId).arg(v->text).arg(statusText(v->status));
    if (auto* l = dynamic_cast<message_list_event_st*>(p))
        return QStringLiteral("%1 message(s)").arg(l->items.size());
    if (auto* m = dynamic_cast<message_status_st*>(p))
        return QStringLiteral("local id %1 status %2 (%3)").arg(m->localId).arg(m->status).arg(statusText(m->status));
    if (auto* u = dynamic_cast<unread_count_st*>(p))
        return QStringLiteral("%1 unread").arg(u->count);
    if (auto* d = dynamic_cast<page_direction_st*>(p))
        return d->older ? QStringLiteral("older messages") : QStringLiteral("newer messages");
    if (auto* ids = dynamic_cast<id_list_event_st*>(p))
        return QStringLiteral("%1 id(s)").arg(ids->ids.size());
    if (auto* m = dynamic_cast<mute_event_st*>(p))
        return QStringLiteral("accepted %1 seconds %2").arg(m->flag ? 1 : 0).arg(m->remainingSeconds);
    if (auto* f = dynamic_cast<three_flags_event_st*>(p))
        return QStringLiteral("first run %1 reload %2 server %3").arg(f->first ? 1 : 0).arg(f->second ? 1 : 0).arg(f->third ? 1 : 0);
    if (auto* c = dynamic_cast<contact_action_st*>(p))
        return QStringLiteral("action %1 result %2").arg(c->action).arg(c->result);
    if (auto* u = dynamic_cast<user_id_event_st*>(p))
        return QStringLiteral("user %1").arg(u->userId);
    // Any other payload: the event's name says what happened.
    return QString();
}

} // namespace

QString HeadlessFrontEnd::describe(const MivuEvent& event) {
    QString line = QStringLiteral("%1 conv %2%3").arg(event.getCommand()).arg(event.getId()).arg(
        event.isGroup() ? QStringLiteral(" (group)") : QString());
    const QString name = eventName(event.getCommand());
    const QString payload = payloadSummary(event.getEvent());
    if (!name.isEmpty() || !payload.isEmpty())
        line += QStringLiteral(" | ") + name + (name.isEmpty() || payload.isEmpty() ? QString() : QStringLiteral(": ")) +
                payload;
    return line;
}

HeadlessFrontEnd::HeadlessFrontEnd(const Options& options) : options_(options) {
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
        fail(3, QStringLiteral("timed out") +
                    (waitingFor_.isEmpty() ? QString() : QStringLiteral(" waiting for ") + waitingFor_));
    });
}

HeadlessFrontEnd::~HeadlessFrontEnd() {
    releaseHold();
    if (qrThread_.joinable())
        qrThread_.join();
}

void HeadlessFrontEnd::say(const QString& line) {
    const QString stamped = QStringLiteral("[%1s] ").arg(clock_.elapsed() / 1000.0, 8, 'f', 3) + line;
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
    if (MivuMain::instance()->isStartRefused()) {
        drain(); // the engine's notice says why
        fail(7, QStringLiteral("the engine refused to start: another engine runs on this home"));
    }
}

void HeadlessFrontEnd::drain() {
    if (qrFailed_.exchange(false))
        fail(4, QStringLiteral("no QR code from ") + options_.qrUrl);
    QList<MivuEvent*> events;
    MivuViewEvent::instance()->GetAllEvent(&events);
    for (MivuEvent* e : events) {
        say(describe(*e));
        onEvent(*e);
        delete e;
    }
}

void HeadlessFrontEnd::onEvent(const MivuEvent& event) {
    ++seen_[event.getCommand()];
    // A notice counts under its own code as well (wait=5010).
    if (auto* t = dynamic_cast<text_event_st*>(event.getEvent()); t && event.getCommand() == kNotice)
        ++seen_[t->code];
    if (auto* m = dynamic_cast<message_status_st*>(event.getEvent()); m && m->status == kStatusSeen)
        seenLocalIds_.insert(m->localId);
    if (event.getCommand() == kShowSignIn && !signedIn_ && !qrAsked_) {
        if (options_.mustResume)
            fail(5, QStringLiteral("the saved session was not resumed: the engine asks for a sign-in"));
        else
            askQrCode();
    } else if (event.getCommand() == kSignedIn && !signedIn_) {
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
    while (step_ < options_.steps.size()) {
        const QString step = options_.steps.at(step_);
        if (step == QLatin1String("wait=seen")) {
            int unseen = 0;
            for (qint64 id : textLocalIds_)
                unseen += seenLocalIds_.contains(id) ? 0 : 1;
            if (unseen > 0) {
                waitingFor_ = QStringLiteral("the seen receipts of %1 text(s)").arg(unseen);
                return;
            }
            waitingFor_.clear();
            say(QStringLiteral("front end: every text sent was seen"));
            ++step_;
            continue;
        }
        if (step.startsWith(QLatin1String("stored="))) {
            const QStringList parts = step.mid(7).split(QLatin1Char(':'));
            const qint64 conversation = parts.value(0).toLongLong();
            const int wanted = parts.value(1).toInt();
            if (conversation <= 0 || wanted <= 0) {
                fail(2, QStringLiteral("bad stored step ") + step);
                return;
            }
            const StoredCount stored = storedIn(conversation);
            if (stored.serverIds < wanted) {
                waitingFor_ = QStringLiteral("%1 message(s) stored in %2 (%3 so far)")
                                  .arg(wanted)
                                  .arg(conversation)
                                  .arg(stored.serverIds);
                if (!storedCheck_.isActive())
                    storedCheck_.start();
                return;
            }
            storedCheck_.stop();
            waitingFor_.clear();
            say(QStringLiteral("front end: conversation %1 stores %2 row(s), %3 distinct server id(s)")
                    .arg(conversation)
                    .arg(stored.rows)
                    .arg(stored.serverIds));
            ++step_;
            continue;
        }
        if (step.startsWith(QLatin1String("wait="))) {
            const QStringList parts = step.mid(5).split(QLatin1Char('x'));
            const int code = parts.value(0).toInt();
            const int count = parts.size() > 1 ? parts.at(1).toInt() : 1;
            if (seen_.value(code) < count) {
                waitingFor_ = QStringLiteral("%1 event(s) %2 (%3 so far)").arg(count).arg(code).arg(seen_.value(code));
                return;
            }
            waitingFor_.clear();
            say(QStringLiteral("front end: %1 event(s) %2 seen").arg(seen_.value(code)).arg(code));
            ++step_;
            continue;
        }
        ++step_;
        if (step == QLatin1String("save")) {
            say(QStringLiteral("front end: remembering the session"));
            MivuMain::instance()->onSetSaveSession(true);
        } else if (step == QLatin1String("signout")) {
            say(QStringLiteral("front end: signing out"));
            releaseHold();
            waitingFor_ = QStringLiteral("the sign-out");
            ending_ = true;
            MivuControlEvent::instance()->PushEvent(new MivuEvent(-1, false, kSignOutCommand, new logout_cmd_st(0, true)));
            return; // the engine ends the application
        } else if (step.startsWith(QLatin1String("text=")) || step.startsWith(QLatin1String("mention="))) {
            if (!send(step))
                return;
        } else if (step.startsWith(QLatin1String("pause="))) {
            --step_; // moved on when the pause ends
            waitingFor_ = QStringLiteral("a pause");
            if (!pause_.isActive())
                pause_.start(step.mid(6).toInt());
            return;
        } else if (step.startsWith(QLatin1String("idle="))) {
            // A pause that counts the engine's wake-ups meanwhile.
            --step_;
            waitingFor_ = QStringLiteral("an idle pause");
            if (!pause_.isActive()) {
                idleBefore_ = mivutest::otherThreadsSwitches();
                idleClock_.start();
                pause_.start(step.mid(5).toInt());
            }
            return;
        } else if (step.startsWith(QLatin1String("hold="))) {
            say(QStringLiteral("front end: holding the engine's background queue"));
            Core::instance()->mivuMainQueue()->PushMessage(new HoldTask(hold_, step.mid(5).toInt()));
        } else if (step == QLatin1String("cursor")) {
            int type = 0;
            QString value;
            const bool saved =
                mivu::DbUtils::instance()->GetSetting(QStringLiteral("actionId"), type, value) && !value.isEmpty();
            say(QStringLiteral("front end: saved message cursor ") + (saved ? value : QStringLiteral("none")));
        } else if (step == QLatin1String("die")) {
            say(QStringLiteral("front end: dying"));
            std::fflush(stdout);
            ::kill(::getpid(), SIGKILL);
        } else if (step.startsWith(QLatin1String("second="))) {
            if (!secondEngineRefused(step.mid(7).toInt()))
                return;
        } else if (step.startsWith(QLatin1String("service="))) {
            // scripts/scenario passes this line on to the service's input.
            say(QStringLiteral("front end: to the service: ") + step.mid(8).replace(QLatin1Char(':'), QLatin1Char(' ')));
        } else if (step == QLatin1String("exit")) {
            say(QStringLiteral("front end: leaving"));
            waitingFor_ = QStringLiteral("the exit");
            ending_ = true;
            exitTimer_.start();
            pushExit();
            return;
        } else {
            fail(2, QStringLiteral("unknown step ") + step);
            return;
        }
    }
    say(QStringLiteral("front end: every step done"));
    waitingFor_ = QStringLiteral("the exit");
    ending_ = true;
    pushExit();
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
}

void HeadlessFrontEnd::releaseHold() {
    {
        std::lock_guard<std::mutex> g(hold_->lock);
        hold_->open = true;
    }
    hold_->opened.notify_all();
}

void HeadlessFrontEnd::pushExit() {
    releaseHold();
    // No error code of its own: the engine keeps the one it has.
    MivuControlEvent::instance()->PushEvent(new MivuEvent(-1, false, kExitCommand, new int_cmd_st(MivuMain::instance()->errorCode())));
}

bool HeadlessFrontEnd::send(const QString& step) {
    const bool mention = step.startsWith(QLatin1String("mention="));
    const QStringList parts = step.mid(step.indexOf(QLatin1Char('=')) + 1).split(QLatin1Char(':'));
    const qint64 target = parts.value(0).toLongLong();
    const qint64 member = mention ? parts.value(1).toLongLong() : 0;
    const QString text = parts.value(mention ? 2 : 1);
    if (target <= 0 || text.isEmpty() || (mention && member <= 0)) {
        fail(2, QStringLiteral("bad send step ") + step);
        return false;
    }
    auto* p = new send_message_cmd_st;
    p->contentType = kTextContent;
    p->text = text;
    // Local ids are the front end's: rising, unique within the run.
    p->localIds << QDateTime::currentMSecsSinceEpoch() * 10 + (++sent_ % 10);
    if (mention) {
        // The engine reads the mention records but does not own them.
        const int at = text.indexOf(QLatin1Char('@'));
        const int end = text.indexOf(QLatin1Char(' '), at);
        mentions_.push_back(std::make_unique<_mention_info_>());
        _mention_info_* m = mentions_.back().get();
        m->uid = member;
        m->pos = at < 0 ? 0 : at;
        m->len = at < 0 ? 0 : (end < 0 ? text.size() : end) - at;
        p->mentions << m;
    }
    say(QStringLiteral("front end: sending %1 to %2%3, local id %4: \"%5\"")
            .arg(mention ? QStringLiteral("a mention") : QStringLiteral("a text"))
            .arg(target)
            .arg(mention ? QStringLiteral(" (group)") : QString())
            .arg(p->localIds.first())
            .arg(text));
    if (!mention)
        textLocalIds_ << p->localIds.first();
    MivuControlEvent::instance()->PushEvent(new MivuEvent(target, mention, kSendCommand, p));
    return true;
}

HeadlessFrontEnd::StoredCount HeadlessFrontEnd::storedIn(qint64 conversation) {
    StoredCount out;
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const int chatId = db->GetChatId(conversation, false);
    QList<QStringList> rows;
    if (chatId < 0 || !db->GetChatMessage(chatId, kStoredRowsRead, rows))
        return out;
    QSet<qint64> ids;
    for (const QStringList& row : rows) {
        const qint64 id = row.value(MessageColumn::MsgId).toLongLong();
        if (id > 0)
            ids.insert(id);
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
