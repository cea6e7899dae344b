/*
 * Keeps what the download classes share: time-outs and idle hook under one lock, the count of live
 * objects in an atomic. A handler calls objectBorn when built and objectGone when destroyed, and
 * the call that takes the count to zero runs the hook.
 */
#include "core/files/download/DownloadSupport.h"

#include <mutex>
#include <atomic>

#include "config/Config.h"
#include "core/protocol/HttpConnection.h"

namespace MivuDownload {
namespace {
std::mutex gLock; // the fields below
Timings gTimings = {0, 0, 0};
bool gTimingsSet = false;
std::function<void()> gIdleHook;
std::atomic<int> gLive{0};
} // namespace

Timings defaultTimings() {
    return {MivuCore::Net::defaultHttpTimeout(0), 5000, 20000};
}

Timings timings() {
    std::lock_guard<std::mutex> hold(gLock);
    return gTimingsSet ? gTimings : defaultTimings();
}

void setTimings(const Timings& t) {
    std::lock_guard<std::mutex> hold(gLock);
    gTimings = t;
    gTimingsSet = true;
}

QByteArray userAgent() {
    return Mivu::Config::text(QStringLiteral("download/user_agent")).toUtf8();
}

void objectBorn() {
    gLive.fetch_add(1);
}

void objectGone() {
    // fetch_sub returns the count before the subtraction, so 1 means the last object.
    if (gLive.fetch_sub(1) != 1)
        return;
    std::function<void()> hook;
    {
        // Copied under the lock but run without it, so the hook may call setIdleHook itself.
        std::lock_guard<std::mutex> hold(gLock);
        hook = gIdleHook;
    }
    if (hook)
        hook();
}

int liveObjects() {
    return gLive.load();
}

void setIdleHook(std::function<void()> onIdle) {
    std::lock_guard<std::mutex> hold(gLock);
    gIdleHook = std::move(onIdle);
}

} // namespace MivuDownload
