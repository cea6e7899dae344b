// One packet per iteration, both sides on one thread: the sender, a relay hop
// (receive the frame, turn [3][token] into [4], send on) and the receiver.
// Ours: RTPSession::SendPacket through the relay transmitter, the receiver's
// wait, Poll (unwrap, parse, source table) and GetNextPacket. Baseline: bare
// sendto / recvfrom of the same datagram sizes over the same hop.
// A flood of random sources through the receiving side, with the growth of
// resident memory it leaves, against the same flood read and dropped.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "support/LoopbackUdp.h"
#include "core/calls/relay/RTPUDPv4Transmitter.h"
#include "rtp/RTPErrors.h"
#include "rtp/RTPPacket.h"
#include "rtp/RTPSession.h"

namespace {
constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::size_t kPayload = 160;

// The relay hop: one frame in, the relayed form out.
void relayHop(int hop, std::uint16_t to, std::vector<std::uint8_t>& buffer) {
    const ssize_t n = ::recv(hop, buffer.data(), buffer.size(), 0);
    if (n < 5)
        return;
    buffer[4] = 4;
    const sockaddr_in dest = relaytest::loopbackAddress(to);
    ::sendto(hop, buffer.data() + 4, static_cast<std::size_t>(n) - 4, 0,
             reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
}

std::unique_ptr<jrtplib::RTPSession> relaySession(std::uint16_t destination) {
    auto s = std::make_unique<jrtplib::RTPSession>();
    jrtplib::RTPSessionParams sp;
    sp.ownTimestampUnit = 1.0 / 16000;
    sp.maximumPacketSize = 64000;
    sp.rtcpIntervalSeconds = 3600; // no reports during the run
    jrtplib::RTPUDPv4TransmissionParams tp;
    tp.portBase = 0;
    tp.bindIP = kLoopback;
    s->Create(sp, std::make_unique<mvrtp::RTPUDPv4Transmitter>(), &tp);
    if (destination)
        s->AddDestination(jrtplib::RTPIPv4Address(kLoopback, destination), 5.1f);
    s->SetCallToken(7001);
    return s;
}

void BM_RelayPath(benchmark::State& state) {
    std::uint16_t hopPort = 0;
    const int hop = relaytest::loopbackUdpSocket(hopPort);
    auto sender = relaySession(hopPort);
    auto receiver = relaySession(hopPort); // the hop is its relay: it hears only the hop
    auto* rx = static_cast<mvrtp::RTPUDPv4Transmitter*>(receiver->GetTransmitter());
    const std::uint16_t receiverPort = rx->GetLocalPort(true);
    std::vector<std::uint8_t> buffer(65536);
    const std::vector<std::uint8_t> payload(kPayload, 0x5A);
    std::size_t got = 0;
    for (auto _ : state) {
        sender->SendPacket(payload.data(), payload.size(), 112, false, 640);
        relayHop(hop, receiverPort, buffer);
        for (bool first = true;; first = false) {
            // As the poll thread after a wake-up: read first, wait only when nothing came.
            if (!first)
                rx->WaitForIncomingData(1.0);
            receiver->Poll();
            receiver->BeginDataAccess();
            bool any = false;
            if (receiver->GotoFirstSourceWithData())
                while (auto p = receiver->GetNextPacket()) {
                    got += p->GetPayloadLength();
                    any = true;
                }
            receiver->EndDataAccess();
            if (any)
                break;
        }
    }
    benchmark::DoNotOptimize(got);
    state.SetItemsProcessed(state.iterations());
    ::close(hop);
}

void BM_BareSendRecv(benchmark::State& state) {
    std::uint16_t hopPort = 0, fromPort = 0, toPort = 0;
    const int hop = relaytest::loopbackUdpSocket(hopPort);
    const int from = relaytest::loopbackUdpSocket(fromPort);
    const int to = relaytest::loopbackUdpSocket(toPort);
    // The same sizes as the relay path: the frame (RTP header + payload + 5) and the relayed form.
    std::vector<std::uint8_t> frame(12 + kPayload + 5, 0x5A);
    frame[0] = 3;
    std::vector<std::uint8_t> buffer(65536), in(65536);
    const sockaddr_in hopAddr = relaytest::loopbackAddress(hopPort);
    std::size_t got = 0;
    for (auto _ : state) {
        ::sendto(from, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&hopAddr),
                 sizeof hopAddr);
        relayHop(hop, toPort, buffer);
        sockaddr_in src{};
        socklen_t n = sizeof src;
        got += static_cast<std::size_t>(
            ::recvfrom(to, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&src), &n));
    }
    benchmark::DoNotOptimize(got);
    state.SetItemsProcessed(state.iterations());
    for (int s : {hop, from, to})
        ::close(s);
}

