#pragma once
// A front end without a window: it drives the engine the way the graphical
// one does, through the two event queues and the exported classes only.
//
// It creates the lifecycle controller, drains the view queue every 20 ms and
// prints each event as one line of words ("[  1.234s] 1044 conv -1 | signed
// in"; EventWords.h), prints each message received in full with its sender
// as it reaches the conversation ("front end: received from Binh Tran:
// "Hello""), read from the engine's model as a conversation window does,
// answers the sign-in window by asking the service for a QR code and queueing
// the scan wait, and once signed in marks the friend list loaded
// (MivuMain::SetStateLoadFriend, standing in for the friend-list request of a
// graphical front end, which starts the long polls) and runs its steps in order:
//   save            remember the session (the next start resumes it)
//   wait=<code>[x<n>]  wait until <n> (default 1) events <code> have come (a
//                   notice, 1051, counts under its text code too: wait=5010)
//   wait=seen       wait until every text sent to a contact is seen (1049, -1)
//   stored=[g]<conversation>:<n>  wait until the user's message database holds
//                   <n> distinct server ids in the one-to-one conversation (with
//                   g: the group), then
//                   print "conversation <c> stores <rows> row(s), <ids> distinct
//                   server id(s)" (read only, through the engine's database
//                   layer, which the sign-in opened under the user's key)
//   text=<contact>:<text>   send a text to a contact
//   mention=<group>:<member>:<text>  send a group text mentioning <member>
//                   at its "@" word
//   quote=<group>:<text>  send a group text quoting the contact's greeting
//   service=<cmd>   print "to the service: <cmd>" (":" read as " "), which
//                   scripts/scenario hands to the fake service (cut, restore,
//                   burst:<n>, voice)
//   sticker=<contact>  once the sticker catalogue has stored a category,
//                   download its package (command 1081) and send the contact
//                   its first sticker; the step ends when the send is answered.
//                   sticker=<contact>:<path> sends instead a path that names
//                   no sticker (preview: the category's preview.png, missing:
//                   a number no file has, outside: a sticker's copy outside the
//                   sticker folder, none: no path) and ends at its first
//                   status, printing "the sticker path <path> was sent" or
//                   "... was not sent"
//   gif=<contact>   send the contact a small GIF file (command 1018, a GIF
//                   of the user's own); ends when the send is answered
//   file=<contact>:<bytes>  send the contact a file of that many bytes; its
//                   upload progress is shown; ends when the file is sent
//   file=<contact>:<bytes>:fails  the same, ending when the file is not sent
//                   (the network cut): the file is noted for a later run
//   resend=<contact>  send the file a run noted again (command 1093); ends
//                   when it is sent and its row can be read, printing "the
//                   re-sent file's row keeps server id <id>" (or "no server id")
//   queue=<contact>:<kind>  push command 1018 for one kind of send without
//                   waiting for its answer, printing its local id(s): sticker
//                   (a built-in one), forward (two files already on the file
//                   service), link (a link card), photo (a small PNG file),
//                   gif (a GIF file of the user's own), listgif (a GIF of the
//                   GIF lists) or file (a small file)
//   history=<contact>  load the newest page of the one-to-one conversation's
//                   stored history (command 1007, as a conversation window
//                   opened on it); ends when its page came (1002, or 1005)
//   pages=[g]<id>   open the conversation (a group's with g) as the embedding
//                   page says: 1007 from -1, then from the oldest message the
//                   model holds, each once the last page's 1002 came, until
//                   1005; fails when a page lists a message after an older
//                   one or the pages do not end within 10
//   kept=<contact>  print each of the user's own messages the one-to-one
//                   conversation stores: "conversation <c> keeps local id
//                   <id>: content type <t>, status <s>, transfer state <n>;
//                   the model holds status <m>" (the status a conversation
//                   window reads from the engine's model)
//   download        wait for a file a contact sends, download it (command
//                   1093) with its progress shown; ends when it is on disk
//   fetch=<contact>  download (command 1093) the newest file of the contact's
//                   that an earlier run stored, its item read from the stored
//                   row as a conversation window holding the page knows it;
//                   ends when it is on disk, printing "the fetched file's row
//                   keeps transfer state <n>"
//   delete=[g]<conversation>  delete (command 1024, preview asked for) the
//                   user's newest message there that the service took, out
//                   of the model first; tells the service ("removed <id>");
//                   ends when the deletion's task has ended, printing what
//                   the stored preview shows and how many previews came
//   delete=[g]<conversation>:onway  the user's newest message there, the
//                   last one a send step queued, whether its send was answered
//                   or not (told to the service by its client id: "removedsend
//                   <id>"); :taken  as without a suffix, and :received  the
//                   newest message received there: a conversation with no
//                   such message passes, saying so
//   recall=[g]<conversation>  take back (command 1003, its content type as
//                   the tag) the user's newest message there that the service
//                   took and that is not recalled yet, printing its content
//                   type and server id; ends when its row reads as a recall
//                   and the recall's task has ended, or at a notice (refused;
//                   nothing to recall: at once); recall=[g]<conversation>:untaken
//                   its newest message whether the service took it or not
//   lose=[g]<conversation>  remove that message from the stores by hand and
//                   move the preview on, telling no one (a lost message)
//   call=<contact>:<ms>  call the contact on the file audio device (a tone
//                   as the microphone, the played voice kept), wait until it
//                   answers, talk for <ms> and until <ms> of its voice was
//                   heard (at most four times <ms>), hang up; ends when the
//                   call ended. With ":open" the call is not hung up: the
//                   next steps run during it
//   signout         sign out (command 1053; the engine ends the application)
//   exit            leave without signing out (command 1054)
//   busyexit=<ms>   the same, then keep this thread (the application's, which
//                   the engine's controller shares) busy for <ms>, as a front
//                   end still closing its windows would
//   pause=<ms>      wait that long before the next step
//   idle=<ms>       the same, then say how often the engine's threads woke up
//   earlyid         (anywhere in the steps) take eight local ids from the
//                   engine as the front end starts, before any sign-in, and
//                   print them
//   earlysend       (anywhere in the steps) send the text "sent before the
//                   set-up" to the contact 1002 as the front end starts
//   storedid        print which of them name a message the user's database
//                   stores ("none names a stored message" when none does)
//   own             print the own profile's user and friend types and whether
//                   the contact database holds a row of the user
//   cursor          print "saved message cursor <n>" (the settings row the
//                   next start polls from; "none" when there is no row)
//   unread=<id>     print "conversation <id> keeps <n> unread, <d> distinct
//                   id(s)" (the one-to-one conversation's stored unread row)
//   hold=<ms>       keep the engine's general background queue busy for <ms>
//                   (until the exit at the latest), as a slow request ahead
//                   of its tasks would: an unknown sender's messages, stored
//                   there, wait meanwhile
//   diskfull        from now on every file write of this process fails, as on
//                   a full disk (the files queue= sends are written first)
//   diskfree        file writes succeed again (the disk has room again)
//   statuses=[g]<id>:sent|delivered|seen  wait (at most 20 s) until every own
//                   message the conversation (g: the group) stores, and its
//                   stored preview when it names one of them, is at least at
//                   that status, then print them: "conversation <c> stores the
//                   own statuses, oldest first: "<text>" <status>, ...; its
//                   preview: <status>"
//   holdat=<step>:<until>#<n>  from now on the engine's thread that passes its
//                   named step <step> (mvutils/Steps.h) first waits there
//                   until the step <until> was passed <n> times (at most 20 s),
//                   so that what those steps stand for comes first (it takes
//                   the place of a --die-at or --full-at hook of the run)
//   held            wait until an engine thread has reached the holdat= step
//   dieat=<step>[#<n>]  from now on the process kills itself (SIGKILL) when
//                   the engine passes its named step <step> the n-th time (the
//                   first by default), as a crash there would (the run is a
//                   "dies:" run of scripts/scenario); it takes the place of a
//                   holdat=, --die-at or --full-at hook of the run
//   die             end this process at once (SIGKILL), as a crash would
//   second=<s>      start a second front end on the same home and wait up to
//                   <s> seconds for it to end: the step passes when that engine
//                   refused to start (its exit code 7)
// Every wait is bounded by the whole run's time-out; the exit code is 0 when
// every step ran, 3 when the time ran out, 4 when the QR code could not be had,
// 5 when a run that must resume the saved session is asked to sign in, 6 when
// the engine ended the application on its own, 7 when the engine refused to
// start because another one runs on the same home, 8 when it did not start
// for want of its configuration (the service's address), 9 when it did not
// start because its home folder cannot be written, 11 when the sign-in did not
// open the user's data (notice 5001 before 1044).
#include <functional>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "EventWords.h"

