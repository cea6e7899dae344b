#include "core/session/SignInStart.h"

#include "core/Core.h"
#include "core/HTTPGetConfirm.h"
#include "core/SignInWaits.h"
#include "core/WorkerQueues.h"
#include "core/session/MivuDoLogin.h"
#include "core/session/SessionUpkeep.h"
#include "core/state/CoreComponents.h"

namespace MivuSignIn {
namespace {

class SignInStartTask : public mivu::mt::Message {
public:
    void Handle() override { MivuDoLogin::instance()->doLogin(); }
};

template <class Q>
bool installQueue(const char* name) {
    return installCoreComponent(
        name,
        [] {
            Q::instance()->doStart();
            return true;
        },
        [] { Q::instance()->Destroy(); });
}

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

bool installWaitQueues() {
    const bool scan = installQueue<WaitScanThread>("WaitScanThread");
    const bool confirm = installQueue<WaitConfirmThread>("WaitConfirmThread");
    return scan && confirm;
}

} // namespace MivuSignIn
