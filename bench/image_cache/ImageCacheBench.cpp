// The image cache against plain work in the same run: a memory hit with
// 10,000 keys cached, from 4 threads, against a hash under a mutex; cold
// thumbnail loads (256 x 256, crop and rounded border) against decoding the
// file; frames per second of a 100-frame GIF through its loader against
// reading the frames; and the blur's cost per pixel on 1920 x 1080 against
// the plain 7-tap kernel.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QTemporaryDir>
#include <atomic>
#include <vector>

#include "support/GifWriter.h"
#include "core/files/MvImageCache.h"
#include "core/files/MvImageCacheUtils.h"
#include "core/files/image/MvImageLoaders.h"

namespace {

// Made on first use and kept in a function-local static, so the pictures written by the helpers
// below share one directory, which Qt removes when the static is destroyed at exit.
QTemporaryDir& workDir() {
    static QTemporaryDir dir;
    return dir;
}

// Leaves the other strings empty and the priority fixed, so two requests differ only in path, type
// and effect.
MvImageCacheRequest requestFor(const QString& path, ImageType type, const MvImageEffect& effect = MvImageEffect()) {
    return MvImageCacheRequestFactory::instance()->generateARequest(path, QString(), QString(), type, effect,
                                                                    MvImageCacheRequest::High, QString());
}

// ---- memory hits

constexpr int kKeys = 10000;

// Counts completions only: a failed load leaves `hits` short of the iteration count, which is how
// the benchmark notices it. The counter is atomic so that a callback may come from any thread;
// relaxed order is enough because no other data depends on it.
struct Counter : IImageCacheListener {
    std::atomic<long> hits{0};
    void onCacheLoadCompleted(MvImageCacheResponse) override { hits.fetch_add(1, std::memory_order_relaxed); }
    void onCacheLoadFailed(MvImageCacheResponse) override {}
    void onCacheProgressUpdated(MvImageCacheResponse) override {}
};

// The static is initialised once even when four benchmark threads arrive together: one builds the
// files and fills the cache while the others wait. Callers fetch the list before their timed loop,
// which keeps this work out of the measurement.
const std::vector<MvImageCacheRequest>& cachedRequests() {
    static const std::vector<MvImageCacheRequest> requests = [] {
        std::vector<MvImageCacheRequest> out;
        QImage tiny(4, 4, QImage::Format_ARGB32);
        for (int i = 0; i < kKeys; ++i) {
            // The product wraps at 32 bits and fromRgb ignores the top byte. As the multiplier is
            // odd, the remaining 24 bits differ for every i below kKeys; i = 1 gives the colour
            // 0x3779b1.
            tiny.fill(QColor::fromRgb(quint32(i) * 2654435761u));
            const QString path = workDir().filePath(QStringLiteral("k%1.png").arg(i));
            tiny.save(path, "png");
            out.push_back(requestFor(path, PinnedImageA));
            // Loaded synchronously, so each key has been through the cache before a timed request
            // asks for it.
            MvImageCache::instance()->processRequestSync(out.back());
        }
        return out;
    }();
    return requests;
}

void BM_MemoryHitCache(benchmark::State& state) {
    const auto& requests = cachedRequests();
    Counter listener;
    // The four threads start at keys 0, 2503, 5006 and 7509. The step of 7 shares no factor with
    // 10,000, so each thread goes through every key before it repeats one.
    size_t i = size_t(state.thread_index()) * 2503;
    for (auto _ : state) {
        MvImageCache::instance()->processRequestAsync(requests[i % kKeys], &listener);
        i += 7;
    }
    // Read straight after the loop, without waiting, so the counts agree only if every completion
    // has arrived by then. The listener and the iteration count both belong to this thread alone.
    if (listener.hits.load() != long(state.iterations()))
        state.SkipWithError("a request was not a memory hit");
}
BENCHMARK(BM_MemoryHitCache)->Threads(4)->UseRealTime();

void BM_MemoryHitHashBaseline(benchmark::State& state) {
    static QMutex lock;
    // Shared by all the threads and filled once under the same keys as the cache. The pixels are
    // never set, since only the pointers are looked up.
    static QHash<QString, QSharedPointer<QImage>> hash = [] {
        QHash<QString, QSharedPointer<QImage>> h;
        for (const MvImageCacheRequest& r : cachedRequests())
            h.insert(r.getRequestKey(), QSharedPointer<QImage>::create(4, 4, QImage::Format_ARGB32));
        return h;
    }();
    const auto& requests = cachedRequests();
    size_t i = size_t(state.thread_index()) * 2503;
    for (auto _ : state) {
        // Declared outside the locked block, so the previous pointer is not held into the next
        // lookup and this one is released after the mutex is free.
        QSharedPointer<QImage> found;
        {
            QMutexLocker hold(&lock);
            found = hash.value(requests[i % kKeys].getRequestKey());
        }
        benchmark::DoNotOptimize(found);
        i += 7;
    }
}
BENCHMARK(BM_MemoryHitHashBaseline)->Threads(4)->UseRealTime();

// ---- cold thumbnails

const QStringList& photos() {
    // The seed runs on from picture to picture, so the 50 files differ in grain as well as in
    // gradient.
    static const QStringList list = [] {
        QStringList out;
        // Camera-like content: gradients with grain, not flat fills.
        QImage img(640, 480, QImage::Format_RGB32);
        quint32 seed = 7;
        for (int i = 0; i < 50; ++i) {
            for (int y = 0; y < img.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int x = 0; x < img.width(); ++x) {
                    seed = seed * 1103515245u + 12345u;
                    // The top five bits of the generator, giving a grain of 0 to 31.
                    const int grain = int(seed >> 27);
                    // Red and green can pass 255 and wrap, which adds hard edges to the gradients.
                    // Blue is divided before it is masked and reaches at most (639 + 479 + 49 +
                    // 31) / 5 = 239.
                    row[x] = qRgb((x / 3 + i * 5 + grain) & 0xff, (y / 2 + grain) & 0xff, (x + y + i + grain) / 5 & 0xff);
                }
            }
            const QString p = workDir().filePath(QStringLiteral("photo%1.jpg").arg(i));
            img.save(p, "jpg");
            out << p;
        }
        return out;
    }();
    return list;
}

