#include "core/session/HTTPLongPollThread.h"

#include <QDateTime>
#include <curl/curl.h>

#include "Logger/Logger.h"
#include "cachemodel/MivuVersion.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/MivuQoSThread.h"
#include "core/state/MivuUserAgent.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/TransportConfigKeys.h"
#include "core/session/MessageIntake.h"
#include "core/session/SignInServices.h"
#include "core/state/CheckerHandOver.h"


HTTPLongPollThread::HTTPLongPollThread()
    : lastPollTime_(QDateTime::currentSecsSinceEpoch()), intake_(&MivuSignIn::services().messages()) {}

HTTPLongPollThread::~HTTPLongPollThread() {
    stop();
    wait();
    joined();
}

void HTTPLongPollThread::stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    stopSignal_.stop();
}

void HTTPLongPollThread::joined() const { checker::takeOver(this); }

bool HTTPLongPollThread::isStopped() const {
    std::lock_guard<std::mutex> g(lock_);
    return stopped_;
}

bool HTTPLongPollThread::stopRequested() const {
    std::lock_guard<std::mutex> g(lock_);
    return stop_;
}

QString HTTPLongPollThread::currentServer() const {
    std::lock_guard<std::mutex> g(lock_);
    return server_;
}

void HTTPLongPollThread::run() {
    const checker::HandOffAtEnd ended(this); // taken over once Qt's wait saw the end (joined())
    {
        std::lock_guard<std::mutex> g(lock_);
        stopped_ = false;
    }
    // Messages a polling sync gathered before this thread started go first.
    intake_->flushSynced();
    // The session key is taken once: a new session needs a new thread.
    const QString session = MivuUtil::urlEncode(Core::instance()->getSession().toUtf8().toStdString());
    MvProtocol protocol(-1, 1); // the engine's exit ends a held poll
    bool needServer = true;
    while (!stopRequested()) {
        if (needServer) {
            const QString server = Core::instance()->GetMessageServer();
            if (server.isEmpty()) {
                // No message server known (yet): wait and ask again.
                if (!wait_(stopSignal_, backoff_.nextDelayMs(), {}))
                    break;
                continue;
            }
            std::lock_guard<std::mutex> g(lock_);
            server_ = server;
            needServer = false;
        }
        const Outcome outcome = pollOnce(protocol, session);
        if (outcome.end)
            break;
        if (outcome.pauseMs > 0 && !wait_(stopSignal_, outcome.pauseMs, {}))
            break;
        needServer = outcome.nextServer;
    }
    std::lock_guard<std::mutex> g(lock_);
    stopped_ = true;
}

