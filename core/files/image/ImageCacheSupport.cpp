/*
 * Gives the image cache a clock and a loader-start hook that tests can change, and passes the cap
 * checks on to PictureCaps. The offset is atomic and the hook has a mutex, because loader threads
 * read them while a test may set them.
 */
#include "core/files/image/ImageCacheSupport.h"
#include "cachemodel/PictureCaps.h"

#include <QDateTime>
#include <QImageReader>
#include <atomic>
#include <mutex>

namespace MivuImageCache {
namespace {

std::atomic<qint64> g_offset{0};
std::mutex g_hookLock;
std::function<void(const MvImageCacheRequest&)> g_hook;
} // namespace

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch() + g_offset.load(); }

bool stillWithinCaps(QImageReader& reader) { return PictureCaps::stillWithinCaps(reader); }

bool animationWithinCaps(QImageReader& reader) { return PictureCaps::animationWithinCaps(reader); }

void runLoaderStartHook(const MvImageCacheRequest& request) {
    std::function<void(const MvImageCacheRequest&)> hook;
    {
        std::lock_guard<std::mutex> hold(g_hookLock);
        // Copied so that the hook runs unlocked: one that holds a loader does not block other
        // loaders.
        hook = g_hook;
    }
    if (hook)
        hook(request);
}

namespace testing {
void setClockOffsetMs(qint64 offset) { g_offset.store(offset); }
void setLoaderStartHook(std::function<void(const MvImageCacheRequest&)> hook) {
    std::lock_guard<std::mutex> hold(g_hookLock);
    g_hook = std::move(hook);
}
} // namespace testing

} // namespace MivuImageCache
