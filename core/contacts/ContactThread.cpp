/*
 * Runs the periodic contact work on one background thread: refreshing groups, mutes and the own
 * profile, fetching online friends and trimming the cache folder. Time is counted in ticks, but
 * the thread does not wake for each one. ticksUntilDue() finds the next tick with work, Run()
 * sleeps until then, skip() accounts for the idle ticks between, and tick() does the work. A
 * change of the intervals or of the notice setting wakes the sleeper, which then plans again. The
 * services are replaceable functions that run on this thread, so a slow one delays the ticks after
 * it.
 */
#include "core/contacts/ContactThread.h"
#include "core/contacts/ProfileInternal.h"

#include <algorithm>
#include <tuple>

#include "MivuUtils/FileUtils.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "core/receive/ControlEvents.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/contacts/ContactsContext.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/WorkerQueues.h"
#include "core/contacts/GroupListRequest.h"
#include "core/contacts/MivuNotificationLocal.h"
#include "core/contacts/MuteRequests.h"
#include "core/contacts/OnlinePresence.h"
#include "core/contacts/ProfileFetches.h"
#include "core/state/CoreComponents.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"

namespace {

// Core::Destroy stops the thread on its row of the component table; the
// local notices have a stop-only row of their own.
const bool g_installed =
    installCoreComponent("ContactThread", {}, [] { ContactThread::instance()->stop(); },
                         [] { return ContactThread::instance()->isStarted(); }) &&
    installCoreComponent("MivuNotificationLocal", {}, [] { MivuNotificationLocal::instance()->stop(); });

// Fills only the functions that are empty, so a caller may replace some and keep the rest.
// Afterwards every service is set, which is why Run() and tick() call them without a check.
ContactThread::Services withDefaults(ContactThread::Services s) {
    if (!s.wait)
        s.wait = waitOnStopSignal;
    if (!s.clockMs)
        s.clockMs = &Mivu::Controls::profiles::monotonicMs;
    if (!s.startPresence)
        s.startPresence = [] {
            // Either the local-notice thread is started or a single online-friends request is
            // queued, never both.
            if (Core::instance()->getSettingNotificationLocal() && MivuModel::instance()->isOnButtonListOnl())
                MivuNotificationLocal::instance()->doStart();
            else
                contactsContext().queue<MivuGetOnlineFriend>(HTTPQueueSend::instance());
        };
    if (!s.cleanGifFolder)
        s.cleanGifFolder = [] {
            // With an empty data folder the path would become /MivuDownloads/tmp at the root of
            // the file system, so nothing is cleaned then.
            const QString data = MivuMisc::instance()->getDataDir();
            if (!Core::instance()->isEnableGif() || data.isEmpty())
                return;
            contactsContext().cleanFolder(data + QStringLiteral("/MivuDownloads/tmp"));
        };
    if (!s.refreshGroups)
        s.refreshGroups = [] { HTTPGetGroupAndAll().Handle(); };
    if (!s.fetchMutes)
        s.fetchMutes = [] { MivuGetMute().Handle(); };
    if (!s.refreshOwnProfile)
        s.refreshOwnProfile = [] {
            // The request runs right here and its answer is read from the same object. On an error
            // the directory keeps the old name, avatar and cover.
            HTTPGetProfile own;
            own.setOpenUserData(true);
            own.setInitUser(false);
            own.setLoginState(false);
            own.Handle();
            if (own.getErrorCode() != 0)
                return;
            Mivu::Controls::ProfileControl* directory = Mivu::Controls::ProfileControl::instance();
            const qint64 me = MivuMisc::instance()->getMyId();
            directory->setAvatarLink(me, own.getAvatar());
            directory->setName(me, own.getDisplayName());
            directory->setCoverLink(me, own.getCover());
        };
    if (!s.fetchOnline)
        s.fetchOnline = [] { MivuGetOnlineFriend().Handle(); };
    if (!s.trimCache)
        s.trimCache = [] {
            const QString folder = MivuMisc::instance()->GetLocalFolderForCacheFile();
            if (!folder.isEmpty())
                Mivu::Utility::FileUtils::clearFolderBySize(folder, ContactThread::kCacheLimitBytes,
                                                            ContactThread::kCacheKeepPercent);
        };
    return s;
}

// A remaining value of -1 stands for a mute without an end, 0 for one that is over.
void pushMute(qint64 id, bool isGroup, qint64 remaining) {
    contactsContext().show(id, isGroup, ViewEvent::MuteChanged, new mute_event_st(false, remaining));
}

} // namespace

ContactThread* ContactThread::instance() {
    (void)g_installed;
    static ContactThread thread;
    return &thread;
}

ContactThread::ContactThread(Services services) : services_(withDefaults(std::move(services))) {}

// Joining here keeps the services alive until Run() has finished with them.
ContactThread::~ContactThread() { stop(); }

void ContactThread::doStart() {
    // The exchange lets only the first caller start the thread, even when two call at once. stop()
    // leaves the flag set, so a stopped thread is not started again.
    if (started_.exchange(true))
        return;
    Start();
}

void ContactThread::stop() {
    // A thread that was never started must not be joined.
    if (!started_.load())
        return;
    // The flag ends the loop after a tick in progress and the signal ends a wait. Join() returns
    // only when that tick is done, so stopping can take as long as its requests.
    stop_ = true;
    stopSignal_.stop();
    Join();
}

