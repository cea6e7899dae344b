// The relay ping against the fake media relay: a ping a second from each
// socket to its relay port, the ownership rules when it is switched off, and
// the shutdown that ends its thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/LoopbackUdp.h"
#include "support/Wait.h"
#include "RelayFixture.h"
#include "core/calls/relay/MivuCallPing.h"

using namespace relaytest;
using fakeservice::MediaRelay;

namespace {
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}
} // namespace

TEST(RelayPing, PingsFromBothSocketsAndFollowsOwnership) {
    MediaRelay relay;
    std::uint16_t rtpPort = 0, rtcpPort = 0;
    const int rtp = loopbackUdpSocket(rtpPort);
    const int rtcp = loopbackUdpSocket(rtcpPort);
    const QByteArray text = "abcdef\nghijkl"; // 12 bytes on the wire
    MivuCallPing* ping = MivuCallPing::instance();

    // The called side: the sockets are the transmitter's.
    ping->setFirstSocket(rtp);
    ping->setEnabled(true);
    ping->setFirstTarget(text, "127.0.0.1", QString::number(relay.rtpPort()), 22222, 11111, 1700000001);
    ping->setSecondTarget("127.0.0.1", QString::number(relay.rtcpPort()), rtcp, true);
    ping->setRelease(false);
    ping->startPing();
    ASSERT_TRUE(mivutest::waitUntil([&] { return relay.pingCount(false) >= 2 && relay.pingCount(true) >= 2; },
                                    std::chrono::milliseconds(3500)));
    mvrtp::RelayCallNumbers n;
    n.callId = 1700000001;
    n.callerNumber = 11111;
    n.calleeNumber = 22222;
    const std::vector<std::uint8_t> expected = mvrtp::buildPing(n, text);
    ASSERT_EQ(expected.size(), 43u);
    for (const auto& d : relay.datagrams()) {
        EXPECT_EQ(d.bytes, expected);
        EXPECT_EQ(d.peerPort, d.rtcpPort ? rtcpPort : rtpPort);
    }

    // An empty host keeps the earlier target.
    ping->setSecondTarget("", "", rtcp, true);
    const int before = relay.pingCount(true);
    ASSERT_TRUE(
        mivutest::waitUntil([&] { return relay.pingCount(true) > before; }, std::chrono::milliseconds(2500)));

    // Switched off on the called side: the sockets stay open and in place.
    ping->setEnabled(false);
    EXPECT_EQ(ping->firstSocket(), rtp);
    EXPECT_TRUE(isOpen(rtp));
    EXPECT_TRUE(isOpen(rtcp));

    // The calling side's registration made the sockets: switching off closes both.
    ping->setEnabled(true);
    ping->setRelease(true);
    ping->setEnabled(false);
    EXPECT_EQ(ping->firstSocket(), -1);
    EXPECT_EQ(ping->secondSocket(), -1);
    // On again before the next registration: nothing to send from.
    ping->setEnabled(true);
    const int sent = ping->sentCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(ping->sentCount(), sent);

    ping->shutdown();
    EXPECT_FALSE(ping->isRunning());
    EXPECT_FALSE(ping->isEnabled());
}

// After a shutdown (Core's stop) a new call's registration starts it again.
TEST(RelayPing, StartsAgainAfterShutdown) {
    MediaRelay relay;
    std::uint16_t port = 0;
    const int rtp = loopbackUdpSocket(port);
    MivuCallPing* ping = MivuCallPing::instance();
    ping->setFirstSocket(rtp);
    ping->setEnabled(true);
    ping->setFirstTarget("s", "127.0.0.1", QString::number(relay.rtpPort()), 2, 1, 3);
    ping->setSecondTarget("127.0.0.1", QString::number(relay.rtcpPort()), -1, true);
    ping->setRelease(true);
    ping->startPing();
    ASSERT_TRUE(mivutest::waitUntil([&] { return relay.pingCount(false) >= 1; }));
    EXPECT_EQ(relay.pingCount(true), 0); // no second socket
    ping->shutdown();                    // owned: closed
    EXPECT_EQ(ping->firstSocket(), -1);
    EXPECT_FALSE(ping->isRunning());
}
