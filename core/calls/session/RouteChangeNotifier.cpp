/*
 * Reduces the kernel's route and address messages to a single yes or no. The factory subscribes a
 * netlink socket and hands it to a notifier, which owns the descriptor and closes it when
 * destroyed. Reading drains the socket and keeps no detail of what changed, so a caller has to
 * look up the current state itself.
 */
#include "core/calls/session/RouteChangeNotifier.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

RouteChangeNotifier::~RouteChangeNotifier() = default;

namespace {

class NetlinkRouteNotifier : public RouteChangeNotifier {
public:
    explicit NetlinkRouteNotifier(int fd) : fd_(fd) {}
    ~NetlinkRouteNotifier() override { ::close(fd_); }
    int descriptor() const override { return fd_; }

    bool takeChanges() override {
        bool changed = false;
        std::vector<char> buffer(16384);
        // A burst of changes is read in one go; whatever is left makes the
        // descriptor readable again.
        for (int i = 0; i < 64; ++i) {
            sockaddr_nl from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // ENOBUFS: the kernel dropped news; something changed.
                if (errno == ENOBUFS)
                    changed = true;
                // An empty socket also ends here, with EAGAIN, which is the usual way out of the
                // loop.
                break;
            }
            // Only the kernel speaks on this socket.
            if (from.nl_pid != 0)
                continue;
            // One datagram can hold several messages, and NLMSG_NEXT lowers this count by each
            // one's aligned length. With 100 bytes holding messages of 52 and 48, it goes from 100
            // to 48 to 0, where NLMSG_OK ends the walk.
            int left = int(n);
            for (const nlmsghdr* h = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
                 h = NLMSG_NEXT(h, left)) {
                switch (h->nlmsg_type) {
                case RTM_NEWROUTE:
                case RTM_DELROUTE:
                case RTM_NEWADDR:
                case RTM_DELADDR:
                    changed = true;
                    break;
                default:
                    break;
                }
            }
        }
        return changed;
    }

private:
    int fd_;
};

} // namespace

std::unique_ptr<RouteChangeNotifier> openRouteChangeNotifier() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return nullptr;
    // The port id stays zero, so the kernel assigns one at bind; the groups set below are joined
    // by the same call.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<NetlinkRouteNotifier>(fd);
}
