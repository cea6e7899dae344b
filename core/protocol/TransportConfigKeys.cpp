/*
 * Asks the configuration anew at each call and keeps no copy here; the session and parameter query
 * keys alone are literals.
 */
#include "core/protocol/TransportConfigKeys.h"

#include "config/Config.h"

namespace Transport {
QString apiBaseUrl() { return Mivu::Config::text("service/api_base"); }
QString apiDevBaseUrl() { return Mivu::Config::text("service/api_base_dev"); }
QString signingConstant() { return Mivu::Config::text("service/sign_constant"); }
QString clientTypeKey() { return Mivu::Config::text("service/client_type_key"); }
QString clientVersionKey() { return Mivu::Config::text("service/client_version_key"); }
// A literal, so no setting can make the URL builders and the transport's own search for this key
// disagree.
QString sessionQueryKey() { return QStringLiteral("mvpw_sek"); }
QString paramsQueryKey() { return QStringLiteral("params"); }
QString photoHost() { return Mivu::Config::text("service/photo_host"); }
QString fileHost() { return Mivu::Config::text("service/file_host"); }
QString caFile() { return Mivu::Config::text("tls/ca_file"); }
} // namespace Transport
