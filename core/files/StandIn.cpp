/*
 * Puts both texts into one log line at level 3.
 */
#include "core/files/StandIn.h"

#include "Logger/Logger.h"

void standin::notAvailable(const char* what, const char* detail) {
    Mivu::Log::Logger_p::getInstance()->log(3, "{} is not available: {}", what, detail);
}
