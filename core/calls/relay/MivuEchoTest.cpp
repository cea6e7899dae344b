/*
 * Picks one relay from a list by sending numbered echo probes to each and timing the replies.
 * MivuEchoTest checks the settings, opens the socket and shares it with a sender thread and with
 * the receiver, which runs on the calling thread. Sender and receiver exchange no data directly:
 * the probe number tells which server a reply belongs to, and the reply carries the send time. The
 * first server to return the required number of replies wins; if none does in time, the best score
 * decides. The sender is joined before the socket is closed.
 */
#include "core/calls/relay/MivuEchoTest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>

#include "cachemodel/MvTimeUtilities.h"
#include "config/Config.h"
#include "core/calls/relay/RelayMessages.h"
#include "core/state/CheckerHandOver.h"

MivuSendEcho* MivuSendEcho::instance() {
    static MivuSendEcho* s = new MivuSendEcho; // kept until exit
    return s;
}

// An earlier run is waited for first, since starting a QThread that is still running has no
// effect. Each handOff() is matched by a takeOver() on the other side: before the start and in
// run(), at the end of run() and after the wait.
void MivuSendEcho::start() {
    join();
    checker::handOff(this);
    QThread::start();
}

void MivuSendEcho::join() {
    wait();
    checker::takeOver(this);
}

void MivuSendEcho::run() {
    checker::takeOver(this);
    sendAll();
    checker::handOff(this);
}

void MivuSendEcho::sendAll() {
    if (socket_ < 0 || servers_.isEmpty())
        return;
    // Rounds are the outer loop, so each server is probed once before any gets its second probe,
    // and a short disturbance is spread over all of them.
    for (int r = 0; r < rounds_; ++r) {
        for (int s = 0; s < servers_.size(); ++s) {
            sockaddr_in to{};
            // A candidate that is not a usable relay address gets no probe.
            if (!mvrtp::relayAddress(servers_[s], to))
                continue;
            // The number encodes server and round: with 3 rounds, server 2 in round 1 gets 7, and
            // the receiver finds the server again as 7 / 3 = 2.
            const auto number = static_cast<std::uint16_t>(rounds_ * s + r);
            const std::vector<std::uint8_t> probe =
                mvrtp::buildEchoProbe(number, MvTimeUtilities::currentMSecsSinceEpoch());
            ::sendto(socket_, probe.data(), probe.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        }
    }
}

MivuRecvEcho* MivuRecvEcho::instance() {
    static MivuRecvEcho r;
    return &r;
}

double MivuRecvEcho::score(double avgRttMs, int echoes, int rounds) {
    const double avg = static_cast<float>(avgRttMs);
    return (1.0 - std::min(avg / 2000.0, 1.0) * 0.8) * 5.0 *
           (1.0 - (static_cast<double>(rounds - echoes) / rounds) * 0.5);
}

// Returns the index of the chosen server, or -1 when there is no socket, no server or no usable
// reply. Results and scores of an earlier run are discarded once the first check has passed.
int MivuRecvEcho::run() {
    timedOut_ = false;
    if (socket_ < 0 || servers_.isEmpty())
        return -1;
    const int count = servers_.size();
    int chosen = -1;
    rtts_.assign(count, {});
    scores_.assign(count, 0.0);
    results_.assign(count, {});
    // The time-out runs on the steady clock: a correction of the engine's
    // clock while the test runs neither ends it early nor stretches it.
    QElapsedTimer since;
    since.start();
    // Stays 1 until a server reaches the required replies; only then is the scoring below skipped.
    int result = 1;
    for (;;) {
        const qint64 elapsed = since.elapsed();
        if (elapsed >= timeoutMs_ || timedOut_)
            break;
        // Never past the time-out: the slice ends with it.
        const int wait = static_cast<int>(std::min<qint64>(MivuEchoTest::kWaitSliceMs, timeoutMs_ - elapsed));
        pollfd pfd{socket_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, wait);
        // An interrupted wait is simply repeated, while any other error ends the collecting and
        // goes on to scoring with what has arrived.
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0 || !(pfd.revents & POLLIN))
            continue;
        std::uint8_t buffer[mvrtp::kEchoProbeSize];
        // Does not block even if the datagram poll() announced is gone, as a blocking read could
        // outlast the time-out.
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        const qint64 now = MvTimeUtilities::currentMSecsSinceEpoch();
        if (n <= 0)
            continue;
        mvrtp::EchoReply reply;
        if (!mvrtp::readEchoReply(buffer, static_cast<std::size_t>(n), reply))
            continue;
        if (reply.cmd != static_cast<std::int16_t>(mvrtp::RelayCommand::EchoProbe) &&
            reply.srcId != mvrtp::kEchoSourceId && reply.token != mvrtp::kEchoToken)
            continue;
        // Undoes the sender's numbering, so both must use the same round count. A number outside
        // the list is dropped before it can index the vectors.
        const int index = rounds_ > 0 ? reply.probeNumber / rounds_ : -1;
        if (index < 0 || index >= count)
            continue;
        // The send time was stamped by this side and is read from the same clock as now, so the
        // relay's clock does not matter.
        rtts_[index].push_back(static_cast<int>(static_cast<std::int32_t>(now - reply.sendTimeMs)));
        // The time is checked again, so a reply that completes the count after the deadline does
        // not win early but still enters the scoring.
        if (static_cast<int>(rtts_[index].size()) == repliesRequired_ && since.elapsed() < timeoutMs_) {
            chosen = index;
            result = 0;
            break;
        }
    }
    auto mean = [](const std::vector<int>& v) {
        if (v.empty())
            return 0.0;
        double sum = 0;
        for (int x : v)
            sum += x;
        return sum / v.size();
    };
    // Servers without a reply are skipped, so chosen stays -1 if none answered.
    if (result == 1 && rounds_ >= 1) {
        double best = 0;
        for (int i = 0; i < count; ++i) {
            if (rtts_[i].empty())
                continue;
            const double avg = static_cast<float>(mean(rtts_[i]));
            scores_[i] = score(avg, static_cast<int>(rtts_[i].size()), rounds_);
            // The first server that answered is taken whatever its score; later ones must be
            // strictly better, so a tie goes to the earlier entry.
            if (chosen < 0 || scores_[i] > best) {
                chosen = i;
                best = scores_[i];
            }
        }
    }
    // Filled after an early win as well, with the replies received up to then; the scores remain 0
    // in that case.
    for (int i = 0; i < count; ++i) {
        results_[i].server = servers_[i];
        results_[i].numRecv = static_cast<int>(rtts_[i].size());
        results_[i].rttAvg = mean(rtts_[i]);
    }
    return chosen;
}

