#pragma once
// What the download service's classes share: the time-outs (changeable, so
// that tests run fast), the User-Agent text of its requests and the count of
// service objects still alive, which keeps the manager's thread running until
// their deferred clean-up has run on it.
#include <QByteArray>
#include <functional>

#include "Logger/Logger.h"

namespace MivuDownload {

struct Timings {
    int transferTimeoutMs;  // a downloader without progress for this long fails
    int watchdogIntervalMs; // the manager's watchdog period
    int inactivityLimitMs;  // a running job without activity for this long is dropped
};
Timings defaultTimings(); // {defaultHttpTimeout(0), 5000, 20000}
Timings timings();
void setTimings(const Timings& t);

// A debug line of the service, written only while the file log is on.
template <typename... Args> void debugLog(std::string_view format, const Args&... args) {
    if (Mivu::Log::Logger::LOG_FILE.load(std::memory_order_relaxed))
        Mivu::Log::Logger_p::getInstance()->log(1, format, args...);
}

// The configured "download/user_agent".
QByteArray userAgent();

// Downloaders and handlers alive. When the last one goes, `onIdle` runs (on
// the thread that destroyed it).
void objectBorn();
void objectGone();
int liveObjects();
void setIdleHook(std::function<void()> onIdle);

} // namespace MivuDownload
