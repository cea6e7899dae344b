#pragma once
// The version constants the core sends with its requests, shows and reports.

#include "cachemodel/cachemodel_export.h"

#include <QString>

namespace Mivu {

class MIVU_CACHEMODEL_EXPORT MivuVersion {
public:
    static QString getAboutVersion();     // "2.6.0"
    static QString getBetaVersion();      // empty: no beta
    static int getClientType();           // 20
    static int getClientVersion();        // 60
    static const wchar_t* getCrashVersion(); // L"2.6.4", valid for the life of the process
};

} // namespace Mivu
