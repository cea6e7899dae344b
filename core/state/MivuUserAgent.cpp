/*
 * Supplies the texts by which the client describes its machine: a system token, a computer name
 * and a client type. The configured token wins over the one derived from the running Windows
 * version.
 */
#include "core/state/MivuUserAgent.h"

#include <QHostInfo>
#include <QSysInfo>

#include "cachemodel/MivuVersion.h"
#include "config/Config.h"

namespace {
// The running system's Windows version value; none on other systems.
int windowsVersionValue() {
#ifdef Q_OS_WIN
    return static_cast<int>(QSysInfo::windowsVersion());
#else
    return 0;
#endif
}
} // namespace

// Versions must match exactly: 0x00a0 gives Windows_8, while an unlisted value, such as the 0 used
// on other systems, gives Windows_NT.
QString MivuUserAgent::tokenForWindowsVersion(int version) {
    static const struct {
        int version;
        const char* token;
    } kTokens[] = {
        {0x0030, "Windows_XP"}, {0x0040, "Windows_2003"}, {0x0080, "Windows_VISTA"}, {0x0090, "Windows_7"},
        {0x00a0, "Windows_8"},  {0x00b0, "Windows_8_1"},  {0x00c0, "Windows_10"},
    };
    for (const auto& row : kTokens)
        if (row.version == version)
            return QLatin1String(row.token);
    return QStringLiteral("Windows_NT");
}

QString MivuUserAgent::getUserAgent() {
    const QString configured = Mivu::Config::text(QStringLiteral("client/os_token"));
    return configured.isEmpty() ? tokenForWindowsVersion(windowsVersionValue()) : configured;
}

// An empty host name is replaced, so the result is never empty.
QString MivuUserAgent::computerNameFrom(const QString& hostName) {
    return hostName.isEmpty() ? QStringLiteral("MivuHost") : hostName;
}

QString MivuUserAgent::getComputerName() { return computerNameFrom(QHostInfo::localHostName()); }

int MivuUserAgent::getTypeClient() { return Mivu::MivuVersion::getClientType(); }
