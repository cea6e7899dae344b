#pragma once
// The lifecycle controller of the engine. The front end creates it first
// (instance()); from then on it drives the core through its phases:
//   created      dispatcher, watchdog thread, network probe, server clock
//   network seen device ids built, sign-in started (once)
//   window shut  first-run or returning-user events; friend-list check each second
//   signed in    both long polls, the 10 s watchdog, the device report (180 s),
//                the unread autosave (60 s), the web-view clean-up (4 s, once)
//   leaving      exit, sign-out or a session the service refused
//
// What it needs of areas that are built elsewhere (long polls, contacts,
// stickers, the sign-in sequence, transfers, the sign-out request, the device
// report, the desktop's idle time, quitting the application) goes through
// Services: one replaceable function each; an empty one is skipped. Tests
// install recording fakes; the areas install theirs when they land.
//
// Threads: the object lives on the thread that created it; its timers and
// slots run there, except the watchdog, which runs on its own thread. Exit and
// sign-out may run on the dispatcher's thread: they stop the watchdog through
// its thread and an atomic flag, wait (bounded) for the polls, call
// Core::Destroy (every thread that writes to a database ends), then stop the
// database thread, close the databases and queue the quit to the application's
// thread.
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/core_export.h"
#include "core/state/LongPollHandle.h"
#include "core/state/MivuShowPopUp.h"

class HttpPollingSyncMessage;
class MivuPing;
class QSessionManager;

class MIVU_CORE_EXPORT MivuMain : public QObject {
    Q_OBJECT
public:
    // A long-poll thread as the controller sees it.
    using Poll = LongPollHandle;

    struct Services {
        // Long polls: made with the signed-in user's id / the control cursor;
        // MivuMain owns what they return. register* tells Core (null: none).
        std::function<Poll*(qint64 userId)> makeMessagePoll;
        std::function<Poll*(qint64 controlCursor)> makeControlPoll;
        std::function<void(Poll*)> registerMessagePoll;
        std::function<void(Poll*)> registerControlPoll;
        // The network probe; the default is MivuPing.
        std::function<MivuPing*()> makeProbe;
        // What the configuration lacks for the probe and the sign-in to reach
        // the service, said for the user (empty: nothing). Asked when a probe
        // was made; the default reads the ini file (Mivu::Config).
        std::function<QString()> missingConfiguration;
        // The sign-in sequence (queued onto its own thread).
        std::function<void()> startSignIn;
        // Builds the device identifiers (default: MivuMisc and MivuProtect).
        std::function<void()> buildDeviceIds;
        // Contacts: refresh notice switch, periodic refresh, support page.
        std::function<void(bool)> setContactRefreshNotice;
        std::function<void()> startContactRefresh;
        std::function<void(qint64 pageId)> addSupportPage;
        std::function<void()> startStickerLoad;
        // Asks for the start-up friend list again, off the application's
        // thread and without a notice (one that failed was shown already).
        std::function<void()> loadFriendList;
        std::function<void()> clearWebView;
        // Milliseconds since the user's last input; the default asks the
        // desktop and answers 0 ("active") when it cannot tell.
        std::function<qint64()> idleMs;
        // The device report: queued (signed in) or sent at once (sign-out).
        std::function<void(bool active)> queueDevicePing;
        std::function<void(bool active)> sendDevicePing;
        // The sign-out request; its error code (0 success),
        // ServiceResult::kNoAnswer when the service did not answer it.
        std::function<int()> sendLogout;
        // Cancels uploads and downloads and waits for the uploads.
        std::function<void()> cancelTransfers;
        std::function<void()> stopLocalNotifications;
        // The exit and the sign-out tell the partner of a call being placed
        // or under way, as the user's hang-up would
        // (MivuCallManager::hangUpAtExit).
        std::function<void()> endCall;
        // The exit and the sign-out let the sends already taken finish, for at most
        // kExitSendsMs (sendqueue::waitForSends), before it ends the
        // transport: a text whose request went out is answered, not cut off
        // and shown failed while the contact has it.
        std::function<void()> finishSends;
        // Core::Destroy by default.
        std::function<void()> destroyCore;
        // Default: QCoreApplication::exit(0) queued to the application's thread.
        std::function<void()> quitApplication;
        // Seconds since 1970 (default: the clock).
        std::function<qint64()> nowSeconds;
        // The hourly trimming of old messages: started once the messenger
        // starts, with every stored conversation registered; stopped (and
        // joined) before the databases close.
        std::function<void()> startTrimming;
        std::function<void()> stopTrimming;
    };
    static Services defaultServices();
    // Replaces the services (before instance() for those it uses at once).
    static void setServices(const Services& services);
    static Services services();

