#include "core/MivuCallManager.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>

#include "Logger/Logger.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/ContactCommandPayloads.h"
#include "core/MessageCommandPayloads.h"
#include "core/ProtocolCodes.h"
#include "core/calls/relay/MivuCallPing.h"
#include "core/calls/relay/MivuEchoTest.h"
#include "core/calls/relay/RelayMessages.h"
#include "core/MivuCallStats.h"
#include "mvutils/WorkerQueue.h"

CallSession::~CallSession() = default;

namespace {

// End statuses of the end-of-call log.
namespace EndStatus {
constexpr int CancelledBeforeRinging = 103;
constexpr int CancelledWhileRinging = 104;
constexpr int Busy = 105;
constexpr int PartnerCancelled = 106;
constexpr int PartnerCancelledAfterAnswer = 107;
} // namespace EndStatus

// The phases of the current call.
namespace Phase {
constexpr int Idle = 1;
constexpr int Ringing = 2;
constexpr int Answered = 3;
constexpr int Accepted = 4;
constexpr int MediaRuns = 5;
} // namespace Phase

// The registration kinds the session is asked for: the relay's own commands.
constexpr int kRegisterCalling = int(mvrtp::RelayCommand::RegisterCaller);
constexpr int kRegisterCalled = int(mvrtp::RelayCommand::RegisterCallee);
// Statuses the manager gives the signalling requests.
constexpr int kStatusRefused = 3;
constexpr int kStatusRegistrationFailed = 5;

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

qint64 now() { return QDateTime::currentSecsSinceEpoch(); }

// "host:port": the text before the first colon and the text after it; an
// address without a colon is both.
void splitAddress(const QString& address, QString& host, QString& port) {
    const int colon = address.indexOf(QLatin1Char(':'));
    host = colon < 0 ? address : address.left(colon);
    port = colon < 0 ? address : address.mid(colon + 1);
}

void view(int code, qint64 partner) {
    MivuViewEvent::instance()->PushEvent(new MivuEvent(partner, false, code, nullptr));
}

void control(int code, qint64 partner, base_event_st* payload) {
    MivuControlEvent::instance()->PushEvent(new MivuEvent(partner, false, code, payload));
}

// A copy of the command for a signalling request.
void signal(int code, const call_command_st& c) { control(code, c.partnerId, new call_command_st(c)); }

bool currentCall(const call_command_st& c) { return c.callId == MivuCache::instance()->getCallId(); }

} // namespace

struct MivuCallManager::Impl {
    mutable std::mutex lock; // state, phase where it goes idle, media info, party numbers, factory, home
    int state = kNoCall;
    int phase = Phase::Idle;
    QString rtpAddress, rtcpAddress, session, codec;
    int calleeNumber = 0, callerNumber = 0;
    SessionFactory factory;
    QString homeDir;
    bool running = false;
    std::atomic<int> pending{0};

    // The queue's own.
    QMap<qint64, std::shared_ptr<CallSession>> sessions; // an entry may be empty after a 298
    QMap<qint64, qint64> callPartners;                    // incoming call id -> partner
    qint64 callId = 0;
    int callStatus = 0;
    qint64 start = 0, end = 0;
    int incoming = 0;
    int created = 0;

    std::shared_ptr<CallSession> find(qint64 partner) const { return sessions.value(partner); }

