#pragma once
// What the client tells the service about itself: the operating-system token
// (the whole user agent), the computer's name and the client type.
#include <QString>

#include "core/core_export.h"

class MIVU_CORE_EXPORT MivuUserAgent {
public:
    MivuUserAgent() = default;

    // The token of configuration key "client/os_token" when set, else the one
    // for the running system's Windows version ("Windows_NT" when none).
    static QString getUserAgent();
    // The host name, or "MivuHost" when the system reports none.
    static QString getComputerName();
    static int getTypeClient();

    // The token for a Windows version value (0x0030 XP .. 0x00c0 10).
    static QString tokenForWindowsVersion(int version);
    // `hostName`, or "MivuHost" when it is empty.
    static QString computerNameFrom(const QString& hostName);
};
