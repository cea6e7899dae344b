#include "core/files/download/DownloadSupport.h"

#include <QList>
#include <mutex>
#include <QThread>
#include <atomic>

#include "config/Config.h"
#include "core/protocol/HttpConnection.h"

namespace MivuDownload {
namespace {
std::mutex gLock; // the fields below
Timings gTimings = {0, 0, 0};
bool gTimingsSet = false;
QList<QThread*> gRetired;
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

void retireThread(QThread* thread) {
    std::lock_guard<std::mutex> hold(gLock);
    gRetired.append(thread);
}

void reapThreads(bool wait) {
    QList<QThread*> done;
    {
        std::lock_guard<std::mutex> hold(gLock);
        for (auto it = gRetired.begin(); it != gRetired.end();) {
            if (wait || !(*it)->isRunning()) {
                done.append(*it);
                it = gRetired.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (QThread* t : done) {
        t->wait();
        delete t;
    }
}

int retiredThreadCount() {
    std::lock_guard<std::mutex> hold(gLock);
    return gRetired.size();
}

void objectBorn() {
    gLive.fetch_add(1);
}

void objectGone() {
    if (gLive.fetch_sub(1) != 1)
        return;
    std::function<void()> hook;
    {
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