// Brings the stored mutes into the cache and announces each row. With now at 5000, a row ending at
// 5600 is cached and announced with 600 left; one ending at 4400 is deleted and announced with 0.
void ContactThread::checkStoredMutes(qint64 now) {
    MivuCache* cache = MivuCache::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    for (const _mute_conver& row : db->GetAllMuteConver()) {
        qint64 remaining = -1;
        if (row.duration == -1) {
            cache->cacheMuteConversation(row.conversationId, row.isGroup);
        } else {
            remaining = row.endTime - now;
            if (remaining < 0) {
                db->DeleteMuteConver(row.conversationId, row.isGroup);
                remaining = 0;
            } else if (remaining > 0) {
                cache->cacheMuteConversation(row.conversationId, row.isGroup);
            }
        }
        pushMute(row.conversationId, row.isGroup, remaining);
    }
}

void ContactThread::Run() {
    services_.startPresence();
    services_.cleanGifFolder();
    Core* core = Core::instance();
    // Both counters start at their full interval, so the first tick refreshes at once instead of
    // one interval later.
    refreshCount_ = core->getIntervalUpdateAll();
    onlineCount_ = core->getIntervalUpdateListOnline();
    // What the plan of a wait depends on; a change ends the wait.
    auto plan = [core] {
        return std::make_tuple(core->getIntervalUpdateAll(), core->getIntervalUpdateListOnline(),
                               core->isEnableShowNotifyLocal());
    };
    // The listener captures this, so both ways out of Run() have to remove it.
    const int listener = core->addScheduleListener([this] { stopSignal_.wake(); });
    qint64 tickAt = services_.clockMs(); // when the last tick ran (tick k is due at tickAt + k seconds)
    while (!stop_.load()) {
        tick();
        for (;;) {
            const qint64 ahead = ticksUntilDue();
            const auto planned = plan();
            // The wait is measured from the tick's planned time, so the time its work took is
            // taken off. With 10 ticks of a second ahead and 2.5 seconds of work, it waits 7.5
            // seconds. An overdue tick gives a negative value, which is raised to 0.
            const qint64 dueIn = tickAt + ahead * kTickMs - services_.clockMs();
            // A false result means stop; true means that the time is up or the plan has changed.
            if (!services_.wait(stopSignal_, std::max<qint64>(0, dueIn), [&] { return plan() != planned; })) {
                core->removeScheduleListener(listener);
                return;
            }
            const qint64 passed = (services_.clockMs() - tickAt) / kTickMs;
            if (passed >= ahead) {
                // The due tick is left out of the skip, because tick() counts itself.
                skip(ahead - 1);
                tickAt += ahead * kTickMs;
                break;
            }
            // Woken by a change: the ticks before the one due now had nothing
            // to do on the old plan; that one is judged on the new.
            if (passed > 1) {
                // Woken 5.2 seconds into a long wait, four ticks are skipped and 1.2 seconds stay
                // open. If the new plan makes the fifth tick due, it runs at once.
                skip(passed - 1);
                tickAt += (passed - 1) * kTickMs;
            }
        }
    }
    core->removeScheduleListener(listener);
}

qint64 ContactThread::ticksUntilDue() const {
    Core* core = Core::instance();
    // After a refresh the counter stands at 1. With an interval of 300 this gives 300 ticks: 299
    // are skipped, the counter reaches 300 and the next tick refreshes. An interval shortened
    // below the counter gives 1.
    qint64 ahead = std::max<qint64>(1, core->getIntervalUpdateAll() - refreshCount_ + 1);
    if (core->isEnableShowNotifyLocal())
        ahead = std::min<qint64>(ahead, std::max<qint64>(1, core->getIntervalUpdateListOnline() - onlineCount_ + 1));
    // The trim runs in the tick whose count brings its clock to the period.
    const qint64 trimIn = (kTrimPeriodMs - trimClock_ + kTickMs - 1) / kTickMs;
    // The division rounds up, so the trim is never planned a tick too early.
    return std::min(ahead, std::max<qint64>(1, trimIn));
}

// Moves the clocks as if n ticks without work had run. n must stay below ticksUntilDue(), or due
// work would be passed over; 0 changes nothing.
void ContactThread::skip(qint64 n) {
    refreshCount_ += int(n);
    onlineCount_ += int(n);
    trimClock_ += n * kTickMs;
}

void ContactThread::tick() {
    Core* core = Core::instance();
    if (refreshCount_ >= core->getIntervalUpdateAll()) {
        // The flag is set at the end of each refresh, so later refreshes announce themselves
        // before they fetch anything.
        if (notifyRefresh_.load())
            contactsContext().show(-1, false, ViewEvent::ContactRefresh,
                                   new three_flags_event_st(false, reloadRequested_.load(), false));
        services_.refreshGroups();
        // The stored mutes are checked once, before the service's mutes are fetched, and against
        // Core's server time, not the clock that drives the ticks.
        if (checkMutes_) {
            checkMutes_ = false;
            checkStoredMutes(core->getTimeServer());
        }
        services_.fetchMutes();
        services_.refreshOwnProfile();
        MivuCache::instance()->delRichContentExpire();
        notifyRefresh_ = true;
        refreshCount_ = 0;
    }
    // The counter keeps growing while the notice setting is off, so switching it on after a full
    // interval fetches at the next tick.
    if (onlineCount_ >= core->getIntervalUpdateListOnline() && core->isEnableShowNotifyLocal()) {
        services_.fetchOnline();
        onlineCount_ = 0;
    }
    // Counting comes after the checks, so a counter just reset to 0 leaves this tick as 1, the
    // value ticksUntilDue() reckons with.
    ++onlineCount_;
    ++refreshCount_;
    trimClock_ += kTickMs;
    if (trimClock_ >= kTrimPeriodMs) {
        trimClock_ = 0;
        services_.trimCache();
    }
}
