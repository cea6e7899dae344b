#pragma once
// A front end without a window: it drives the engine the way the graphical
// one does, through the two event queues and the exported classes only.
//
// It creates the lifecycle controller, drains the view queue every 20 ms and
// prints each event as one line ("[  1.234s] 1044 conv -1 | signed in"),
// answers the sign-in window by asking the service for a QR code and queueing
// the scan wait, and once signed in marks the friend list loaded
// (MivuMain::SetStateLoadFriend, standing in for the friend-list request of a
// graphical front end, which starts the long polls) and runs its steps in order:
//   save            remember the session (the next start resumes it)
//   wait=<code>[x<n>]  wait until <n> (default 1) events <code> have come (a
//                   notice, 1051, counts under its text code too: wait=5010)
//   wait=seen       wait until every text sent to a contact is seen (1049, -1)
//   stored=<conversation>:<n>  wait until the user's message database holds
//                   <n> distinct server ids in the one-to-one conversation, then
//                   print "conversation <c> stores <rows> row(s), <ids> distinct
//                   server id(s)" (read only, through the engine's database
//                   layer, which the sign-in opened under the user's key)
//   text=<contact>:<text>   send a text to a contact
//   mention=<group>:<member>:<text>  send a group text mentioning <member>
//                   at its "@" word
//   service=<cmd>   print "to the service: <cmd>" (":" read as " "), which
//                   scripts/scenario hands to the fake service (cut, restore,
//                   burst:<n>)
//   signout         sign out (command 1053; the engine ends the application)
//   exit            leave without signing out (command 1054)
//   pause=<ms>      wait that long before the next step
//   idle=<ms>       the same, then say how often the engine's threads woke up
//   cursor          print "saved message cursor <n>" (the settings row the
//                   next start polls from; "none" when there is no row)
//   hold=<ms>       keep the engine's general background queue busy for <ms>
//                   (until the exit at the latest), as a slow request ahead
//                   of its tasks would: an unknown sender's messages, stored
//                   there, wait meanwhile
//   die             end this process at once (SIGKILL), as a crash would
//   second=<s>      start a second front end on the same home and wait up to
//                   <s> seconds for it to end: the step passes when that engine
//                   refused to start (its exit code 7)
// Every wait is bounded by the whole run's time-out; the exit code is 0 when
// every step ran, 3 when the time ran out, 4 when the QR code could not be had,
// 5 when a run that must resume the saved session is asked to sign in, 6 when
// the engine ended the application on its own, 7 when the engine refused to
// start because another one runs on the same home.
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class MivuEvent;
struct _mention_info_;

class HeadlessFrontEnd : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString qrUrl;      // where the service hands out QR codes
        QStringList steps;  // once signed in, in order
        int timeoutSeconds = 90;
        bool mustResume = false; // a sign-in window (the saved session was refused) fails the run
    };
    // Opened to end the hold= step's task.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
    };

    explicit HeadlessFrontEnd(const Options& options);
    ~HeadlessFrontEnd() override;

    void start();
    // The exit code for main (valid once the application's loop has ended):
    // 6 when the engine ended the application before the steps asked it to.
    int exitCode() const { return exitCode_ != 0 ? exitCode_ : (ending_ ? 0 : 6); }

    // After the application's loop has ended: how long the engine took to
    // stop since the exit step asked it to (nothing without an exit step).
    void reportExitTime();

    // One readable line for an event (code, conversation, payload summary).
    static QString describe(const MivuEvent& event);

private:
    void drain();
    void onEvent(const MivuEvent& event);
    void askQrCode();
    void nextStep();
    // Pushes the send command of a text= or mention= step (false: bad step).
    bool send(const QString& step);
    // The second= step: true when the second engine was refused.
    bool secondEngineRefused(int seconds);
    // Asks the engine to end through the control queue (command 1054).
    void pushExit();
    // Ends the hold= step's task, so that the queue it holds can stop.
    void releaseHold();
    void fail(int code, const QString& why);
    // Rows and distinct server ids stored for a one-to-one conversation.
    struct StoredCount {
        int rows = 0;
        int serverIds = 0;
    };
    static StoredCount storedIn(qint64 conversation);
    void say(const QString& line);

    Options options_;
    QElapsedTimer clock_;
    QTimer drainTimer_;
    QTimer deadline_;
    QTimer storedCheck_; // re-reads the database while a stored= step waits
    QTimer pause_;       // the wait of a pause= or idle= step
    QElapsedTimer idleClock_; // running while an idle= step counts wake-ups
    QHash<QString, qint64> idleBefore_; // the threads' context switches at its start
    QHash<int, int> seen_;
    bool signedIn_ = false;
    bool qrAsked_ = false;
    int step_ = 0;
    QString waitingFor_;
    int exitCode_ = 0;
    QElapsedTimer exitTimer_; // started when the exit step pushes 1054
    bool ending_ = false; // the steps asked the engine to end
    int sent_ = 0;
    QSet<qint64> textLocalIds_;  // the one-to-one texts sent
    QSet<qint64> seenLocalIds_;  // local ids a seen status (1049, -1) came for
    std::vector<std::unique_ptr<_mention_info_>> mentions_;
    std::shared_ptr<Gate> hold_ = std::make_shared<Gate>();
    std::thread qrThread_;
    std::atomic<bool> qrFailed_{false};
};
