#include "core/session/HTTPLongPollingControlThread.h"

#include <QDateTime>
#include <curl/curl.h>

#include "cachemodel/MivuVersion.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/protocol/MivuQoSThread.h"
#include "core/state/MivuUserAgent.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/TransportConfigKeys.h"
#include "core/protocol/ControlJson.h"
#include "core/session/SignInServices.h"
#include "core/state/CheckerHandOver.h"
#include "mvdatabase/DbUtils.h"

namespace {

constexpr int kServerTimeout = 504;
const char kCursorSetting[] = "actionIdControl";

// Transfer ids of the polls' own (so a stop can end the transfer); far from
// the local message ids and the sign-in roads' small negative ids.
std::atomic<qint64> g_nextTransferId{-(qint64(1) << 52)};

QString member(const rapidjson::Value& object, const char* name) {
    auto m = object.FindMember(name);
    return m == object.MemberEnd() ? QString() : controljson::text(m->value);
}

} // namespace

HTTPLongPollingControlThread::AfterFailure HTTPLongPollingControlThread::afterFailure(int code) {
    AfterFailure f;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_RECV_ERROR: // connection broken while receiving
        f.pauseMs = kNextServerPauseMs;
        f.nextServer = true;
        break;
    case CURLE_FAILED_INIT:
        f.pauseMs = kResolvePauseMs;
        break;
    case kServerTimeout:
        f.log = false;
        break;
    case CURLE_OPERATION_TIMEDOUT: // the client's own time-out: poll again at once
    case CURLE_ABORTED_BY_CALLBACK: // ended by a stop
        break;
    default:
        f.pauseMs = -1;
        break;
    }
    return f;
}

HTTPLongPollingControlThread::HTTPLongPollingControlThread()
    : lastPoll_(QDateTime::currentSecsSinceEpoch()), transferId_(g_nextTransferId.fetch_sub(1)) {}

HTTPLongPollingControlThread::~HTTPLongPollingControlThread() {
    stop();
    wait();
    joined();
    MvProtocolConfig::instance()->clearTransferStopped(transferId_); // also when it never ran
}

void HTTPLongPollingControlThread::setLastActionId(qint64 id) {
    mivu::mt::MutexLocker hold(lock_);
    if (id > cursor_)
        cursor_ = id;
}

qint64 HTTPLongPollingControlThread::lastActionId() const {
    mivu::mt::MutexLocker hold(lock_);
    return cursor_;
}

void HTTPLongPollingControlThread::stop() {
    {
        mivu::mt::MutexLocker hold(lock_);
        stopFlag_ = true;
        // Ends the poll in progress; run() clears the mark when it returns.
        if (!runEnded_)
            MvProtocolConfig::instance()->markTransferStopped(transferId_);
    }
    stopSignal_.stop();
}

void HTTPLongPollingControlThread::joined() const { checker::takeOver(this); }

bool HTTPLongPollingControlThread::isStopped() const {
    mivu::mt::MutexLocker hold(lock_);
    return stoppedFlag_;
}

bool HTTPLongPollingControlThread::stopRequested() const {
    mivu::mt::MutexLocker hold(lock_);
    return stopFlag_;
}

void HTTPLongPollingControlThread::setActionSink(std::function<void(const control_action_st&)> sink) {
    sink_ = std::move(sink);
}

void HTTPLongPollingControlThread::setServerSource(std::function<QString()> source) {
    serverSource_ = std::move(source);
}

void HTTPLongPollingControlThread::setPauseObserver(std::function<int(int)> observer) {
    pauseObserver_ = std::move(observer);
}

bool HTTPLongPollingControlThread::pause(int ms) {
    if (ms <= 0)
        return stopRequested();
    return stopSignal_.waitFor(pauseObserver_ ? pauseObserver_(ms) : ms);
}

QString HTTPLongPollingControlThread::nextServer() {
    return serverSource_ ? serverSource_() : Core::instance()->GetControlServer();
}

void HTTPLongPollingControlThread::run() {
    const checker::HandOffAtEnd ended(this); // taken over once Qt's wait saw the end (joined())
    {
        mivu::mt::MutexLocker hold(lock_);
        stoppedFlag_ = false;
    }
    if (!pause(kStartDelayMs)) {
        Core* core = Core::instance();
        // Sent as the control server expects it: not percent-encoded.
        const QString session = core->getSession();
        MvProtocol protocol(-1, 0);
        QString server = nextServer();
        while (!stopRequested()) {
            if (server.isEmpty()) {
                // No control server known yet: wait and ask again.
                if (pause(backoff_.nextDelayMs()))
                    break;
                server = nextServer();
                continue;
            }
            protocol.reset();
            const qint64 cursor = lastActionId();
            const QString url = server + QStringLiteral("/?") + Transport::clientTypeKey() + QLatin1Char('=') +
                                QString::number(MivuUserAgent::getTypeClient()) + QLatin1Char('&') +
                                Transport::clientVersionKey() + QLatin1Char('=') +
                                QString::number(Mivu::MivuVersion::getClientVersion()) + QLatin1Char('&') +
                                Transport::sessionQueryKey() + QLatin1Char('=') + session + QLatin1Char('&') +
                                Transport::paramsQueryKey() + QLatin1Char('=') + QString::number(cursor);
            ServiceRequest req = pollRequest(url);
            req.timeoutSeconds = core->getTimeoutLpCtl();
            req.progressMode = 2; // a stopped transfer id reads as stopped (42)
            req.transferId = transferId_;
            req.stop = &stopSignal_; // stop() ends the hold at once; a quiet hold never wakes
            const bool qos = core->getQOSInterval() > 0;
            const qint64 started = qos ? MvTimeUtilities::currentMSecsSinceEpoch() : 0;
            const ServiceResult r = callService(req, core->getKey(), protocol);
            const int code = r.transport;
            if (qos)
                MivuQoSThread::instance()->addRecord(new QosRecord{
                    int(MvTimeUtilities::currentMSecsSinceEpoch() - started), QosPath::LONGPOLL_CONTROL, code});
            lastPoll_.store(QDateTime::currentSecsSinceEpoch());
            if (stopRequested())
                break;
            if (code != ServiceResult::kHttpOk) {
                // Logged by the call (not a server time-out, afterFailure's one quiet result).
                const AfterFailure f = afterFailure(code);
                if (pause(f.pauseMs < 0 ? backoff_.nextDelayMs() : f.pauseMs))
                    break;
                if (f.nextServer)
                    server = nextServer();
                continue;
            }
            const bool good = readAnswer(r);
            if (good) {
                backoff_.reset();
                queueActions();
            }
            actions_.clear();
            if (!good && pause(backoff_.nextDelayMs()))
                break;
        }
    }
    {
        mivu::mt::MutexLocker hold(lock_);
        stoppedFlag_ = true;
        runEnded_ = true;
        MvProtocolConfig::instance()->clearTransferStopped(transferId_);
    }
}