    void goIdle() {
        std::lock_guard<std::mutex> g(lock);
        state = kNoCall;
        phase = Phase::Idle;
    }
    // The command's call becomes the current one.
    void begin(const call_command_st& c, int isIncoming) {
        callId = c.callId;
        callStatus = c.status;
        start = end = now();
        incoming = isIncoming;
        std::lock_guard<std::mutex> g(lock);
        state = kInCall;
    }
    // Removes the partner's session and waits for it to end.
    void finish(qint64 partner, const std::shared_ptr<CallSession>& s) {
        sessions.remove(partner);
        if (s)
            s->finish();
    }
    // A registration that the relay refused with 298 ends every session.
    void dropAll() {
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            if (*it)
                (*it)->finish();
            it->reset();
        }
    }
    void record(qint64 partner) {
        auto* r = new call_log_cmd_st;
        r->duration = int(end - start);
        r->direction = incoming;
        r->partnerId = partner;
        r->msgId = MivuModel::instance()->getLocalId();
        r->time = MvTimeUtilities::currentMSecsSinceEpoch();
        control(Command::RecordCall, partner, r);
    }
    void log(qint64 partner, qint64 id, int status, int duration = 0) {
        auto* l = new call_end_cmd_st;
        l->kind = call_end_cmd_st::kLogRequest;
        l->callId = id;
        l->status = status;
        l->duration = duration;
        control(Command::CallFinished, partner, l);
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
    // The codec answer of an accepted call: one entry shaped as the offer's.
    static QString codecAnswer(const CallCodecInfo& info) {
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), QStringLiteral("%1/%2/%3")
                                                  .arg(info.kind == 2 ? QStringLiteral("opus") : QStringLiteral("speex_ver2"))
                                                  .arg(info.sampleRate)
                                                  .arg(info.channels));
        entry.insert(QStringLiteral("payload"), QString::number(info.payloadType));
        entry.insert(QStringLiteral("frmPtime"), QString::number(info.frameMs));
        return QLatin1Char('[') + QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Indented)) +
               QLatin1Char(']');
    }
};

MivuCallManager* MivuCallManager::instance() {
    static MivuCallManager manager;
    return &manager;
}

MivuCallManager::MivuCallManager() : d(std::make_unique<Impl>()) {}
MivuCallManager::~MivuCallManager() = default;

void MivuCallManager::start() {
    {
        std::lock_guard<std::mutex> g(d->lock);
        d->running = true;
    }
    MivuCallStats::instance()->start();
    CallManagerQueue::instance()->doStart();
}