    // How long the exit waits for a call's end to reach the service.
    static constexpr int kExitHangUpMs = 3000;
    // How long the exit waits for the sends already taken.
    static constexpr int kExitSendsMs = 5000;
    static constexpr int kWatchdogMs = 10000;
    static constexpr int kFriendCheckMs = 1000;
    static constexpr int kActiveDeviceMs = 180000;
    static constexpr int kAutoSaveMs = 60000;
    static constexpr int kWebViewMs = 4000;
    static constexpr int kServerClockMs = 1000;
    // Bounds of the waits of exit and sign-out.
    static constexpr int kPollStopWaitMs = 5000;
    // Sign-out answered with this error code is refused by the service.
    static constexpr int kLogoutRefused = 18032;

    static MivuMain* Instance;
    static MivuMain* instance();

    explicit MivuMain(QObject* parent = nullptr);
    ~MivuMain() override;

    void SetListArg(std::wstring* list) { listArg_ = list; }
    void SetIsStartNew(bool* flag) { startNew_ = flag; }
    void SetOldMivuVersion(int version) { oldVersion_ = version; }
    void SetStartupStatus(int status);
    // From any thread: the friend list's task sets it on its worker.
    void SetStateLoadFriend(bool loaded) { friendListLoaded_ = loaded; }
    // The start-up friend list failed (from any thread): the friend-list tick
    // asks for it again after the long polls' back-off.
    void SetFriendListFailed() { friendListFailed_ = true; }
    bool isFriendListLoaded() const { return friendListLoaded_; }
    bool isMivuStarted() const { return started_; }
    // Another engine holds this home folder, the home folder cannot be
    // written, or the configuration lacks the service's address: nothing is
    // started (see the notice 1051 pushed at
    // construction, also written to the log file).
    bool isStartRefused() const { return startRefusal_ != StartRefusal::None; }
    enum class StartRefusal { None, HomeInUse, HomeNotWritable, ConfigurationMissing };
    StartRefusal startRefusal() const { return startRefusal_; }
    bool isInitialised() const { return initialised_; }
    void SetErrorCode(int code) { errorCode_ = code; }
    int errorCode() const { return errorCode_; }
    bool isSessionTimedOut() const { return sessionTimedOut_; }
    void handleOnMigrateDBCompleted();
    void handleOnMigrateDBFailed();

    void PrepareLogout();
    // Stops the watchdog (on its thread) and asks both polls to end.
    void SetExitLongPolling();
    // Waits (bounded) until both polls have ended, then leaves their loops.
    void waitLongPollingStop();
    void stopTrimming();
    // Starts a polling sync (sync address and token of the sign-in
    // confirmation). Every call starts a new one; they are stopped with the
    // long polls and joined at exit.
    void StartPollingSync(QString url, QString token);
    // Polling syncs started and not yet joined.
    int pollingSyncCount() const;
    // Stops the database thread (bounded wait), stores the last folder, the
    // unread counts and the recent stickers, and closes the databases.
    void StopDatabaseThread();
    void storePreviewsFromRows();
    // Ends and joins the network probe of the start (the exit, and the exit
    // fallback of Core's table for a process that ends without the front
    // end's exit); probeRunning tells whether it still runs.
    void stopProbe();
    bool probeRunning() const;
    // The feedback report; the HTTP status, 0 when nothing could be sent.
    int doSendFeedBack(QString email, QString mobile, QString content, bool withoutSession);

