// Core's runtime state, the session settings and the user agent. Core's first
// use (from many threads) and its stop run in processes of their own.
#include "core/protocol/ProtocolCodes.h"
#include "core/state/Core.h"
#include "core/state/CoreEvents.h"
#include "support/EngineState.h"
#include "support/FakeFrontEnd.h"
#include "support/ThreadWakeUps.h"
#include "cachemodel/BackgroundWorker.h"
#include "cachemodel/MivuModel.h"
#include "core/state/MivuProcessEvent.h"
#include "cachemodel/MivuSetting.h"
#include "core/state/MivuUserAgent.h"
#include "MivuUtils/AESUtils.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/state/RunIdentity.h"
#include "core/state/SessionSetting.h"
#include "support/TempHome.h"
#include "core/protocol/TransportHooks.h"
#include "core/state/WorkerQueues.h"
#include "Logger/Logger.h"
#include "config/Config.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Nothing of the machine's own home or configuration reaches these tests.
const mivutest::TempHome* const kHome = &mivutest::runHome();

// Records what the transport hooks were told, in the order of the calls.
struct HookLog {
    QStringList sessions;
    QList<bool> qos, exiting;
};

// The log is static because the hooks stay installed after the test that set them, and a later
// Core call must still find it alive. Every caller gets the same log with its old entries, so a
// test clears the lists it is going to compare.
HookLog& installHooks() {
    static HookLog log;
    MivuRun::setTransportHooks({[](const QString& s) { log.sessions << s; }, [](bool on) { log.qos << on; },
                                [](bool on) { log.exiting << on; }});
    return log;
}

// Counts matching lines and not matches: a line that holds the text twice adds one. Only the
// logger's recent lines are searched, so a test that needs an exact number clears them first.
int countLines(const char* needle) {
    int n = 0;
    for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
        if (line.find(needle) != std::string::npos)
            ++n;
    return n;
}

} // namespace

// Lets eight threads race for the first Core::instance() and checks that they all got one object
// with its fields already set. It needs a process of its own because a first use can happen only
// once in each.
TEST(CoreInstance, FirstUseFromManyThreadsBuildsOneFinishedCoreWithStartedQueues) {
    MIVU_IN_OWN_PROCESS(); // the first use of Core
    constexpr int kThreads = 8;
    std::promise<void> go;
    // A shared future lets one set_value release all the threads together, which makes the race
    // for the first call as tight as possible. Without the gate, the first thread could finish
    // building Core before the last one exists.
    std::shared_future<void> start = go.get_future().share();
    // Each thread writes only its own slot, so no lock is needed, and the joins below make the
    // results visible to this thread.
    std::vector<Core*> seen(kThreads, nullptr);
    std::vector<int> idle(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.wait();
            seen[i] = Core::instance();
            idle[i] = seen[i]->getIdleTime(); // a built field, never a half-built object
        });
    go.set_value();
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], Core::instance());
        EXPECT_EQ(idle[i], 1800);
    }

    // A queue thread that calls back into Core gets the same object.
    std::promise<Core*> fromQueue;
    // Runs Core::instance() on the queue's own thread and passes the pointer back through the
    // promise. The message holds only the promise's address, so the promise must still exist when
    // Handle runs.
    struct Ask : mivu::mt::Message {
        std::promise<Core*>* p;
        explicit Ask(std::promise<Core*>* x) : p(x) {}
        void Handle() override { p->set_value(Core::instance()); }
    };
    // Nothing in this test starts the queue itself, so a started queue here comes from building
    // Core. The message below depends on it: nobody would handle it on a stopped queue.
    EXPECT_TRUE(HTTPQueueSend::instance()->IsStarted());
    Core::instance()->httpQueueSend()->PushMessage(new Ask(&fromQueue));
    // Taking the future after the push loses nothing. The promise's shared state exists from its
    // construction, so a value set earlier is kept.
    auto f = fromQueue.get_future();
    // The wait is bounded so that a queue thread stuck inside Core::instance() shows as a failure
    // and not as a test that hangs.
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), Core::instance());
    // Core's accessors must return the same objects as the queues' own instance() calls, so that
    // work pushed either way lands in one queue.
    EXPECT_EQ(Core::instance()->httpQueueReceive(), HTTPQueueReceive::instance());
    EXPECT_EQ(Core::instance()->receiveQueue(), MivuCommonQueue::instance());
}

