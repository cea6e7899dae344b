#include "core/calls/MivuCallManager.h"
#include "core/calls/CallsContext.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>

#include <netinet/in.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "Logger/Logger.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/calls/CallRecords.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/calls/relay/MivuCallPing.h"
#include "core/calls/relay/MivuEchoTest.h"
#include "core/calls/relay/RelayMessages.h"
#include "core/calls/MivuCallImplement.h"
#include "core/calls/MivuCallStats.h"
#include "core/state/Core.h"
#include "core/state/MivuUtil.h"
#include "core/state/WorkerQueues.h"
#include "mvutils/StopToken.h"
#include "mvutils/WorkerQueue.h"
#include "mvutils/mt.h"

CallSession::~CallSession() = default;

namespace {

// The registration kinds the session is asked for: the relay's own commands.
constexpr int kRegisterCalling = int(mvrtp::RelayCommand::RegisterCaller);
constexpr int kRegisterCalled = int(mvrtp::RelayCommand::RegisterCallee);
// Statuses the manager gives the signalling requests.
constexpr int kStatusRegistrationFailed = 5;
// Texts of the front end's language files.
constexpr int kTextCallFailed = 848;
constexpr int kTextAnswerFailed = 849;
constexpr int kTextHoldFailed = 850;

class CallManagerQueue : public mivu::mt::WorkerQueue<CallManagerQueue, mivu::mt::QueueLoop::Blocking> {
    friend struct mivu::mt::WorkerQueueAccess;
};

class RunCommand : public mivu::mt::Message {
public:
    explicit RunCommand(call_command_st* command) : command_(command) {}
    void Handle() override { MivuCallManager::instance()->run(std::move(command_)); }

private:
    std::unique_ptr<call_command_st> command_;
};

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Looks four times a second whether the call's bounded wait has run out
// (`check`), on a thread of its own, while a wait is armed (watching(true));
// with none it sleeps on its stop token, so an idle engine is not woken.
// Started with the manager; stop() ends its waits and joins it (a standard
// join), before anything the look reads goes away.
class StageWatch : public mivu::mt::Thread {
public:
    static constexpr int kLookMs = 250;
    explicit StageWatch(std::function<void()> check) : check_(std::move(check)) {}
    ~StageWatch() override { stop(); }
    void start() { Start(); }
    void stop() {
        stop_.stop();
        Join();
    }
    bool isWatching() const { return wanted_.load(); }
    // Whether to look; called in the order the armed wait changes (under the
    // manager's lock), so the last call decides.
    void watching(bool on) {
        wanted_.store(on);
        stop_.wake();
    }

protected:
    void Run() override {
        while (!stop_.stopRequested()) {
            stop_.waitUntil([this] { return wanted_.load(); });
            // A look every kLookMs while the wait stays armed.
            if (stop_.waitFor(kLookMs, [this] { return !wanted_.load(); }))
                continue;
            check_();
        }
    }

private:
    std::function<void()> check_;
    mivu::mt::StopToken stop_;
    std::atomic<bool> wanted_{false};
};

// "host:port": the text before the first colon and the text after it; an
// address without a colon is both.
void splitAddress(const QString& address, QString& host, QString& port) {
    const int colon = address.indexOf(QLatin1Char(':'));
    host = colon < 0 ? address : address.left(colon);
    port = colon < 0 ? address : address.mid(colon + 1);
}

// A copy of the command for a signalling request.
void signal(int code, const call_command_st& c) {
    callsContext().command(c.partnerId, false, code, new call_command_st(c));
}

void notice(qint64 partner, const QString& text) {
    callsContext().show(partner, false, ViewEvent::Notice, new text_event_st(-1, text));
}

// Runs `run` on `queue` after what it holds, and waits for it until `deadline`.
template <class Queue>
bool runAndWait(Queue* queue, std::function<void()> run, std::chrono::steady_clock::time_point deadline) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    TaskFactory& tasks = callsContext().taskFactory();
    tasks.push(queue, tasks.make<mivu::mt::FunctionTask>([run = std::move(run), done] {
        run();
        done->set_value();
    }));
    return ran.wait_until(deadline) == std::future_status::ready;
}

} // namespace

using Phase = MivuCallManager::CallPhase;
using SessionPtr = std::shared_ptr<CallSession>;

struct MivuCallManager::Impl {
    mutable std::mutex lock; // state, live call, phase where it goes idle, media info, party numbers, factory, home
    int state = kNoCall;
    Phase phase = Phase::Idle;
    // The one call: its partner while `state` is kInCall; `begun` once its
    // accepted request (501) or its incoming request (402) made it current;
    // the id the front end's call command took for it, the last one handed out.
    qint64 live = 0;
    bool begun = false, liveIncoming = false;
    qint64 takenId = 0, lastTakenId = 0;
    // The live call: the user holds it; its capture is muted; the user's hold
    // was asked for and the partner's answer to it has not come (under `lock`).
    bool userHeld = false, muted = false, holdAnswerDue = false;
    QString rtpAddress, rtcpAddress, session, codec;
    int calleeNumber = 0, callerNumber = 0;
    SessionFactory factory;
    QString homeDir;
    bool running = false;
    std::atomic<int> pending{0};
    // The live call's bounded wait (under `lock`): armed with the stage it
    // waits in and when the wait ends on `stageClock`; the watch posts
    // StageTimedOut for it once, and the queue judges whether it still waits.
    bool bounded = false;
    Phase boundStage = Phase::Idle;
    double boundAt = 0;
    std::function<double()> stageClock;
    std::function<qint64()> wallClock; // seconds since the epoch
    const std::unique_ptr<StageWatch> watch = std::make_unique<StageWatch>([this] { checkStage(); });
    double stageNowLocked() const { return stageClock ? stageClock() : steadySeconds(); }
    qint64 wallNowLocked() const { return wallClock ? wallClock() : QDateTime::currentSecsSinceEpoch(); }
    // The call's own seconds, for its length: the steady clock the stage
    // waits run on, so that a step of the machine's clock during a call
    // neither loses its entry nor lengthens it. The wall clock only stamps
    // the entry and numbers the calls.
    qint64 callSeconds() const {
        std::lock_guard<std::mutex> g(lock);
        return qint64(std::floor(stageNowLocked()));
    }
    void armLocked(Phase stage, int seconds) {
        bounded = true;
        boundStage = stage;
        boundAt = stageNowLocked() + seconds;
        watch->watching(true);
    }
    void arm(Phase stage, int seconds) {
        std::lock_guard<std::mutex> g(lock);
        armLocked(stage, seconds);
    }
    // The watch's look: a wait that ran out goes to the queue as the live call's.
    void checkStage() {
        call_command_st* c = nullptr;
        {
            std::lock_guard<std::mutex> g(lock);
            const double t = stageNowLocked(); // read at every look
            if (!running || !bounded || state != kInCall) {
                watch->watching(false); // no wait left to look at
                return;
            }
            if (t < boundAt)
                return;
            bounded = false;
            watch->watching(false);
            c = new call_command_st;
            c->code = CallStep::StageTimedOut;
            c->partnerId = live;
            c->callId = callId;
            c->status = int(boundStage);
        }
        MivuCallManager::instance()->postCommand(c);
    }

