/*
 * Forwards TCP connections from a loopback port to a target port on the same machine and can be
 * cut and reopened on demand. acceptLoop() dials the target for each accepted client and hands
 * both sockets to a Link, whose pump thread copies bytes until one side ends or its eventfd is
 * written. state_ serializes opening and closing, while linksLock_ covers the list of links.
 * Closing has a fixed order: stop and join the acceptor, close its descriptors, then end the
 * links, so none can be added behind endAll().
 */
#include "fakeservice/Relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace fakeservice {

// Owns its descriptors and closes them on destruction, so pump must be joined before the last
// reference goes: it works through a raw pointer.
struct Relay::Link {
    int client = -1;
    int server = -1;
    int wake = -1;
    std::thread pump;
    std::atomic<bool> done{false};

    ~Link() {
        for (int fd : {client, server, wake})
            if (fd >= 0)
                ::close(fd);
    }
    // run() does not read the eventfd, so it stays readable and the wake-up holds even if it comes
    // before the pump reaches poll().
    void end() {
        const std::uint64_t one = 1;
        (void)::write(wake, &one, sizeof one);
    }
    // Copies both ways until either side ends or end() is called.
    void run() {
        char buffer[16384];
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[2].revents)
                return;
            for (int i = 0; i < 2; ++i) {
                // Hang-ups and errors also set revents; recv() then returns 0 or less and the
                // copying ends.
                if (!fds[i].revents)
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                // send() may take part of the buffer: of 16384 bytes with 10000 taken, the next
                // round sends the remaining 6384.
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t w = ::send(fds[1 - i].fd, buffer + sent, size_t(n - sent), MSG_NOSIGNAL);
                    if (w <= 0)
                        return;
                    sent += w;
                }
            }
        }
    }
};

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

Relay::Relay(int targetPort) : target_(targetPort) {
    std::lock_guard<std::mutex> hold(state_);
    if (!listen())
        throw std::runtime_error("relay: cannot listen on 127.0.0.1");
}

Relay::~Relay() { setOpen(false); }

// The first call binds port 0 and stores the port the system picked; a reopening binds that same
// number again. The caller holds state_.
bool Relay::listen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = loopback(port_);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 256) != 0) {
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listener_ = fd;
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

void Relay::acceptLoop() {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // From here link owns the client socket, so leaving the iteration early closes it.
        auto link = std::make_shared<Link>();
        link->client = client;
        link->server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        link->wake = ::eventfd(0, EFD_CLOEXEC);
        sockaddr_in target = loopback(target_);
        if (::connect(link->server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
            continue; // the link closes the client: the host is gone
        // Each read is passed on at once: without this an answer in several
        // segments waits for the peer's delayed acknowledgement (about 40 ms).
        const int noDelay = 1;
        ::setsockopt(link->client, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        ::setsockopt(link->server, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        Link* raw = link.get();
        {
            std::lock_guard<std::mutex> g(linksLock_);
            // Connections that have ended give their threads and sockets back.
            for (auto it = links_.begin(); it != links_.end();) {
                // Setting done is the last thing the pump does, so this join hardly waits.
                if ((*it)->done) {
                    (*it)->pump.join();
                    it = links_.erase(it);
                } else {
                    ++it;
                }
            }
            links_.push_back(link);
            raw->pump = std::thread([raw] {
                raw->run();
                // Either side ended: end both, so the other sees it at once.
                ::shutdown(raw->client, SHUT_RDWR);
                ::shutdown(raw->server, SHUT_RDWR);
                raw->done = true;
            });
        }
    }
}

void Relay::endAll() {
    std::vector<std::shared_ptr<Link>> links;
    {
        std::lock_guard<std::mutex> g(linksLock_);
        // Taken out under the lock, joined without it.
        links.swap(links_);
    }
    for (auto& l : links) {
        l->end();
        l->pump.join();
        // A cut ends the connection without a goodbye.
        linger hard{1, 0};
        ::setsockopt(l->client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
}

void Relay::setOpen(bool open) {
    std::lock_guard<std::mutex> hold(state_);
    // A listener of -1 is the closed state, so asking for the present state does nothing and the
    // destructor may follow an earlier close.
    if (open == (listener_ >= 0))
        return;
    if (open) {
        listen();
        return;
    }
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    // The acceptor polls both descriptors until it is joined, so they are closed after that.
    acceptor_.join();
    ::close(listener_);
    ::close(wake_);
    listener_ = wake_ = -1;
    endAll();
}

bool Relay::isOpen() const {
    std::lock_guard<std::mutex> g(state_);
    return listener_ >= 0;
}

} // namespace fakeservice
