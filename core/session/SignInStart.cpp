#include "core/session/SignInStart.h"

#include "core/Core.h"
#include "core/HTTPGetConfirm.h"
#include "core/WorkerQueues.h"
#include "core/session/MivuDoLogin.h"
#include "core/session/SessionUpkeep.h"

namespace MivuSignIn {
namespace {

class SignInStartTask : public mivu::mt::Message {
public:
    void Handle() override { MivuDoLogin::instance()->doLogin(); }
};

} // namespace

void queueSignInStart() {
    Core::instance(); // starts the worker queues on first use
    MivuMainQueue::instance()->PushMessage(new SignInStartTask);
}

void queueSavedSessionLogin() {
    auto* request = new HTTPGetConfirm(0, 0);
    request->setNeedGetConfirm(false);
    HTTPQueueSend::instance()->PushMessage(request);
}

int sendLogoutNow() {
    HTTPLogout logout;
    logout.Handle();
    return logout.getErrorCode();
}

} // namespace MivuSignIn
