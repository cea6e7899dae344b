/*
 * Runs the steps around a session in two ways: the sign-in start and the saved session's request
 * are queued for workers, while the pre-login requests and the sign-out call Handle directly, so
 * the calling thread waits for their result.
 */
#include "core/session/SignInStart.h"

#include "core/state/Core.h"
#include "core/session/HTTPGetConfirm.h"
#include "core/session/PreLoginRequests.h"
#include "core/state/WorkerQueues.h"
#include "core/session/MivuDoLogin.h"
#include "core/session/SessionUpkeep.h"
#include "core/session/SignInServices.h"

namespace MivuSignIn {
namespace {

class SignInStartTask : public mivu::mt::Message {
public:
    void Handle() override { MivuDoLogin::instance()->doLogin(); }
};

} // namespace

void queueSignInStart() {
    Core::instance(); // starts the worker queues on first use
    MivuSignIn::services().queue<SignInStartTask>(MivuMainQueue::instance());
}

QMap<QString, QString> fetchServerInfoNow() {
    MivuGetServerInfo request;
    request.Handle();
    return request.getPasswordRules();
}

void fetchCountryListNow() {
    MivuGetSupportCountry request;
    request.Handle();
}

void queueSavedSessionLogin() {
    TaskFactory& tasks = MivuSignIn::services().taskFactory();
    auto* request = tasks.make<HTTPGetConfirm>(10, 10); // unused: there is no confirmation step
    // Set before the push, because a queued request may already be running on another thread.
    request->setNeedGetConfirm(false);
    tasks.push(HTTPQueueSend::instance(), request);
}

int sendLogoutNow() {
    HTTPLogout logout;
    logout.Handle();
    return logout.getErrorCode();
}

} // namespace MivuSignIn
