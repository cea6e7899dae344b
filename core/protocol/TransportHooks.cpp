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
} // namespace MivuRun