// Core is shared by the tests of this process, and later ones change several of these fields, such
// as the profile interval and the delete-data switch. The defaults can only be read before those
// tests have run.
TEST(CoreState, DefaultsOfTheSignInLimitsAndSettings) {
    Core* c = Core::instance();
    const std::vector<std::pair<const char*, std::function<int()>>> ints = {
        {"idle", [c] { return c->getIdleTime(); }},
        {"share step", [c] { return c->getIntervalShareFile(); }},
        {"update all", [c] { return c->getIntervalUpdateAll(); }},
        {"profile", [c] { return c->getIntervalUpdateProfile(); }},
        {"online list", [c] { return c->getIntervalUpdateListOnline(); }},
        {"status", [c] { return c->getMinIntervalGetStatus(); }},
        {"action log", [c] { return c->getActionLogInterval(); }},
        {"chat photo", [c] { return c->getMaxSizeChatPhoto(); }},
        {"share file", [c] { return c->getMaxSizeShareFile(); }},
        {"resize", [c] { return c->getMaxSizeResizePhoto(); }},
        {"group fetch", [c] { return c->getGettingGroupStatus(); }},
        {"sound", [c] { return int(c->isSoundAlert()); }},
        {"pop-up", [c] { return int(c->isPopUp()); }},
        {"start-up", [c] { return int(c->isStartUp()); }},
        {"remember", [c] { return int(c->isRememberLogin()); }},
        {"delete data", [c] { return int(c->isDeleteDataWhenLogout()); }},
        {"save session", [c] { return int(c->getSaveSession()); }},
        {"local notice", [c] { return int(c->getSettingNotificationLocal()); }},
        {"server notice", [c] { return int(c->isEnableShowNotifyLocal()); }},
        {"auto-login", [c] { return c->getAutoLogin(); }},
        {"qos", [c] { return c->getQOSInterval(); }},
    };
    // Matched to the getters above by position, so a new getter needs its value at the same index.
    // For example, index 10 pairs "group fetch" with -1.
    const int expected[] = {1800, 1000, 3600, 300, 1800, 5, 86400, 2, 10, 7, -1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0};
    // Stops the test when the two lists differ in length, since the loop would otherwise read past
    // the end of the shorter array.
    ASSERT_EQ(ints.size(), std::size(expected));
    for (size_t i = 0; i < ints.size(); ++i)
        EXPECT_EQ(ints[i].second(), expected[i]) << ints[i].first;
    EXPECT_EQ(c->getGifDimension(), QSize(640, 480));
    EXPECT_TRUE(c->getGmapUrl().endsWith("/?q"));
    EXPECT_EQ(c->getGoogleKeyTranslate(), Mivu::Config::text("services/translate_key"));
    EXPECT_EQ(c->getGoogleKeyTranslate().size(), 39);
}

