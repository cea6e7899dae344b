/*
 * Writes one log line naming the task that was not done.
 */
#include "core/commands/PendingTasks.h"

#include "Logger/Logger.h"

namespace pending {

void logNotAvailable(const char* task) {
    Mivu::Log::Logger_p::getInstance()->log(3, "{0}: not available yet, nothing done", task);
}

} // namespace pending
