/*
 * Small tasks that keep the service and this client in step about the session: passing on the
 * message cursor, reporting whether the device is in use, and signing out. MivuInactiveDevice
 * turns a lock or unlock of the screen into flags held by MivuMisc and, when they change, queues a
 * MivuMsgPing that carries the new state. The cursor and sign-out tasks do not depend on that
 * pair.
 */
#include "core/session/SessionUpkeep.h"

#include <QString>


#include "Logger/Logger.h"
#include "cachemodel/MivuVersion.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUserAgent.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/SessionSetting.h"
#include "core/state/WorkerQueues.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceCall.h"
#include "core/session/MessageIntake.h"
#include "core/session/SignInServices.h"
#include "mvdatabase/MivuDatabaseThread.h"

namespace {

// One attempt of the sign-out, seconds.
constexpr int kLogoutTimeout = 5;

} // namespace

void MivuUpdateActionId::Handle() {
    MivuSignIn::services().messages().storeCursor(actionId_, actionIdOther_, reset_);
}

void MivuMsgPing::Handle() {
    const QString& path = active_ ? ApiPath::SOCIAL_PROFILE_PING : ApiPath::SOCIAL_PROFILE_DEACTIVE;
    ServiceRequest req = ServiceRequest::raw(
        MivuCore::Request::ServiceMapManager::getInstance()->getProfileUrl() + path, path, true);
    req.maxTries = 1;
    // Only the transport's result counts.
    req.answer = AnswerForm::Ignored;
    // The result is dropped, so the task does not act on a failed ping.
    callService(req, QString());
}

void MivuInactiveDevice::Handle() {
    MivuMisc* misc = MivuMisc::instance();
    const bool started = Mivu::Setting::getInstance()->started.load();
    bool active;
    // Repeated events are filtered, by the lock flag when locking and by the active flag when
    // unlocking. Once started, lock, lock, unlock, unlock from an active device queues false,
    // nothing, true, nothing.
    if (locked_ != 0) {
        if (misc->isScreenLocked())
            return;
        misc->setScreenLocked(true);
        misc->setActiveDevice(false);
        active = false;
    } else {
        misc->setScreenLocked(false);
        if (misc->isActiveDevice())
            return;
        misc->setActiveDevice(true);
        active = true;
    }
    // The flags above are updated even before the start; only the ping is held back, and this task
    // does not make up for it later.
    if (started)
        MivuSignIn::services().queue<MivuMsgPing>(HTTPQueueSend::instance(), active);
}

void HTTPLogout::Handle() {
    const QString& path = ApiPath::LOGIN_LOGOUT;
    // Each piece fills its own %1 before the pieces are joined. A percent sequence in the encoded
    // session, such as "%2F", is therefore never taken for a place by a later arg().
    const QString url = MivuCore::Request::ServiceMapManager::getInstance()->getBaseUrl() + path +
                        QStringLiteral("?mvpw_sek=%1").arg(MivuUtil::urlEncode(Core::instance()->getSession().toStdString())) +
                        QStringLiteral("&type=%1").arg(MivuUserAgent::getTypeClient()) +
                        QStringLiteral("&client_version=%1").arg(Mivu::MivuVersion::getClientVersion());
    ServiceRequest req;
    req.url = url;
    req.path = path;
    req.timeoutSeconds = kLogoutTimeout;
    req.maxTries = 0;
    // The code may sit at any depth of the answer: the last one counts.
    req.answer = AnswerForm::Walked;
    const ServiceResult r = callService(req, QString());
    // No answer, or none whose code can be read: the service may not have
    // ended the session.
    if (r.transport != ServiceResult::kHttpOk || r.errorCode <= ServiceResult::kNoAnswer) {
        errorCode_ = ServiceResult::kNoAnswer;
        return;
    }
    // A code that could be read is kept as it came, so a refusal by the service stays distinct
    // from kNoAnswer. 0 is not logged.
    errorCode_ = r.errorCode;
    if (errorCode_ != 0)
        Mivu::Log::Logger::logCoreError("[Error-{0}] [{1}] Error {2}", r.requestId, ApiCommandTable::indexForPath(path),
                                        errorCode_);
}
