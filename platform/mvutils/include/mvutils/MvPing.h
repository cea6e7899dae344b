#pragma once
#include <QString>

// Network reachability probe without raw ICMP: the network counts as reachable
// when an interface that is up carries a default route (read from the kernel's
// route table). The host text is accepted for compatibility and not contacted.
class MvPing {
public:
    static bool ping(const QString& host = QString());

    // Tests point the probe at fixture files: a route table in /proc/net/route
    // form and a folder laid out as /sys/class/net (<iface>/flags). Empty texts
    // restore the system's files.
    static void setSources(const QString& routeTable, const QString& netClassDir);
};
