// The manager's queues: the running limit, the order of each priority,
// repeated requests, cancels, the watchdog and its thread's stop and restart.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DownloadTestSupport.h"
#include "support/Wait.h"

using namespace dltest;

namespace {
// The network stack opens at most six connections to one host, so jobs held
// open at once are spread over hosts of their own.
fakeservice::FakeService& host(int i) {
    static std::vector<std::unique_ptr<fakeservice::FakeService>> hosts = [] {
        std::vector<std::unique_ptr<fakeservice::FakeService>> made;
        for (int n = 0; n < 3; ++n)
            made.emplace_back(new fakeservice::FakeService(fakeservice::FakeService::Options{}));
        return made;
    }();
    return *hosts[size_t(i)];
}

// A link that sends a few bytes and then holds the connection: a job that
// stays running until it is cancelled.
QString stalled(int h, const std::string& name) {
    const std::string path = "/held/" + name;
    host(h).file(path, str(pattern(5000)));
    fakeservice::Script s;
    s.stallAfterBytes = 10;
    host(h).script(path, s);
    return QString::fromStdString(host(h).baseUrl() + path);
}

MvDownloadRequest held(int h, const std::string& name,
                       MvDownloadRequest::Priority p = MvDownloadRequest::High) {
    return MvDownloadRequest(stalled(h, name), QString(), p, false, -1);
}

// Paths of the requests a host received, in arrival order.
std::vector<std::string> arrivals(int h) {
    std::vector<std::string> out;
    for (const auto& r : host(h).requests())
        out.push_back(r.path);
    return out;
}

size_t arrivalCount() {
    return arrivals(0).size() + arrivals(1).size() + arrivals(2).size();
}

class Manager : public ::testing::Test {
protected:
    void SetUp() override {
        home();
        MivuDownload::setTimings(testTimings());
        ASSERT_TRUE(serviceIdle());
        http().clearRequests();
        for (int h = 0; h < 3; ++h)
            host(h).clearRequests();
    }
    void TearDown() override { EXPECT_TRUE(serviceIdle()) << "the service did not come back to rest"; }
};
} // namespace

TEST_F(Manager, LimitPrioritiesRepeatsAndCancels) {
    Timings t({60000, 100, 60000});
    MvDownloadManager* m = MvDownloadManager::instance();
    std::vector<std::unique_ptr<Watch>> running;
    for (int i = 1; i <= 6; ++i)
        running.emplace_back(new Watch(download(held(i % 2, "run" + std::to_string(i)))));
    ASSERT_TRUE(mivutest::waitUntil([] { return arrivalCount() == 6; }, 10000, mivutest::RunQtEvents{}));
    EXPECT_EQ(m->runningCount(), 6);

    // The limit is reached: High and Normal jobs wait, each queue in its order.
    Watch h7(download(held(2, "h7")));
    Watch a(download(held(2, "a")));
    Watch b(download(held(2, "b")));
    Watch n1(download(held(2, "n1", MvDownloadRequest::Normal)));
    Watch n2(download(held(2, "n2", MvDownloadRequest::Normal)));
    Watch n3(download(held(2, "n3", MvDownloadRequest::Normal)));
    // A repeat returns the same response; a queued High job moves to the front.
    EXPECT_EQ(download(held(2, "h7")), h7.response);
    EXPECT_EQ(download(held(1, "run1")), running[0]->response);

    // A Critical job runs on top of the limit.
    Watch critical(download(held(2, "critical", MvDownloadRequest::Critical)));
    ASSERT_TRUE(mivutest::waitUntil([] { return arrivals(2) == std::vector<std::string>{"/held/critical"}; },
                                    10000, mivutest::RunQtEvents{}));
    EXPECT_EQ(m->runningCount(), 7);
    QThread::msleep(200);
    EXPECT_EQ(arrivalCount(), 7u) << "nothing else started";

    // Cancelling a queued job fails it at once and frees nothing.
    n3.response->cancelDownload();
    ASSERT_TRUE(n3.wait());
    EXPECT_EQ(n3.failed, 1);
    EXPECT_EQ(n3.response->getError(), MvDownloadResponse::CanceledError);
    EXPECT_EQ(m->runningCount(), 7);

    // Cancelling a running job reports it at once and gives its slot back.
    critical.response->cancelDownload();
    ASSERT_TRUE(critical.wait(3000)) << "a running job's cancel is reported at once";
    EXPECT_EQ(critical.failed, 1);
    EXPECT_EQ(critical.response->getError(), MvDownloadResponse::CanceledError);
    ASSERT_TRUE(mivutest::waitUntil([m] { return m->runningCount() == 6; }, 10000, mivutest::RunQtEvents{}));

    const std::vector<std::string> expected = {"/held/h7", "/held/b", "/held/a", "/held/n1", "/held/n2"};
    for (size_t i = 0; i < expected.size(); ++i) {
        running[i]->response->cancelDownload();
        ASSERT_TRUE(running[i]->wait(3000));
        EXPECT_EQ(running[i]->response->getError(), MvDownloadResponse::CanceledError);
        ASSERT_TRUE(
            mivutest::waitUntil([&] { return arrivals(2).size() == 2 + i; }, 10000, mivutest::RunQtEvents{}))
            << expected[i];
        EXPECT_EQ(arrivals(2).back(), expected[i]);
    }

    for (Watch* w : {running[5].get(), &h7, &a, &b, &n1, &n2})
        w->response->cancelDownload();
    for (Watch* w : {running[5].get(), &h7, &a, &b, &n1, &n2})
        ASSERT_TRUE(w->wait());
    // Every job ended with exactly one final signal.
    QThread::msleep(200);
    QCoreApplication::processEvents();
    for (const auto& w : running)
        EXPECT_EQ(w->completed + w->failed, 1);
    for (Watch* w : {&h7, &a, &b, &n1, &n2, &n3, &critical})
        EXPECT_EQ(w->completed + w->failed, 1);
    EXPECT_EQ(m->runningCount(), 0);
}