// The device id is the second dot-separated part, and it is taken only if there are at least three
// parts and that part is all digits, above zero and within 64 bits. So "a.12345.c" gives 12345,
// while "a.123" has too few parts and "a.+5.c" has a sign.
TEST(CoreState, SessionTellsTheTransportAndNamesTheDeviceOnlyWhenWellFormed) {
    HookLog& hooks = installHooks();
    struct Case {
        const char* session;
        qint64 device; // 0: left alone
    } const cases[] = {
        {"a.12345.c", 12345},
        {"a.9.c.d", 9},
        {"a..c", 0},
        {"a.0.c", 0},
        {"a.-5.c", 0},
        {"a.+5.c", 0},
        {"a. 5.c", 0},
        {"a.5x.c", 0},
        {"a.99999999999999999999.c", 0}, // beyond 64 bits
        {"a.123", 0},
        {"123", 0},
        {"", 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.session);
        // Minus seven is a value that no accepted session can produce, so finding it afterwards
        // proves that the id wasn't touched. It is set again for each case because an accepted one
        // overwrites it.
        MivuRun::setDeviceId(-7);
        hooks.sessions.clear();
        Core::instance()->setSession(QString::fromLatin1(t.session));
        EXPECT_EQ(Core::instance()->getSession(), QString::fromLatin1(t.session));
        // The transport gets the session text exactly once and unchanged, even if no device id can
        // be read from it or it is empty.
        EXPECT_EQ(hooks.sessions, QStringList{QString::fromLatin1(t.session)});
        EXPECT_EQ(MivuRun::deviceId(), t.device ? t.device : -7);
    }
}

// The two keys differ in what their getters return: getKey gives the clear text back, while
// getDbKey gives the encrypted form, which the caller must decrypt with the run's local key.
TEST(CoreState, KeysAreKeptEncryptedUnderTheRunKey) {
    Core* c = Core::instance();
    const QString local = MivuRun::localEncryptKey();
    // Base64 turns every 3 bytes into 4 characters and pads the last group, so the 16 bytes
    // checked below make 24 characters.
    ASSERT_EQ(local.size(), 24);
    const QByteArray raw = QByteArray::fromBase64(local.toLatin1());
    ASSERT_EQ(raw.size(), 16);
    for (char ch : raw)
        EXPECT_TRUE(QChar(ch).isLetterOrNumber());

    // Read before the first setEncryptKey: a key that was never set must come back as an empty
    // text and not as a failed decryption.
    EXPECT_EQ(c->getKey(), QString()); // none set
    c->setEncryptKey("request-key-1");
    EXPECT_EQ(c->getKey(), "request-key-1");
    EXPECT_EQ(c->getKey(), "request-key-1"); // decrypted anew on every call

    c->setDbKey("db-key-1");
    const QString stored = c->getDbKey();
    EXPECT_NE(stored, "db-key-1");
    EXPECT_FALSE(stored.contains("db-key-1"));
    EXPECT_EQ(Mivu::Utility::AESUtils::decryptData(local, stored), "db-key-1");
    // Decrypting with a wrong key yields an empty text and not garbage, so a caller can recognise
    // the failure.
    EXPECT_EQ(Mivu::Utility::AESUtils::decryptData("another run's key", stored), QString());
}

TEST(CoreState, ServersAreTakenInTurnAndAnEmptyListGivesAnEmptyText) {
    Core* c = Core::instance();
    // Cleared so that the count below covers only the two calls that follow.
    Mivu::Log::Logger_p::getInstance()->clearRecentLines();
    EXPECT_EQ(c->GetControlServer(), QString());
    EXPECT_EQ(c->GetControlServer(), QString());
    // Two calls on the empty list log one line between them, so repeated polling doesn't fill the
    // log.
    EXPECT_EQ(countLines("No elements in the list of control servers"), 1);

    for (const char* s : {"m1", "m2", "m3"})
        c->AddMessageServer(s);
    QStringList got;
    // Four calls on three servers show the wrap: the fourth must be "m1" again.
    for (int i = 0; i < 4; ++i)
        got << c->GetMessageServer();
    EXPECT_EQ(got, (QStringList{"m1", "m2", "m3", "m1"}));

    c->AddControlServer("c1");
    c->AddControlServer("c2");
    got = QStringList{c->GetControlServer()};
    got << c->GetControlServer();
    c->AddControlServer("c3"); // added after a full turn: it comes third
    // Taking "c2" as the last of two has already moved the turn back to the start. So the three
    // calls after "c3" is added give c1, c2, c3; a position left past the end would have given
    // "c3" at once.
    got << c->GetControlServer() << c->GetControlServer() << c->GetControlServer();
    EXPECT_EQ(got, (QStringList{"c1", "c2", "c1", "c2", "c3"}));
}

