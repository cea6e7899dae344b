#pragma once
// Tells a call that the machine's IPv4 routes or addresses changed, so that it
// registers again with its relay from wherever its packets now leave. The
// call's loop watches `descriptor()` and, when it turns readable, asks
// `takeChanges()` whether what arrived was such a change.
#include <memory>

class RouteChangeNotifier {
public:
    virtual ~RouteChangeNotifier();
    // Readable when news arrived; -1 when there is nothing to watch.
    virtual int descriptor() const = 0;
    // Reads everything pending without waiting; true when it told of a route
    // or address change.
    virtual bool takeChanges() = 0;
};

// A netlink route socket subscribed to the kernel's IPv4 route and address
// changes; null when the system refuses one (the call then runs without
// re-registering).
std::unique_ptr<RouteChangeNotifier> openRouteChangeNotifier();
