#pragma once
// Shared by the image cache tests: a temporary home for the whole program,
// generated pictures, the cache on a thread of its own, a listener that
// records what the cache tells it, and bounded waits.
#include <QBuffer>
#include <QDeadlineTimer>
#include <QImage>
#include <QThread>
#include <condition_variable>
#include <functional>
#include <string>
#include <mutex>
#include <vector>

#include "core/files/MvImageCache.h"
#include "core/files/MvImageCacheRequest.h"
#include "core/files/MvImageCacheResponse.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace imgtest {
}

// What the cache does to a request in flight, for fixtures of the loaders.
struct ImageCacheTestAccess {
    static MvImageCacheRequest withBytes(MvImageCacheRequest r, const QByteArray& bytes, bool downloaded) {
        r.setByteData(bytes);
        r.setIsDownloaded(downloaded);
        return r;
    }
};

namespace imgtest {

inline const mivutest::TempHome& home() { return mivutest::runHome(); }

inline QImage solid(int w, int h, QColor colour = Qt::red) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    return img;
}

// Every pixel different, opaque.
inline QImage noisy(int w, int h, quint32 seed = 12345) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            img.setPixel(x, y, 0xff000000u | (seed >> 8));
        }
    return img;
}

inline QByteArray encoded(const QImage& image, const char* format = "png") {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, format);
    return bytes;
}

inline std::string str(const QByteArray& b) { return std::string(b.constData(), size_t(b.size())); }

inline MvImageCacheRequest request(const QString& path, const QString& link = QString(), ImageType type = SizeBoundImage,
                                   const MvImageEffect& effect = MvImageEffect(),
                                   MvImageCacheRequest::Priority priority = MvImageCacheRequest::High) {
    return MvImageCacheRequestFactory::instance()->generateARequest(path, QString(), link, type, effect, priority,
                                                                     QString());
}

// What one listener was told, in order; safe to read from the test's thread.
struct Recorder : IImageCacheListener {
    struct Call {
        char kind; // 'c' completed, 'f' failed, 'p' progress
        MvImageCacheResponse response;
        bool onCallerThread;
    };
    void onCacheLoadCompleted(MvImageCacheResponse r) override { add('c', r); }
    void onCacheLoadFailed(MvImageCacheResponse r) override { add('f', r); }
    void onCacheProgressUpdated(MvImageCacheResponse r) override { add('p', r); }

    void add(char kind, const MvImageCacheResponse& r) {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back({kind, r, QThread::currentThread() == owner});
        changed.notify_all();
    }
    std::vector<Call> snapshot() const {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    size_t count(char kind) const {
        size_t n = 0;
        for (const Call& c : snapshot())
            n += c.kind == kind;
        return n;
    }
    // Waits until a final answer ('c' or 'f') came; the last call then.
    bool waitFinal(int ms = 10000) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::milliseconds(ms), [this] {
            for (const Call& c : calls)
                if (c.kind != 'p')
                    return true;
            return false;
        });
    }
    Call final() const {
        for (const Call& c : snapshot())
            if (c.kind != 'p')
                return c;
        return {'-', MvImageCacheResponse(), false};
    }

    QThread* owner = QThread::currentThread();
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<Call> calls;
};

// The cache lives on this thread, made once for the program.
QThread* cacheThread();
// Runs `f` on the cache's thread and waits for it.
void onCacheThread(const std::function<void()>& f);
inline MvImageCache* cache() {
    cacheThread();
    return MvImageCache::instance();
}

} // namespace imgtest
