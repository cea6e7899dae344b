// The echo test against fake media relays: the first relay with enough
// echoes wins at once, else the best score when the time-out passes; the
// refusals that send nothing.
#include <gtest/gtest.h>

#include "RelayFixture.h"
#include "config/Config.h"
#include "core/calls/relay/MivuEchoTest.h"
#include "support/Wait.h"

using namespace relaytest;
using fakeservice::MediaRelay;

namespace {
int runEcho(const QStringList& servers, int rounds, int replies, int timeoutMs) {
    Mivu::Config::setOverride("calls/echo_port", 0);
    MivuEchoTest* t = MivuEchoTest::instance();
    t->setRepliesRequired(replies);
    t->setRounds(rounds);
    t->setTimeout(timeoutMs);
    t->setServers(servers);
    return t->run();
}
MediaRelay::Mode mode(int lossPercent, int delayMs) {
    MediaRelay::Mode m;
    m.lossPercent = lossPercent;
    m.delayMs = delayMs;
    return m;
}
// Probe numbers each relay received, in order.
std::vector<int> probeNumbers(const MediaRelay& relay) {
    std::vector<int> out;
    for (const auto& d : relay.datagrams()) {
        mvrtp::EchoReply e;
        if (d.incoming && mvrtp::readEchoReply(d.bytes.data(), d.bytes.size(), e))
            out.push_back(e.probeNumber);
    }
    return out;
}
} // namespace

// 2 relays, 5 rounds, 3 replies required: probes 0-4 go to the first and 5-9
// to the second; the fast second relay's third echo decides.
TEST(EchoTest, FirstRelayWithEnoughEchoesIsChosen) {
    MediaRelay slow, fast;
    slow.setMode(mode(0, 1500));
    const QStringList servers = {QString::fromStdString(slow.rtpAddress()),
                                 QString::fromStdString(fast.rtpAddress())};
    EXPECT_EQ(runEcho(servers, 5, 3, 5000), 1);
    // Every probe was sent before run() returned; the relays may still be reading.
    mivutest::waitUntil([&] { return probeNumbers(slow).size() == 5 && probeNumbers(fast).size() == 5; });
    EXPECT_EQ(probeNumbers(slow), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(probeNumbers(fast), (std::vector<int>{5, 6, 7, 8, 9}));
    const auto results = MivuEchoTest::instance()->results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].server, servers[1]);
    EXPECT_EQ(results[1].numRecv, 3);
    EXPECT_EQ(results[0].numRecv, 0);
}

// Time-out with 2 echoes from A (about 100 ms) and 4 from B (about 600 ms):
// A scores (1 - 0.04) x 5 x 0.7 = 3.36, B (1 - 0.24) x 5 x 0.9 = 3.42: B.
TEST(EchoTest, BestScoreWinsAtTheTimeOut) {
    MediaRelay a, b;
    a.setMode(mode(60, 100));
    b.setMode(mode(20, 600));
    const QStringList servers = {QString::fromStdString(a.rtpAddress()),
                                 QString::fromStdString(b.rtpAddress())};
    const int chosen = runEcho(servers, 5, 5, 1200);
    const auto results = MivuEchoTest::instance()->results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].numRecv, 2);
    EXPECT_EQ(results[1].numRecv, 4);
    EXPECT_GE(results[0].rttAvg, 99); // times are whole milliseconds
    EXPECT_GE(results[1].rttAvg, 600);
    const auto& scores = MivuRecvEcho::instance()->scores();
    EXPECT_DOUBLE_EQ(scores[0], MivuRecvEcho::score(results[0].rttAvg, 2, 5));
    EXPECT_DOUBLE_EQ(scores[1], MivuRecvEcho::score(results[1].rttAvg, 4, 5));
    // B, unless a loaded machine slowed its echoes by far more than A's.
    EXPECT_EQ(chosen, scores[1] > scores[0] ? 1 : 0);
    EXPECT_NEAR(MivuRecvEcho::score(100, 2, 5), 3.36, 1e-9);
    EXPECT_NEAR(MivuRecvEcho::score(600, 4, 5), 3.42, 1e-9);
}

TEST(EchoTest, NoEchoGivesTheFirstRelay) {
    MediaRelay silent;
    silent.setMode(mode(100, 0));
    EXPECT_EQ(runEcho({QString::fromStdString(silent.rtpAddress())}, 3, 2, 300), 0);
    ASSERT_EQ(MivuEchoTest::instance()->results().size(), 1u);
    EXPECT_EQ(MivuEchoTest::instance()->results()[0].numRecv, 0);
    EXPECT_EQ(silent.echoCount(), 3);
}

// Refusals: no candidates -1; no rounds, no replies required, or more probes
// than 16-bit numbers can tell apart: 0 with nothing sent.
TEST(EchoTest, RefusalsSendNothing) {
    MediaRelay relay;
    const QString server = QString::fromStdString(relay.rtpAddress());
    EXPECT_EQ(runEcho({}, 5, 3, 1000), -1);
    EXPECT_EQ(runEcho({server}, 0, 3, 1000), 0);
    EXPECT_EQ(runEcho({server}, 5, 0, 1000), 0);
    EXPECT_EQ(runEcho({server, server}, 32768, 3, 1000), 0);
    EXPECT_EQ(runEcho({server}, 65535, 65535, 1), 0); // just below the limit: runs
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(relay.echoCount(), 0);
}

// The time-out comes from the service and blocks the call manager's thread:
// it is held to 0..kMaxTimeoutMs, so an hour asked of a silent relay ends as
// a short one does.
TEST(EchoTest, TheServicesTimeOutIsCapped) {
    const std::pair<int, int> cases[] = {
        {3600000, MivuEchoTest::kMaxTimeoutMs}, {-5, 0}, {500, 500}, {MivuEchoTest::kMaxTimeoutMs, MivuEchoTest::kMaxTimeoutMs}};
    for (const auto& [asked, kept] : cases) {
        MivuEchoTest::instance()->setTimeout(asked);
        EXPECT_EQ(MivuEchoTest::instance()->timeout(), kept) << asked;
    }
    MediaRelay silent;
    silent.setMode(mode(100, 0));
    EXPECT_EQ(runEcho({QString::fromStdString(silent.rtpAddress())}, 3, 2, 3600000), 0);
    EXPECT_EQ(MivuEchoTest::instance()->results().at(0).numRecv, 0);
}