TEST_F(Manager, WatchdogDropsOnlyJobsWithoutActivity) {
    Timings t({60000, 100, 700});
    // A slow download that keeps receiving outlives the inactivity limit.
    http().file("/dl/slow", str(pattern(60000)));
    fakeservice::Script slow;
    slow.bytesPerSecond = 30000;
    http().script("/dl/slow", slow);
    QElapsedTimer clock;
    clock.start();
    Watch idle(download(held(0, "idle")));
    Watch busy(download(plain("/dl/slow")));
    ASSERT_TRUE(idle.wait());
    const qint64 droppedAfter = clock.elapsed();
    EXPECT_EQ(idle.failed, 1);
    EXPECT_EQ(idle.response->getError(), MvDownloadResponse::TimeoutError);
    EXPECT_GE(droppedAfter, 700);
    ASSERT_TRUE(busy.wait());
    EXPECT_EQ(busy.completed, 1) << "a download that keeps receiving is never dropped";
    EXPECT_GT(clock.elapsed(), 1400);
    EXPECT_EQ(busy.response->getContent()->size(), 60000);
    http().clearScript("/dl/slow");
}

TEST_F(Manager, ThreadStopsWhenIdleAndRequestsAfterAJobEndStartANewOne) {
    http().file("/dl/again", "first");
    Watch first(download(plain("/dl/again")));
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(serviceIdle());

    http().file("/dl/again", "second");
    Watch second(download(plain("/dl/again")));
    EXPECT_NE(second.response, first.response);
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(*second.response->getContent(), QByteArray("second"));
    EXPECT_EQ(*first.response->getContent(), QByteArray("first"))
        << "a response stays readable after its end";
    EXPECT_EQ(requestsTo("/dl/again").size(), 2u);
}