// All five values are set before any is read, and they all differ, so a setter that writes into
// another cursor's field is caught. The last value doesn't fit in 32 bits and would come back
// changed from a narrower field.
TEST(CoreState, CursorsAreIndependent) {
    Core* c = Core::instance();
    c->setLastActionIdMsg(1);
    c->setLastActionInsert(2);
    c->setLastActionIdOtherMsg(3);
    c->setLastActionOtherInsert(4);
    c->setLastActionIdControl(5000000000LL);
    EXPECT_EQ(c->getLastActionId(), 1);
    EXPECT_EQ(c->getLastActionInsert(), 2);
    EXPECT_EQ(c->getLastActionIdOther(), 3);
    EXPECT_EQ(c->getLastActionOtherInsert(), 4);
    EXPECT_EQ(c->getLastActionIdControl(), 5000000000LL);
}

// Zero or a negative interval must leave the current value in place. The rejected values come
// before 60 for the same field because they are compared with the default, which an accepted 60
// replaces for good.
TEST(CoreState, IgnoredValuesFromTheSignInAnswer) {
    Core* c = Core::instance();
    struct Case {
        const char* name;
        std::function<void(int)> set;
        std::function<int()> get;
        int value, expected;
    };
    const Case cases[] = {
        {"update all 0", [c](int v) { c->setIntervalUpdateAll(v); }, [c] { return c->getIntervalUpdateAll(); }, 0, 3600},
        {"update all -1", [c](int v) { c->setIntervalUpdateAll(v); }, [c] { return c->getIntervalUpdateAll(); }, -1, 3600},
        {"profile 0", [c](int v) { c->setIntervalUpdateProfile(v); }, [c] { return c->getIntervalUpdateProfile(); }, 0, 300},
        {"profile 60", [c](int v) { c->setIntervalUpdateProfile(v); }, [c] { return c->getIntervalUpdateProfile(); }, 60, 60},
        {"online 0", [c](int v) { c->setIntervalUpdateListOnline(v); }, [c] { return c->getIntervalUpdateListOnline(); }, 0, 1800},
        {"online -1", [c](int v) { c->setIntervalUpdateListOnline(v); }, [c] { return c->getIntervalUpdateListOnline(); }, -1, 1800},
        {"online 60", [c](int v) { c->setIntervalUpdateListOnline(v); }, [c] { return c->getIntervalUpdateListOnline(); }, 60, 60},
    };
    for (const Case& t : cases) {
        t.set(t.value);
        EXPECT_EQ(t.get(), t.expected) << t.name;
    }
    const QString before = c->getGmapUrl();
    c->setGmapUrl(QString());
    // An empty address is ignored, so the previous one stays usable.
    EXPECT_EQ(c->getGmapUrl(), before);
    c->setGmapUrl("http://maps.test/?q");
    EXPECT_EQ(c->getGmapUrl(), "http://maps.test/?q");
}

