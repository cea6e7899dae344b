/*
 * Runs a background loop that picks an online friend at random, offers a notice about them through
 * services_.offer and waits for the answer that setShowResult brings in from outside the loop. Run
 * alternates a scheduled wait with a pick, and a new scheduled wait is drawn only after a notice
 * was shown. The online list is shared under lock_, while the answer travels through the atomics
 * pending_, shown_ and answered_. The loop's waits go through pause, which is how stop can end it
 * at whichever wait it has reached.
 */
#include "core/contacts/MivuNotificationLocal.h"
#include "core/contacts/ContactsContext.h"

#include <algorithm>
#include <random>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/receive/ControlEvents.h"
#include "core/state/Core.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/contacts/OnlinePresence.h"

namespace {

// Fills in just the services left empty, so a test can replace one of them and keep the defaults
// for the others.
MivuNotificationLocal::Services withDefaults(MivuNotificationLocal::Services s) {
    if (!s.wait)
        s.wait = waitOnStopSignal;
    if (!s.nowMs)
        s.nowMs = [] { return MvTimeUtilities::currentMSecsSinceEpoch(); };
    if (!s.draw)
        s.draw = [](int lo, int hi) {
            // One generator per thread, seeded once, so draws from several threads share no state
            // and need no lock.
            thread_local std::mt19937 generator{std::random_device{}()};
            return std::uniform_int_distribution<int>(lo, hi)(generator);
        };
    if (!s.fetchOnline)
        s.fetchOnline = [] { MivuGetOnlineFriend().Handle(); };
    if (!s.noticesOn)
        s.noticesOn = [] { return Core::instance()->isEnableShowNotifyLocal(); };
    if (!s.networkDown)
        s.networkDown = [] { return Core::instance()->isNetworkError(); };
    if (!s.offer)
        s.offer = [](qint64 userId) {
            contactsContext().show(userId, false, ViewEvent::Notify,
                                   new notify_event_st(userId, QString(), notify_event_st::kFriendOnline,
                                                       notify_event_st::kCategory, QString(), QString(),
                                                       QString(), QString()));
        };
    return s;
}

} // namespace

MivuNotificationLocal* MivuNotificationLocal::instance() {
    static MivuNotificationLocal notices;
    return &notices;
}

MivuNotificationLocal::MivuNotificationLocal(Services services) : services_(withDefaults(std::move(services))) {}

MivuNotificationLocal::~MivuNotificationLocal() { stop(); }

void MivuNotificationLocal::doStart() {
    std::lock_guard<std::mutex> hold(lock_);
    if (started_)
        return;
    started_ = true;
    Start();
}

void MivuNotificationLocal::stop() {
    // Cleared before the signal, so a loop woken by it already reads running() as false and
    // leaves.
    running_ = false;
    stopSignal_.stop();
    Join(); // nothing on the thread itself
}

void MivuNotificationLocal::setOnlineList(const QList<qint64>& ids) {
    std::lock_guard<std::mutex> hold(lock_);
    online_ = ids;
}

QList<qint64> MivuNotificationLocal::onlineList() const {
    std::lock_guard<std::mutex> hold(lock_);
    return online_;
}

void MivuNotificationLocal::setShowResult(qint64 userId, bool shown) {
    // An answer for another friend still ends the wait, but counts as not shown. shown_ is stored
    // before answered_ because the loop reads it as soon as it sees answered_.
    if (userId == pending_.load())
        shown_ = shown;
    answered_ = true;
    stopSignal_.wake();
}

bool MivuNotificationLocal::pause(qint64 ms, const std::function<bool()>& done) {
    return services_.wait(stopSignal_, ms, done) && running();
}

// First call: lo is max(0, 0 + 5) = 5 and the upper end is 10. If 8 is drawn, the wait is 8
// minutes and the window moves to 10. The next draw then lies in 13 to 20, which makes a wait of 5
// to 12 minutes.
int MivuNotificationLocal::scheduleNext() {
    // Uniform in the next window, at least kMinGapMinutes after the previous
    // notice (the same as drawing in the window until the gap holds).
    const int lo = std::max(windowStart_, previousMinute_ + kMinGapMinutes);
    nextMinute_ = services_.draw(lo, std::max(lo, windowStart_ + kWindowMinutes));
    const int waitMinutes = nextMinute_ - previousMinute_;
    previousMinute_ = nextMinute_;
    windowStart_ += kWindowMinutes;
    return waitMinutes;
}

// Moves both minutes together so the next gap is measured from the delayed notice. With minute 8,
// window 10 and a shift of 5, the notice stands at 13 and the window at 20, so the next draw lies
// in 20 to 30.
void MivuNotificationLocal::shiftSchedule(int minutes) {
    nextMinute_ += minutes;
    previousMinute_ += minutes;
    while (nextMinute_ > windowStart_)
        windowStart_ += kWindowMinutes;
}

QList<qint64> MivuNotificationLocal::candidates(qint64 now) const {
    MivuCache* cache = MivuCache::instance();
    QList<qint64> out;
    for (qint64 id : onlineList()) {
        if (now - cache->getTimeShowOnline(id) < kShownAgainAfterMs)
            continue; // shown lately
        // The two limits differ at the edge: a notice shown exactly 3 hours ago no longer blocks
        // the friend, a chat exactly one hour ago still does.
        if (now - cache->getLastTimeChat(id) <= kChatQuietMs)
            continue; // chatted with lately (or a chat time ahead of the clock)
        out << id;
    }
    return out;
}

void MivuNotificationLocal::Run() {
    if (!running())
        return; // stopped before it started
    services_.fetchOnline();
    if (!pause(qint64(scheduleNext()) * 60000))
        return;
    // The first list is minutes old by now, so it is asked for again before the first pick.
    if (services_.noticesOn())
        services_.fetchOnline();
    // Turning the notices off ends the loop and with it the thread; it is not a pause.
    while (running() && services_.noticesOn()) {
        const qint64 now = services_.nowMs();
        const QList<qint64> offerable = candidates(now);
        if (offerable.isEmpty()) {
            if (!pause(kIdleWaitMs))
                return;
            continue;
        }
        const qint64 userId = offerable.at(services_.draw(0, offerable.size() - 1));
        // The pending friend and the cleared flags must be in place before the offer, or a quick
        // answer would be compared with the previous friend or wiped out.
        pending_ = userId;
        shown_ = false;
        answered_ = false;

        // Held back while the network is down; the schedule moves on by the
        // whole minutes waited.
        int networkWaits = 0;
        while (services_.networkDown()) {
            if (!pause(kNetworkWaitMs))
                return;
            ++networkWaits;
        }
        // 300 waits of 200 ms make one minute, and the rest is dropped: 650 waits are 130 seconds
        // and shift the schedule by 2.
        shiftSchedule(networkWaits / kNetworkWaitsPerMinute);

        services_.offer(userId);
        if (!pause(kAnswerWaitMs, [this] { return answered_.load(); }))
            return;
        if (!shown_.load())
            continue; // declined, or no answer: another pick
        // The time kept is that of the pick, read before the network and answer waits.
        MivuCache::instance()->cacheIdShowOnline(userId, now);
        if (!pause(qint64(scheduleNext()) * 60000))
            return;
    }
}