    // Runs `step` of the signed-in session unless it has ended (signed out,
    // refused); a sign-out marks the session ended only once no such step
    // runs, so none shows or stores anything after the mark. Whether `step`
    // ran. Any thread; `step` must not end the session itself.
    bool runWhileSignedIn(const std::function<void()>& step);
    // Marks the session ended (see runWhileSignedIn); whether it had already.
    bool endSignIn();
    // The sign-out once endSignIn marked it (the dispatcher marks it as it
    // takes the command); `wasEnded` is put back when the service refuses it.
    void signOut(int action, bool aNeedRequest, bool wasEnded);

    // The watchdog's check at `now` (seconds); public for the watchdog thread.
    void checkLongPolls(qint64 now);
    bool watchdogActive() const;
    Poll* messagePoll() const;
    Poll* controlPoll() const;
    // The XDG autostart entry written by onStartUpWindow.
    static QString startupEntryPath();

public slots:
    void onStartMivu();
    void onReceiveMessage(QString text);
    void onLogoutMivu(int action, bool aNeedRequest);
    void onExitMivu();
    void onPowerOff(QSessionManager& sessionManager);
    void onSetSaveSession(bool onoff);
    void onCheckLongPollingThread();
    void onStartUpWindow(bool on);
    void onProcessError(int errorCode);
    void onSessionTimeout();
    void onCheckLoadFriendState();
    void askFriendListAgainWhenDue();
    void onCheckActiveDevice();
    void onAutoSave();
    void onDoStartMivu();
    // A failed probe cycle and the network state it found: only a machine
    // without a network is told "no network" (1088), on the 1st, 11th, 21st ...
    // such cycle; a service that cannot be reached while the network is up is
    // named once by the probe's notice instead.
    void onNoNetwork(int networkState);
    void onTimeServer();
    bool CleanDir(QString path);
    void onClearGAWebviews();

private:
    void InitMivu();
    void StartLongPollingThread();
    void StartLongPollingControlThread();
    int doLogout();
    // The sign-out's deletion: every file of the user's folder set aside
    // (setDataAside), else the downloads and every message; the account
    // forgotten. True when nothing of it is left.
    // `forgotten`, when given, says whether the account could be forgotten.
    bool DoClearMsgs(const QString& asideData, bool* forgotten = nullptr);
    // Removes every file and folder inside `path` (the folder stays); the
    // files that could not be removed are listed in `failed` when given.
    static bool removeContents(const QString& path, QString* failed);
    // The deletion of every message left unfinished by a kill, finished as
    // the user's databases open: the user's downloads folder is emptied
    // (DbUtils::onClearingMessages). True when nothing of it is left, or
    // what is left is recorded to be removed on its own (recordFilesLeft).
    static bool emptyDownloads();
    // The user's folder renamed to a name no start reads; the folder itself
    // when it cannot be.
    static QString setDataAside(const QString& data);
    // What a killed sign-out with deletion left, finished before anything is
    // read: a recorded deletion is done (the session file and the remembered
    // account of that sign-out with it), a folder set aside removed; what
    // cannot be removed or marked is named in a notice.
    void finishDeletions();
    // The deletion of the user's data at `data` marked where it is carried
    // on: -1 (`all` false) the messages' mark; -3 the folder set aside (its
    // new name in `aside`) or, when it cannot be, emptied in place. True once
    // nothing of it will be read as the user's again.
    static bool markDeletion(const QString& data, bool all, QString* aside);
    // The per-user set-up's: a deletion of `data` left standing is finished
    // before the folder is read; false (and named) while it cannot be.
    static bool finishDeletionOf(const QString& data);
    // A folder set aside removed, or named when it cannot be.
    static void removeAside(const QString& aside);
    // The record renamed to its standing form (the session and the account
    // of its sign-out are forgotten); written when it is missing. Its path
    // then, the record's own when it could not be.
    static QString standDeletion(const QString& record);
    // The record of a sign-out the user asked for (with the deletion of
    // action -1 or -3), written and synced before anything else of it; its
    // path. dropRecord removes it once the session is removed (with a
    // deletion, once the deletion is marked and the account forgotten), or
    // the service refused the sign-out.
    static QString recordSignOut(const QString& data, int action);
    // Writes into the record that the service has taken the sign-out (or
    // needed no request), or renames it so when nothing can be written; a
    // record without it, finished at the next start, tells the front end the
    // session may still be open on the service. The record's path after.
    static QString recordServiceTold(const QString& record);
    // The received files left in the downloads folder of `data` after the
    // messages were cleared, recorded to be removed on their own at the next
    // starts and named in a notice. False when they cannot be recorded.
    static bool recordFilesLeft(const QString& data);
    // Removes what a record of files left names (only those files, as they
    // were), dropping it once they are gone, else naming them again.
    static void removeFilesLeft(const QString& record, const QString& data);
    static void dropRecord(const QString& record);
    // A notice naming a folder of the user's data that could not be deleted,
    // once per start.
    static void sayDeletionLeft(const QString& path);
    // True once the remembered account and number are written empty.
    static bool forgetSignInData();
    void onCancelFile();
    void SaveUnread();
    void SaveStickerRecent();
    void stopWatchdog();
    // Starts nothing: says why in the log file and in a notice (1051).
    void refuseStart(StartRefusal why, const QString& notice);
    // Runs `work` on the watchdog thread (here, when this is that thread or
    // it does not run) and returns once it ran.
    void onWatchdogThread(const std::function<void()>& work) const;
    void startPoll(Poll*& slot, const std::function<Poll*(qint64)>& make, qint64 argument,
                   const std::function<void(Poll*)>& reg);
    void replacePoll(Poll*& poll, void (MivuMain::*startAgain)(), bool control);

