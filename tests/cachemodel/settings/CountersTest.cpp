/*
 * Checks the counters, defaults, mute sets and the online list gate of MivuCache. Each test works
 * on caches of its own, made and deleted through MivuCacheTestAccess, so no count carries over
 * from one test to another. The fake clock and the configuration override do outlive a test, so
 * the first is set at the start of the gate test and the second is cleared after use.
 */
#include "cachemodel/MivuCache.h"
#include "cachemodel/MvTimeUtilities.h"

#include "config/Config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

struct MivuCacheTestAccess {
    static MivuCache* make() { return new MivuCache; }
    static void destroy(MivuCache* c) { delete c; }
    static void setGateClock(MivuCache* c, qint64 (*now)()) { c->setGateClock(now); }
};

namespace {

struct CacheDeleter {
    void operator()(MivuCache* c) const { MivuCacheTestAccess::destroy(c); }
};
using Cache = std::unique_ptr<MivuCache, CacheDeleter>;
Cache freshCache() { return Cache(MivuCacheTestAccess::make()); }

std::atomic<qint64> fakeSeconds{1'000'000};
qint64 fakeNow() { return fakeSeconds.load(); }

TEST(CacheCounters, MessagesInQueueFloorAtZero) {
    Cache c = freshCache();
    c->DecreaseMsg();
    EXPECT_FALSE(c->hasMsgInQueue());
    c->IncreaseMsg();
    c->IncreaseMsg();
    c->DecreaseMsg();
    c->DecreaseMsg();
    c->DecreaseMsg();
    EXPECT_FALSE(c->hasMsgInQueue());
    // Had the extra decrement left the count at -1, this increment would only reach 0 and the
    // queue would look empty.
    c->IncreaseMsg();
    EXPECT_TRUE(c->hasMsgInQueue()) << "the extra decrement was absorbed, not remembered";

    // Many senders at once: every increment is matched by a decrement.
    std::vector<std::thread> senders;
    // The queue holds one message on entry. 4000 matched pairs leave it at one, so the single
    // decrement after the join empties it; a lost decrement would leave it above zero.
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&c] {
            for (int i = 0; i < 1000; ++i) {
                c->IncreaseMsg();
                c->DecreaseMsg();
            }
        });
    for (auto& s : senders)
        s.join();
    c->DecreaseMsg();
    EXPECT_FALSE(c->hasMsgInQueue());
}

TEST(CacheCounters, DefaultsAndPlainValues) {
    Cache c = freshCache();
    EXPECT_EQ(c->getDurationKeepAlive(), 120);
    EXPECT_EQ(c->getParamEnableKeepAlive(), 0);
    EXPECT_EQ(c->getLastExecTime(), 4000);
    EXPECT_EQ(c->getTimeKeepAlive(), 0);
    EXPECT_EQ(c->getCallId(), 0);
    EXPECT_TRUE(c->getLoginStep().isEmpty());

    const qint64 before = MvTimeUtilities::currentMSecsSinceEpoch();
    c->setTimeKeepAlive();
    EXPECT_GE(c->getTimeKeepAlive(), before);
    EXPECT_LE(c->getTimeKeepAlive(), MvTimeUtilities::currentMSecsSinceEpoch());

    for (int i = 0; i < 3; ++i)
        c->increaseCouldntResolveHost();
    EXPECT_EQ(c->countCouldntResolveHostReachable(), 3);
    c->resetCouldntResolveHost();
    EXPECT_EQ(c->countCouldntResolveHostReachable(), 0);

    c->setCallId(0);
    EXPECT_EQ(c->getCallId(), 0);
    c->setCallId(42);
    // Zero is not stored: 42 stays after the attempt to set 0.
    c->setCallId(0);
    EXPECT_EQ(c->getCallId(), 42);

    c->setLoginInfo("0912", "VN", "84");
    EXPECT_EQ(c->getPhone(), QString("0912"));
    EXPECT_EQ(c->getIso(), QString("VN"));
    EXPECT_EQ(c->getCountryCode(), QString("84"));
}

TEST(CacheCounters, OnlineListGate) {
    fakeSeconds = 1'000'000; // the fake clock starts where it did at the first run
    Cache c = freshCache();
    MivuCacheTestAccess::setGateClock(c.get(), &fakeNow);
    struct Step {
        qint64 advance;
        bool expected;
    };
    // The very first call passes. After it, the seconds since the last true are 0 (refused), 5
    // (refused), 11 (allowed) and 3 (refused).
    const Step steps[] = {{0, true}, {0, false}, {5, false}, {6, true}, {3, false}};
    for (const Step& s : steps) {
        fakeSeconds += s.advance;
        EXPECT_EQ(c->isNeedGetOnlineList(), s.expected) << fakeSeconds.load();
    }
    // With an interval of 0 a full second must still go by: the gate needs more than the interval,
    // not just as much.
    c->setMinIntervalUpdateStatus(0);
    EXPECT_TRUE(c->isNeedGetOnlineList());
    EXPECT_FALSE(c->isNeedGetOnlineList()) << "same second as the last true";
    fakeSeconds += 1;
    EXPECT_TRUE(c->isNeedGetOnlineList());
    fakeSeconds += 1;
    EXPECT_TRUE(c->isNeedGetOnlineList());

    // Simultaneous callers: only one passes the open gate.
    fakeSeconds += 100;
    std::atomic<int> passed{0};
    std::vector<std::thread> callers;
    // All four see the same second, so the first to pass must move the mark before another
    // compares; a separate check and update could let two through.
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] { passed += c->isNeedGetOnlineList() ? 1 : 0; });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(passed.load(), 1);

    // Seconds beyond 32 bits still close the gate.
    fakeSeconds = (qint64(1) << 32) + 10;
    EXPECT_TRUE(c->isNeedGetOnlineList());
    EXPECT_FALSE(c->isNeedGetOnlineList());
}

TEST(CacheCounters, MuteSetsAreSeparate) {
    Cache c = freshCache();
    c->cacheMuteConversation(5, false);
    c->cacheMuteConversation(9, true);
    EXPECT_TRUE(c->hasMuteInLocal(5, false));
    EXPECT_FALSE(c->hasMuteInLocal(5, true));
    EXPECT_EQ(c->getSetMute(true), QSet<qint64>{9});
    EXPECT_EQ(c->getSetMute(false), QSet<qint64>{5});
    c->deleteMuteConversation(5, false);
    EXPECT_TRUE(c->getSetMute(false).isEmpty());
}

TEST(CacheCounters, WindowsVersionFromConfiguration) {
    const std::pair<QVariant, float> cases[] = {
        {QVariant(), 5.1f}, {QVariant("6.1"), 6.1f}, {QVariant("ten"), 0.0f},
    };
    // No value gives 5.1 and text that is no number gives 0. Each case asks a new cache, so an
    // earlier reading cannot be reused.
    for (const auto& c : cases) {
        Mivu::Config::setOverride("registry/CurrentVersion", c.first);
        EXPECT_FLOAT_EQ(freshCache()->GetWinVer(), c.second) << qPrintable(c.first.toString());
    }
    Mivu::Config::setOverride("registry/CurrentVersion", QVariant());
}

TEST(CacheCounters, SubmitRuleSkipsTheInstallTestWhenSignedIn) {
    Cache c = freshCache();
    // A fresh cache has an empty login step, so the step must be set before asking.
    c->setLoginStep("9");
    EXPECT_FALSE(c->isNeedSubmitGA());
}

} // namespace
