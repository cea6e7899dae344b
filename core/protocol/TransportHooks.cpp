/*
 * Holds two process-wide tables of callbacks, one for each direction between Core and the
 * transport; the engine calls copy their table, drop the lock and then run the callback, which may
 * therefore install or fetch hooks itself without deadlock.
 */
#include "core/protocol/TransportHooks.h"

#include <mutex>

namespace MivuRun {
namespace {
std::mutex g_mutex;

// Each table is read and replaced whole under the one lock; a caller calls
// its copy outside it.
template <typename Table>
Table copied(const Table& table) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return table;
}

template <typename Table>
void replaced(Table& table, Table value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    table = std::move(value);
}

TransportHooks& hooks() {
    // Built on first use, so a static initialiser in another source file can already install
    // hooks.
    static TransportHooks h;
    return h;
}

EngineHooks& engine() {
    static EngineHooks h;
    return h;
}
} // namespace

void setTransportHooks(TransportHooks h) {
    replaced(hooks(), std::move(h));
}

TransportHooks transportHooks() {
    return copied(hooks());
}

void setEngineHooks(EngineHooks h) {
    replaced(engine(), std::move(h));
}

QString engineRequestKey() {
    const EngineHooks h = copied(engine());
    // Calling an empty std::function throws, hence the test.
    return h.requestKey ? h.requestKey() : QString();
}

QString engineSession() {
    const EngineHooks h = copied(engine());
    return h.session ? h.session() : QString();
}

void engineKickOut() {
    const EngineHooks h = copied(engine());
    if (h.kickOut)
        h.kickOut();
}
} // namespace MivuRun
