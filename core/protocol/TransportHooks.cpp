#include "core/protocol/TransportHooks.h"

#include <mutex>

namespace MivuRun {
namespace {
std::mutex g_mutex;
TransportHooks& hooks() {
    static TransportHooks h;
    return h;
}
} // namespace

void setTransportHooks(TransportHooks h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    hooks() = std::move(h);
}

TransportHooks transportHooks() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return hooks();
}

namespace {
EngineHooks& engine() {
    static EngineHooks h;
    return h;
}

EngineHooks engineCopy() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return engine();
}
} // namespace

void setEngineHooks(EngineHooks h) {
    std::lock_guard<std::mutex> lock(g_mutex);
    engine() = std::move(h);
}

QString engineRequestKey() {
    const EngineHooks h = engineCopy();
    return h.requestKey ? h.requestKey() : QString();
}

QString engineSession() {
    const EngineHooks h = engineCopy();
    return h.session ? h.session() : QString();
}

void engineKickOut() {
    const EngineHooks h = engineCopy();
    if (h.kickOut)
        h.kickOut();
}
} // namespace MivuRun