    // The queue's own; the queue changes the sessions and the count made
    // under sessionsLock, which other threads' reads take.
    mutable std::mutex sessionsLock;
    QMap<qint64, SessionPtr> sessions;  // an entry may be empty after a 298
    QMap<qint64, qint64> callPartners; // incoming call id -> partner
    qint64 callId = 0; // written by the queue under `lock`, read by others under it
    int callStatus = 0;
    qint64 start = 0, end = 0;
    int incoming = 0;
    int created = 0;
    // The session's call still owes its one end-of-call log: an outgoing call
    // from its take on, an incoming one once the user's acceptance went out
    // (a call declined or missed is not logged). The first end the manager
    // decides sends it with that end's status, or the media's summary is it
    // (stopped with statistics); later ends and late failures find it sent.
    bool endLogDue = false;

    SessionPtr find(qint64 partner) const { return sessions.value(partner); }
    // A front end's button names the call it was pressed for: one for an
    // earlier call of the same partner leaves this one alone. A session
    // knows its call from its first command (702), so an id of 0 is only
    // that of a manager driven without one.
    bool forThisCall(const call_command_st& c) const { return callId == 0 || c.callId == callId; }
    // The service's action `c` is about the session's own call (the queue's).
    bool currentCall(const call_command_st& c) const { return c.callId == callId; }

    // The live call as a button sees it (lock held).
    enum class Stage { None, Arriving, Registering, RingingOut, Answered, RingingIn, Accepted, Connected, Held };
    Stage stageLocked() const {
        if (state != kInCall)
            return Stage::None;
        const bool connected = phase == Phase::MediaRuns;
        if (liveIncoming) {
            if (connected)
                return userHeld ? Stage::Held : Stage::Connected;
            return phase >= Phase::Accepted ? Stage::Accepted : Stage::RingingIn;
        }
        if (!begun && takenId == 0)
            return Stage::Arriving; // an incoming call whose request has not come yet
        if (connected)
            return userHeld ? Stage::Held : Stage::Connected;
        if (phase >= Phase::Answered)
            return Stage::Answered;
        return phase == Phase::Ringing ? Stage::RingingOut : Stage::Registering;
    }
    static const char* stageName(Stage stage) {
        switch (stage) {
        case Stage::None: return "no call";
        case Stage::Arriving: return "an incoming call not yet ringing";
        case Stage::Registering: return "an outgoing call being set up";
        case Stage::RingingOut: return "an outgoing call ringing";
        case Stage::Answered: return "an outgoing call answered, its media starting";
        case Stage::RingingIn: return "an incoming call ringing";
        case Stage::Accepted: return "an incoming call accepted, its media starting";
        case Stage::Connected: return "a connected call";
        case Stage::Held: return "a call the user holds";
        }
        return "";
    }
    // Whether the user's button `code` means something for a call at `stage`:
    // accepting and declining answer an incoming call that rings, a cancel
    // ends an outgoing call before its media, holding a connected call and
    // resuming a held one; a hang-up, a removal and the front end's reports
    // of an end (509, 512) end a call at any stage, muting and unmuting act
    // once each.
    static bool meansSomething(int code, Stage stage, bool isMuted) {
        switch (code) {
        case CallStep::UserAccepts:
        case CallStep::UserDeclines:
            return stage == Stage::RingingIn;
        case CallStep::UserCancels:
            return stage == Stage::Registering || stage == Stage::RingingOut || stage == Stage::Answered;
        case CallStep::UserHolds:
            return stage == Stage::Connected;
        case CallStep::UserResumes:
            return stage == Stage::Held;
        case CallStep::Mute:
            return !isMuted;
        case CallStep::Unmute:
            return isMuted;
        default: // 502, 509, 512, 603
            return true;
        }
    }
    // The user's button `c`, judged now by the call it was pressed for: that
    // call must be the session's, and in a stage where the button means
    // something (above); otherwise it is ignored, with a log line. So a
    // button repeated acts once, and a button for another call leaves this
    // one alone.
    bool buttonActs(const call_command_st& c, const SessionPtr& s) const {
        QString why;
        if (!s) {
            why = QStringLiteral("there is no call with the partner");
        } else {
            std::lock_guard<std::mutex> g(lock);
            if (!forThisCall(c))
                why = QStringLiteral("the call now is %1").arg(callId);
            else if (state == kInCall && live != c.partnerId)
                why = QStringLiteral("the live call is another partner's");
            else if (!meansSomething(c.code, stageLocked(), muted))
                why = QString::fromLatin1(stageName(stageLocked()));
        }
        if (why.isEmpty())
            return true;
        // A failed request (602) is judged as a button is, for the call it was sent for.
        Mivu::Log::Logger_p::getInstance()->log(
            1, c.code == CallStep::RequestFailed ? "Call with {0}: failure {1} for call {2} ignored: {3}"
                                               : "Call with {0}: button {1} for call {2} ignored: {3}",
            c.partnerId, c.code, c.callId, why);
        return false;
    }
    // Takes the one call for `partner` (lock held): true when it is free or
    // already this partner's and not yet begun.
    bool takeLocked(qint64 partner) {
        if (state == kNoCall) {
            state = kInCall;
            phase = Phase::Idle;
            live = partner;
            begun = false;
            takenId = 0;
            userHeld = false;
            muted = false;
            holdAnswerDue = false;
            return true;
        }
        return live == partner && !begun;
    }
    // The partner's call is taken by its incoming call (702) and waits for
    // its request: a call the user is placing to the partner never becomes
    // the partner's incoming one.
    bool waitsForRequest(qint64 partner) const {
        std::lock_guard<std::mutex> g(lock);
        return state == kInCall && live == partner && !begun && takenId == 0;
    }
    // Why the answer to a request of the outgoing call `c.callId` starts
    // nothing now (empty: it is that call's, begun and not yet ringing), so
    // that a late answer of a call that ended or was replaced by another
    // (a redial, the partner's own call) never reaches the live one (lock held).
    QString notOwnOutgoingLocked(const call_command_st& c) const {
        if (state != kInCall || live != c.partnerId)
            return QStringLiteral("the call has ended");
        if (!begun || liveIncoming || callId != c.callId)
            return QStringLiteral("the call now is %1").arg(begun ? callId : takenId);
        if (phase != Phase::Idle)
            return QString::fromLatin1(stageName(stageLocked()));
        return QString();
    }
    bool ownOutgoing(const call_command_st& c, const char* answer) const {
        QString why;
        {
            std::lock_guard<std::mutex> g(lock);
            why = notOwnOutgoingLocked(c);
        }
        if (why.isEmpty())
            return true;
        Mivu::Log::Logger_p::getInstance()->log(1, "Call with {0}: {1} for call {2} ignored: {3}", c.partnerId, answer,
                                                c.callId, why);
        return false;
    }
    void setCallId(qint64 id) {
        std::lock_guard<std::mutex> g(lock);
        callId = id;
    }
    // A session dropped here ends after the lock is let go.
    void dropSession(qint64 partner) {
        SessionPtr gone;
        std::lock_guard<std::mutex> g(sessionsLock);
        gone = sessions.take(partner);
    }
    // Empties every entry (or removes them all) and hands back what was held.
    QList<SessionPtr> takeSessions(bool removeEntries) {
        std::lock_guard<std::mutex> g(sessionsLock);
        QList<SessionPtr> held = sessions.values();
        if (removeEntries)
            sessions.clear();
        else
            for (auto it = sessions.begin(); it != sessions.end(); ++it)
                it->reset();
        return held;
    }
    static void finishAll(const QList<SessionPtr>& held) {
        for (const SessionPtr& s : held)
            if (s)
                s->finish();
    }

