#pragma once
// What the sign-in code asks of parts of the engine that live elsewhere: the
// start-up controller, the saved settings, the own-profile fetch, the sign-in
// wait queues and the connection watch. Each is one replaceable function, so
// the sign-in code does not depend on how those parts are built and tests can
// record the calls. An empty function is skipped.
//
// Defaults: deleteSessionFiles removes "lastSession" and "device" from the
// home folder; queueQrConfirm queues the confirmation wait on HTTPQueueSend;
// endSignInWaits ends both wait queues; rememberedLogin reads
// MivuSettings::getInfoLoginRemember; savedCertificates and saveCertificates
// read and write MivuSettings' certificate record; loadUserSettings (run by the per-user
// set-up right after Core::getSetting) loads the profile directory's settings
// and fails the sends the last run left unfinished; queueDiagnosticUpload queues a
// MivuPushQOS on HTTPQueueSend; queueSavedSessionLogin queues the
// login-information request without the confirmation step on HTTPQueueSend;
// fetchServerInfo and fetchCountryList run the pre-login requests;
// fetchOwnProfile queues the own-profile request (which queues the per-user
// set-up), fetchLoginPicture and fetchSignInPicture the sign-in avatar
// download; registerOwnProfile adds the own profile to the profile directory, and
// loadUserSettings ends with the directory's phone-book version;
// every other entry is empty until its owner installs it.
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

#include "core/state/AreaContext.h"
#include "core/state/CallIfSet.h"

struct base_event_st;
class MessageIntake;

namespace MivuSignIn {

// The session area's context: besides the hooks above, its tasks are built
// and queued, and its view events pushed, through the AreaContext part.
struct Services : AreaContext {
    // The saved-session files.
    std::function<void()> deleteSessionFiles;
    // The remembered account of the sign-in window: national number, region
    // code, "+" and calling code, picture link, display name (empty when none).
    std::function<QStringList()> rememberedLogin;
    // Queues the download of the remembered account's picture into the home
    // folder's "temp" folder.
    std::function<void(const QString& link)> fetchLoginPicture;
    // The saved certificate list (entries 4 and 5: security and captcha
    // certificates) and its writer (three texts, then the two certificates).
    std::function<QStringList()> savedCertificates;
    std::function<void(const QString&, const QString&, const QString&, const QString&, const QString&)>
        saveCertificates;
    // Queues the download of the picture of the account signing in (road 2:
    // QR code, 3: phone number) into the temporary folder (event 1229).
    std::function<void(const QString& link, int road)> fetchSignInPicture;
    // Queues the fetch of the user's own profile, which then sets up the
    // user's storage; `delayed` for a retry.
    std::function<void(bool delayed)> fetchOwnProfile;
    // Starts the watch of the long-poll connection.
    std::function<void()> startConnectionWatch;
    // Ends the QR-scan and confirmation wait queues.
    std::function<void()> endSignInWaits;
    // Queues the confirmation wait of a scanned QR code.
    std::function<void(int timeoutSeconds, int rounds, const QString& url)> queueQrConfirm;
    // The pre-login requests, run synchronously: the server information (its
    // password rules, empty when the request failed) and the country list.
    std::function<QMap<QString, QString>()> fetchServerInfo;
    std::function<void()> fetchCountryList;
    // Queues the login-information request of a saved session (the
    // confirmation step off; the key is read back with Core::getSession).
    std::function<void()> queueSavedSessionLogin;
    // Run by the per-user set-up before anything of the user's folder (the
    // path given) is read: a deletion of that data the user asked for and
    // no start could finish is finished there. False while it cannot be:
    // the folder is not opened.
    std::function<bool(const QString& dataDir)> finishDeletion;
    // The per-user set-up's neighbours: loading the user's settings from the
    // opened settings database into Core, registering the own profile (user
    // id, user name, display name, avatar, cover, "", birthday, phone, gender),
    // the call statistics folder, and queueing one diagnostic upload.
    std::function<void()> loadUserSettings;
    // Right after the set-up is announced (1280): what the front end is told
    // once it may list the stored conversations (their unread counts).
    std::function<void()> afterSetUp;
    std::function<void(qint64, const QString&, const QString&, const QString&, const QString&, const QString&,
                       const QString&, const QString&, int)>
        registerOwnProfile;
    std::function<void(const QString& homeDir)> setCallHomeDir;
    std::function<void(const QString& path, int kind)> queueDiagnosticUpload;
    // The start-up controller: exit code, start after set-up, exit, session
    // refused by the server.
    std::function<void(int code)> setExitCode;
    std::function<void()> startMivu;
    std::function<void()> exitMivu;
    std::function<void()> kickOut;
    // Queues one action of the control long poll for the receive area.
    std::function<void(const QString& actType, const QString& act, const QString& data)> queueControlAction;
    // Where the message long poll and the polling sync hand their answers
    // (null: the engine's own, the process-wide receive batch).
    MessageIntake* messageIntake = nullptr;
    MessageIntake& messages() const;
};

// A copy of the installed functions.
Services services();
// Replaces every function (an empty one turns its call off).
void setServices(const Services& services);
// The built-in defaults (wired by the engine: core/engine/SignInWiring.cpp).
Services defaultServices();


// Pushes a sign-in view event (id -1, not a group) that owns `payload`
// through the installed context.
void pushViewEvent(int command, base_event_st* payload = nullptr);

} // namespace MivuSignIn
