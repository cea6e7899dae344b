#pragma once
// The sign-in state holder: where tasks on worker threads leave the outcome of
// a sign-in step as a state code (and, for some codes, a text), and where a
// 100 ms tick on the holder's thread turns the latest code into view events or
// a call of the start-up controller.
//
// The pending code is a one-slot mailbox: each tick takes the latest code
// stored since the previous tick and empties the slot in one atomic step, so
// a code stored while a tick is acting on another one is kept for the next
// tick, and no code is acted on twice. Two codes stored within one tick: only
// the later one is acted on. The texts are guarded by a lock.
//
// One holder per process, created on the first instance() call and kept until
// exit. Its timer runs on the application's thread (the holder moves there
// when it is first made on another thread), which needs a running event loop.
#include <QMutex>
#include <QObject>
#include <QString>
#include <atomic>

#include "core/core_export.h"

class QTimer;

class MIVU_CORE_EXPORT Login : public QObject {
    Q_OBJECT
public:
    // State codes with a meaning of their own (other codes are the service's
    // answers to a sign-in request, acted on as they come).
    static constexpr int kNone = -1;
    // The user's databases did not open (the migration, or the set-up).
    static constexpr int kDatabaseFailed = 1;
    static constexpr int kMigrationFailed = kDatabaseFailed;
    static constexpr int kShowSignIn = 3;
    static constexpr int kTemplateDatabaseFailed = 4;
    static constexpr int kServerTextExit = 5;
    // How a confirmation wait ended (HTTPGetConfirm), for a QR code or saved
    // session sign-in and for a phone sign-in.
    static constexpr int kQrWaitNoDecision = -10;
    static constexpr int kQrWaitFailed = -12;
    static constexpr int kPhoneWaitNoDecision = -13;
    static constexpr int kPhoneWaitUnreachable = -14;
    static constexpr int kPhoneWaitFailed = -15;
    static constexpr int kQrWaitStopped = 20010;
    static constexpr int kPhoneWaitStopped = 20011;
    static constexpr int kPhoneDeclined = 20012;
    // The service's answers to a wait that are states as they come.
    static constexpr int kWaitRefused = 114;       // acted on as kPhoneWaitFailed
    static constexpr int kRefused18009 = 18009;
    static constexpr int kDeclined = 18010;        // acted on as kShowSignIn
    static constexpr int kConfirmAgain = 18011;    // one more confirmation request follows
    static constexpr int kQrNotScanned = 1000;
    static constexpr int kQrScanned = 1001;
    static constexpr int kSessionRejected = 18005;
    static constexpr int kNetworkFailed = 20000;
    static constexpr int kBackToSignIn = 19081984;
    // Event 1044 (once per sign-in, see showSignedIn).
    static constexpr int kSignInApplied = 19081985;
    static constexpr int kSavedSessionRefused = 19081986;
    static constexpr int kProfileFailed = 19081987;
    // The user's set-up is done: the start-up controller starts, then 1044.
    static constexpr int kSetUpDone = 19081988;
    static constexpr int kLoginInfoFailed = 19081989;
    static constexpr int kExit = 19081990;
    static constexpr int kProfileRetry = 19081995;
    static constexpr int kMigrationDone = 25011993;
    // Own-profile fetches re-sent for state kProfileRetry before giving up.
    static constexpr int kMaxProfileRetries = 10;

    static Login* instance();
    // The instance when it was made, else null; never makes it.
    static Login* existing();

    // For tests: the pending code, the texts, the codes stored for the front
    // end and the profile retries, and their return (on the application's
    // thread, between two ticks).
    struct Values {
        int state = kNone;
        QString message, userNameQr;
        int errorCodeQr = -1, errorCodeOtp = -1;
        bool updateProfile = false;
        int profileRetries = 0;
        bool signedInShown = false;
    };
    Values saveValues() const;
    void restoreValues(const Values& values);

    void setState(int state);
    void setMessage(const QString& message);
    void setUserNameQr(const QString& name);
    QString userNameQr() const;
    // Stored for the front end; nothing in the engine reads them.
    void setErrorCodeQr(int code);
    void setErrorCodeOtp(int code);
    // Allows the retries of state kProfileRetry; turns the flag on whatever
    // the argument.
    void SetIsUpdateProfile(bool on);

    // The pending code (kNone when none).
    int state() const { return state_.load(); }

    // A sign-in's answer was applied: its 1044 is still to come.
    void beginSignIn();
    // Event 1044, "signed in: the user may act", once per sign-in and never
    // after a sign-out. It comes once the user's databases are open and set
    // up (after the start-up controller started, or before the migration or
    // polling-sync step the set-up hands over to), so that nothing the front
    // end starts at it is lost for want of them. Any thread.
    void showSignedIn();

public slots:
    // The tick: acts on the pending code and empties the slot.
    void onHidden();

private:
    Login();
    ~Login() override;
    void act(int state);

    QString qrPath_;
    std::atomic<int> state_{kNone};
    QTimer* timer_ = nullptr;
    mutable QMutex textLock_;
    QString message_;
    QString userNameQr_;
    std::atomic<int> errorCodeQr_{-1};
    std::atomic<int> errorCodeOtp_{-1};
    std::atomic<bool> updateProfile_{false};
    int profileRetries_ = 0; // touched by the tick only
    std::atomic<bool> signedInShown_{false};
};
