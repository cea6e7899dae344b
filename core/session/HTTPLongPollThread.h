#pragma once
// The message long poll: asks the current message server, again and again,
// for everything after the message cursor held in Core. Each answer is read on
// this thread and merged into the receive batch through the session context's
// MessageIntake (dispatched when the server says no more follow, or after 21
// merged answers), and the cursor moves
// on at once; it is persisted by the message tasks, or here when an answer
// carries no messages.
//
// Pacing: a time-out of the held request (28) polls again at once; 6, 7 and 56
// wait 2 s and move to the next server, 2 waits 5 s; any other failure (an HTTP
// error, an empty or unreadable answer) waits 1 s, doubling up to 30 s, until a
// good answer. Without a message server the loop waits the same way and asks
// again. Every wait ends at once on stop().
//
// Stop: stop() sets the stop flag and ends a poll in progress at once (so does
// the engine's exit); an answer that came meanwhile is ignored. A held poll
// waits on its socket and the stop, so a quiet hold does not wake the thread.
// isStopped() is true while the loop does not run: before start and once
// run() returned.
#include <QString>
#include <QThread>
#include <atomic>
#include <mutex>
#include <utility>

#include "core/state/LongPollHandle.h"
#include "core/protocol/PollBackoff.h"
#include "mvutils/StopToken.h"

class AnswerEntries;
class MessageIntake;
class MvProtocol;
struct ServiceResult;

class HTTPLongPollThread : public QThread {
    Q_OBJECT
public:
    static constexpr int kFirstPollTimeoutSeconds = 2;
    static constexpr int kConnectionPauseMs = 2000; // 6, 7, 56: then the next server
    static constexpr int kInitPauseMs = 5000;       // 2

    HTTPLongPollThread();
    ~HTTPLongPollThread() override;

    void setMyUserId(qint64 id) { myUserId_ = id; }
    qint64 myUserId() const { return myUserId_; }
    void stop();
    // Whether stop() was called (the loop ends after the poll in progress).
    bool stopRequested() const;
    bool isStopped() const;
    // Called once Qt's wait saw the thread end: what run() did before its end
    // is ordered before what follows, for the thread checker, which does not
    // see Qt's wait (nothing in other builds).
    void joined() const;
    // When the latest poll returned, or its answer last made progress
    // (seconds since 1970); read by the watchdog.
    qint64 lastPollSeconds() const { return lastPollTime_.load(); }
    // Where answers are handed (default: the session context's).
    void setIntake(MessageIntake* intake) { intake_ = intake; }
    // Failure pacing (tests shorten it).
    void setBackoff(int firstMs, int maxMs) { backoff_ = PollBackoff(firstMs, maxMs); }
    // The wait between polls (default: the stop signal's); a test runs the
    // pacing on a clock of its own. Set before start().
    void setLoopWait(LoopWait wait) { wait_ = wait ? std::move(wait) : LoopWait(waitOnStopSignal); }
    QString currentServer() const;

protected:
    void run() override;

private:
    struct Outcome {
        int pauseMs = 0;
        bool nextServer = false;
        bool end = false;
    };
    Outcome pollOnce(MvProtocol& protocol, const QString& session);
    void applyAnswer(const ServiceResult& result, AnswerEntries& page, Outcome& outcome);

    mutable std::mutex lock_; // stop_, stopped_, server_
    bool stop_ = false;
    bool stopped_ = true; // run() is not running
    QString server_;
    mivu::mt::StopToken stopSignal_;
    PollBackoff backoff_;
    LoopWait wait_ = waitOnStopSignal;
    std::atomic<qint64> lastPollTime_;
    qint64 myUserId_ = 0;
    MessageIntake* intake_;
};

// The message long poll as MivuMain drives it (start, stop, wait, watchdog).
class MessageLongPoll : public ThreadLongPoll<HTTPLongPollThread> {
public:
    explicit MessageLongPoll(qint64 userId);
};
