#pragma once
// The first step of every sign-in: server settings, the sign-in state holder,
// the saved session of an earlier run, then either the resumed sign-in (the
// login-information request with the saved key, confirmation step off) or the
// sign-in window with the remembered account (event 1274).
//
// Files in the home folder: "version" (the client version that last started,
// decimal ASCII), "lastSession" ("$$" + AESUtils cipher text, or the older
// mivu::AESTool cipher text alone, of: the session string's Latin-1 bytes,
// reversed, XORed with the device-id text as a repeating key, as lower-case
// hex). The session-file key is the configuration value "core/settings_key".
//
// A second doLogin while one runs is refused (returns at once, logged).
#include <QObject>
#include <QString>
#include <atomic>

class MivuDoLogin : public QObject {
    Q_OBJECT
public:
    // The singleton, made on the first call (its thread owns it), kept until exit.
    static MivuDoLogin* instance();

    // The client version found in "version" by the last doLogin (0 when none).
    int storedVersion() const { return storedVersion_.load(); }

    // The session string of a "lastSession" text, undone with `deviceId` as
    // the XOR key and `fileKey` as the cipher key; empty when the text does
    // not decode, the device id is empty or the decoded session is longer
    // than kMaxSessionBytes.
    static QString decodeSessionText(const QString& fileText, const QString& deviceId, const QString& fileKey);
    static constexpr int kMaxSessionBytes = 1024;

public slots:
    void doLogin();

private:
    MivuDoLogin() = default;
    // Reads "version" (and rewrites it) and "lastSession"; a session found is
    // stored with Core::setSession and returned.
    QString readSessionFiles();

    std::atomic<int> storedVersion_{0};
    std::atomic<bool> running_{false};
};
