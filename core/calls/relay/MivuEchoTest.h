#pragma once
// Chooses a media relay for a new call: every candidate ("host:port") gets
// `rounds` echo probes from one local UDP socket (the configuration value
// calls/echo_port, 0: any free port); the first candidate whose echoes reach
// the replies required is chosen at once, else, when the time-out passes, the
// candidate with the best score from mean round trip and loss. The time-out
// comes from the service and blocks the caller's thread: it is held to
// 0..kMaxTimeoutMs.
//
// MivuSendEcho sends every probe at once on a thread of its own; MivuRecvEcho
// receives on the caller's thread and decides. The sender is joined before the
// socket is closed. Probe numbers are 16 bits: a test of rounds x candidates
// of 65536 or more is refused (run answers 0 without sending).
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <vector>

struct EchoServerResult {
    QString server;
    int numRecv = 0;
    double rttAvg = 0; // ms
};

class MivuSendEcho : public QThread {
public:
    static MivuSendEcho* instance();
    void setSocket(int socket) { socket_ = socket; }
    void setRounds(int rounds) { rounds_ = rounds; }
    void setServers(const QStringList& servers) { servers_ = servers; }
    // Sends on its own thread (after the previous test's sends ended);
    // join() waits for it. Start and join are marked for the thread checker,
    // which cannot see Qt's own start and wait: what the sender reads is
    // ordered after the caller's settings and before their next change.
    void start();
    void join();
    // One probe per candidate and round: number = rounds x candidate + round.
    void sendAll();

private:
    int socket_ = -1;
    int rounds_ = 0;
    QStringList servers_;

    void run() override;
};

class MivuRecvEcho {
public:
    static MivuRecvEcho* instance();
    void setSocket(int socket) { socket_ = socket; }
    void setRepliesRequired(int n) { repliesRequired_ = n; }
    void setRounds(int rounds) { rounds_ = rounds; }
    void setTimeout(int ms) { timeoutMs_ = ms; }
    void setServers(const QStringList& servers) { servers_ = servers; }
    // Ends the receive loop at its next check.
    void timeOut() { timedOut_ = true; }
    // Receives until a candidate is chosen or the time-out passes: the chosen
    // index, or -1 (no socket or candidates; nobody answered in time).
    int run();
    const std::vector<EchoServerResult>& results() const { return results_; }
    const std::vector<double>& scores() const { return scores_; }

    // The time-out score of one candidate.
    static double score(double avgRttMs, int echoes, int rounds);

private:
    int socket_ = -1;
    int repliesRequired_ = 0, rounds_ = 0, timeoutMs_ = 0;
    std::atomic<bool> timedOut_{false};
    QStringList servers_;
    std::vector<std::vector<int>> rtts_;
    std::vector<double> scores_;
    std::vector<EchoServerResult> results_;
};

class MivuEchoTest {
public:
    static MivuEchoTest* instance();
    void setRepliesRequired(int n);
    void setRounds(int rounds);
    void setTimeout(int ms);
    int timeout() const { return timeoutMs_; }
    void setServers(const QStringList& servers);
    // The chosen candidate's index; 0 when none could be chosen (or the test
    // could not run), -1 for an empty list.
    int run();
    std::vector<EchoServerResult> results() const { return MivuRecvEcho::instance()->results(); }

    static constexpr int kWaitSliceMs = 3000;
    static constexpr int kMaxTimeoutMs = 3000;

private:
    QStringList servers_;
    int socket_ = -1;
    int rounds_ = 0, repliesRequired_ = 0, timeoutMs_ = 0;
};