// ---- answers

ServiceRequest HTTPLongPollingControlThread::pollRequest(const QString& url) {
    ServiceRequest req = ServiceRequest::raw(url, QString(), false);
    req.label = ApiPath::LP_CONTROL;
    req.maxTries = 0; // one hold; the loop paces the next
    req.quietResults = {kServerTimeout};
    // The envelope and its data, sealed or plain by the answer's flag. A body
    // that is no answer is logged as -1; an empty one or data that does not
    // open is not logged. The opened data's own code decides: a cursor reset
    // is an answer, an object without a code is logged as -1.
    req.answer = AnswerForm::Flagged;
    req.unreadableLine = -1;
    req.innerEnvelope = true;
    req.innerMissing = InnerMissing::Object;
    req.innerAnswers = {kCursorReset};
    // A 600 here is only logged: the poll goes on.
    req.sessionEndOnlyLogged = true;
    return req;
}

bool HTTPLongPollingControlThread::readAnswer(const ServiceResult& r) {
    actions_.clear();
    if (!r.ok() || !r.json.IsObject())
        return false; // refused or unreadable (logged by the call), or no data object
    const rapidjson::Value& value = r.innerData();
    if (r.innerCode == 0) {
        if (r.plainData)
            readPlainActions(value);
        else
            readControlData(value);
        return true;
    }
    if (r.innerCode == kCursorReset) {
        applyCursorReset(value);
        return true;
    }
    return false; // refused inside the opened data (logged by the call)
}

void HTTPLongPollingControlThread::storeCursor(qint64 cursor) {
    {
        mivu::mt::MutexLocker hold(lock_);
        cursor_ = cursor;
    }
    Core::instance()->setLastActionIdControl(cursor);
    mivu::DbUtils::instance()->InsertNewSetting(QString::fromLatin1(kCursorSetting), QStringLiteral("int"),
                                               QString::number(cursor));
}

void HTTPLongPollingControlThread::readControlData(const rapidjson::Value& data) {
    if (!data.IsObject())
        return;
    for (auto m = data.MemberBegin(); m != data.MemberEnd(); ++m) {
        const QLatin1String name(m->name.GetString(), int(m->name.GetStringLength()));
        if (name == QLatin1String("lastActionId")) {
            storeCursor(controljson::number64(m->value));
        } else if (name == QLatin1String("controls") && m->value.IsArray()) {
            for (const auto& element : m->value.GetArray())
                if (element.IsObject())
                    collectActions(element);
        }
    }
}

void HTTPLongPollingControlThread::collectActions(const rapidjson::Value& object) {
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
        if (!m->value.IsObject())
            continue;
        if (QLatin1String(m->name.GetString(), int(m->name.GetStringLength())) == QLatin1String("content"))
            actions_.push_back(control_action_st{member(m->value, "act_type"), member(m->value, "act"),
                                                 member(m->value, "data")});
        else
            collectActions(m->value);
    }
}

void HTTPLongPollingControlThread::readPlainActions(const rapidjson::Value& data) {
    if (!data.IsArray())
        return;
    for (const auto& element : data.GetArray())
        if (element.IsObject())
            actions_.push_back(
                control_action_st{member(element, "act_type"), member(element, "act"), member(element, "data")});
}

void HTTPLongPollingControlThread::applyCursorReset(const rapidjson::Value& data) {
    if (!data.IsObject())
        return;
    auto m = data.FindMember("lastActionId");
    const qint64 cursor = m == data.MemberEnd() ? -1 : controljson::number64(m->value);
    if (cursor >= 0)
        storeCursor(cursor);
}

void HTTPLongPollingControlThread::queueActions() {
    if (stopRequested())
        return;
    if (sink_) {
        for (const control_action_st& a : actions_)
            sink_(a);
        return;
    }
    const MivuSignIn::Services context = MivuSignIn::services();
    for (const control_action_st& a : actions_)
        callIfSet(context.queueControlAction, a.actType, a.act, a.data);
}