class MivuEvent;
struct _mention_info_;
struct _quote_info_;
namespace Mivu {
namespace Os {
class FileAudioBackend;
}
} // namespace Mivu

class HeadlessFrontEnd : public QObject {
    Q_OBJECT
public:
    // `text` with each control character written as an escape (\n, \r, \t,
    // \uXXXX): printed, it stays on its line.
    static QString escapedControls(const QString& text);
    // The hook of --die-at, which a holdat= step keeps calling for every step
    // (so a run can be held at one step and killed at it or a later one).
    static void setOtherStepHook(std::function<void(const char*)> hook);
    struct Options {
        QString qrUrl;      // where the service hands out QR codes
        QStringList steps;  // once signed in, in order
        int timeoutSeconds = 90; // how long the sign-in, and then each step, may take
        bool mustResume = false; // a sign-in window (the saved session was refused) fails the run
        // A folder made read-only at the start (a bind mount of this process's
        // own): unmounted when the sign-in window comes, before it is answered.
        QByteArray writableAtSignIn;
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
    // stop since the exit or sign-out step asked it to (nothing without one),
    // then every event the engine pushed after the last drain, in words, so
    // that nothing it says once it was told to stop goes unseen.
    void reportExitTime();
    // Where reportExitTime writes the last preview the run showed of each
    // conversation (1041, its status followed by 1049), for the agreement
    // check; removed as the front end starts, so that a killed run leaves none.
    static QString shownPreviewsFile();