TEST(CoreState, SwitchesMirrorIntoTheModelAndRaiseTheirViewEvents) {
    Core* c = Core::instance();
    mivutest::FakeFrontEnd front;
    // Events raised by earlier tests may still be waiting. They are delivered and dropped here so
    // that the exact list below holds only this test's events.
    front.drain();
    front.clear();

    // The four calls raise three events, because turning the GIFs off raises none. The sticker
    // switch reports both directions and carries the new value, while the GIF event means "on" by
    // its code alone and has no payload.
    c->setEnableGif(false);
    c->setEnableStickerSuggest(false);
    c->setEnableGif(true);
    c->setEnableStickerSuggest(true);
    front.drain();
    QList<int> codes;
    for (const auto& e : front.events()) {
        codes << e.command;
        EXPECT_EQ(e.id, -1);
        EXPECT_FALSE(e.isGroup);
    }
    // Compares the order as well as the codes: sticker off, GIF on, sticker on, just as the calls
    // were made.
    EXPECT_EQ(codes,
              (QList<int>{ViewEvent::StickerSuggest, ViewEvent::GifEnabled, ViewEvent::StickerSuggest}));
    const auto suggest = front.eventsWith(ViewEvent::StickerSuggest);
    ASSERT_EQ(suggest.size(), 2);
    ASSERT_NE(suggest[0].payloadAs<bool_event_st>(), nullptr);
    EXPECT_FALSE(suggest[0].payloadAs<bool_event_st>()->value);
    EXPECT_TRUE(suggest[1].payloadAs<bool_event_st>()->value);
    EXPECT_EQ(front.eventsWith(ViewEvent::GifEnabled).first().payload(), nullptr);
    EXPECT_TRUE(MivuModel::instance()->getEnableGif());

    c->setEnableSuggStickerSettingBtn(true);
    c->setEnableSuggWhenStickerBig(true);
    c->setMaxSuggStickerAtTime(6);
    EXPECT_TRUE(MivuModel::instance()->getEnableSettingSuggestSticker());
    EXPECT_TRUE(MivuModel::instance()->getEnableSuggWhenStickerBig());
    EXPECT_EQ(MivuModel::instance()->getMaxCountSuggestSticker(), 6);

    // One call moves two things together: the remembered flag in MivuSetting and Core's own
    // save-session flag.
    c->setRememberLogin(true);
    EXPECT_TRUE(MivuSetting::instance()->isRemember());
    EXPECT_TRUE(c->getSaveSession());
    c->setRememberLogin(false);
    EXPECT_FALSE(MivuSetting::instance()->isRemember());
    EXPECT_FALSE(c->getSaveSession());
    c->setDeleteDataWhenLogout(false);
    EXPECT_FALSE(MivuSetting::instance()->isDelete());
}

TEST(CoreState, QualityAndExitReachTheTransport) {
    HookLog& hooks = installHooks();
    // The log is shared with the session test and outlives it, so the lists are emptied before
    // exact comparisons.
    hooks.qos.clear();
    hooks.exiting.clear();
    Core::instance()->setQOSInterval(30);
    Core::instance()->setQOSInterval(0);
    // The transport learns only whether the interval is above zero: 30 becomes true and 0 becomes
    // false.
    EXPECT_EQ(hooks.qos, (QList<bool>{true, false}));
    EXPECT_FALSE(Core::instance()->isProgramExiting());
    // No call here takes the flag back, so tests that run later in this process see a Core that is
    // already exiting.
    Core::instance()->setExitProgram();
    EXPECT_TRUE(Core::instance()->isProgramExiting());
    EXPECT_EQ(hooks.exiting, QList<bool>{true});
}

TEST(CoreState, ServerClockIs64BitAndRebasesAgainstTheMachineClock) {
    Core* c = Core::instance();
    const qint64 before = c->getTimeServer();
    // Zero means that the server's time isn't known yet. Another test may already have set it, so
    // this part runs only when the state allows it.
    if (before == 0) {
        c->IncreaseTimeCurrent(); // not known yet: nothing
        EXPECT_EQ(c->getTimeServer(), 0);
    }
    // Beyond 32 bits (year 2128), then another value: the corrected clock follows
    // each, so the second re-base is against the machine's clock.
    for (qint64 server : {5000000000LL, 5000003600LL}) {
        c->setTimeCurrent(server);
        EXPECT_EQ(c->getTimeServer(), server);
        // The corrected clock keeps running between the two calls, so it is compared within five
        // seconds and not exactly. If the second step were based on the already corrected clock,
        // the result would be off by far more than that.
        EXPECT_NEAR(double(MvTimeUtilities::currentMSecsSinceEpoch()), double(server * 1000), 5000.0);
    }
    // Adds exactly one second to the known time: 5000003600 becomes 5000003601.
    c->IncreaseTimeCurrent();
    EXPECT_EQ(c->getTimeServer(), 5000003601LL);

    const qint64 updated = c->getLastUpdateTimeServer();
    // Longer than a second, so that even an update time kept in whole seconds would differ if the
    // next call moved it.
    std::this_thread::sleep_for(1100ms);
    c->setTimeCurrent(5000003601LL); // equal: nothing moves
    EXPECT_EQ(c->getLastUpdateTimeServer(), updated);

    c->setTimeCurrent(QDateTime::currentSecsSinceEpoch()); // back to now for the rest
}

