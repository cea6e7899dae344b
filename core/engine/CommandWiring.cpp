// The command families' defaults that reach the lifecycle controller:
// sign-out, exit, the feedback upload and the start-up shortcut.
#include <QMetaObject>

#include <deque>
#include <functional>
#include <mutex>

#include "core/commands/ContactCommands.h"
#include "core/commands/SettingsCommands.h"
#include "core/engine/MivuMain.h"

namespace {

// Queues `step` on the controller's thread. Qt hands a queued call over
// under its own lock, which the thread checker does not see, so the call
// queued carries nothing: the step waits under a standard lock, which the
// controller's thread takes before it reads the step.
struct ControllerSteps {
    std::mutex lock;
    std::deque<std::function<void(MivuMain*)>> waiting;
};

ControllerSteps& controllerSteps() {
    static auto* steps = new ControllerSteps; // kept: a step may come during the exit
    return *steps;
}

void queueOnController(std::function<void(MivuMain*)> step) {
    {
        ControllerSteps& steps = controllerSteps();
        std::lock_guard<std::mutex> hold(steps.lock);
        steps.waiting.push_back(std::move(step));
    }
    QMetaObject::invokeMethod(
        MivuMain::instance(),
        [] {
            std::function<void(MivuMain*)> next;
            {
                ControllerSteps& steps = controllerSteps();
                std::lock_guard<std::mutex> hold(steps.lock);
                if (steps.waiting.empty())
                    return;
                next = std::move(steps.waiting.front());
                steps.waiting.pop_front();
            }
            next(MivuMain::instance());
        },
        Qt::QueuedConnection);
}

} // namespace

void fillControllerSteps(SessionStepServices& s) {
    // Sign-out and exit run on the controller's own thread, after what it is
    // doing (the start of the messenger, its timers): run beside it on the
    // dispatcher's thread, they would close the databases under it.
    // The session ends as the command is taken: nothing of it (a start-up
    // step that was under way) is shown or stored after the sign-out.
    if (!s.signOut)
        s.signOut = [](int action, bool needRequest) {
            const bool wasEnded = MivuMain::instance()->endSignIn();
            queueOnController(
                [action, needRequest, wasEnded](MivuMain* main) { main->signOut(action, needRequest, wasEnded); });
        };
    if (!s.exitWith)
        s.exitWith = [](std::optional<int> code) {
            queueOnController([code](MivuMain* main) {
                if (code)
                    main->SetErrorCode(*code);
                main->onExitMivu();
            });
        };
    if (!s.sendFeedback)
        s.sendFeedback = [](const QString& email, const QString& mobile, const QString& content, bool withoutSession) {
            return MivuMain::instance()->doSendFeedBack(email, mobile, content, withoutSession);
        };
}

void fillControllerSettings(SettingsCommandServices& s) {
    if (!s.startupShortcut)
        s.startupShortcut = [](bool on) { MivuMain::instance()->onStartUpWindow(on); };
}
