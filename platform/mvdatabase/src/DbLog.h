#pragma once
#include <QString>

namespace mvdb {
// Error lines of the database layer (refused names, failed statements, open failures).
void logError(const QString& line);
} // namespace mvdb