TEST(CoreState, OtherStateKeepsEveryEntry) {
    Core* c = Core::instance();
    c->setMapFollowPages({{10, true}, {11, false}});
    EXPECT_TRUE(c->pagesIsFollow(10));
    EXPECT_FALSE(c->pagesIsFollow(11));
    // A page missing from the map counts as not followed, the same answer as for one stored with
    // false.
    EXPECT_FALSE(c->pagesIsFollow(12));

    c->cacheListGroupId({1, 2});
    c->cacheListGroupId({2, 3});
    // Groups are appended without merging: 2 is in both calls and therefore appears twice.
    EXPECT_EQ(c->getListGroupId(), (QList<qint64>{1, 2, 2, 3}));
    c->clearListGroupId();
    EXPECT_TRUE(c->getListGroupId().isEmpty());

    c->cacheMemberNotFriend(5, 50);
    c->cacheMemberNotFriend(5, 51);
    // One key holds several members, so the second call for 5 must add 51 beside 50 and not
    // replace it.
    EXPECT_EQ(c->getMapMemberNotFriend().values(5).size(), 2);
    c->clearMapMemberNotFriend();
    EXPECT_TRUE(c->getMapMemberNotFriend().isEmpty());
}

// The reset empties the record in place, so pointers taken earlier stay valid and see the cleared
// fields. The second round resets a record that is already empty and must end in the same state.
TEST(SessionSetting, HeldUntilResetAndResetTwiceGivesTheSameEmptyRecord) {
    Mivu::Setting* s = Mivu::Setting::getInstance();
    EXPECT_EQ(s, Mivu::Setting::getInstance());
    s->url = "https://sync.test/x";
    s->token = "t";
    s->action_id = 42;
    s->timeout = 15;
    s->sync_done = true;
    s->started = true;
    EXPECT_EQ(Mivu::Setting::getInstance()->action_id, 42); // kept until sign-out
    for (int i = 0; i < 2; ++i) {
        s->ResetSetting();
        EXPECT_TRUE(s->url.isEmpty());
        EXPECT_TRUE(s->token.isEmpty());
        EXPECT_EQ(s->action_id, 0);
        EXPECT_EQ(s->timeout, 0);
        EXPECT_FALSE(s->sync_done);
        EXPECT_FALSE(s->started);
    }
}

