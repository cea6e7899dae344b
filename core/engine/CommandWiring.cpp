// The command families' defaults that reach the lifecycle controller:
// sign-out, exit, the feedback upload and the start-up shortcut.
#include <QMetaObject>

#include "core/commands/ContactCommands.h"
#include "core/commands/SettingsCommands.h"
#include "core/engine/MivuMain.h"

void fillControllerSteps(SessionStepServices& s) {
    // Sign-out and exit run on the controller's own thread, after what it is
    // doing (the start of the messenger, its timers): run beside it on the
    // dispatcher's thread, they would close the databases under it.
    if (!s.signOut)
        s.signOut = [](int action, bool needRequest) {
            MivuMain* main = MivuMain::instance();
            QMetaObject::invokeMethod(
                main, [main, action, needRequest] { main->onLogoutMivu(action, needRequest); }, Qt::QueuedConnection);
        };
    if (!s.exitWith)
        s.exitWith = [](int code) {
            MivuMain* main = MivuMain::instance();
            QMetaObject::invokeMethod(
                main,
                [main, code] {
                    main->SetErrorCode(code);
                    main->onExitMivu();
                },
                Qt::QueuedConnection);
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
