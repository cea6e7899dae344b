#pragma once
// The fixed vocabulary of API paths: request index and command id of each path,
// looked up by index or by path, and the process-wide request counter that
// numbers requests for their log lines. Read-only after library load.
#include <QString>

#include "core/core_export.h"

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

// The path constants: every path of the path map plus the two sign-in paths
// held in the index map only (112 texts). Request tasks build their URLs as
// base URL + constant + common query. The internal names ("$$_...") label
// requests without an API path of their own.
namespace ApiPath {
#define MIVU_API_PATH(name, text) MIVU_CORE_EXPORT extern const QString name;
#include "core/protocol/ApiPaths.inc"
#undef MIVU_API_PATH
} // namespace ApiPath
