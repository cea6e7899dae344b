/*
 * Passes each line to the process-wide logger while its LOG_CORE flag is set, and otherwise drops
 * it.
 */
#include "DbLog.h"
#include <Logger/Logger.h>

namespace mvdb {
void logError(const QString& line)
{
    using Mivu::Log::Logger;
    if (!Logger::LOG_CORE.load(std::memory_order_relaxed))
        return;
    Mivu::Log::Logger_p* p = Mivu::Log::Logger_p::getInstance();
    p->initLogFile();
    p->logText(4, line.toStdString());
}
} // namespace mvdb