TEST_F(Manager, CallersOnManyThreadsShareOneJobPerRequest) {
    constexpr int kLinks = 12;
    for (int i = 0; i < kLinks; ++i) {
        const std::string path = "/dl/shared" + std::to_string(i);
        http().file(path, str(pattern(40000, i)));
        fakeservice::Script slow;
        // About five seconds a file: every caller asks while its job runs,
        // however late a loaded machine starts the callers.
        slow.bytesPerSecond = 8000;
        http().script(path, slow);
    }
    std::vector<std::vector<MvDownloadResponse*>> got(4, std::vector<MvDownloadResponse*>(kLinks));
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([t, &got] {
            for (int i = 0; i < kLinks; ++i)
                got[t][i] = download(plain("/dl/shared" + std::to_string((i + t * 5) % kLinks)));
        });
    for (auto& c : callers)
        c.join();
    std::vector<std::unique_ptr<Watch>> watches;
    for (int i = 0; i < kLinks; ++i) {
        MvDownloadResponse* r = got[0][i];
        for (int t = 1; t < 4; ++t)
            EXPECT_EQ(got[t][(i - t * 5 % kLinks + kLinks) % kLinks], r) << "link " << i;
        watches.emplace_back(new Watch(r));
    }
    for (auto& w : watches) {
        ASSERT_TRUE(w->wait(20000));
        EXPECT_EQ(w->completed, 1);
    }
    for (int i = 0; i < kLinks; ++i) {
        EXPECT_EQ(requestsTo("/dl/shared" + std::to_string(i)).size(), 1u);
        http().clearScript("/dl/shared" + std::to_string(i));
    }
}

// A caller connects to the response after doDownloadFile returned: a job that
// ends in between (a small file on a busy machine) still reports its end, to
// a receiver on the caller's thread, exactly once.
TEST_F(Manager, AJobEndedBeforeItsCallerConnectsStillReportsItsEnd) {
    http().file("/dl/early", "early");
    fakeservice::Script missing;
    missing.status = 404;
    http().script("/dl/early-missing", missing);
    struct Case {
        std::string path;
        bool completes;
    };
    for (const Case& c : {Case{"/dl/early", true}, Case{"/dl/early-missing", false}}) {
        SCOPED_TRACE(c.path);
        MvDownloadManager* m = MvDownloadManager::instance();
        MvDownloadResponse* r = download(plain(c.path));
        // The job runs to its end on the service's thread while this thread
        // takes no event.
        QElapsedTimer clock;
        clock.start();
        while (!(requestsTo(c.path).size() == 1 && m->runningCount() == 0) &&
               clock.elapsed() < mivutest::waitBound(10000))
            QThread::msleep(5);
        ASSERT_EQ(m->runningCount(), 0);
        Watch w(r);
        ASSERT_TRUE(w.wait()) << "the end came before the caller connected and was lost";
        QThread::msleep(50);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.completed, c.completes ? 1 : 0);
        EXPECT_EQ(w.failed, c.completes ? 0 : 1);
        ASSERT_TRUE(serviceIdle());
        http().clearRequests();
    }
    http().clearScript("/dl/early-missing");
}

// Many rounds of many small downloads, each asked for and connected the way
// every caller does: every request ends with exactly one final signal.
TEST_F(Manager, EveryRequestOfManyRoundsEndsExactlyOnce) {
    constexpr int kPictures = 500;
    constexpr int kRounds = 6;
    std::string picture(24 * 1024, 'p');
    for (int i = 0; i < kPictures; ++i) {
        picture[0] = char(i);
        http().file("/pic/" + std::to_string(i) + ".png", picture);
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<Watch>> watches;
        for (int i = 0; i < kPictures; ++i)
            watches.emplace_back(new Watch(download(plain("/pic/" + std::to_string(i) + ".png"))));
        const bool allEnded = mivutest::waitUntil(
            [&] {
                for (const auto& w : watches)
                    if (!w->ended())
                        return false;
                return true;
            },
            60000, mivutest::RunQtEvents{});
        QThread::msleep(20);
        QCoreApplication::processEvents();
        int lost = 0, completed = 0, repeated = 0;
        for (const auto& w : watches) {
            lost += w->ended() ? 0 : 1;
            completed += w->completed;
            repeated += w->completed + w->failed > 1 ? 1 : 0;
        }
        EXPECT_TRUE(allEnded);
        EXPECT_EQ(lost, 0) << "requests that never ended";
        EXPECT_EQ(repeated, 0) << "requests that ended more than once";
        EXPECT_EQ(completed, kPictures);
        ASSERT_TRUE(serviceIdle());
    }
    http().clearRequests();
}
