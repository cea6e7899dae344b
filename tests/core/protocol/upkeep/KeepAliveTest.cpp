// MivuKeepAlive over the shared request object and the watcher of its
// connection, against the fake service on 127.0.0.1.
#include <QDateTime>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "fakeservice/FakeService.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/KeepConnection.h"
#include "core/protocol/MvProtocol.h"
#include "support/EngineState.h"
#include "core/protocol/ProtocolCodes.h"

namespace {
constexpr char kSession[] = "sess-upkeep";

std::unique_ptr<fakeservice::FakeService> makeService() {
    fakeservice::FakeService::Options o;
    o.sessionKey = kSession;
    o.cipherKey = "request-key";
    o.signingConstant = "Tk9#x2Q";
    o.signatureRequired = false;
    auto f = std::make_unique<fakeservice::FakeService>(o);
    f->api("/keepalive", [](const fakeservice::ApiCall&) { return fakeservice::ApiAnswer{}; });
    return f;
}

// Moves the corrected clock forward by `ms` from where it stands.
void advanceClock(qint64 ms) {
    static qint64 offset = 0;
    offset += ms;
    const qint64 local = QDateTime::currentMSecsSinceEpoch();
    MvTimeUtilities::update(local, local + offset);
}

int keepAlivesSeen(fakeservice::FakeService& f) {
    int n = 0;
    for (const auto& r : f.requests())
        n += r.path == "/keepalive";
    return n;
}

bool runKeepAlive(fakeservice::FakeService& f, bool force) {
    f.clearRequests();
    MivuKeepAlive task(false, QString::fromStdString(f.baseUrl()));
    if (force)
        task.setForce();
    task.Handle();
    return keepAlivesSeen(f) == 1;
}

QList<MivuEvent*> drainControl() {
    QList<MivuEvent*> all;
    MivuControlEvent::instance()->GetAllEvent(&all);
    return all;
}

struct Upkeep : ::testing::Test {
    void SetUp() override { MvProtocolConfig::instance()->setSessionKey(QString::fromLatin1(kSession)); }
};
} // namespace

TEST_F(Upkeep, KeepAliveIsSentOnlyWhenDue) {
    auto f = makeService();
    MivuCache* cache = MivuCache::instance();
    struct Case {
        const char* name;
        bool closeBefore; // the service closed the shared connection after the last keep-alive
        int durationSeconds;
        qint64 advanceMs;
        int queued;
        bool force;
        bool sent;
    } cases[] = {
        {"19 s after a success, forced", false, 120, 19000, 0, true, false},
        {"connection alive, within the duration", false, 120, 21000, 0, false, false},
        {"connection closed", true, 120, 21000, 0, false, true},
        {"connection alive, duration passed", false, 10, 21000, 0, false, true},
        {"messages queued, unforced", true, 120, 21000, 1, false, false},
        {"messages queued, forced", false, 120, 21000, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A successful keep-alive first, which sets the last keep-alive time.
        fakeservice::Script close;
        close.closeAfter = true;
        if (c.closeBefore)
            f->script("/keepalive", close);
        advanceClock(25000);
        ASSERT_TRUE(runKeepAlive(*f, true));
        f->clearScript("/keepalive");

        cache->setDurationKeepAlive(c.durationSeconds);
        for (int i = 0; i < c.queued; ++i)
            cache->IncreaseMsg();
        advanceClock(c.advanceMs);
        EXPECT_EQ(c.sent, runKeepAlive(*f, c.force));
        for (int i = 0; i < c.queued; ++i)
            cache->DecreaseMsg();
    }
    cache->setDurationKeepAlive(120);
}

TEST_F(Upkeep, FailedOrSessionlessKeepAliveKeepsTheLastTime) {
    auto f = makeService();
    advanceClock(25000);
    ASSERT_TRUE(runKeepAlive(*f, true));
    const qint64 last = MivuCache::instance()->getTimeKeepAlive();

    advanceClock(25000);
    fakeservice::Script down;
    down.status = 503;
    f->script("/keepalive", down);
    EXPECT_TRUE(runKeepAlive(*f, true)) << "tried once";
    EXPECT_EQ(last, MivuCache::instance()->getTimeKeepAlive());
    f->clearScript("/keepalive");

    MvProtocolConfig::instance()->setSessionKey(QString());
    EXPECT_FALSE(runKeepAlive(*f, true));
}

// The watcher is stopped for good at the end: a process of its own.
TEST_F(Upkeep, WatcherAsksForAKeepAliveWhenTheServiceCloses) {
    MIVU_IN_OWN_PROCESS();
    drainControl();
    MivuKeepConnectionThread* w = MivuKeepConnectionThread::instance();
    w->start();
    auto first = makeService();
    advanceClock(25000);
    ASSERT_TRUE(runKeepAlive(*first, true));
    const int socket = w->currentSocket();
    ASSERT_GT(socket, 0) << "the shared object's socket was handed over";

    first->stop(); // the service ends its side of the connection
    QList<MivuEvent*> events;
    for (int i = 0; i < 500 && events.isEmpty(); ++i) { // the watcher peeks 1 s after a wake-up
        QThread::msleep(20);
        events = drainControl();
    }
    ASSERT_EQ(1, events.size());
    EXPECT_EQ(Command::KeepAlive, events[0]->getCommand());
    EXPECT_EQ(-1000, events[0]->getId());
    EXPECT_EQ(nullptr, events[0]->getEvent());
    qDeleteAll(events);
    EXPECT_EQ(-1, w->currentSocket()) << "waiting for the next connection";

    // A new connection is watched again; a stop ends the wait on it at once
    // instead of after the two-minute wait.
    auto second = makeService();
    advanceClock(25000);
    ASSERT_TRUE(runKeepAlive(*second, true));
    ASSERT_GT(w->currentSocket(), 0);
    QThread::msleep(100);
    w->stop();
    EXPECT_TRUE(w->wait(10000));
    QThread::msleep(1200);
    EXPECT_TRUE(drainControl().isEmpty()) << "the open connection was not reported";
}

// The pool frees the shared object when it closes; a keep-alive still queued
// then runs on an object of its own run. In a child process (the pool stays
// open here) whose allocator fills freed memory, so a use after free shows.
TEST_F(Upkeep, QueuedKeepAliveOutlivesTheSharedObject) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QByteArray perturb = qgetenv("MALLOC_PERTURB_"), tunables = qgetenv("GLIBC_TUNABLES");
    qputenv("MALLOC_PERTURB_", "165");
    qputenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0");
    EXPECT_EXIT(
        {
            auto f = makeService();
            advanceClock(25000);
            MivuKeepAlive queued(false, QString::fromStdString(f->baseUrl()));
            queued.setForce();
            MvProtocolPool::instance()->close();
            f->clearRequests();
            queued.Handle();
            std::_Exit(keepAlivesSeen(*f) == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    perturb.isNull() ? qunsetenv("MALLOC_PERTURB_") : qputenv("MALLOC_PERTURB_", perturb);
    tunables.isNull() ? qunsetenv("GLIBC_TUNABLES") : qputenv("GLIBC_TUNABLES", tunables);
}
