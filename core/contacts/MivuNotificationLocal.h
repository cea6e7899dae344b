#pragma once
// The local friend-is-online notice: now and then one friend picked at random
// among those online (the list the online-friends request hands over) is
// offered to the front end (1203, notify_event_st {friend online}); the front
// end answers with 1203 whether it showed it, and only a shown notice counts.
// No friend twice within 3 hours, none chatted with in the last hour; notices
// are 5 to 20 minutes apart on a grid of 10-minute windows (the first at
// minute 5 to 10), and the schedule moves on by the whole minutes the network
// was down before a notice.
//
// Every wait ends at once on stop(): the first wait, the waits between
// notices, the network waits, the wait of a minute when nobody can be
// offered, and the wait for the front end's answer, which gives up after
// kAnswerWaitMs (not shown). stop() joins the thread. A thread that ended is
// not started again.
//
// The clock, the waits, the random draws and the neighbours are Services, so
// a test runs hours of schedule at once; the defaults are the corrected clock,
// the stop signal's waits, a random generator, MivuGetOnlineFriend inline,
// Core's switches and the view queue.
#include <QList>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <mutex>

#include "core/protocol/PollBackoff.h"
#include "mvutils/mt.h"

class MivuNotificationLocal : public mivu::mt::Thread {
public:
    static constexpr qint64 kShownAgainAfterMs = 3LL * 3600 * 1000;
    static constexpr qint64 kChatQuietMs = 3600LL * 1000;
    static constexpr int kNetworkWaitMs = 200;
    static constexpr int kNetworkWaitsPerMinute = 300;
    static constexpr int kIdleWaitMs = 60 * 1000;
    static constexpr int kAnswerWaitMs = 60 * 1000;
    static constexpr int kWindowMinutes = 10;
    static constexpr int kMinGapMinutes = 5;

    struct Services {
        // Milliseconds since 1970 (default: the corrected clock).
        std::function<qint64()> nowMs;
        // Every wait of the thread (default: the stop signal's).
        LoopWait wait;
        // A uniform draw in [lo, hi].
        std::function<int(int lo, int hi)> draw;
        // The online-friends request, run on this thread.
        std::function<void()> fetchOnline;
        // The service's switch for local notices (Core::isEnableShowNotifyLocal).
        std::function<bool()> noticesOn;
        // Core::isNetworkError.
        std::function<bool()> networkDown;
        // Offers the notice of `userId` to the front end.
        std::function<void(qint64 userId)> offer;
    };

    static MivuNotificationLocal* instance();
    // Empty services take their defaults.
    explicit MivuNotificationLocal(Services services = Services());
    ~MivuNotificationLocal() override;

    // Starts the thread once in the process.
    void doStart();
    // Ends every wait and joins the thread (nothing when it never started).
    void stop();
    void setOnlineList(const QList<qint64>& ids);
    QList<qint64> onlineList() const;
    // The front end's answer for `userId`: answered; shown only for the
    // friend of the pending notice.
    void setShowResult(qint64 userId, bool shown);

    void Run() override;

private:
    // Moves the schedule on; the minutes until the next notice.
    int scheduleNext();
    void shiftSchedule(int minutes);
    // False once the thread is stopping.
    bool pause(qint64 ms, const std::function<bool()>& done = {});
    bool running() const { return running_.load(); }
    // Friends of the list that may be offered at `now`.
    QList<qint64> candidates(qint64 now) const;

    Services services_;
    std::atomic<bool> running_{true};
    std::atomic<bool> shown_{false};
    std::atomic<bool> answered_{false};
    std::atomic<qint64> pending_{0};
    bool started_ = false;    // under lock_
    mutable std::mutex lock_; // started_, online_
    QList<qint64> online_;
    mivu::mt::StopToken stopSignal_;
    // The schedule, in minutes of the thread's own timeline (this thread only).
    int nextMinute_ = 0;
    int previousMinute_ = 0;
    int windowStart_ = 0;
};
