/*
 * Picks the network interfaces that identify the machine, and supplies the readers of serial,
 * interfaces and disk identity behind that. Installed overrides sit in one mutex-guarded object; a
 * query copies them, fills the empty members with machine defaults, and then works on its own
 * copy.
 */
#include "core/state/DeviceSources.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkInterface>

#include "cachemodel/Utils.h"
#include "mvutils/Utilities.h"

namespace MivuDevice {
namespace {

QString machineSerial() {
    char buf[256] = {};
    mivu::Utilities::GetPSN(buf, sizeof buf);
    return QString::fromLatin1(buf);
}

QList<NetInterface> machineInterfaces() {
    QList<NetInterface> list;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& i : all)
        list.append({i.name(), i.hardwareAddress(), bool(i.flags() & QNetworkInterface::IsLoopBack)});
    return list;
}

struct Installed {
    QMutex lock;
    Sources s;
};

Installed& installed() {
    static Installed i;
    return i;
}

} // namespace

Sources sources() {
    Sources s;
    {
        // The lock covers the copy only, so the callbacks run later without it and may themselves
        // call back into this code.
        Installed& i = installed();
        QMutexLocker l(&i.lock);
        s = i.s;
    }
    if (!s.processorSerial)
        s.processorSerial = machineSerial;
    if (!s.interfaces)
        s.interfaces = machineInterfaces;
    if (!s.diskIdentity)
        s.diskIdentity = [] { return Utils::getDiskInfo(); };
    if (s.sysfsRoot.isEmpty())
        s.sysfsRoot = QStringLiteral("/sys");
    return s;
}

void setSourcesForTests(const Sources& s) {
    Installed& i = installed();
    QMutexLocker l(&i.lock);
    i.s = s;
}

QList<NetInterface> identifyingInterfaces() {
    const Sources s = sources();
    QList<NetInterface> withDevice, nonLoopback;
    for (const NetInterface& i : s.interfaces()) {
        if (i.loopback)
            continue;
        // Kept as a fallback before the name checks, so an interface skipped below still counts
        // when no device is found.
        nonLoopback.append(i);
        // Names come from the kernel; one that could leave the folder is no adapter.
        if (i.name.isEmpty() || i.name.contains(QLatin1Char('/')) || i.name.startsWith(QLatin1Char('.')))
            continue;
        if (QFileInfo::exists(s.sysfsRoot + QStringLiteral("/class/net/") + i.name + QStringLiteral("/device")))
            withDevice.append(i);
    }
    // With lo, eth0 (has a device entry) and docker0 (has none), the result is eth0 alone; if eth0
    // had none either, both eth0 and docker0 are returned.
    return withDevice.isEmpty() ? nonLoopback : withDevice;
}

} // namespace MivuDevice
