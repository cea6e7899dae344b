#pragma once
// Values of the service the transport reads from configuration: the two API
// base URLs, the signing constant, the texts of the client-type and
// client-version query keys, the download hosts and the extra CA file.
#include <QString>

namespace Transport {
QString apiBaseUrl();
QString apiDevBaseUrl();
QString signingConstant();
// Texts of the four keys of the common query. Every builder of a service URL
// takes them from here: the first two are configuration, the session and
// parameter keys are the ones the transport itself looks for.
QString clientTypeKey();
QString clientVersionKey();
QString sessionQueryKey(); // "mvpw_sek"
QString paramsQueryKey();  // "params"
QString photoHost();
QString fileHost();
// Extra CA bundle trusted beside the system's; empty when none.
QString caFile();
} // namespace Transport
