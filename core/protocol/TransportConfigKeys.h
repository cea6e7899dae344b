#pragma once
// Values of the service the transport reads from configuration: the two API
// base URLs, the signing constant, the texts of the client-type and
// client-version query keys, the download hosts and the extra CA file.
#include <QString>

namespace Transport {
QString apiBaseUrl();
QString apiDevBaseUrl();
QString signingConstant();
QString clientTypeKey();
QString clientVersionKey();
QString photoHost();
QString fileHost();
// Extra CA bundle trusted beside the system's; empty when none.
QString caFile();
} // namespace Transport
