#pragma once
// What the image cache and its loaders share inside the library: the clock
// of retry times and memory use, the caps that received pictures must meet
// before anything is decoded, the debug log, and two seams for tests (a shift
// of the clock and a call at the start of every loader thread).
#include <QImageReader>
#include <functional>

#include "core/files/MvImageCacheRequest.h"
#include "core/files/download/DownloadSupport.h"

namespace MivuImageCache {

// Milliseconds since the epoch on the local clock (shifted in tests).
qint64 nowMs();

// The picture caps (cachemodel/PictureCaps.h) on what a reader holds, read
// from the header: a still picture's size, an animation's screen, frame size
// and frame count. A header without a size passes (the decoder then fails on
// its own).
bool stillWithinCaps(QImageReader& reader);
bool animationWithinCaps(QImageReader& reader);

template <typename... Args> void debugLog(std::string_view format, const Args&... args) {
    MivuDownload::debugLog(format, args...);
}

// Runs on every loader thread before it loads (tests hold loaders with it).
void runLoaderStartHook(const MvImageCacheRequest& request);

namespace testing {
void setClockOffsetMs(qint64 offset);
void setLoaderStartHook(std::function<void(const MvImageCacheRequest&)> hook);
} // namespace testing

} // namespace MivuImageCache
