#pragma once
// What the session-step commands need of the lifecycle controller and the
// sign-in: sign-out, exit, the feedback upload, the saved-session start and
// the sign-in state. Each is one function; the defaults reach MivuMain, the
// MivuDoLogin singleton and the sign-in object registered with Core. Tests
// install recorders.
#include <QString>
#include <functional>
#include <optional>

struct SessionStepServices {
    // MivuMain::onLogoutMivu.
    std::function<void(int action, bool needRequest)> signOut;
    // MivuMain::SetErrorCode when a code is given, then MivuMain::onExitMivu.
    std::function<void(std::optional<int> errorCode)> exitWith;
    // MivuMain::doSendFeedBack; the upload's HTTP status.
    std::function<int(const QString& email, const QString& mobile, const QString& content, bool withoutSession)>
        sendFeedback;
    // MivuDoLogin::doLogin, run until it returns.
    std::function<void()> startSavedSession;
    // Login::setState on Core's sign-in object (nothing without one).
    std::function<void(int state)> setLoginState;
};

// Fills the steps the lifecycle controller owns (sign-out, exit, feedback)
// where they are empty: the engine's defaults (core/engine/CommandWiring.cpp).
void fillControllerSteps(SessionStepServices& services);

SessionStepServices sessionStepServices();
// Replaces the services; an empty function falls back to its default.
void setSessionStepServices(SessionStepServices services);

// What the contact, group and GIF commands need of areas that run on their
// own: the profile directory's background fetch, the contact-refresh thread,
// the friend-online notices and the global pool's load. The defaults reach
// them where they are built and log that they are not available otherwise.
struct ContactCommandServices {
    // ProfileControl::getProfileSilent with a request type (ProfileRequestType).
    std::function<void(qint64 userId, int requestType)> getProfileSilent;
    // Asks the contact-refresh thread for a reload and starts it (nothing
    // when it runs already).
    std::function<void()> reloadContacts;
    // The user's answer to a local notice that a friend is online.
    std::function<void(qint64 userId, bool show)> answerFriendOnlineNotice;
    // Active threads of the global pool.
    std::function<int()> activePoolThreads;
};

ContactCommandServices contactCommandServices();
// Replaces the services; an empty function falls back to its default.
void setContactCommandServices(ContactCommandServices services);
