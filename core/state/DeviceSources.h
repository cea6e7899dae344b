#pragma once
// What the device identity reads of the machine: the processor serial, the
// network interfaces, the disk identity and the sysfs tree that tells real
// adapters from virtual ones. Tests replace any of them.
#include <QList>
#include <QString>
#include <functional>

namespace MivuDevice {

struct NetInterface {
    QString name;
    QString hardwareAddress;
    bool loopback = false;
};

struct Sources {
    std::function<QString()> processorSerial;             // default: Utilities::GetPSN
    std::function<QList<NetInterface>()> interfaces;      // default: QNetworkInterface
    std::function<QString()> diskIdentity;                // default: Utils::getDiskInfo
    QString sysfsRoot;                                    // default: "/sys"
};

// The sources in use (the machine's unless a test installed others).
Sources sources();
// Installs sources; an empty member keeps the machine's. A default-made
// Sources brings every default back.
void setSourcesForTests(const Sources& s);

// The interfaces that identify the machine, in the order listed: no loopback,
// and only those with a device behind them (<sysfs>/class/net/<name>/device),
// so bridges, veth pairs and other virtual adapters that come and go do not
// change the identity. When no interface has a device (a container), the
// non-loopback ones are kept as listed.
QList<NetInterface> identifyingInterfaces();

} // namespace MivuDevice