// The resident memory of the process in kB.
long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE) / 1024;
}

constexpr int kFloodBatch = 32;
constexpr int kFloodIterations = 10000; // 320,000 datagrams

// One batch of relayed datagrams, each of a new random source, from the hop.
void sendFloodBatch(int hop, const sockaddr_in& to, std::mt19937& random, std::vector<std::uint8_t>& datagram) {
    const std::vector<std::uint8_t> payload(kPayload, 0x5A);
    for (int i = 0; i < kFloodBatch; ++i) {
        jrtplib::RTPPacket::build(112, false, std::uint16_t(random()), std::uint32_t(random()), std::uint32_t(random()),
                                  payload.data(), payload.size(), datagram);
        datagram.insert(datagram.begin(), 4);
        ::sendto(hop, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
}

// A flood of random sources from the relay's own address (what passes the
// transmitter's check): the receiving session reads and takes it as its poll
// thread and the playback chain would. Reported: the growth of resident
// memory over the run, the sources the table holds at the end and what the
// bounds dropped.
void BM_RandomSourceFlood(benchmark::State& state) {
    std::uint16_t hopPort = 0;
    const int hop = relaytest::loopbackUdpSocket(hopPort);
    auto receiver = relaySession(hopPort);
    auto* rx = static_cast<mvrtp::RTPUDPv4Transmitter*>(receiver->GetTransmitter());
    const sockaddr_in to = relaytest::loopbackAddress(rx->GetLocalPort(true));
    std::mt19937 random(11);
    std::vector<std::uint8_t> datagram;
    std::size_t got = 0;
    const long before = residentKb();
    for (auto _ : state) {
        sendFloodBatch(hop, to, random, datagram);
        receiver->Poll();
        receiver->BeginDataAccess();
        if (receiver->GotoFirstSourceWithData())
            do {
                while (auto p = receiver->GetNextPacket())
                    got += p->GetPayloadLength();
            } while (receiver->GotoNextSourceWithData());
        receiver->EndDataAccess();
    }
    benchmark::DoNotOptimize(got);
    state.counters["rss_growth_kB"] = double(residentKb() - before);
    state.counters["sources"] = double(receiver->Sources().size());
    state.counters["sources_refused"] = double(receiver->Sources().overflowCount());
    state.counters["queue_dropped"] = double(rx->GetQueueOverflowCount());
    state.SetItemsProcessed(state.iterations() * kFloodBatch);
    ::close(hop);
}

// Baseline: the same batches read with bare recvfrom and dropped.
void BM_BareFlood(benchmark::State& state) {
    std::uint16_t hopPort = 0, toPort = 0;
    const int hop = relaytest::loopbackUdpSocket(hopPort);
    const int sink = relaytest::loopbackUdpSocket(toPort);
    const sockaddr_in to = relaytest::loopbackAddress(toPort);
    std::mt19937 random(11);
    std::vector<std::uint8_t> datagram, in(65536);
    std::size_t got = 0;
    const long before = residentKb();
    for (auto _ : state) {
        sendFloodBatch(hop, to, random, datagram);
        for (ssize_t n; (n = ::recv(sink, in.data(), in.size(), MSG_DONTWAIT)) > 0;)
            got += std::size_t(n);
    }
    benchmark::DoNotOptimize(got);
    state.counters["rss_growth_kB"] = double(residentKb() - before);
    state.SetItemsProcessed(state.iterations() * kFloodBatch);
    for (int s : {hop, sink})
        ::close(s);
}
} // namespace

BENCHMARK(BM_RelayPath)->UseRealTime();
BENCHMARK(BM_BareSendRecv)->UseRealTime();
BENCHMARK(BM_RandomSourceFlood)->Iterations(kFloodIterations)->UseRealTime();
BENCHMARK(BM_BareFlood)->Iterations(kFloodIterations)->UseRealTime();
BENCHMARK_MAIN();