    Services services_;
    int errorCode_ = -1;
    int noNetworkCount_ = 0;
    bool started_ = false;
    StartRefusal startRefusal_ = StartRefusal::None;
    std::atomic<bool> trimmingStarted_{false};
    bool startShown_ = false;
    std::atomic<bool> friendListLoaded_{false};
    std::atomic<bool> friendListFailed_{false};
    int friendListFailures_ = 0;     // in a row, while the start-up waits for the list
    int friendListRetryTicks_ = -1;  // friend-list ticks until it is asked again; -1: none due
    std::atomic<bool> initialised_{false};
    std::atomic<bool> sessionTimedOut_{false};
    std::atomic<bool> pollsDisabled_{false};
    // A sign-out or an exit ran to its end: every wait of an exit is over,
    // and a later exit only quits the application again.
    std::atomic<bool> ended_{false};
    bool startupStatus1_ = false;
    bool startupStatus2_ = false;
    std::wstring* listArg_ = nullptr;
    bool* startNew_ = nullptr;
    int oldVersion_ = -1;

    std::shared_mutex sessionGate_; // shared: a step of the session runs; exclusive: its end is marked
    mutable std::mutex pollLock_; // messagePoll_, controlPoll_ (standard: the thread checker sees it)
    Poll* messagePoll_ = nullptr;
    Poll* controlPoll_ = nullptr;
    QList<HttpPollingSyncMessage*> syncs_; // under pollLock_

    QThread watchdogThread_;
    QTimer* watchdogTimer_ = nullptr; // lives on watchdogThread_
    QTimer webViewTimer_;
    QTimer* serverClockTimer_ = nullptr;
    QTimer* friendLoadTimer_ = nullptr;
    QTimer* activeDeviceTimer_ = nullptr;
    QTimer* autoSaveTimer_ = nullptr;
    MivuPing* ping_ = nullptr;
};
