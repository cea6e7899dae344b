#pragma once
// The control long poll of the signed-in state: asks the control server for
// the control actions after the client's cursor and hands each one to the
// session context's queueControlAction (the engine's: an HTTPMsgControl task
// on HTTPQueueReceive). Keeps the cursor in three places
// (this thread, Core, the settings row "actionIdControl").
//
// Pacing: the first poll starts 2 s after the thread. A poll that could not
// reach the server (transport codes 6, 7, 56) waits 2 s and moves to the next
// control server; code 2 waits 3 s; the server's own time-out (504) and the
// client's (28) poll again at once; any other failure (another status, an
// answer that cannot be read, an error answer) waits the PollBackoff delay
// (1 s doubling to 30 s, back to 1 s after a good answer). With no control
// server known the loop waits the same back-off and asks again.
//
// Stop: stop() ends every pause at once and aborts the poll in progress; the
// answer of a poll that a stop overtook is ignored. isStopped() is true while
// the loop does not run: before start and once run() returned.
#include <QByteArray>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <rapidjson/document.h>

#include "core/protocol/PollBackoff.h"
#include "mvutils/StopToken.h"
#include "mvutils/mt.h"

class MvProtocol;
struct ServiceRequest;
struct ServiceResult;

// One action found in a control answer.
struct control_action_st {
    QString actType;
    QString act;
    QString data;
};

class HTTPLongPollingControlThread : public QThread {
    Q_OBJECT
public:
    static constexpr int kStartDelayMs = 2000;
    static constexpr int kNextServerPauseMs = 2000;
    static constexpr int kResolvePauseMs = 3000;
    static constexpr int kCursorReset = -109;

    // What the loop does after a poll that did not end in an answer.
    struct AfterFailure {
        int pauseMs = 0;       // fixed pause; -1: the back-off delay
        bool nextServer = false;
        bool log = true;
    };
    static AfterFailure afterFailure(int code);

    HTTPLongPollingControlThread();
    ~HTTPLongPollingControlThread() override;

    // Raises the cursor to `id` when greater (set before start).
    void setLastActionId(qint64 id);
    qint64 lastActionId() const;
    void stop();
    bool isStopped() const;
    // Called once Qt's wait saw the thread end: what run() did before its end
    // is ordered before what follows, for the thread checker, which does not
    // see Qt's wait (nothing in other builds).
    void joined() const;
    // When the latest poll returned (seconds since 1970); read without a lock.
    qint64 lastPollSeconds() const { return lastPoll_.load(); }

    // Where actions go; the default is the session context's queueControlAction.
    void setActionSink(std::function<void(const control_action_st&)> sink);
    // Where the control servers come from; the default is Core::GetControlServer.
    void setServerSource(std::function<QString()> source);
    // Sees every pause the loop is about to take and returns how long to
    // really wait (tests shorten the pauses); a stop still ends the wait.
    void setPauseObserver(std::function<int(int ms)> observer);

    // The poll to `url` as the service call reads and logs its answer (the
    // loop adds its time-out and its stop).
    static ServiceRequest pollRequest(const QString& url);
    // Reads one poll's result: the actions it carries and the cursor it moves
    // to (Core and the settings row too). Returns true when the answer was
    // good (outer and inner error code 0, or a cursor reset).
    bool readAnswer(const ServiceResult& result);
    const std::vector<control_action_st>& actions() const { return actions_; }

protected:
    void run() override;

private:
    bool pause(int ms);
    QString nextServer();
    bool stopRequested() const;
    void readControlData(const rapidjson::Value& data);
    void collectActions(const rapidjson::Value& object);
    void readPlainActions(const rapidjson::Value& data);
    void applyCursorReset(const rapidjson::Value& data);
    void storeCursor(qint64 cursor);
    void queueActions();

    mutable mivu::mt::Mutex lock_;
    bool stopFlag_ = false;
    bool stoppedFlag_ = true; // run() is not running
    bool runEnded_ = false;
    qint64 cursor_ = 0;
    std::atomic<qint64> lastPoll_;
    mivu::mt::StopToken stopSignal_;
    PollBackoff backoff_;
    qint64 transferId_;

    // The actions of the latest answer.
    std::vector<control_action_st> actions_;

    std::function<void(const control_action_st&)> sink_;
    std::function<QString()> serverSource_;
    std::function<int(int)> pauseObserver_;
};