    int callState() const {
        std::lock_guard<std::mutex> g(lock);
        return state;
    }
    Phase currentPhase() const {
        std::lock_guard<std::mutex> g(lock);
        return phase;
    }
    void setPhase(Phase p) {
        std::lock_guard<std::mutex> g(lock);
        phase = p;
        if (p != boundStage)
            bounded = false; // the wait is over
    }
    // A copy of one of the texts the lock guards.
    QString locked(const QString& text) const {
        std::lock_guard<std::mutex> g(lock);
        return text;
    }
    // The end of the partner's call: idle unless another partner's call is the live one.
    void goIdle(qint64 partner) {
        std::lock_guard<std::mutex> g(lock);
        if (state != kNoCall && live != partner)
            return;
        goIdleLocked();
    }
    void goIdleLocked() {
        bounded = false;
        state = kNoCall;
        phase = Phase::Idle;
        live = 0;
        begun = false;
        liveIncoming = false;
        takenId = 0;
        userHeld = false;
        muted = false;
        holdAnswerDue = false;
    }
    // The command's call becomes the current one.
    void begin(const call_command_st& c, int isIncoming) {
        callStatus = c.status;
        start = end = callSeconds();
        incoming = isIncoming;
        std::lock_guard<std::mutex> g(lock);
        callId = c.callId;
        begun = true;
        liveIncoming = isIncoming != 0;
    }
    // Removes the partner's session and waits for it to end.
    void finish(qint64 partner, const std::shared_ptr<CallSession>& s) {
        dropSession(partner);
        if (s)
            s->finish();
    }
    // The user's end of the live call, posted from another thread: a
    // registration the queue waits for ends at once, so that the end runs next.
    void cancelRegistration(const call_command_st& c) {
        {
            std::lock_guard<std::mutex> g(lock);
            if (state != kInCall || live != c.partnerId || !forThisCall(c) ||
                !meansSomething(c.code, stageLocked(), muted))
                return;
        }
        SessionPtr s;
        {
            std::lock_guard<std::mutex> g(sessionsLock);
            s = sessions.value(c.partnerId);
        }
        if (s)
            s->cancelRegistration();
    }
    // The exit's or sign-out's end of the live call `c`, once its step went
    // to the service: as a hang-up, cancel or decline ends it, without a
    // second step.
    void endAtExit(const call_command_st& c) {
        const qint64 partner = c.partnerId;
        const SessionPtr s = find(partner);
        if (!s || callId != c.callId)
            return;
        const Phase before = currentPhase();
        end = callSeconds();
        if (s->mediaRuns())
            stopMedia(s, true);
        // Logged as the step it sends is: a cancel is, a hang-up or decline is not.
        if (!incoming && before < Phase::Answered)
            log(partner, callId, userEndStatus(before));
        else
            unlogged();
        record(partner);
        finish(partner, s);
        goIdle(partner);
        closePing();
    }
    // A registration that the relay refused with 298 ends every session.
    void dropAll() { finishAll(takeSessions(false)); }
    void record(qint64 partner) {
        auto* r = new call_log_cmd_st;
        r->duration = int(end - start);
        r->direction = incoming;
        r->partnerId = partner;
        r->msgId = MivuModel::instance()->getLocalId();
        r->time = MvTimeUtilities::currentMSecsSinceEpoch();
        callsContext().command(partner, false, Command::RecordCall, r);
    }
    // The call's one end-of-call log, when it still owes it (endLogDue).
    void log(qint64 partner, qint64 id, int status, int duration = 0) {
        if (!endLogDue)
            return;
        endLogDue = false;
        callsContext().endLog(partner, id, status, duration);
    }
    // An end that logs nothing: the call's log is settled, so a later end or
    // late failure of the call sends none either.
    void unlogged() { endLogDue = false; }
    // Stopped with statistics, the media sends the call's end-of-call log itself.
    void stopMedia(const SessionPtr& s, bool withStatistics) {
        s->stopMedia(withStatistics);
        if (withStatistics)
            endLogDue = false;
    }
    // The status of the user's end of a call before its media: while the
    // partner's device rang, or before (or once answered).
    static int userEndStatus(Phase before) {
        return before == Phase::Ringing ? EndStatus::CancelledWhileRinging : EndStatus::CancelledBeforeRinging;
    }
    static void closePing() {
        MivuCallPing* ping = MivuCallPing::instance();
        ping->setRelease(true);
        ping->setEnabled(false);
    }
    // Points the relay ping at the RTCP relay; returns the RTP host and port.
    void aimPing(const call_command_st& c, QString& rtpHost, QString& rtpPort) {
        QString rtcpHost, rtcpPort;
        splitAddress(c.rtpAddress, rtpHost, rtpPort);
        splitAddress(c.rtcpAddress, rtcpHost, rtcpPort);
        MivuCallPing::instance()->setSecondTargetAddress(rtcpHost, rtcpPort);
    }
    // Registers the session with the relay of the command's addresses; a
    // relay address that is not usable (not unicast, port 0) ends the call
    // at once, before anything is sent.
    int registerAt(const call_command_st& c, const SessionPtr& s, const QString& sessionText, int callee,
                          int caller, qint64 id, int kind) {
        sockaddr_in rtp{}, rtcp{};
        if (!mvrtp::relayAddress(c.rtpAddress, rtp) || !mvrtp::relayAddress(c.rtcpAddress, rtcp)) {
            Mivu::Log::Logger_p::getInstance()->log(1, "Call with {0}: no usable relay address in {1} and {2}",
                                                    c.partnerId, c.rtpAddress, c.rtcpAddress);
            return kNoRelayAddress;
        }
        QString host, port;
        aimPing(c, host, port);
        return s->registerWithRelay(host, port.toInt(), sessionText, callee, caller, id, kind, c.partnerId);
    }
    // The codec answer of an accepted call: one entry shaped as the offer's.
    // Members in name order, indented by four, as the partner has always read it.
    static QString codecAnswer(const CallCodecInfo& info) {
        const QByteArray name = QStringLiteral("%1/%2/%3")
                                    .arg(info.kind == CallCodecInfo::Opus ? QStringLiteral("opus") : QStringLiteral("speex_ver2"))
                                    .arg(info.sampleRate)
                                    .arg(info.channels)
                                    .toUtf8();
        const QByteArray payload = QByteArray::number(info.payloadType);
        const QByteArray frame = QByteArray::number(info.frameMs);
        rapidjson::StringBuffer text;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
        writer.StartObject();
        writer.Key("frmPtime");
        writer.String(frame.constData(), rapidjson::SizeType(frame.size()));
        writer.Key("name");
        writer.String(name.constData(), rapidjson::SizeType(name.size()));
        writer.Key("payload");
        writer.String(payload.constData(), rapidjson::SizeType(payload.size()));
        writer.EndObject();
        return QLatin1Char('[') + QString::fromUtf8(text.GetString(), int(text.GetSize())) + QStringLiteral("\n]");
    }

