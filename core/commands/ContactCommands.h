#pragma once
// What the session-step commands need of the lifecycle controller and the
// sign-in: sign-out, exit, the feedback upload, the saved-session start and
// the sign-in state. Each is one function; the defaults reach MivuMain, the
// MivuDoLogin singleton and the sign-in object registered with Core. Tests
// install recorders.
#include <QString>
#include <functional>

struct SessionStepServices {
    // MivuMain::onLogoutMivu.
    std::function<void(int action, bool needRequest)> signOut;
    // MivuMain::SetErrorCode, then MivuMain::onExitMivu.
    std::function<void(int errorCode)> exitWith;
    // MivuMain::doSendFeedBack; the upload's HTTP status.
    std::function<int(const QString& email, const QString& mobile, const QString& content, bool withoutSession)>
        sendFeedback;
    // MivuDoLogin::doLogin, run until it returns.
    std::function<void()> startSavedSession;
    // Login::setState on Core's sign-in object (nothing without one).
    std::function<void(int state)> setLoginState;
};

SessionStepServices sessionStepServices();
// Replaces the services; an empty function falls back to its default.
void setSessionStepServices(SessionStepServices services);
