/*
 * Handles a queued retry by logging one line; the url goes unread.
 */
#include "core/files/MivuManualRetry.h"

#include "core/files/StandIn.h"

void MivuManualRetry::Handle() { standin::notAvailable("File download", "the item is not downloaded again"); }