    // The file audio device the call= step speaks through (installed by
    // main before the engine starts when a call is among the steps).
    static bool needsAudio(const QStringList& steps);
    // The first step that is none of the above (or lacks its numbers), null
    // when every step is one: checked before the engine starts, against the
    // same table of steps the run dispatches on (stepForms).
    static QString badStep(const QStringList& steps);
    static void setAudio(Mivu::Os::FileAudioBackend* audio);
    // As a full disk: from then on every write to a file of this process
    // fails (EFBIG; the size limit is 0 and its signal ignored). Standard
    // output, a pipe, is not a file. False when the limit cannot be set.
    // Safe on any thread: the diskfull step and the --full-at start option.
    static bool fillDisk();
    // From now on this process kills itself (SIGKILL) at the n-th pass of the
    // engine's named step (mvutils/Steps.h) from now: `step` is "name" or
    // "name#n". The --die-at start option and the dieat= step; it takes the
    // place of another hook on the steps.
    static void dieAt(const QString& step);

private:
    // One form of step: its name, the pattern of its argument after "=" (null:
    // it takes none), whether it stays the current step until its run says it
    // is done, and its run (false: the dispatch returns, to wait or to end).
    struct StepForm {
        const char* name;
        const char* argument;
        bool waits;
        bool (*run)(HeadlessFrontEnd&, const QString& step);
    };
    static const std::vector<StepForm>& stepForms();
    // The form `step` is written in, null when it is none.
    static const StepForm* formOf(const QString& step);