    // The steps, one per command code (CallStep); `s` is the partner's session, if any.
    void newCall(call_command_st& c, const SessionPtr& s);
    void incomingRequest(call_command_st& c, const SessionPtr& s);
    void callAccepted(call_command_st& c, const SessionPtr& s);
    void echoTest(call_command_st& c);
    void registerOutgoing(call_command_st& c, const SessionPtr& s);
    void partnerRinging(call_command_st& c, const SessionPtr& s);
    void partnerAnswered(call_command_st& c, const SessionPtr& s);
    void partnerBusy(call_command_st& c, const SessionPtr& s);
    void partnerCancelled(call_command_st& c, SessionPtr s);
    void startMedia(call_command_st& c, const SessionPtr& s);
    void ended(call_command_st& c, const SessionPtr& s);
    void partnerHolds(call_command_st& c, const SessionPtr& s);
    // Whether the partner's hold or resume acts: only on the live call it
    // names once connected; any other is ignored with a log line.
    bool partnerHoldActs(const call_command_st& c, const SessionPtr& s);
    // Why `c` is not for the session's own live call, empty when it is (lock held).
    QString notLiveLocked(const call_command_st& c, const SessionPtr& s) const {
        if (!s || state != kInCall || live != c.partnerId)
            return QStringLiteral("the call has ended");
        if (!currentCall(c))
            return QStringLiteral("the call now is %1").arg(callId);
        return QString();
    }
    void holdAnswered(call_command_st& c, const SessionPtr& s);
    void partnerResumes(call_command_st& c, const SessionPtr& s);
    void userHoldsOrResumes(call_command_st& c, const SessionPtr& s);
    void userEnds(call_command_st& c, const SessionPtr& s);
    void userDeclines(call_command_st& c, const SessionPtr& s);
    void userAccepts(call_command_st& c, const SessionPtr& s);
    void userCancels(call_command_st& c, const SessionPtr& s);
    void muteOrUnmute(call_command_st& c, const SessionPtr& s);
    void requestFailed(call_command_st& c, const SessionPtr& s);
    void removeSession(call_command_st& c, const SessionPtr& s);
    void stageTimedOut(call_command_st& c, const SessionPtr& s);
    void endQuietly(qint64 partner, const SessionPtr& s);
};

MivuCallManager* MivuCallManager::instance() {
    static MivuCallManager manager;
    return &manager;
}

MivuCallManager::MivuCallManager() : d(std::make_unique<Impl>()) {}
// The watch's look reads the manager: its thread ends first (a look under
// way posts nothing once the manager no longer runs).
MivuCallManager::~MivuCallManager() {
    {
        std::lock_guard<std::mutex> g(d->lock);
        d->running = false;
    }
    d->watch->stop();
}

void MivuCallManager::start() {
    {
        std::lock_guard<std::mutex> g(d->lock);
        d->running = true;
    }
    MivuCallStats::instance()->start();
    CallManagerQueue::instance()->doStart();
    d->watch->start(); // once: the manager's queue, too, is never started again
}

void MivuCallManager::stop() {
    {
        std::lock_guard<std::mutex> g(d->lock);
        if (!d->running)
            return;
        d->running = false;
    }
    d->watch->stop();
    CallManagerQueue* queue = CallManagerQueue::instance();
    TaskFactory& tasks = callsContext().taskFactory();
    tasks.push(queue, tasks.make<mivu::mt::FunctionTask>([this] {
        Impl::finishAll(d->takeSessions(true));
        std::lock_guard<std::mutex> g(d->lock);
        d->goIdleLocked();
    }));
    queue->Destroy();
    // After the sessions: their last samples and ends are written first.
    MivuCallStats::instance()->stop();
}

bool MivuCallManager::isRunning() const {
    std::lock_guard<std::mutex> g(d->lock);
    return d->running;
}

void MivuCallManager::postCommand(call_command_st* command) {
    if (!command)
        return;
    if (!isRunning()) {
        delete command;
        return;
    }
    switch (command->code) {
    case CallStep::UserEnds:
    case CallStep::UserDeclines:
    case CallStep::UserCancels:
    case CallStep::RemoveSession:
        d->cancelRegistration(*command);
        break;
    default:
        break;
    }
    ++d->pending;
    callsContext().queue<RunCommand>(CallManagerQueue::instance(), command);
}

// The request is queued at once, whatever the manager's queue is doing (a
// media start, a registration, the echo test); the session then ends on the
// manager's queue, and the end-of-call log its media leaves goes out through
// the dispatcher. Everything is waited for within the bound: the exit and the
// sign-out then end the transport's requests.
void MivuCallManager::hangUpAtExit(int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    call_command_st c;
    int step = 0;
    {
        std::lock_guard<std::mutex> g(d->lock);
        // An outgoing call has its id from its take; an incoming one once its request came.
        c.callId = d->begun ? d->callId : d->takenId;
        if (!d->running || d->state != kInCall || c.callId == 0)
            return;
        c.partnerId = d->live;
        c.status = kSignalRefused;
        if (d->liveIncoming && d->phase < Phase::Accepted) {
            step = Command::CallSignalAnswer; // declined, as 505 does
            c.rtpAddress = d->rtpAddress;
            c.rtcpAddress = d->rtcpAddress;
        } else if (!d->liveIncoming && d->phase < Phase::Answered) {
            step = Command::CallSignalCancel; // not answered yet: cancelled, as 507 does
            c.session = d->session;
        } else {
            step = Command::CallSignalEnd; // hung up, as 502 does
            c.status = 0;
        }
    }
    d->cancelRegistration(c);
    TaskFactory& tasks = callsContext().taskFactory();
    tasks.push(HTTPTextThread::instance(), MivuCallImplement::forStep(tasks, step, c.partnerId, c));
    // The front end hears that the call is over.
    callsContext().show(c.partnerId, false, ViewEvent::CallFailed, nullptr);
    const bool ended = runAndWait(CallManagerQueue::instance(), [this, c] { d->endAtExit(c); }, deadline);
    // The dispatcher hands the end-of-call log (1160) to the requests' queue;
    // the queue runs its tasks in order: this one runs once the requests before it are done.
    if (!ended || !MivuControlEvent::instance()->WaitUntilHandled(Command::CallFinished, deadline) ||
        !runAndWait(HTTPTextThread::instance(), [] {}, deadline))
        Mivu::Log::Logger_p::getInstance()->log(1, "Exit: the end of the call with {0} was not sent in time",
                                                c.partnerId);
}

qint64 MivuCallManager::takeOutgoingCall(qint64 partnerId) {
    std::lock_guard<std::mutex> g(d->lock);
    if (!d->running || d->state != kNoCall)
        return 0;
    d->takeLocked(partnerId);
    // Ids are seconds; two calls placed within a second still get their own.
    d->takenId = std::max(d->wallNowLocked(), d->lastTakenId + 1);
    d->lastTakenId = d->takenId;
    MivuCache::instance()->setCallId(d->takenId);
    return d->takenId;
}

