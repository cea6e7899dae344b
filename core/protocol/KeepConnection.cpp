/*
 * Sends keep-alives over the shared connection and notices when the peer closes it. The task
 * decides from the cached time of the last success whether to send. The watcher thread sleeps in
 * poll on a socket that the transport's observer hands over through setSocket and clearSocket, and
 * reports a closure through MivuRun::connectionClosed. The socket number is shared between threads
 * under lock_, and the stop token ends the thread's waits.
 */
#include "core/protocol/KeepConnection.h"


#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Logger/Logger.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/TransportHooks.h"

using Mivu::Log::Logger;
using Mivu::Log::Logger_p;

namespace {
constexpr int kWatchWaitMs = 120000;
constexpr int kPeekDelayMs = 1000;
constexpr int kPeekBytes = 128;
} // namespace

// ---- MivuKeepAlive ----

MivuKeepAlive::MivuKeepAlive(bool groupFlag, const QString& chatTextUrl)
    : groupFlag_(groupFlag), url_(chatTextUrl + ApiPath::KEEPALIVE + buildCommonQuery(QString())) {}

void MivuKeepAlive::Handle() {
    MivuCache* cache = MivuCache::instance();
    const qint64 now = MvTimeUtilities::currentMSecsSinceEpoch();
    const qint64 elapsed = now - cache->getTimeKeepAlive();
    // Stands before the force_ test, so it holds back a forced task too: at 15000 ms it returns,
    // at 20000 ms it goes on.
    if (elapsed < kMinIntervalMs)
        return;
    if (MvProtocolConfig::instance()->sessionKey().isEmpty())
        return;
    ProtocolLease lease(true);
    if (!force_) {
        if (lease->isConnectionAlive() && elapsed < qint64(cache->getDurationKeepAlive()) * 1000)
            return;
        if (cache->hasMsgInQueue())
            return;
    }
    ServiceRequest req;
    req.url = url_;
    req.path = ApiPath::KEEPALIVE;
    req.shared = true;
    // The + 1 keeps a short last time from giving 0 seconds: 2500 becomes 3 after whole-number
    // division.
    req.timeoutSeconds = cache->getLastExecTime() / 1000 + 1;
    req.maxTries = 1;
    req.retry = RetryPolicy::forPath(req.path);
    // Only the transport's result counts; the failure line is the call's.
    req.answer = AnswerForm::Ignored;
    // A failure leaves the old time in place, so the next task is not held back by an attempt that
    // reached nobody.
    if (callService(req, QString(), *lease.get()).ok())
        cache->setTimeKeepAlive();
}

// ---- MivuKeepConnectionThread ----

MivuKeepConnectionThread* MivuKeepConnectionThread::instance() {
    static MivuKeepConnectionThread watcher;
    return &watcher;
}

MivuKeepConnectionThread::MivuKeepConnectionThread() {
    MvProtocol::setSocketObserver([this](int fd) { setSocket(fd); }, [this] { clearSocket(); });
}

MivuKeepConnectionThread::~MivuKeepConnectionThread() {
    // Removed before the join, because the callbacks hold this and must not be called on a
    // destroyed object.
    MvProtocol::setSocketObserver(nullptr, nullptr);
    shutdown();
}

void MivuKeepConnectionThread::setSocket(int socket) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (socket == socket_)
            return;
        socket_ = socket;
    }
    // Woken after lock_ is released, since the loop's wait condition takes it in currentSocket().
    stop_.wake(); // a loop waiting for a socket takes it
}

void MivuKeepConnectionThread::clearSocket() {
    std::lock_guard<std::mutex> lock(lock_);
    socket_ = -1;
}

int MivuKeepConnectionThread::currentSocket() {
    std::lock_guard<std::mutex> lock(lock_);
    return socket_;
}

void MivuKeepConnectionThread::stop() { stop_.stop(); }

void MivuKeepConnectionThread::shutdown() {
    stop();
    if (isRunning())
        wait();
}

int MivuKeepConnectionThread::waitReadable(int fd, int timeoutMs) {
    pollfd fds[2] = {{stop_.pollFd(), POLLIN, 0}, {fd, POLLIN, 0}};
    // A negative fd leaves just the stop descriptor, which turns the call into a sleep that a stop
    // can cut short.
    const int n = fd >= 0 ? 2 : 1;
    const int rc = ::poll(fds, nfds_t(n), timeoutMs);
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    if (fds[0].revents & POLLIN)
        return 2;
    if (rc == 0)
        return 0;
    if (fds[1].revents & POLLNVAL)
        return -1;
    // A hang-up or error counts as readable too: the recv in run() then finds out what happened.
    return (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

void MivuKeepConnectionThread::run() {
    while (!stop_.stopRequested()) {
        const int fd = currentSocket();
        if (fd <= 0) {
            stop_.waitUntil([this] { return currentSocket() > 0; });
            continue;
        }
        const int ready = waitReadable(fd, kWatchWaitMs);
        if (ready == 2)
            continue; // woken for stop
        if (ready < 0) {
            std::lock_guard<std::mutex> lock(lock_);
            // setSocket may have stored a new socket during the poll; only the one that failed is
            // forgotten.
            if (socket_ == fd)
                socket_ = -1;
            continue;
        }
        if (ready == 0)
            continue;
        // Give libcurl the chance to read an answer that is on its way, then
        // look without taking anything away.
        if (waitReadable(-1, kPeekDelayMs) == 2)
            continue;
        char buf[kPeekBytes];
        // 0 means the peer closed in order. Bytes still waiting, or -1 because libcurl has already
        // read them, mean the connection is kept.
        const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
        if (got != 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (socket_ != fd)
                continue; // a new connection was handed over meanwhile
            // Without this the closed socket would stay readable and the same closure would be
            // reported again on the next pass.
            socket_ = -1;
        }
        MivuRun::connectionClosed();
    }
}
