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

namespace {
// A GIF's logical screen from its header (the reader reports the first
// frame's size); invalid for anything else.
QSize gifScreen(QIODevice* device) {
    const QByteArray head = device ? device->peek(10) : QByteArray();
    if (head.size() < 10 || (!head.startsWith("GIF87a") && !head.startsWith("GIF89a")))
        return QSize();
    auto u16 = [&head](int at) { return int(quint8(head[at])) | (int(quint8(head[at + 1])) << 8); };
    return QSize(u16(6), u16(8));
}
} // namespace

bool stillWithinCaps(QImageReader& reader) { return PictureCaps::stillWithinCaps(reader); }

bool animationWithinCaps(QImageReader& reader) {
    // What each frame's decoder allocates first (a drawing, an icon's embedded
    // PNG), then the animation's own caps.
    if (!PictureCaps::stillWithinCaps(reader))
        return false;
    const int frames = reader.imageCount();
    return PictureCaps::animationWithinCaps(gifScreen(reader.device()), frames) &&
           PictureCaps::animationWithinCaps(reader.size(), frames);
}

void runLoaderStartHook(const MvImageCacheRequest& request) {
    std::function<void(const MvImageCacheRequest&)> hook;
    {
        std::lock_guard<std::mutex> hold(g_hookLock);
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