bool MivuCallManager::mayPlace(qint64 partnerId, qint64 callId) const {
    std::lock_guard<std::mutex> g(d->lock);
    if (callId > 0)
        return d->state == kInCall && d->live == partnerId && d->takenId == callId && !d->begun;
    return d->state == kNoCall || (d->live == partnerId && !d->begun);
}

void MivuCallManager::run(std::unique_ptr<call_command_st> command) {
    handle(*command);
    --d->pending;
}

int MivuCallManager::pendingCommands() const { return d->pending; }

bool MivuCallManager::watchingStage() const { return d->watch->isWatching(); }

int MivuCallManager::getCallState() const { return d->callState(); }

void MivuCallManager::setCallState(int state) {
    std::lock_guard<std::mutex> g(d->lock);
    if (state == kNoCall)
        d->goIdleLocked();
    else
        d->state = state;
}

void MivuCallManager::setHomeDir(const QString& dir) {
    std::lock_guard<std::mutex> g(d->lock);
    d->homeDir = dir;
}

bool MivuCallManager::setPartyNumbers(qint64 partnerId, qint64 callId, int calleeNumber, int callerNumber) {
    {
        std::lock_guard<std::mutex> g(d->lock);
        if (d->state == kInCall && d->live == partnerId && d->begun && d->callId == callId) {
            d->calleeNumber = calleeNumber;
            d->callerNumber = callerNumber;
            return true;
        }
    }
    Mivu::Log::Logger_p::getInstance()->log(1, "Call with {0}: the ringing answer for call {1} ignored: the call has ended",
                                            partnerId, callId);
    return false;
}

QString MivuCallManager::getRtpAddress() const { return d->locked(d->rtpAddress); }

QString MivuCallManager::getRtcpAddress() const { return d->locked(d->rtcpAddress); }

QString MivuCallManager::getSessionText() const { return d->locked(d->session); }

void MivuCallManager::setSessionFactory(SessionFactory factory) {
    std::lock_guard<std::mutex> g(d->lock);
    d->factory = std::move(factory);
}

MivuCallManager::CallPhase MivuCallManager::phase() const { return d->currentPhase(); }

void MivuCallManager::setStageClockForTests(std::function<double()> clock) {
    std::lock_guard<std::mutex> g(d->lock);
    d->stageClock = std::move(clock);
}

void MivuCallManager::setWallClockForTests(std::function<qint64()> secondsSinceEpoch) {
    std::lock_guard<std::mutex> g(d->lock);
    d->wallClock = std::move(secondsSinceEpoch);
}

int MivuCallManager::sessionsCreated() const {
    std::lock_guard<std::mutex> g(d->sessionsLock);
    return d->created;
}

bool MivuCallManager::hasSession(qint64 partnerId) const {
    std::lock_guard<std::mutex> g(d->sessionsLock);
    return bool(d->sessions.value(partnerId));
}


void MivuCallManager::handle(call_command_st& c) {
    Impl& m = *d;
    const SessionPtr s = m.find(c.partnerId);
    switch (c.code) {
    case CallStep::NewCall:
        return m.newCall(c, s);
    case CallStep::IncomingRequest:
        return m.incomingRequest(c, s);
    case CallStep::CallAccepted:
        return m.callAccepted(c, s);
    case CallStep::EchoTest:
        return m.echoTest(c);
    case CallStep::RegisterOutgoing:
        return m.registerOutgoing(c, s);
    case CallStep::PartnerRinging:
        return m.partnerRinging(c, s);
    case CallStep::PartnerAnswered:
        return m.partnerAnswered(c, s);
    case CallStep::PartnerBusy:
        return m.partnerBusy(c, s);
    case CallStep::PartnerCancelled:
        return m.partnerCancelled(c, s);
    case CallStep::AnswerAcknowledged:
    case CallStep::AckAccepted:
        return m.startMedia(c, s);
    case CallStep::PartnerEnded:
    case CallStep::EndedRemotely:
    case CallStep::EndedByPeer:
        return m.ended(c, s);
    case CallStep::PartnerHolds:
        return m.partnerHolds(c, s);
    case CallStep::HoldAnswered:
        return m.holdAnswered(c, s);
    case CallStep::PartnerResumes:
        return m.partnerResumes(c, s);
    case CallStep::UserHolds:
    case CallStep::UserResumes:
        return m.userHoldsOrResumes(c, s);
    case CallStep::UserEnds:
        return m.userEnds(c, s);
    case CallStep::UserDeclines:
        return m.userDeclines(c, s);
    case CallStep::UserAccepts:
        return m.userAccepts(c, s);
    case CallStep::UserCancels:
        return m.userCancels(c, s);
    case CallStep::Mute:
    case CallStep::Unmute:
        return m.muteOrUnmute(c, s);
    case CallStep::RequestFailed:
        return m.requestFailed(c, s);
    case CallStep::RemoveSession:
        return m.removeSession(c, s);
    case CallStep::StageTimedOut:
        return m.stageTimedOut(c, s);
    default:
        return; // no handler (414 and unknown codes)
    }
}

void MivuCallManager::Impl::newCall(call_command_st& c, const SessionPtr& s) {
    const qint64 partner = c.partnerId;
    if (s)
        return;
    SessionFactory make;
    QString home;
    {
        // An incoming call takes the call here; an outgoing one took it
        // with the front end's command.
        std::lock_guard<std::mutex> g(lock);
        if (!takeLocked(partner))
            return;
        make = factory;
        home = homeDir;
        endLogDue = takenId != 0; // an outgoing call, taken by the front end's command
    }
    incoming = 0;
    int port = 0;
    {
        std::lock_guard<std::mutex> g(sessionsLock);
        port = kFirstLocalPort + 2 * created++;
    }
    std::unique_ptr<CallSession> made = make ? make(home, port) : nullptr;
    if (!made) {
        Mivu::Log::Logger_p::getInstance()->log(1, "Call with {0}: no call session could be made", partner);
        goIdle(partner);
        return;
    }
    // The session's call: an outgoing call's id comes from its take, an
    // incoming one's from the partner's request.
    setCallId(c.callId);
    SessionPtr replaced;
    std::lock_guard<std::mutex> g(sessionsLock);
    replaced = sessions.value(partner);
    sessions.insert(partner, SessionPtr(std::move(made)));
}

void MivuCallManager::Impl::incomingRequest(call_command_st& c, const SessionPtr& s) {
    if (!s || !waitsForRequest(c.partnerId))
        return;
    {
        std::lock_guard<std::mutex> g(lock);
        rtpAddress = c.rtpAddress;
        rtcpAddress = c.rtcpAddress;
        session = c.session;
        codec = c.codec;
    }
    begin(c, 1);
    callPartners.insert(c.callId, c.partnerId);
    // The call the front end reads as the current one is the call the manager
    // took, named here before its 1107, never one the control poll only read.
    MivuCache::instance()->setCallId(c.callId);
    signal(Command::CallSignalRinging, c);
    callsContext().showCall(c.partnerId, ViewEvent::CallIncoming, c.callId);
}

