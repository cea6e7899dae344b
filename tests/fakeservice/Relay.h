#pragma once
// A TCP relay on 127.0.0.1 in front of one host: what a client sends to the
// relay's port goes to the host and back, byte for byte (TLS passes through
// untouched). Closing it is a network cut as the client sees one: open
// connections end and new ones are refused, until it opens again on the same
// port.
//
// Threads: one accepts; each connection has one pumping both ways. Every wait
// is a poll() that also watches an eventfd, so close() and the destructor end
// them at once; both join every thread.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakeservice {

class Relay {
public:
    explicit Relay(int targetPort);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int port() const { return port_; }
    // Refuses connections and ends the open ones (false), or accepts again (true).
    void setOpen(bool open);
    bool isOpen() const;

private:
    struct Link;
    bool listen();
    void acceptLoop();
    void endAll();

    const int target_;
    int port_ = 0;
    int listener_ = -1;
    int wake_ = -1; // eventfd: ends the accept loop
    std::thread acceptor_;
    mutable std::mutex state_; // open or closed: listener_, wake_, acceptor_
    std::mutex linksLock_;
    std::vector<std::shared_ptr<Link>> links_;
};

} // namespace fakeservice