    void drain();
    void onEvent(const MivuEvent& event);
    void askQrCode();
    void nextStep();
    bool waitStep(const QString& step);
    bool storedStep(const QString& step);
    bool statusesStep(const QString& step);
    static void holdAt(const QString& step);
    static void holdAtStep(const char* passed);
    bool heldStep();
    // Pushes the send command of a text= or mention= step (false: bad step).
    bool send(const QString& step);
    // The media steps; each returns true when done, false while it waits
    // (waitingFor_ says for what) or when it failed.
    // The contact of a "<step>=<contact>" step; 0 (the run failed) without one.
    qint64 contactOf(const QString& step);
    bool stickerStep(const QString& step);
    bool gifStep(const QString& step);
    bool thumbStep(const QString& step);
    bool fileStep(const QString& step);
    bool resendStep(const QString& step);
    // deleteby= and sameid= (the deletions a front end gets wrong or did
    // elsewhere, and sends under one local id).
    bool deleteByStep(const QString& step);
    QStringList newestReceivedRow(qint64 conversation) const;
    bool sameIdStep(const QString& step);
    bool downloadStep();
    bool queueStep(const QString& step);
    // The file of its own the front end sends as a queued <kind> (photo, gif,
    // listgif, file), written when not yet there; empty when it cannot be.
    QString queuedFile(const QString& kind);
    void keptStep(const QString& step);
    bool deleteStep(const QString& step);
    bool pagesStep(const QString& step);
    void loseStep(const QString& step);
    // The newest of the user's own rows of a conversation (with `taken`, of
    // those the service took: a server id; without `recalled`, of those not
    // recalled); empty when there is none.
    QStringList newestOwnRow(qint64 conversation, bool group, bool taken = true, bool recalled = true) const;
    // The last local id a send step (text=, queue=, ...) handed out.
    qint64 lastQueuedId_ = 0;
    // The newest received row of a conversation; empty when there is none.
    QStringList newestReceivedRow(qint64 conversation, bool group) const;
    bool recallStep(const QString& step);
    void keepShown(const MivuEvent& event);
    void writeShownPreviews();
    // (conversation, group) -> (local id, status) of the last preview shown.
    QHash<QPair<qint64, bool>, QPair<qint64, int>> shownPreviews_;
    std::shared_ptr<std::atomic<bool>> deletionDone_; // the delete= step's mark behind the deletion
    std::shared_ptr<std::atomic<bool>> recallDone_;   // the recall= step's mark behind the recall
    qint64 drains_ = 0;                               // view-queue drains done
    bool fetchStep(const QString& step);
    bool callStep(const QString& step);
    // A status of one of the front end's sends: false while it waits (or failed).
    bool sendAnswered(qint64 localId, const QString& what);
    // Pushes command 1018 with one item of `contentType` (a path) and returns its local id.
    qint64 sendItem(qint64 target, int contentType, const QString& path, const QString& caption = QString());
    qint64 nextLocalId();
    // Prints the messages of the conversation received since the last look.
    void showReceived(qint64 id, bool isGroup);
    // The second= step: true when the second engine was refused.
    bool secondEngineRefused(int seconds);
    // The steps that end the run: says `line`, then asks the engine to end
    // by `command` (Command::Exit through pushExit, or Command::SignOut) and
    // waits for it.
    void leave(const QString& line, int command, int signOutAction = 0);
    // Asks the engine to end through the control queue (command 1054).
    void pushExit();
    // Ends the hold= step's task, so that the queue it holds can stop.
    void releaseHold();
    bool pageStep(const QString& step);
    void fail(int code, const QString& why);
    // Rows and distinct server ids stored for a one-to-one conversation or a group.
    struct StoredCount {
        int rows = 0;
        int serverIds = 0;
        QStringList own; // the user's own rows, oldest first: "<text>" <status>
    };
    static StoredCount storedIn(qint64 conversation, bool group);
    // Prints one line, stamped with the run's time; its control characters
    // (line breaks among them) escaped.
    void say(const QString& line);