// The service accepted a call request: only the call the user's call command
// took for it, still waiting for that answer, begins, with the answer's relay,
// session and party numbers. A late answer of a call cancelled (or replaced by
// a redial or the partner's call) is logged and starts nothing.
void MivuCallManager::Impl::callAccepted(call_command_st& c, const SessionPtr& s) {
    QString why;
    {
        std::lock_guard<std::mutex> g(lock);
        if (!s || state != kInCall || live != c.partnerId)
            why = QStringLiteral("the call has ended");
        else if (begun || (takenId != c.callId && !(takenId == 0 && callId == 0 && !liveIncoming)))
            // (a session made without a call, by a manager driven without
            // the front end's call command, takes the first answer)
            why = QStringLiteral("the call now is %1").arg(begun ? callId : takenId);
        if (why.isEmpty()) {
            rtpAddress = c.rtpAddress;
            rtcpAddress = c.rtcpAddress;
            session = c.session;
            calleeNumber = int(c.uidTo);
            callerNumber = int(c.uidFrom);
        }
    }
    if (!why.isEmpty()) {
        Mivu::Log::Logger_p::getInstance()->log(1, "Call with {0}: the accepted call request for call {1} ignored: {2}",
                                                c.partnerId, c.callId, why);
        return;
    }
    begin(c, 0);
    endLogDue = true;
}

void MivuCallManager::Impl::echoTest(call_command_st& c) {
    if (!ownOutgoing(c, "the echo test"))
        return;
    MivuEchoTest* echo = MivuEchoTest::instance();
    echo->setRepliesRequired(c.checkPkgRec);
    echo->setRounds(c.checkPkgSent);
    echo->setTimeout(c.checkTimeOut);
    echo->setServers(c.serverListA);
    const int chosen = echo->run();
    if (chosen >= 0 && chosen < c.serverListA.size() && chosen < c.serverListB.size()) {
        std::lock_guard<std::mutex> g(lock);
        if (!notOwnOutgoingLocked(c).isEmpty())
            return; // ended while the test ran
        rtpAddress = c.serverListA[chosen];
        rtcpAddress = c.serverListB[chosen];
    }
}

void MivuCallManager::Impl::registerOutgoing(call_command_st& c, const SessionPtr& s) {
    const qint64 partner = c.partnerId;
    if (!s || !ownOutgoing(c, "the registration"))
        return;
    QString sessionText;
    int callee = 0, caller = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        sessionText = session;
        callee = calleeNumber;
        caller = callerNumber;
    }
    const int e = registerAt(c, s, sessionText, callee, caller, callId, kRegisterCalling);
    if (e == 0) {
        c.callId = callId;
        c.status = callStatus;
        c.rtpAddress = locked(rtpAddress);
        c.rtcpAddress = locked(rtcpAddress);
        c.session = sessionText;
        signal(Command::CallSignalRequest, c);
        arm(Phase::Idle, kRingWaitSeconds); // until the partner's device rings
        return;
    }
    // The user's end of the call, which comes next, ends it and tells the service.
    if (e == CallSession::kRegistrationCancelled)
        return;
    dropSession(partner);
    record(partner);
    s->finish();
    if (e == kRelayDropsAll)
        dropAll();
    callsContext().show(partner, false, ViewEvent::CallFailed, nullptr);
    goIdle(partner);
    log(partner, callId, e, int(std::max<qint64>(end - start, 0)));
}

void MivuCallManager::Impl::partnerRinging(call_command_st& c, const SessionPtr& s) {
    if (!s || !currentCall(c) || currentPhase() >= Phase::Ringing)
        return;
    setPhase(Phase::Ringing);
    callsContext().show(c.partnerId, false, ViewEvent::CallRinging, nullptr);
}

void MivuCallManager::Impl::partnerAnswered(call_command_st& c, const SessionPtr& s) {
    const qint64 partner = c.partnerId;
    if (!s || !currentCall(c) || currentPhase() >= Phase::Answered) {
        // A late answer for a call that ended (the user's removal or hang-up
        // came first) starts nothing.
        const QString why = !s                ? QStringLiteral("the call has ended")
                            : !currentCall(c) ? QStringLiteral("the call now is %1").arg(callId)
                                              : QStringLiteral("already answered");
        Mivu::Log::Logger_p::getInstance()->log(1, "Call with {0}: the answer for call {1} ignored: {2}", partner,
                                                c.callId, why);
        return;
    }
    setPhase(Phase::Answered);
    MivuCallPing::instance()->setEnabled(false);
    if (c.status != 0) {
        callsContext().show(partner, false, ViewEvent::CallFailed, nullptr);
        finish(partner, s);
        goIdle(partner);
        unlogged();
        return;
    }
    c.rtpAddress = locked(rtpAddress);
    c.rtcpAddress = locked(rtcpAddress);
    c.status = 0;
    c.callId = callId;
    if (s->prepare(c) < 0) {
        callsContext().show(partner, false, ViewEvent::CallFailed, nullptr);
        c.status = kSignalRefused;
        signal(Command::CallSignalCancel, c);
        finish(partner, s);
        goIdle(partner);
        log(partner, callId, EndStatus::CancelledWhileRinging);
        return;
    }
    signal(Command::CallSignalAnswerAck, c);
}

void MivuCallManager::Impl::partnerBusy(call_command_st& c, const SessionPtr& s) {
    const qint64 partner = c.partnerId;
    if (!s || !currentCall(c))
        return;
    closePing();
    callsContext().show(partner, false, ViewEvent::CallBusy, nullptr);
    goIdle(partner);
    dropSession(partner);
    if (s->mediaRuns())
        stopMedia(s, false);
    s->finish();
    start = end = 0;
    log(partner, c.callId, EndStatus::Busy);
    callPartners.remove(c.callId);
}

// The session is found by the partner, else through the incoming call's id.
void MivuCallManager::Impl::partnerCancelled(call_command_st& c, SessionPtr s) {
    const qint64 partner = c.partnerId;
    qint64 key = partner;
    if (!s) {
        key = callPartners.value(c.callId, -1);
        s = find(key);
    }
    if (!s || !currentCall(c))
        return;
    dropSession(key);
    if (incoming) {
        start = 1;
        end = 0;
    } else {
        start = end = callSeconds();
    }
    if (s->mediaRuns())
        stopMedia(s, true);
    record(partner);
    s->finish();
    goIdle(key);
    closePing();
    callsContext().show(partner, false, ViewEvent::CallEndedByPartner, nullptr);
    // Logged for an outgoing call before its media (once it ran, its summary is the log).
    if (!incoming)
        log(partner, callId, c.status == 5 ? EndStatus::PartnerCancelledAfterAnswer : EndStatus::PartnerCancelled);
    else
        unlogged();
    callPartners.remove(c.callId);
}

