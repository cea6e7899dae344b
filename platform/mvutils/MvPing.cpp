/*
 * Judges reachability from kernel text files alone, so no packet is sent. ping takes the two
 * paths, scans the route table for a default route that is up, and lets interfaceUp confirm the
 * interface's own flag. A setSources call made during a scan affects only later pings.
 */
#include "mvutils/MvPing.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

namespace {

struct Sources {
    QMutex mutex;
    QString routeTable;
    QString netClassDir;
};

Sources& sources() {
    static Sources s;
    return s;
}

// IFF_UP of the interface's flags word (hexadecimal text, e.g. "0x1003").
bool interfaceUp(const QString& netClassDir, const QString& iface) {
    QFile f(netClassDir + QLatin1Char('/') + iface + QStringLiteral("/flags"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    // Base 0 lets the prefix choose the radix: "0x1003" becomes 4099, whose lowest bit is set, so
    // the interface is up. Unparsable text counts as down.
    const qulonglong flags = f.readLine(64).trimmed().toULongLong(&ok, 0);
    return ok && (flags & 0x1u);
}

} // namespace

void MvPing::setSources(const QString& routeTable, const QString& netClassDir) {
    QMutexLocker lock(&sources().mutex);
    sources().routeTable = routeTable;
    sources().netClassDir = netClassDir;
}

bool MvPing::ping(const QString&) {
    QString routePath, netDir;
    {
        // Held only while the paths are copied, so file reading never blocks setSources.
        QMutexLocker lock(&sources().mutex);
        routePath = sources().routeTable.isEmpty() ? QStringLiteral("/proc/net/route") : sources().routeTable;
        netDir = sources().netClassDir.isEmpty() ? QStringLiteral("/sys/class/net") : sources().netClassDir;
    }
    QFile routes(routePath);
    if (!routes.open(QIODevice::ReadOnly))
        return false;
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    constexpr int kMaxLines = 4096;
    routes.readLine(); // header
    for (int i = 0; i < kMaxLines && !routes.atEnd(); ++i) {
        const QList<QByteArray> cols = routes.readLine().simplified().split(' ');
        if (cols.size() < 8)
            continue;
        bool okFlags = false;
        const uint flags = cols[3].toUInt(&okFlags, 16);
        // Both must be zero: a zero destination with a non-zero mask covers only part of the
        // address space.
        const bool isDefault = cols[1] == "00000000" && cols[7] == "00000000";
        const bool routeUp = okFlags && (flags & 0x1u); // RTF_UP
        const QString iface = QString::fromLatin1(cols[0]);
        // The name becomes part of a path, so one that could leave the folder is refused.
        if (isDefault && routeUp && !iface.contains(QLatin1Char('/')) && !iface.startsWith(QLatin1Char('.')) &&
            interfaceUp(netDir, iface))
            return true;
    }
    return false;
}
