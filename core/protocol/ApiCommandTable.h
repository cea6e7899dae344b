#pragma once
// The fixed vocabulary of API paths: request index and command id of each path,
// looked up by index or by path, and the process-wide request counter that
// numbers requests for their log lines. Read-only after library load.
#include <QString>

#include "core_export.h"

namespace ApiCommandTable {
// Path of the index map's row; empty when there is none.
MIVU_CORE_EXPORT QString pathForIndex(int index);
// Command id of the index map's row; 0 when there is none.
MIVU_CORE_EXPORT int commandForIndex(int index);
// Index of the path map's row (exact, case-sensitive); 0 when there is none.
MIVU_CORE_EXPORT int indexForPath(const QString& path);
} // namespace ApiCommandTable

// Next request id: 1 for the first call of a process; atomic, wraps in 32 bits.
MIVU_CORE_EXPORT int nextApiRequestId();

// Internal names of requests without an API path of their own.
namespace ApiPath {
extern const QString LP_CHAT;
extern const QString LP_CONTROL;
extern const QString LP_WAITING_CONFIRM;
extern const QString LP_WAITING_SCAN;
extern const QString DOWNLOAD_FILE;
extern const QString SUBMIT_QOS;
extern const QString KEEPALIVE;
} // namespace ApiPath
