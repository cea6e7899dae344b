#pragma once
// The contact refresh: a thread that counts one-second ticks once the user
// is signed in and, on its own counters of ticks, refreshes all groups, the
// stored and the service's mutes, the own profile (into the profile
// directory) and the online friends, and trims the cache folder. It sleeps
// from one tick with something to do to the next (ticks in between would do
// nothing, and only their counts are kept); a change of Core's intervals or
// of its local-notice switch wakes it to plan again.
//
// - At its start: the local online notices start (the user's setting and the
//   online-list button on), else one online-friends request is queued; the
//   GIF download folder is emptied when GIFs are on.
// - Refresh pass, when the ticks since the last one reach Core's full-refresh
//   interval (the first tick always): 1032 {false, reload asked, false}
//   unless switched off for the pass, the group list, the stored mutes (first
//   pass only: 1152 with each one's remaining seconds; ended ones deleted),
//   the service's mute list, the own profile, expired rich contents.
// - Online pass, when the ticks reach Core's online-list interval and the
//   service's local-notice switch is on: the online friends.
// Both counters compare with "at least", so a lowered interval, or an online
// pass missed while the switch was off, comes at the next tick (at once when
// a tick's time has passed since the thread last ran one).
// - The cache folder is trimmed on the 30th tick, then every 10,800 ticks.
//
// stop() ends the wait at once and joins (a tick in progress,
// with its request, finishes first); a thread never started returns at once.
// Started once in the process; a later doStart does nothing.
#include <QtGlobal>
#include <atomic>
#include <functional>

#include "core/protocol/PollBackoff.h"
#include "mvutils/mt.h"

class ContactThread : public mivu::mt::Thread {
public:
    static constexpr int kTickMs = 1000;
    static constexpr qint64 kTrimPeriodMs = 10800000;
    static constexpr qint64 kFirstTrimClockMs = kTrimPeriodMs - 30000;
    static constexpr qint64 kCacheLimitBytes = 524288000;
    static constexpr int kCacheKeepPercent = 50;

    // The work of the steps and the wait between ticks; empty ones take the
    // engine's own (the requests run on this thread).
    struct Services {
        // The wait between ticks (default: the stop signal's) and the clock
        // it is measured on (default: a steady clock, in milliseconds).
        LoopWait wait;
        std::function<qint64()> clockMs;
        // Start: the local notices, or one queued online-friends request.
        std::function<void()> startPresence;
        // Start: empties the GIF download folder (GIFs on only).
        std::function<void()> cleanGifFolder;
        std::function<void()> refreshGroups;
        std::function<void()> fetchMutes;
        // The own profile; its display name, avatar and cover go into the directory.
        std::function<void()> refreshOwnProfile;
        std::function<void()> fetchOnline;
        std::function<void()> trimCache;
    };

    static ContactThread* instance();
    explicit ContactThread(Services services = Services());
    ~ContactThread() override;

    void doStart();
    void stop();
    void setNotifyRefresh(bool on) { notifyRefresh_ = on; }
    void setReloadRequested(bool on) { reloadRequested_ = on; }
    bool isStarted() const { return started_.load(); }

    void Run() override;

    // The first refresh pass's look at the stored mutes, at server time `now`.
    static void checkStoredMutes(qint64 now);

private:
    void tick();
    // Ticks from the last one run to the next that has something to do (1:
    // the next tick), on the counters and Core's settings as they are now.
    qint64 ticksUntilDue() const;
    // Counts `n` ticks with nothing to do.
    void skip(qint64 n);

    Services services_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> notifyRefresh_{true};
    std::atomic<bool> reloadRequested_{false};
    bool checkMutes_ = true;
    qint64 trimClock_ = kFirstTrimClockMs;
    int refreshCount_ = 0;
    int onlineCount_ = 0;
    mivu::mt::StopToken stopSignal_;
};