void MivuCallManager::stop() {
    {
        std::lock_guard<std::mutex> g(d->lock);
        if (!d->running)
            return;
        d->running = false;
    }
    CallManagerQueue* queue = CallManagerQueue::instance();
    queue->PushMessage(new mivu::mt::FunctionTask([this] {
        for (auto it = d->sessions.begin(); it != d->sessions.end(); ++it)
            if (*it)
                (*it)->finish();
        d->sessions.clear();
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
    ++d->pending;
    CallManagerQueue::instance()->PushMessage(new RunCommand(command));
}

void MivuCallManager::run(std::unique_ptr<call_command_st> command) {
    handle(*command);
    --d->pending;
}

int MivuCallManager::pendingCommands() const { return d->pending; }

int MivuCallManager::getCallState() const {
    std::lock_guard<std::mutex> g(d->lock);
    return d->state;
}

void MivuCallManager::setCallState(int state) {
    std::lock_guard<std::mutex> g(d->lock);
    d->state = state;
    if (state == kNoCall)
        d->phase = Phase::Idle;
}

void MivuCallManager::setHomeDir(const QString& dir) {
    std::lock_guard<std::mutex> g(d->lock);
    d->homeDir = dir;
}

void MivuCallManager::setMediaInfo(const QString& rtpAddress, const QString& rtcpAddress, const QString& session) {
    std::lock_guard<std::mutex> g(d->lock);
    d->rtpAddress = rtpAddress;
    d->rtcpAddress = rtcpAddress;
    d->session = session;
}

void MivuCallManager::setPartyNumbers(int calleeNumber, int callerNumber) {
    std::lock_guard<std::mutex> g(d->lock);
    d->calleeNumber = calleeNumber;
    d->callerNumber = callerNumber;
}

QString MivuCallManager::getRtpAddress() const {
    std::lock_guard<std::mutex> g(d->lock);
    return d->rtpAddress;
}

QString MivuCallManager::getRtcpAddress() const {
    std::lock_guard<std::mutex> g(d->lock);
    return d->rtcpAddress;
}

QString MivuCallManager::getSessionText() const {
    std::lock_guard<std::mutex> g(d->lock);
    return d->session;
}

void MivuCallManager::setSessionFactory(SessionFactory factory) {
    std::lock_guard<std::mutex> g(d->lock);
    d->factory = std::move(factory);
}

int MivuCallManager::phase() const {
    std::lock_guard<std::mutex> g(d->lock);
    return d->phase;
}

int MivuCallManager::sessionsCreated() const { return d->created; }

bool MivuCallManager::hasSession(qint64 partnerId) const { return bool(d->sessions.value(partnerId)); }

void MivuCallManager::handle(call_command_st& c) {
    Impl& m = *d;
    const qint64 partner = c.partnerId;
    std::shared_ptr<CallSession> s = m.find(partner);
    auto setPhase = [&m](int p) {
        std::lock_guard<std::mutex> g(m.lock);
        m.phase = p;
    };
    const int phase = this->phase();
    switch (c.code) {
    case CallStep::NewCall: {
        if (s || getCallState() != kNoCall)
            return;
        SessionFactory factory;
        QString home;
        {
            std::lock_guard<std::mutex> g(m.lock);
            factory = m.factory;
            home = m.homeDir;
        }
        m.incoming = 0;
        const int port = kFirstLocalPort + 2 * m.created++;
        std::unique_ptr<CallSession> made = factory ? factory(home, port) : nullptr;
        if (!made) {
            Mivu::Log::Logger_p::getInstance()->log(1, "Call with {0}: no call session could be made", partner);
            return;
        }
        m.sessions.insert(partner, std::shared_ptr<CallSession>(std::move(made)));
        return;
    }
    case CallStep::IncomingRequest:
        if (!s || getCallState() != kNoCall)
            return;
        {
            std::lock_guard<std::mutex> g(m.lock);
            m.rtpAddress = c.rtpAddress;
            m.rtcpAddress = c.rtcpAddress;
            m.session = c.session;
            m.codec = c.codec;
        }
        m.begin(c, 1);
        m.callPartners.insert(c.callId, partner);
        signal(Command::CallSignalRinging, c);
        view(ViewEvent::CallIncoming, partner);
        return;
    case CallStep::CallAccepted:
        if (!s || getCallState() != kNoCall)
            return;
        m.begin(c, 0);
        return;
    case CallStep::EchoTest: {
        MivuEchoTest* echo = MivuEchoTest::instance();
        echo->setRepliesRequired(c.checkPkgRec);
        echo->setRounds(c.checkPkgSent);
        echo->setTimeout(c.checkTimeOut);
        echo->setServers(c.serverListA);
        const int chosen = echo->run();
        if (chosen >= 0 && chosen < c.serverListA.size() && chosen < c.serverListB.size()) {
            std::lock_guard<std::mutex> g(m.lock);
            m.rtpAddress = c.serverListA[chosen];
            m.rtcpAddress = c.serverListB[chosen];
        }
        return;
    }
    case CallStep::RegisterOutgoing: {
        if (!s)
            return;
        QString host, port, session;
        int callee = 0, caller = 0;
        {
            std::lock_guard<std::mutex> g(m.lock);
            session = m.session;
            callee = m.calleeNumber;
            caller = m.callerNumber;
        }
        m.aimPing(c, host, port);
        const int e = s->registerWithRelay(host, port.toInt(), session, callee, caller, m.callId, kRegisterCalling, partner);
        if (e == 0) {
            c.callId = m.callId;
            c.status = m.callStatus;
            signal(Command::CallSignalRequest, c);
            return;
        }
        m.sessions.remove(partner);
        m.record(partner);
        s->finish();
        if (e == kRelayDropsAll)
            m.dropAll();
        view(ViewEvent::CallFailed, partner);
        m.goIdle();
        m.log(partner, m.callId, e, int(std::max<qint64>(m.end - m.start, 0)));
        return;
    }
    case CallStep::PartnerRinging:
        if (!s || !currentCall(c) || phase >= Phase::Ringing)
            return;
        setPhase(Phase::Ringing);
        view(ViewEvent::CallRinging, partner);
        return;
    case CallStep::PartnerAnswered:
        if (!s || !currentCall(c) || phase >= Phase::Answered)
            return;
        setPhase(Phase::Answered);
        MivuCallPing::instance()->setEnabled(false);
        if (c.status != 0) {
            view(ViewEvent::CallFailed, partner);
            m.finish(partner, s);
            m.goIdle();
            return;
        }
        c.rtpAddress = getRtpAddress();
        c.rtcpAddress = getRtcpAddress();
        c.status = 0;
        c.callId = MivuCache::instance()->getCallId();
        if (s->prepare(c) < 0) {
            view(ViewEvent::CallFailed, partner);
            c.status = kStatusRefused;
            signal(Command::CallSignalCancel, c);
            m.finish(partner, s);
            m.goIdle();
            m.log(partner, m.callId, EndStatus::CancelledWhileRinging);
            return;
        }
        signal(Command::CallSignalAnswerAck, c);
        return;
    case CallStep::PartnerBusy:
        if (!s || !currentCall(c))
            return;
        Impl::closePing();
        view(ViewEvent::CallBusy, partner);
        m.goIdle();
        m.sessions.remove(partner);
        if (s->mediaRuns())
            s->stopMedia(false);
        s->finish();
        m.start = m.end = 0;
        m.log(partner, c.callId, EndStatus::Busy);
        m.callPartners.remove(c.callId);
        return;
    case CallStep::PartnerCancelled: {
        qint64 key = partner;
        if (!s) {
            key = m.callPartners.value(c.callId, -1);
            s = m.find(key);
        }
        if (!s || !currentCall(c))
            return;
        m.sessions.remove(key);
        if (m.incoming) {
            m.start = 1;
            m.end = 0;
        } else {
            m.start = m.end = now();
        }
        const bool ran = s->mediaRuns();
        if (ran)
            s->stopMedia(true);
        m.record(partner);
        s->finish();
        m.goIdle();
        Impl::closePing();
        view(ViewEvent::CallEndedByPartner, partner);
        if (!ran && !m.incoming)
            m.log(partner, m.callId,
                  c.status == 5 ? EndStatus::PartnerCancelledAfterAnswer : EndStatus::PartnerCancelled);
        m.callPartners.remove(c.callId);
        return;
    }
    case CallStep::AnswerAcknowledged:
    case CallStep::AckAccepted:
        if (!s || (c.code == CallStep::AnswerAcknowledged && (!currentCall(c) || phase >= Phase::MediaRuns)))
            return;
        m.start = now();
        if (s->startMedia() < 0) {
            view(ViewEvent::CallFailed, partner);
            c.code = CallStep::EndSilently;
            handle(c);
            return;
        }
        if (c.code == CallStep::AnswerAcknowledged)
            view(ViewEvent::CallMediaRuns, partner);
        setPhase(Phase::MediaRuns);
        return;
    case CallStep::PartnerEnded:
    case CallStep::EndedRemotely:
    case CallStep::EndedByPeer: {
        if (!s || !currentCall(c))
            return;
        m.end = now();
        if (s->mediaRuns())
            s->stopMedia(c.code == CallStep::PartnerEnded);
        m.sessions.remove(partner);
        const bool byUser = c.code != CallStep::PartnerEnded;
        if (byUser && !m.incoming)
            m.start = m.end = 0;
        if (c.code == CallStep::EndedRemotely && m.incoming) {
            m.start = 1;
            m.end = 0;
        }
        m.record(partner);
        s->finish();
        m.goIdle();
        Impl::closePing();
        if (!byUser) {
            view(ViewEvent::CallEndedByPartner, partner);
        } else if (!m.incoming) {
            c.callId = MivuCache::instance()->getCallId();
            c.status = kStatusRefused;
            c.session = getSessionText();
            signal(Command::CallSignalCancel, c);
            m.log(partner, m.callId,
                  c.code == CallStep::EndedByPeer ? EndStatus::CancelledBeforeRinging : EndStatus::CancelledWhileRinging);
        }
        return;
    }
    case CallStep::PartnerHolds:
        if (!s || !currentCall(c))
            return;
        s->setHeld(true);
        c.status = 0;
        c.callId = m.callId;
        signal(Command::CallSignalHoldAnswer, c);
        view(ViewEvent::CallHeld, partner);
        return;
    case CallStep::HoldAnswered:
        if (s)
            view(ViewEvent::CallHeld, partner);
        return;
    case CallStep::PartnerResumes:
        if (!s || !currentCall(c))
            return;
        s->setHeld(false);
        view(ViewEvent::CallResumed, partner);
        MivuCallPing::instance()->setEnabled(false);
        return;
    case CallStep::UserHolds:
    case CallStep::UserResumes:
        if (!s)
            return;
        s->setHeld(c.code == CallStep::UserHolds);
        c.callId = m.callId;
        c.status = 0;
        signal(c.code == CallStep::UserHolds ? Command::CallSignalHold : Command::CallSignalResume, c);
        return;
    case CallStep::UserEnds:
        m.goIdle();
        if (!s)
            return;
        m.end = now();
        if (s->mediaRuns())
            s->stopMedia(true);
        m.record(partner);
        m.finish(partner, s);
        Impl::closePing();
        c.callId = m.callId;
        c.status = 0;
        signal(Command::CallSignalEnd, c);
        return;
    case CallStep::UserDeclines:
        if (!s)
            return;
        c.callId = m.callId;
        c.status = kStatusRefused;
        c.rtpAddress = getRtpAddress();
        c.rtcpAddress = getRtcpAddress();
        m.sessions.remove(partner);
        m.record(partner);
        s->finish();
        m.goIdle();
        Impl::closePing();
        signal(Command::CallSignalAnswer, c);
        return;
    case CallStep::UserAccepts: {
        if (!s)
            return;
        QString session;
        int callee = 0, caller = 0;
        {
            std::lock_guard<std::mutex> g(m.lock);
            c.rtpAddress = m.rtpAddress;
            c.rtcpAddress = m.rtcpAddress;
            c.codec = m.codec;
            session = m.session;
            callee = m.calleeNumber;
            caller = m.callerNumber;
        }
        c.callId = m.callId;
        c.status = m.callStatus;
        if (s->prepare(c) < 0) {
            m.finish(partner, s);
            m.goIdle();
            view(ViewEvent::CallFailed, partner);
            c.status = kStatusRefused;
            signal(Command::CallSignalAnswer, c);
            return;
        }
        QString host, port;
        m.aimPing(c, host, port);
        const int e = s->registerWithRelay(host, port.toInt(), session, callee, caller, m.callId, kRegisterCalled, partner);
        if (e == 0) {
            c.callId = m.callId;
            c.session = session;
            c.status = 0;
            c.codec = Impl::codecAnswer(s->codecInfo());
            signal(Command::CallSignalAnswer, c);
            setPhase(Phase::Accepted);
            return;
        }
        m.finish(partner, s);
        if (e == kRelayDropsAll)
            m.dropAll();
        m.goIdle();
        view(ViewEvent::CallFailed, partner);
        c.status = kStatusRegistrationFailed;
        signal(Command::CallSignalAnswer, c);
        m.log(partner, m.callId, e);
        return;
    }
    case CallStep::UserCancels:
        if (!s)
            return;
        m.sessions.remove(partner);
        m.record(partner);
        s->finish();
        c.code = Command::CallSignalCancel;
        c.callId = m.callId;
        c.status = kStatusRefused;
        signal(Command::CallSignalCancel, c);
        Impl::closePing();
        m.log(partner, m.callId,
              phase == Phase::Ringing ? EndStatus::CancelledWhileRinging : EndStatus::CancelledBeforeRinging);
        m.goIdle();
        return;
    case CallStep::Mute:
    case CallStep::Unmute:
        if (s)
            s->setCaptureMuted(c.code == CallStep::Mute);
        return;
    case CallStep::EndSilently:
    case CallStep::RemoveSession:
        if (!s)
            return;
        m.start = m.end = now();
        m.sessions.remove(partner);
        m.record(partner);
        s->finish();
        m.goIdle();
        Impl::closePing();
        return;
    default:
        return; // no handler (414 and unknown codes)
    }
}