void BM_ColdThumbnailCache(benchmark::State& state) {
    const MvImageEffect effect(QSize(256, 256), QSize(-1, -1), MvImageEffect::CropCenter, RoundedBorder);
    std::vector<MvImageCacheRequest> requests;
    for (const QString& p : photos())
        requests.push_back(requestFor(p, SizeBoundImage, effect));
    size_t i = 0;
    for (auto _ : state) {
        // The 50 files come round again, so the type is cleared before every load to keep earlier
        // results from answering. The clearing is inside the timed loop and counts towards the
        // load.
        MvImageCache::instance()->clearCache(SizeBoundImage);
        benchmark::DoNotOptimize(MvImageCache::instance()->processRequestSync(requests[i++ % requests.size()]));
    }
    // A rate is divided by the elapsed time: 200 iterations in 2 s show as 100 loads/s.
    state.counters["loads/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ColdThumbnailCache)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColdThumbnailDecodeBaseline(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        // Decodes the whole 640 x 480 picture, with no crop or border.
        QImageReader reader(photos()[int(i++ % size_t(photos().size()))]);
        benchmark::DoNotOptimize(reader.read());
    }
    state.counters["loads/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ColdThumbnailDecodeBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- GIF frames

const QString& gif100() {
    static const QString path = [] {
        giftest::GifSpec spec;
        spec.frames = 100;
        spec.width = spec.height = 120;
        const QString p = workDir().filePath("g100.gif");
        giftest::writeGif(p, spec);
        return p;
    }();
    return path;
}

void BM_GifFramesLoader(benchmark::State& state) {
    const MvImageCacheRequest request = requestFor(gif100(), GifImage);
    for (auto _ : state) {
        std::atomic<int> frames{0};
        auto* loader = new MvGifLoader(request);
        // The direct connection runs the lambda in the thread that emits the signal. A queued one
        // would need an event loop here, and this thread is blocked in wait().
        QObject::connect(
            loader, &MvGifLoader::loadCompleted, loader,
            [&frames](MvImageCacheResponse r) { frames = r.getFrameList()->size(); }, Qt::DirectConnection);
        // This function deletes the loader itself after wait(), so deletion on finishing is
        // disconnected, before the thread starts.
        QObject::disconnect(loader, &QThread::finished, loader, &QObject::deleteLater);
        loader->start();
        loader->wait();
        delete loader;
        // Stays 0 if no completion was signalled, so a failed load is caught as well as a wrong
        // frame count.
        if (frames != 100)
            state.SkipWithError("the GIF did not load");
    }
    state.counters["frames/s"] = benchmark::Counter(100.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GifFramesLoader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GifFramesReaderBaseline(benchmark::State& state) {
    for (auto _ : state) {
        QImageReader reader(gif100());
        int n = 0;
        // A null image marks both the end and a read error, so the count below tells them apart.
        for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read())
            ++n;
        if (n != 100)
            state.SkipWithError("the GIF did not read");
    }
    state.counters["frames/s"] = benchmark::Counter(100.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GifFramesReaderBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- blur

const QImage& fullHd() {
    static const QImage image = [] {
        QImage img(1920, 1080, QImage::Format_RGB32);
        quint32 seed = 1;
        for (int y = 0; y < img.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                seed = seed * 1103515245u + 12345u;
                // Opaque pixels whose colour is the generator's upper 24 bits: noise, with no flat
                // areas.
                row[x] = 0xff000000u | (seed >> 8);
            }
        }
        return img;
    }();
    return image;
}

void BM_BlurPerPixel(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(MvImageCacheUtils::imageBlur(fullHd(), 1));
    // The inverted rate is seconds per pixel: 10 blurs in 1 s are 20,736,000 pixels, or about 48
    // ns each.
    state.counters["time/pixel"] = benchmark::Counter(double(state.iterations()) * 1920 * 1080,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BlurPerPixel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same kernel summed tap by tap, channel by channel.
void BM_BlurPerPixelPlainBaseline(benchmark::State& state) {
    const int w = 1920, h = 1080;
    // The weights add up to 16, hence the division by 16 in both passes; a channel at 255
    // everywhere stays at 255.
    const int weight[7] = {1, 2, 3, 4, 3, 2, 1};
    for (auto _ : state) {
        QImage image = fullHd().copy();
        // Holds the horizontal pass. The vertical pass needs up to three rows above and below,
        // which writing in place would already have overwritten.
        std::vector<quint8> buf(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y) {
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    int sum = 0;
                    // Positions beyond the edge repeat the edge pixel: at x = 0 the taps -3 to 0
                    // all read column 0, which then weighs 1 + 2 + 3 + 4 = 10 of 16.
                    for (int k = -3; k <= 3; ++k)
                        sum += weight[k + 3] * row[4 * qBound(0, x + k, w - 1) + c];
                    buf[(size_t(y) * w + x) * 4 + c] = quint8(sum / 16);
                }
        }
        for (int y = 0; y < h; ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    int sum = 0;
                    for (int k = -3; k <= 3; ++k)
                        sum += weight[k + 3] * buf[(size_t(qBound(0, y + k, h - 1)) * w + x) * 4 + c];
                    row[4 * x + c] = uchar(sum / 16);
                }
        }
        benchmark::DoNotOptimize(image);
    }
    state.counters["time/pixel"] = benchmark::Counter(double(state.iterations()) * 1920 * 1080,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BlurPerPixelPlainBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform when constructed. It lets
    // the run do without a display, while a platform set by the user is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    MvImageCache::instance(); // lives on this thread; memory hits need no event loop
    // QGuiApplication has already taken the options it knows out of argc and argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
