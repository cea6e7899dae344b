#pragma once
// How the lifecycle controller starts and ends a session with the sign-in
// code that is built: the start of a sign-in once the network is seen, the
// pre-login requests, the login-information request of a saved session and
// the sign-out request.
#include <QMap>
#include <QString>

namespace MivuSignIn {

// Runs the first sign-in step (MivuDoLogin::doLogin) on MivuMainQueue.
void queueSignInStart();
// The server information's password rules (empty when the request failed)
// and the country list, each requested now on the calling thread.
QMap<QString, QString> fetchServerInfoNow();
void fetchCountryListNow();
// Queues the login-information request of the saved session (no
// confirmation step; the key is read back with Core::getSession).
void queueSavedSessionLogin();
// Sends the sign-out request now; its error code (0 success or no answer).
int sendLogoutNow();

} // namespace MivuSignIn