// Codes outside the known set, such as 0x00d0 or 0, fall back to "Windows_NT", so the token is not
// empty for a version the table doesn't know.
TEST(UserAgent, TokenByWindowsVersionHostNameAndClientType) {
    const std::pair<int, const char*> table[] = {
        {0x0030, "Windows_XP"}, {0x0040, "Windows_2003"}, {0x0080, "Windows_VISTA"}, {0x0090, "Windows_7"},
        {0x00a0, "Windows_8"},  {0x00b0, "Windows_8_1"},  {0x00c0, "Windows_10"},    {0x0020, "Windows_NT"},
        {0x00d0, "Windows_NT"}, {0, "Windows_NT"},
    };
    for (const auto& row : table)
        EXPECT_EQ(MivuUserAgent::tokenForWindowsVersion(row.first), row.second) << row.first;
    EXPECT_EQ(MivuUserAgent::getUserAgent(), "Windows_NT"); // no Windows version here
    Mivu::Config::setOverride("client/os_token", "Linux_Desktop");
    EXPECT_EQ(MivuUserAgent::getUserAgent(), "Linux_Desktop");
    // Setting a null text lifts the override, so the fallback token is back. It also keeps the
    // override from reaching tests that run later in this process.
    Mivu::Config::setOverride("client/os_token", QString());
    EXPECT_EQ(MivuUserAgent::getUserAgent(), "Windows_NT");

    EXPECT_EQ(MivuUserAgent::computerNameFrom(QString()), "MivuHost");
    EXPECT_EQ(MivuUserAgent::computerNameFrom("box"), "box");
    // The machine's real name isn't known to the test, so only its presence is checked. The
    // fallback for an empty name is covered by the fixed inputs above.
    EXPECT_FALSE(MivuUserAgent::getComputerName().isEmpty());
    EXPECT_EQ(MivuUserAgent::getTypeClient(), 20);
}


// The engine started and idle, the loaders' dispatchers with it: eleven
// queues, the event dispatcher and the two loader dispatchers. A push or a
// job ends each wait, so the process hardly wakes up.
TEST(CoreIdle, StartedIdleEngineWithLoadersWakesFewerThanTwentyTimesASecond) {
    // The instance() calls here are made for their effect: they bring up the threads whose idle
    // behaviour is measured.
    Core::instance();
    MivuProcessEvent::instance()->start();
    BackgroundWorker::instance();
    LoaderMedia::instance();
    std::this_thread::sleep_for(300ms); // let start-up settle
    // Taken after the pause, so the switches caused by start-up aren't counted.
    const mivutest::ThreadSwitches before = mivutest::otherThreadsSwitches();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    // Divides by the measured time because a sleep may last longer than asked. With 45 wake-ups in
    // 3 seconds the rate is 15 and passes; 60 would give 20 and fail, as the limit itself is
    // excluded.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double perSecond = double(mivutest::wakeUpsSince(before)) / seconds;
    RecordProperty("idle_wakeups_per_second", std::to_string(perSecond));
    EXPECT_LT(perSecond, 20.0);
    // The event dispatcher and the loaders are stopped here because this test started them. The
    // wait has a limit, so a dispatcher that doesn't end fails the test and can't block it.
    EXPECT_TRUE(MivuProcessEvent::instance()->stopAndWait(5000));
    BackgroundWorker::stopDispatchers();
}

// Last in this process: Destroy stops every queue Core started, in its order,
// and returns (no queue waits for another).
TEST(CoreIdle, DestroyStopsEveryStartedQueue) {
    MIVU_IN_OWN_PROCESS(); // the queues end for good
    Core::instance()->Destroy();
    // These are the eleven queues that Core starts. One that Core starts in future must be added
    // here, or nothing checks that Destroy stops it.
    const mivu::mt::WorkerQueueBase* queues[] = {
        HTTPQueueReceive::instance(),  HTTPQueueSend::instance(),          MivuMainQueue::instance(),
        MivuCommonQueue::instance(),   HTTPPhotoThread::instance(),        MivuChatMsgThread::instance(),
        MivuDeliveredMsgThread::instance(), HTTPTextThread::instance(),    HTTPAckThread::instance(),
        MivuDeleteThread::instance(),  AvatarThreadHandle::instance(),
    };
    for (const auto* q : queues) {
        // IsStarted stays true after a queue has ended, so it can't tell whether the queue is
        // still running; IsFinished does that. Checking both excludes a queue that was never
        // started.
        EXPECT_TRUE(q->IsStarted());
        EXPECT_TRUE(q->IsFinished());
    }
    EXPECT_FALSE(HTTPStickerThread::instance()->IsStarted()); // the front end's to start
    EXPECT_EQ(Core::instance()->getIdleTime(), 1800);          // fields keep their values
}