    Options options_;
    QElapsedTimer clock_;
    QTimer drainTimer_;
    QTimer deadline_;        // started again as each step begins (see nextStep)
    int deadlineStep_ = -1;  // the step it was last started for (-1: the sign-in)
    QTimer storedCheck_; // re-reads the database while a stored= step waits
    QElapsedTimer statusesWait_; // how long a statuses= step has waited
    QTimer pause_;       // the wait of a pause= or idle= step
    QElapsedTimer idleClock_; // running while an idle= step counts wake-ups
    QHash<QString, qint64> idleBefore_; // the threads' context switches at its start
    QHash<int, int> seen_;
    // History pages (1002, 1005) come per one-to-one conversation, and the
    // count the history= step waits to pass.
    QHash<qint64, int> pagesOf_;
    int pagesAsked_ = -1;
    // The pages= step: the answers (1002, 1005) per conversation (a group's
    // under its negated id), whether the last was 1005, and its paging.
    QHash<qint64, int> answersOf_;
    QHash<qint64, bool> endedOf_;
    struct Paging {
        int seen = -1; // answers counted when the last page was asked; -1: none asked
        int pages = 0;
    } paging_;
    QHash<int, QString> lastWords_; // the words of the last event of each code (and notice code)
    QString said_;                  // the words of the event being handled
    bool signedIn_ = false;
    bool deleting_ = false; // a delete= step asked for its deletion and has not ended
    bool qrAsked_ = false;
    int step_ = 0;
    QString waitingFor_;
    int exitCode_ = 0;
    QElapsedTimer exitTimer_; // started when the exit step pushes 1054 or the sign-out 1053
    bool ending_ = false; // the steps asked the engine to end
    qint64 lastLocalId_ = 0;
    QSet<qint64> textLocalIds_;  // the one-to-one texts sent
    // The mention records of each send, by local id, freed once its first status came.
    std::map<qint64, std::unique_ptr<_mention_info_>> mentions_;
    std::shared_ptr<Gate> hold_ = std::make_shared<Gate>();
    EventWords words_;
    // Media steps: what each has done so far (reset when a step ends).
    struct MediaStep {
        int phase = 0;
        qint64 localId = 0;
        qint64 categoryId = 0; // the sticker category
        qint64 drainsDue = 0;  // the delete= step: the drains that take what its task showed
        int previewsMoved = 0; // ... and the previews shown since it asked, naming another message
        qint64 mark = 0;       // the call's played samples when the talk began
        qint64 stopMark = -1;  // ... when the talk's stop of the process was asked for
        qint64 playedBlocks = 0, playedMovedMs = 0; // blocks played in the talk, when they last grew
        bool alarm = false;    // a timer will wake the step
        bool stopped = false;  // the talk's stop of the process was asked for
        QElapsedTimer clock;
    } media_;
    QHash<qint64, int> statusOf_;             // the latest message status of each local id (1049)
    QHash<qint64, int> thumbOf_;              // the end of each thumbnail job asked for (1050's status)
    QHash<qint64, int> transferOf_;           // the latest transfer state of each local id (1094)
    QList<qint64> stickerCategories_;          // stored by the catalogue (1056)
    QSet<qint64> stickerPackages_;             // unpacked (1056 with the package)
    struct ReceivedFile {
        qint64 conversation = 0;
        bool isGroup = false;
        qint64 localId = 0;
        QString link, name;
        qint64 size = 0;
    };
    QList<ReceivedFile> receivedFiles_;        // files contacts sent (1266 without a sender)
    QSet<qint64> shownMessages_;               // local ids of messages already printed
    qint64 historyBelow_ = 0;                  // local ids below it were stored by an earlier run (set at 1280)
    QSet<int> callEvents_;                     // call events (1107..1125) since the call step began
    QString workFolder_;                       // where the front end writes what it sends
    static constexpr int kEarlyLocalIds = 8;
    QList<qint64> earlyLocalIds_;              // taken at the start (step earlyid)
    std::thread qrThread_;
    std::atomic<bool> qrFailed_{false};
};