// The callee's media on the service's acknowledgement, the caller's once
// the service took its acknowledgement.
void MivuCallManager::Impl::startMedia(call_command_st& c, const SessionPtr& s) {
    const bool callee = c.code == CallStep::AnswerAcknowledged;
    if (callee && (!s || !currentCall(c) || currentPhase() >= Phase::MediaRuns))
        return;
    // The service took the caller's acknowledgement: the call connects only
    // when it is still the one whose answer was acknowledged. An acceptance
    // that comes after that call ended (a hang-up or removal while the
    // acknowledgement was under way) connects nothing.
    if (!callee) {
        QString why;
        {
            std::lock_guard<std::mutex> g(lock);
            if (!s)
                why = QStringLiteral("the call has ended");
            else if (!forThisCall(c) || state != kInCall || live != c.partnerId)
                why = QStringLiteral("the call now is %1").arg(callId);
            else if (phase != (liveIncoming ? Phase::Accepted : Phase::Answered))
                why = QString::fromLatin1(stageName(stageLocked()));
        }
        if (!why.isEmpty()) {
            Mivu::Log::Logger_p::getInstance()->log(1, "Call with {0}: acknowledged answer for call {1} ignored: {2}",
                                                    c.partnerId, c.callId, why);
            return;
        }
    }
    start = callSeconds();
    if (s->startMedia() < 0) {
        callsContext().show(c.partnerId, false, ViewEvent::CallFailed, nullptr);
        endQuietly(c.partnerId, s);
        unlogged();
        return;
    }
    setPhase(Phase::MediaRuns);
    callsContext().show(c.partnerId, false, callee ? ViewEvent::CallMediaRuns : ViewEvent::CallConnected, nullptr);
}

// Ended by the partner (409) or by the user (509, 512).
void MivuCallManager::Impl::ended(call_command_st& c, const SessionPtr& s) {
    const qint64 partner = c.partnerId;
    if (c.code == CallStep::PartnerEnded ? !s : !buttonActs(c, s))
        return;
    if (!currentCall(c))
        return;
    end = callSeconds();
    if (s->mediaRuns())
        stopMedia(s, c.code == CallStep::PartnerEnded);
    dropSession(partner);
    const bool byUser = c.code != CallStep::PartnerEnded;
    if (byUser && !incoming)
        start = end = 0;
    if (c.code == CallStep::EndedRemotely && incoming) {
        start = 1;
        end = 0;
    }
    record(partner);
    s->finish();
    goIdle(partner);
    closePing();
    if (!byUser) {
        callsContext().show(partner, false, ViewEvent::CallEndedByPartner, nullptr);
        unlogged();
        return;
    }
    if (!incoming) {
        c.callId = callId;
        c.status = kSignalRefused;
        c.session = locked(session);
        signal(Command::CallSignalCancel, c);
        log(partner, callId,
            c.code == CallStep::EndedByPeer ? EndStatus::CancelledBeforeRinging : EndStatus::CancelledWhileRinging);
        return;
    }
    unlogged();
}

bool MivuCallManager::Impl::partnerHoldActs(const call_command_st& c, const SessionPtr& s) {
    QString why;
    {
        std::lock_guard<std::mutex> g(lock);
        why = notLiveLocked(c, s);
        if (why.isEmpty() && phase != Phase::MediaRuns)
            why = QString::fromLatin1(stageName(stageLocked())); // nothing to hold while it rings
    }
    if (why.isEmpty())
        return true;
    Mivu::Log::Logger_p::getInstance()->log(1, "Call with {0}: partner's {1} for call {2} ignored: {3}", c.partnerId,
                                            QString::fromLatin1(c.code == CallStep::PartnerHolds ? "hold" : "resume"),
                                            c.callId, why);
    return false;
}

void MivuCallManager::Impl::partnerHolds(call_command_st& c, const SessionPtr& s) {
    if (!partnerHoldActs(c, s))
        return;
    s->setHeld(true);
    c.status = 0;
    c.callId = callId;
    signal(Command::CallSignalHoldAnswer, c);
    callsContext().show(c.partnerId, false, ViewEvent::CallHeld, nullptr);
}

// The partner's answer to the user's hold, judged now by the call it names:
// it shows the hold only for the session's own live call while the user's
// hold of it waits for it, so a late answer for a call that ended, was
// resumed or was replaced (a redial, the partner's next call) shows nothing.
void MivuCallManager::Impl::holdAnswered(call_command_st& c, const SessionPtr& s) {
    QString why;
    {
        std::lock_guard<std::mutex> g(lock);
        why = notLiveLocked(c, s);
        if (why.isEmpty() && !holdAnswerDue)
            why = QStringLiteral("no hold of the call waits for it");
        else if (why.isEmpty())
            holdAnswerDue = false;
    }
    if (!why.isEmpty()) {
        Mivu::Log::Logger_p::getInstance()->log(1, "Call with {0}: hold answer for call {1} ignored: {2}",
                                                c.partnerId, c.callId, why);
        return;
    }
    callsContext().show(c.partnerId, false, ViewEvent::CallHeld, nullptr);
}

void MivuCallManager::Impl::partnerResumes(call_command_st& c, const SessionPtr& s) {
    if (!partnerHoldActs(c, s))
        return;
    s->setHeld(false);
    callsContext().show(c.partnerId, false, ViewEvent::CallResumed, nullptr);
    MivuCallPing::instance()->setEnabled(false);
}

void MivuCallManager::Impl::userHoldsOrResumes(call_command_st& c, const SessionPtr& s) {
    if (!buttonActs(c, s))
        return;
    const bool holds = c.code == CallStep::UserHolds;
    {
        std::lock_guard<std::mutex> g(lock);
        userHeld = holds;
        holdAnswerDue = holds;
    }
    s->setHeld(holds);
    c.callId = callId;
    c.status = 0;
    signal(holds ? Command::CallSignalHold : Command::CallSignalResume, c);
}

void MivuCallManager::Impl::userEnds(call_command_st& c, const SessionPtr& s) {
    const qint64 partner = c.partnerId;
    // Without a session there is nothing to end: a repeated hang-up leaves
    // alone a call taken since.
    if (!buttonActs(c, s))
        return;
    goIdle(partner);
    end = callSeconds();
    if (s->mediaRuns())
        stopMedia(s, true);
    record(partner);
    finish(partner, s);
    closePing();
    c.callId = callId;
    c.status = 0;
    signal(Command::CallSignalEnd, c);
    unlogged(); // a hang-up is logged by the media's summary alone
}

void MivuCallManager::Impl::userDeclines(call_command_st& c, const SessionPtr& s) {
    const qint64 partner = c.partnerId;
    if (!buttonActs(c, s))
        return;
    c.callId = callId;
    c.status = kSignalRefused;
    c.rtpAddress = locked(rtpAddress);
    c.rtcpAddress = locked(rtcpAddress);
    dropSession(partner);
    record(partner);
    s->finish();
    goIdle(partner);
    closePing();
    signal(Command::CallSignalAnswer, c);
}