MivuEchoTest* MivuEchoTest::instance() {
    static MivuEchoTest t;
    return &t;
}

void MivuEchoTest::setRepliesRequired(int n) {
    repliesRequired_ = n;
    MivuRecvEcho::instance()->setRepliesRequired(n);
}

// Sender and receiver must agree on this value, because one multiplies by it and the other divides
// by it.
void MivuEchoTest::setRounds(int rounds) {
    rounds_ = rounds;
    MivuRecvEcho::instance()->setRounds(rounds);
    MivuSendEcho::instance()->setRounds(rounds);
}

void MivuEchoTest::setTimeout(int ms) {
    // The receiver gets the limited value, not the one passed in.
    timeoutMs_ = std::clamp(ms, 0, kMaxTimeoutMs);
    MivuRecvEcho::instance()->setTimeout(timeoutMs_);
}

void MivuEchoTest::setServers(const QStringList& servers) {
    servers_ = servers;
    MivuRecvEcho::instance()->setServers(servers);
    MivuSendEcho::instance()->setServers(servers);
}

// Returns -1 only for an empty list. Every other failure gives 0, the first server, so a caller
// with a list always gets a valid index.
int MivuEchoTest::run() {
    if (servers_.isEmpty())
        return -1;
    if (rounds_ <= 0 || repliesRequired_ <= 0)
        return 0;
    // Probe numbers are 16 bits: more probes would alias earlier candidates.
    if (static_cast<long long>(rounds_) * servers_.size() >= 65536)
        return 0;
    // A socket already set is used as it is, but it too is closed at the end of the run.
    if (socket_ < 0) {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return 0;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(static_cast<uint16_t>(Mivu::Config::number("calls/echo_port")));
        if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(s);
            return 0;
        }
        // Stored only once bound, so a failed attempt leaves socket_ at its negative value and the
        // next run tries again.
        socket_ = s;
    }
    MivuRecvEcho* receiver = MivuRecvEcho::instance();
    MivuSendEcho* sender = MivuSendEcho::instance();
    receiver->setSocket(socket_);
    sender->setSocket(socket_);
    // Sending runs beside receiving, so replies to the first probes are timed on arrival and not
    // after the last probe has gone out.
    sender->start();
    const int chosen = receiver->run();
    // The sender may still be sending: it ends before its socket does.
    sender->join();
    ::close(socket_);
    // All three copies of the number are cleared, so that no later run uses a closed descriptor.
    socket_ = -1;
    receiver->setSocket(-1);
    sender->setSocket(-1);
    return chosen < 0 ? 0 : chosen;
}
