#include "core/session/HttpPollingSyncMessage.h"

#include <curl/curl.h>

#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuVersion.h"
#include "core/state/Core.h"
#include "core/session/Login.h"
#include "core/state/MivuUserAgent.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/MvProtocol.h"
#include "core/state/SessionSetting.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/TransportConfigKeys.h"
#include "core/session/MessageIntake.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/session/SignInServices.h"

HttpPollingSyncMessage::HttpPollingSyncMessage(QString baseUrl, QString token)
    : baseUrl_(std::move(baseUrl)), token_(std::move(token)), intake_(&MivuSignIn::services().messages()) {}

HttpPollingSyncMessage::~HttpPollingSyncMessage() {
    stop();
    wait();
    // run() ends under ended_: taking it orders all the thread did before the
    // free (the join above is Qt's, unseen by the thread checker).
    std::lock_guard<std::mutex> g(ended_);
}

QString HttpPollingSyncMessage::pageUrl(qint64 cursor) const {
    // The session key is read again for every page. The token is encoded like
    // every other value, so no character of it can add or end a query pair.
    const QString session = MivuUtil::urlEncode(Core::instance()->getSession().toUtf8().toStdString());
    const QString params = QString::number(cursor) + QStringLiteral(",0,") + token_;
    return baseUrl_ + QStringLiteral("/?") + Transport::clientTypeKey() + QLatin1Char('=') +
           QString::number(MivuUserAgent::getTypeClient()) + QLatin1Char('&') + Transport::clientVersionKey() +
           QLatin1Char('=') + QString::number(Mivu::MivuVersion::getClientVersion()) + QLatin1Char('&') +
           Transport::sessionQueryKey() + QLatin1Char('=') + session + QLatin1Char('&') +
           Transport::paramsQueryKey() + QLatin1Char('=') + MivuUtil::urlEncode(params.toUtf8().toStdString());
}

void HttpPollingSyncMessage::run() {
    std::lock_guard<std::mutex> ended(ended_);
    Mivu::Setting* setting = Mivu::Setting::getInstance();
    MvProtocol protocol(-1, 1); // the engine's exit ends a page in progress
    qint64 cursor = 0;
    int more = -1; // no answer read yet
    bool failed = false;
    while (!stop_.stopRequested()) {
        protocol.reset();
        ServiceRequest req = ServiceRequest::raw(pageUrl(cursor), QString(), false);
        req.label = ApiPath::LP_CHAT; // a page of the message server
        req.timeoutSeconds = setting->timeout > 0 ? setting->timeout : kDefaultTimeoutSeconds;
        req.maxTries = 0;
        // Bounded by its progress (a long page on a slow link comes); the
        // stop or the engine's exit ends it at once.
        req.stop = &stop_;
        req.cutTooDeep = true; // the long poll's answer form
        req.quietResults = {CURLE_OPERATION_TIMEDOUT};
        req.readerLogsAnswer = true; // "[Error-Chat]", by the batch reader
        const std::unique_ptr<AnswerEntries> page = intake_->newPage(); // a long page, an entry at a time
        req.entries = page.get();
        const ServiceResult r = callService(req, Core::instance()->getKey(), protocol);
        const int code = r.transport;
        if (code == CURLE_OPERATION_TIMEDOUT)
            break; // judged by the last "more" read
        if (code != 200 || !r.answered()) {
            failed = true;
            break;
        }
        const MessageIntake::Answer answer = intake_->takeSyncPage(r, *page);
        more = answer.more;
        if (answer.resultCode != 0) {
            // A refused page leaves the sync unfinished, whatever its "more" said.
            failed = true;
            break;
        }
        ++pages_;
        cursor = answer.lastActionId;
        if (more == 0)
            break;
    }
    if (stop_.stopRequested())
        return; // ended by sign-out or exit: nothing more to report
    if (failed || more != 0) {
        setting->sync_done = true;
        MivuSignIn::services().show(-1, false, ViewEvent::StartUpDone, nullptr);
    } else if (setting->action_id > 0) {
        Core::instance()->setLastActionIdMsg(setting->action_id);
    }
    if (Login* login = Core::instance()->login())
        login->setState(Login::kSetUpDone);
}
