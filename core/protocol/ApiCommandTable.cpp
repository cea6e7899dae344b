#include "core/protocol/ApiCommandTable.h"

#include <QHash>
#include <atomic>
#include <cstdint>
#include <map>

namespace ApiPath {
#define MIVU_API_PATH(name, text) const QString name = QStringLiteral(text);
#include "core/protocol/ApiPaths.inc"
#undef MIVU_API_PATH
} // namespace ApiPath

namespace {

struct Row {
    int index;
    int commandId;
    const char* path;
    int pathMapIndex; // index under which the path map holds the path; -1: index map only
};

// One row per index. Four friend paths live in the path map under 801..804.
const Row kRows[] = {
#include "core/protocol/ApiCommandRows.inc"
};

struct Info {
    QString path;
    int commandId;
    int index;
};

struct Tables {
    std::map<int, Info> byIndex;
    std::map<QString, Info> byPath;
    Tables() {
        for (const Row& r : kRows) {
            const QString path = QString::fromLatin1(r.path);
            byIndex[r.index] = Info{path, r.commandId, r.index};
            if (r.pathMapIndex >= 0)
                byPath[path] = Info{path, r.commandId, r.pathMapIndex};
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// Built while the library loads, before any caller can run.
const Tables& g_loaded = tables();

std::atomic<std::uint32_t> g_requestCounter{0};

} // namespace

namespace ApiCommandTable {
QString pathForIndex(int index) {
    const auto& m = tables().byIndex;
    auto it = m.find(index);
    return it == m.end() ? QString() : it->second.path;
}

int commandForIndex(int index) {
    const auto& m = tables().byIndex;
    auto it = m.find(index);
    return it == m.end() ? 0 : it->second.commandId;
}

int indexForPath(const QString& path) {
    const auto& m = tables().byPath;
    auto it = m.find(path);
    return it == m.end() ? 0 : it->second.index;
}
} // namespace ApiCommandTable

int nextApiRequestId() {
    // Unsigned arithmetic wraps defined; the cast gives two's complement.
    return static_cast<int>(g_requestCounter.fetch_add(1, std::memory_order_relaxed) + 1u);
}