HTTPLongPollThread::Outcome HTTPLongPollThread::pollOnce(MvProtocol& protocol, const QString& session) {
    Core* core = Core::instance();
    MivuMisc* misc = MivuMisc::instance();
    Outcome outcome;
    const QString url = currentServer() + QStringLiteral("/?") + Transport::clientTypeKey() + QLatin1Char('=') +
                        QString::number(MivuUserAgent::getTypeClient()) + QLatin1Char('&') +
                        Transport::clientVersionKey() + QLatin1Char('=') +
                        QString::number(Mivu::MivuVersion::getClientVersion()) + QLatin1Char('&') +
                        Transport::sessionQueryKey() + QLatin1Char('=') + session + QLatin1Char('&') +
                        Transport::paramsQueryKey() + QLatin1Char('=') + QString::number(core->getLastActionId()) +
                        QLatin1Char(',') + QString::number(core->getLastActionIdOther());
    protocol.reset();
    ServiceRequest req = ServiceRequest::raw(url, QString(), false);
    req.label = ApiPath::LP_CHAT;
    req.timeoutSeconds = misc->isFirstRequestPolling() ? kFirstPollTimeoutSeconds : core->getTimeoutLpMsg() + 1;
    req.maxTries = 0;  // one hold; the loop below paces the next
    req.answer = AnswerForm::Sealed;
    req.cutTooDeep = true; // one over-deep message is skipped, not the whole answer
    req.quietResults = {504};
    req.readerLogsAnswer = true; // "[Error-Chat]", by the batch reader
    req.stop = &stopSignal_; // stop() ends the hold; the quiet hold never wakes this thread
    req.progress = &lastPollTime_; // a long page that comes or is read on keeps the poll alive for the watchdog
    // A page larger than the transport holds is read an entry at a time.
    const std::unique_ptr<AnswerEntries> page = intake_->newPage();
    req.entries = page.get();
    const bool qos = core->getQOSInterval() > 0;
    const qint64 start = qos ? MvTimeUtilities::currentMSecsSinceEpoch() : 0;
    const ServiceResult r = callService(req, core->getKey(), protocol);
    const int code = r.transport;
    lastPollTime_.store(QDateTime::currentSecsSinceEpoch());
    // A poll ended by stop() is no result of the network: not recorded.
    if (qos && !(code == CURLE_ABORTED_BY_CALLBACK && stopRequested())) {
        const int duration = int(MvTimeUtilities::currentMSecsSinceEpoch() - start);
        // A held poll that ran its full time is the normal end of a quiet wait.
        const bool quietEnd = (code == CURLE_OPERATION_TIMEDOUT || code == CURLE_RECV_ERROR) && qint64(duration) >= qint64(core->getTimeoutLpMsg()) * 1000;
        MivuQoSThread::instance()->addRecord(new QosRecord{duration, QosPath::LONGPOLL_MESSAGE, quietEnd ? 200 : code});
    }
    if (stopRequested())
        return outcome; // stopped while polling: the answer is ignored
    if (code == 200) {
        applyAnswer(r, *page, outcome);
        return outcome;
    }
    if (stopRequested()) {
        outcome.end = true;
        return outcome;
    }
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT || code == CURLE_RECV_ERROR) {
        outcome.pauseMs = kConnectionPauseMs;
        outcome.nextServer = true;
    } else if (code == CURLE_FAILED_INIT) {
        outcome.pauseMs = kInitPauseMs;
    } else if (code != CURLE_OPERATION_TIMEDOUT) {
        // Any other failure (an HTTP error among them) would otherwise poll again at once.
        outcome.pauseMs = backoff_.nextDelayMs();
    }
    if (misc->isFirstRequestPolling())
        intake_->queueShowFrontEnd();
    misc->setFirstRequestPolling(false);
    return outcome;
}

void HTTPLongPollThread::applyAnswer(const ServiceResult& result, AnswerEntries& page, Outcome& outcome) {
    // An empty or unreadable answer changes nothing, but is not polled again at once.
    if (!result.answered() || stopRequested()) {
        outcome.pauseMs = !result.answered() ? backoff_.nextDelayMs() : 0;
        return;
    }
    Core* core = Core::instance();
    const qint64 askedFrom = core->getLastActionId();
    const qint64 askedFromOther = core->getLastActionIdOther();
    const MessageIntake::Answer answer = intake_->takeAnswer(result, page);
    if (answer.resultCode == 0) {
        qint64 lastActionId = answer.lastActionId;
        qint64 lastActionIdOther = answer.lastActionIdOther;
        // "More" follows only from a cursor that moved: an answer saying more
        // from where this poll asked would be asked again at once, for ever.
        const bool stuck = answer.more != 0 && lastActionId <= askedFrom && lastActionIdOther <= askedFromOther;
        if (stuck)
            outcome.pauseMs = backoff_.nextDelayMs();
        else
            backoff_.reset();
        // The next poll asks from the new cursor at once.
        if (lastActionId > 0)
            core->setLastActionIdMsg(lastActionId);
        else
            lastActionId = core->getLastActionId();
        if (lastActionIdOther > 0)
            core->setLastActionIdOtherMsg(lastActionIdOther);
        else
            lastActionIdOther = core->getLastActionIdOther();
        // Message tasks persist the cursor; an answer without messages does it
        // here, behind the message tasks already queued. Messages merged from
        // a "more" page and not yet dispatched write it once they are stored.
        if (answer.noMessages && !intake_->holdsMessages() &&
            (lastActionId > core->getLastActionInsert() || lastActionIdOther > core->getLastActionOtherInsert()))
            intake_->queueCursor(lastActionId, lastActionIdOther, false);
    } else if (answer.cursorReset) {
        backoff_.reset();
        if (answer.lastActionId >= 0)
            core->setLastActionIdMsg(answer.lastActionId);
        if (answer.lastActionIdOther >= 0)
            core->setLastActionIdOtherMsg(answer.lastActionIdOther);
        intake_->queueCursor(core->getLastActionId(), core->getLastActionIdOther(), true);
    } else {
        // Logged by the reader (and the session ended on 600).
        outcome.pauseMs = backoff_.nextDelayMs();
    }
}

// ---- MessageLongPoll ----

MessageLongPoll::MessageLongPoll(qint64 userId) { thread_.setMyUserId(userId); }
