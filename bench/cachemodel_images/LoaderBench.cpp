// The background loaders against bare decoding on the calling thread, real
// time on both sides: time to the first event of a 100-frame message GIF,
// frames per second of the whole GIF, and message thumbnails per second for
// 1,000 photos. And the wake-ups of the idle loaders, counted by the kernel,
// against a thread that polls every 10 ms. And a 12 MP progressive JPEG
// decoded by the bounded decoder (which counts its passes) against Qt's own
// JPEG reader decoding the same bytes.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImageWriter>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <thread>

#include "cachemodel/BackgroundWorker.h"
#include "support/GifWriter.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/PictureCaps.h"
#include "cachemodel/Utils.h"
#include "support/ThreadWakeUps.h"

namespace {

QTemporaryDir& workDir() {
    static QTemporaryDir dir;
    return dir;
}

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

const QStringList& photos() {
    static const QStringList list = [] {
        QStringList out;
        QImage img(640, 480, QImage::Format_RGB32);
        for (int i = 0; i < 1000; ++i) {
            img.fill(QColor::fromHsv(i % 360, 200, 200));
            const QString p = workDir().filePath(QStringLiteral("photo%1.jpg").arg(i));
            img.save(p, "jpg");
            out << p;
        }
        return out;
    }();
    return list;
}

// Events drained from the view queue and not yet awaited: a wait takes only
// the events of its own command, so an event that arrives together with an
// earlier one is still there for the wait that wants it.
QList<MivuEvent*>& pendingEvents() {
    static QList<MivuEvent*> events;
    return events;
}

// Takes `count` events with `command`, draining the view queue as needed (bounded).
void awaitEvents(int command, int count) {
    QDeadlineTimer deadline(120000);
    QList<MivuEvent*>& pending = pendingEvents();
    int seen = 0;
    for (;;) {
        for (int i = 0; i < pending.size() && seen < count;) {
            if (pending.at(i)->getCommand() == command) {
                delete pending.takeAt(i);
                ++seen;
            } else {
                ++i;
            }
        }
        if (seen >= count || deadline.hasExpired())
            return;
        MivuViewEvent::instance()->WaitForEvent(5);
        MivuViewEvent::instance()->GetAllEvent(&pending);
    }
}

qint64 g_key = 0;

void BM_GifFirstEventLoader(benchmark::State& state) {
    for (auto _ : state) {
        const qint64 jobId = LoaderMedia::instance()->addItemLoader(++g_key, 0, gif100(), QString(), 0, -1, -1, false);
        awaitEvents(1196, 1);
        state.PauseTiming();
        awaitEvents(1214, 98);
        MivuModel::instance()->takePixmapsGifMsg(jobId);
        MivuModel::instance()->takeDelaysGifMsg(jobId);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GifFirstEventLoader)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_GifFirstTwoFramesBaseline(benchmark::State& state) {
    for (auto _ : state) {
        QImageReader reader(gif100());
        benchmark::DoNotOptimize(reader.imageCount());
        for (int i = 0; i < 2; ++i)
            benchmark::DoNotOptimize(Utils::getThumbGifData(reader.read(), -1, -1, true));
    }
}
BENCHMARK(BM_GifFirstTwoFramesBaseline)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_GifAllFramesLoader(benchmark::State& state) {
    for (auto _ : state) {
        const qint64 jobId = LoaderMedia::instance()->addItemLoader(++g_key, 0, gif100(), QString(), 0, -1, -1, false);
        awaitEvents(1214, 98);
        state.PauseTiming();
        MivuModel::instance()->takePixmapsGifMsg(jobId);
        MivuModel::instance()->takeDelaysGifMsg(jobId);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 100); // frames
}
BENCHMARK(BM_GifAllFramesLoader)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_GifAllFramesBaseline(benchmark::State& state) {
    for (auto _ : state) {
        QImageReader reader(gif100());
        const int n = reader.imageCount();
        for (int i = 0; i < n; ++i)
            benchmark::DoNotOptimize(Utils::getThumbGifData(reader.read(), -1, -1, true));
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_GifAllFramesBaseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ThumbnailsLoader(benchmark::State& state) {
    const QStringList& files = photos();
    qint64 id = 0;
    for (auto _ : state) {
        for (const QString& f : files) {
            ++id;
            MivuModel::instance()->delThumbImage(id);
            BackgroundWorker::instance()->addLoadImage(1, false, id, f, -1, false);
        }
        awaitEvents(1050, files.size());
    }
    state.SetItemsProcessed(state.iterations() * files.size());
}
BENCHMARK(BM_ThumbnailsLoader)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ThumbnailsSerialBaseline(benchmark::State& state) {
    const QStringList& files = photos();
    for (auto _ : state)
        for (const QString& f : files)
            benchmark::DoNotOptimize(Utils::getThumbData(f, -1, false));
    state.SetItemsProcessed(state.iterations() * files.size());
}
BENCHMARK(BM_ThumbnailsSerialBaseline)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A 4000 x 3000 colour photo's shape, progressive as Qt's writer makes it.
const QByteArray& progressivePhoto() {
    static const QByteArray bytes = [] {
        QImage image(4000, 3000, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x] = qRgb((x * 7 + y) & 0xff, (x ^ y) & 0xff, (y * 3) & 0xff);
        }
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setProgressiveScanWrite(true);
        writer.write(image);
        return out;
    }();
    return bytes;
}

template <typename Read> void decodeJpeg(benchmark::State& state, Read read) {
    QByteArray bytes = progressivePhoto();
    for (auto _ : state) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QImage image = read(reader);
        if (image.isNull())
            state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_JpegBoundedDecoder(benchmark::State& state) {
    decodeJpeg(state, [](QImageReader& reader) { return PictureCaps::readStill(reader); });
}
BENCHMARK(BM_JpegBoundedDecoder)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_JpegQtReaderBaseline(benchmark::State& state) {
    decodeJpeg(state, [](QImageReader& reader) { return reader.read(); });
}
BENCHMARK(BM_JpegQtReaderBaseline)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Wake-ups per second of the process's other threads over one idle second.
void reportIdleWakeUps(benchmark::State& state) {
    for (auto _ : state) {
        const mivutest::ThreadSwitches before = mivutest::otherThreadsSwitches();
        QThread::msleep(1000);
        state.counters["wakeups_per_s"] = double(mivutest::wakeUpsSince(before));
    }
}

// Both loaders started and used once, then idle.
void BM_IdleLoaders(benchmark::State& state) {
    LoaderMedia::instance();
    BackgroundWorker::instance()->addLoadImage(1, false, -1, photos().first(), -1, false);
    awaitEvents(1050, 1);
    QThreadPool::globalInstance()->waitForDone();
    reportIdleWakeUps(state);
}
BENCHMARK(BM_IdleLoaders)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A thread that polls every 10 ms, as a sleeping dispatcher loop would.
void BM_IdlePollingBaseline(benchmark::State& state) {
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop.load())
            QThread::msleep(10);
    });
    reportIdleWakeUps(state);
    stop = true;
    poller.join();
}
BENCHMARK(BM_IdlePollingBaseline)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