void MivuCallManager::Impl::userAccepts(call_command_st& c, const SessionPtr& s) {
    const qint64 partner = c.partnerId;
    if (!buttonActs(c, s))
        return;
    QString sessionText;
    int callee = 0, caller = 0;
    {
        std::lock_guard<std::mutex> g(lock);
        c.rtpAddress = rtpAddress;
        c.rtcpAddress = rtcpAddress;
        c.codec = codec;
        sessionText = session;
        callee = calleeNumber;
        caller = callerNumber;
    }
    c.callId = callId;
    c.status = callStatus;
    if (s->prepare(c) < 0) {
        finish(partner, s);
        goIdle(partner);
        callsContext().show(partner, false, ViewEvent::CallFailed, nullptr);
        c.status = kSignalRefused;
        signal(Command::CallSignalAnswer, c);
        return;
    }
    const int e = registerAt(c, s, sessionText, callee, caller, callId, kRegisterCalled);
    if (e == CallSession::kRegistrationCancelled)
        return; // ended by the user's command that comes next
    if (e == 0) {
        c.callId = callId;
        c.session = sessionText;
        c.status = 0;
        c.codec = codecAnswer(s->codecInfo());
        signal(Command::CallSignalAnswer, c);
        {
            std::lock_guard<std::mutex> g(lock);
            phase = Phase::Accepted;
            armLocked(Phase::Accepted, kAcknowledgementWaitSeconds); // until the service's acknowledgement
        }
        endLogDue = true;
        return;
    }
    finish(partner, s);
    if (e == kRelayDropsAll)
        dropAll();
    goIdle(partner);
    callsContext().show(partner, false, ViewEvent::CallFailed, nullptr);
    c.status = kStatusRegistrationFailed;
    signal(Command::CallSignalAnswer, c);
    endLogDue = true; // the relay's refusal of an accepted call is logged
    log(partner, callId, e);
}

void MivuCallManager::Impl::userCancels(call_command_st& c, const SessionPtr& s) {
    const qint64 partner = c.partnerId;
    if (!buttonActs(c, s))
        return;
    const Phase before = currentPhase();
    dropSession(partner);
    record(partner);
    s->finish();
    c.code = Command::CallSignalCancel;
    c.callId = callId;
    c.status = kSignalRefused;
    signal(Command::CallSignalCancel, c);
    closePing();
    log(partner, callId, userEndStatus(before));
    goIdle(partner);
}

void MivuCallManager::Impl::muteOrUnmute(call_command_st& c, const SessionPtr& s) {
    if (!buttonActs(c, s))
        return;
    {
        std::lock_guard<std::mutex> g(lock);
        muted = c.code == CallStep::Mute;
    }
    s->setCaptureMuted(c.code == CallStep::Mute);
}

// A failed signalling request (602) names the call its request was for and
// is judged as a button is: only a failure of the live call, which has its
// session, does anything; a late failure of an earlier call is ignored with a
// log line, so the partner's next call goes on and the front end sees nothing
// of it (its events carry no call id). The live call's failure shows what its
// step calls for: a hold that failed is said so and the call goes on; a
// failed answer shows the call ended; any other failure ends the call, and
// the front end hears that the request failed (1125 without an HTTP answer,
// else 1119), after placing or announcing the call with a notice of why (the
// service's words, also in the conversation, or the language's text).
void MivuCallManager::Impl::requestFailed(call_command_st& c, const SessionPtr& s) {
    const qint64 partner = c.partnerId;
    if (!buttonActs(c, s))
        return;
    const int failed = c.noAnswer ? ViewEvent::CallRequestFailed : ViewEvent::CallFailed;
    switch (c.failedStep) {
    case Command::CallSignalHold:
        callsContext().show(partner, false, ViewEvent::CallHoldFailed, nullptr);
        callsContext().notice(partner, kTextHoldFailed);
        return;
    case Command::CallSignalAnswer:
        callsContext().show(partner, false, ViewEvent::CallEndedByPartner, nullptr);
        callsContext().notice(partner, kTextAnswerFailed);
        endQuietly(partner, s);
        callsContext().show(partner, false, failed, nullptr);
        unlogged();
        return;
    case Command::CallRequestStarted:
    case Command::CallSignalRequest:
        endQuietly(partner, s);
        callsContext().show(partner, false, failed, nullptr);
        // A call request the service refused as busy or declined logs its own statuses.
        log(partner, callId,
            c.refusedAs == 1   ? EndStatus::RefusedBusy
            : c.refusedAs == 2 ? EndStatus::RefusedDeclined
                               : EndStatus::CancelledBeforeRinging);
        if (c.failureText.isEmpty()) {
            callsContext().notice(partner, kTextCallFailed);
            return;
        }
        notice(partner, c.failureText);
        MivuUtil::showServerErrorMessage(1, partner, MvTimeUtilities::currentMSecsSinceEpoch(),
                                         callsContext().name(partner), c.failureText,
                                         Core::instance()->getLastActionInsert(), false);
        return;
    case Command::CallSignalAnswerAck:
        // The service did not take the acknowledgement: the call is cancelled.
        endQuietly(partner, s);
        c.status = kSignalRefused;
        signal(Command::CallSignalCancel, c);
        log(partner, callId, EndStatus::CancelledWhileRinging);
        callsContext().show(partner, false, failed, nullptr);
        return;
    default: // the ringing the service refused
        endQuietly(partner, s);
        unlogged();
        return;
    }
}

// The user's removal (603) of a call not yet under way ends it without a
// notice to anyone. A removal of a call under way ends
// it as the button of its stage does, so that the partner is not left ringing
// or talking: declined while it rings in, cancelled before an outgoing call is
// answered, hung up otherwise; the front end hears that it ended (a removal
// without a call id is for the latest call it knows of, which may not be the
// window's own).
void MivuCallManager::Impl::removeSession(call_command_st& c, const SessionPtr& s) {
    const qint64 partner = c.partnerId;
    if (!buttonActs(c, s))
        return;
    Stage stage = Stage::None;
    {
        std::lock_guard<std::mutex> g(lock);
        stage = stageLocked();
    }
    switch (stage) {
    case Stage::RingingIn:
        c.code = CallStep::UserDeclines;
        userDeclines(c, s);
        break;
    case Stage::Registering:
    case Stage::RingingOut:
        c.code = CallStep::UserCancels;
        userCancels(c, s);
        break;
    case Stage::Answered:
    case Stage::Accepted:
    case Stage::Connected:
    case Stage::Held:
        c.code = CallStep::UserEnds;
        userEnds(c, s);
        break;
    default:
        endQuietly(partner, s);
        return;
    }
    callsContext().show(partner, false, ViewEvent::CallFailed, nullptr);
}

// Ends the partner's call with its record, telling no one.
void MivuCallManager::Impl::endQuietly(qint64 partner, const SessionPtr& s) {
    start = end = callSeconds();
    dropSession(partner);
    record(partner);
    s->finish();
    goIdle(partner);
    closePing();
}

// A bounded wait of the live call ran out: the call ends when it is still
// the call and still waits in that stage (an accepted call for its
// acknowledgement: hung up; an announced call for its ringing: cancelled), and
// the front end hears that it failed.
void MivuCallManager::Impl::stageTimedOut(call_command_st& c, const SessionPtr& s) {
    if (!s || !currentCall(c) || currentPhase() != Phase(c.status))
        return;
    Mivu::Log::Logger_p::getInstance()->log(1, "Call with {0}: call {1} waited past its bound in phase {2}; ended",
                                            c.partnerId, c.callId, c.status);
    c.code = Phase(c.status) == Phase::Accepted ? CallStep::UserEnds : CallStep::UserCancels;
    if (c.code == CallStep::UserEnds)
        userEnds(c, s);
    else
        userCancels(c, s);
    callsContext().show(c.partnerId, false, ViewEvent::CallFailed, nullptr);
}
