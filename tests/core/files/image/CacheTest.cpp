// The cache on a thread of its own: memory hits, merged listeners and
// loaders, the loader limit and queue orders, eviction, the download
// fallback (still pictures and the GIF's two downloads), back-off,
// unregistering, the empty key, the ageing of the disk folder, and pictures
// refused before decoding for what their decoder would work through.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <set>

#include "ImageTestSupport.h"
#include "MivuUtils/ImageUtils.h"
#include "cachemodel/PictureCaps.h"
#include "cachemodel/Utils.h"
#include "config/Config.h"
#include "support/GifWriter.h"
#include "support/HostilePictures.h"
#include "core/files/MvDownloadManager.h"
#include "core/files/MvImageCacheUtils.h"
#include "core/files/download/DownloadSupport.h"
#include "core/files/image/ImageCacheSupport.h"
#include "core/state/CoreComponents.h"
#include "support/SanitizerBuild.h"
#include "support/ServiceHarness.h"
#include "support/Wait.h"

using namespace imgtest;
using mivutest::writeFile;
namespace hooks = MivuImageCache::testing;

namespace imgtest {
namespace {
QObject* g_anchor = nullptr;

// Stops the cache's thread when the program's tests are over.
struct CacheThreadEnvironment : ::testing::Environment {
    void TearDown() override {
        if (g_anchor) {
            g_anchor->thread()->quit();
            g_anchor->thread()->wait();
        }
    }
};
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new CacheThreadEnvironment);
} // namespace

QThread* cacheThread() {
    static QThread* thread = [] {
        home();
        auto* t = new QThread;
        t->setObjectName(QStringLiteral("image cache"));
        t->start();
        g_anchor = new QObject;
        g_anchor->moveToThread(t);
        QMetaObject::invokeMethod(g_anchor, [] { MvImageCache::instance(); }, Qt::BlockingQueuedConnection);
        return t;
    }();
    return thread;
}

void onCacheThread(const std::function<void()>& f) {
    cacheThread();
    // The job travels under a standard lock: the thread checker does not see
    // the hand-over by Qt's queue.
    static std::mutex lock;
    static std::function<void()> job;
    {
        std::lock_guard<std::mutex> hold(lock);
        job = f;
    }
    QMetaObject::invokeMethod(
        g_anchor,
        [] {
            std::lock_guard<std::mutex> hold(lock);
            job();
            job = nullptr;
        },
        Qt::BlockingQueuedConnection);
    std::lock_guard<std::mutex> hold(lock);
}
} // namespace imgtest

namespace {
// Holds the loaders of the watched requests at their start until released
// and records their start order; loaders of other keys (a load a previous
// test left queued) pass freely.
struct Gate {
    explicit Gate(const std::vector<MvImageCacheRequest>& watched, bool holding = true) : open(!holding) {
        for (const MvImageCacheRequest& r : watched)
            keys.insert(r.getRequestKey());
        hooks::setLoaderStartHook([this](const MvImageCacheRequest& r) {
            if (!keys.count(r.getRequestKey()))
                return;
            std::unique_lock<std::mutex> hold(lock);
            started.push_back(r.getRequestKey());
            changed.notify_all();
            changed.wait(hold, [this] { return open || permits > 0; });
            if (!open)
                --permits;
        });
    }
    ~Gate() {
        openAll();
        hooks::setLoaderStartHook({});
    }
    void release(int n = 1) {
        std::lock_guard<std::mutex> hold(lock);
        permits += n;
        changed.notify_all();
    }
    void openAll() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
    bool waitStarted(size_t n, int ms = 10000) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return started.size() >= n; });
    }
    std::vector<QString> order() {
        std::lock_guard<std::mutex> hold(lock);
        return started;
    }
    size_t count() { return order().size(); }

    std::set<QString> keys;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<QString> started;
    int permits = 0;
    bool open;
};

struct Clock {
    ~Clock() { hooks::setClockOffsetMs(0); }
    void set(qint64 offset) { hooks::setClockOffsetMs(offset); }
};

class ImageCache : public ::testing::Test {
protected:
    void SetUp() override {
        cacheThread();
        for (ImageType t : {PinnedImageA, SizeBoundImage, PinnedImageB, CountBoundImage, StickerImage, GifImage})
            cache()->clearCache(t);
        // A sanitizer build takes seconds to set up the first download, past
        // the 5 s a transfer may go without progress.
        if (mivutest::kSanitizerBuild) {
            MivuDownload::Timings slow = MivuDownload::defaultTimings();
            slow.transferTimeoutMs = 60000;
            slow.inactivityLimitMs = 120000;
            MivuDownload::setTimings(slow);
        }
    }
    void TearDown() override { MivuDownload::setTimings(MivuDownload::defaultTimings()); }
    QString picture(const QString& name, const QImage& image = solid(20, 20)) {
        return writeFile(dir, name, encoded(image));
    }
    // True when the key is answered from memory before the call returns.
    bool inMemory(const MvImageCacheRequest& r) {
        Recorder probe;
        cache()->processRequestAsync(r, &probe);
        const auto calls = probe.snapshot();
        const bool hit = calls.size() == 1 && calls[0].kind == 'c' && calls[0].onCallerThread &&
                         calls[0].response.getStatus() == MvImageCacheResponse::LoadedFromMemory;
        if (!hit)
            probe.waitFinal();
        return hit;
    }
    QTemporaryDir dir;
};

QString httpLink(const std::string& path) { return testsupport::httpBase() + QString::fromStdString(path); }
} // namespace

TEST_F(ImageCache, AnswersMergesAndRemembers) {
    const MvImageCacheRequest r = request(picture("a.png"), QString(), SizeBoundImage, MvImageEffect(QSize(10, 10)));
    {
        // Two listeners and the first one again: one loader, one answer each.
        Gate gate({r});
        Recorder first, second;
        cache()->processRequestAsync(r, &first);
        ASSERT_TRUE(gate.waitStarted(1));
        cache()->processRequestAsync(r, &second);
        cache()->processRequestAsync(r, &first);
        gate.openAll();
        ASSERT_TRUE(first.waitFinal());
        ASSERT_TRUE(second.waitFinal());
        EXPECT_EQ(gate.count(), 1u);
        QThread::msleep(50);
        ASSERT_EQ(first.snapshot().size(), 1u);
        ASSERT_EQ(second.snapshot().size(), 1u);
        EXPECT_EQ(first.final().kind, 'c');
        EXPECT_EQ(first.final().response.getStatus(), MvImageCacheResponse::LoadedFromFile);
        EXPECT_FALSE(first.final().onCallerThread);
        EXPECT_EQ(first.final().response.getImage(), second.final().response.getImage()) << "the same picture";
        EXPECT_EQ(first.final().response.getImage()->size(), QSize(10, 10));
    }

    // Now a memory hit, answered on the caller's thread before the call returns.
    Recorder hit;
    cache()->processRequestAsync(r, &hit);
    ASSERT_EQ(hit.snapshot().size(), 1u);
    EXPECT_TRUE(hit.final().onCallerThread);
    EXPECT_EQ(hit.final().response.getStatus(), MvImageCacheResponse::LoadedFromMemory);
    EXPECT_TRUE(hit.final().response.getRequest().getIsDownloaded());
    EXPECT_EQ(*cache()->processRequestSync(r), *hit.final().response.getImage());

    // Without listeners nothing is merged: two loaders, the first result stays.
    const MvImageCacheRequest other = request(picture("b.png"));
    {
        Gate gate({other});
        cache()->processRequestAsync(other, nullptr);
        cache()->processRequestAsync(other, nullptr);
        ASSERT_TRUE(gate.waitStarted(2));
        gate.openAll();
        ASSERT_TRUE(mivutest::waitUntil([&] { return inMemory(other); }, 10000));
    }

    // An empty key is answered at once and nobody is kept waiting for it.
    Recorder empty;
    cache()->processRequestAsync(MvImageCacheRequest(), &empty);
    ASSERT_EQ(empty.snapshot().size(), 1u);
    EXPECT_EQ(empty.final().kind, 'f');
    EXPECT_TRUE(empty.final().onCallerThread);
    EXPECT_EQ(empty.final().response.getRetryTime(), 0);

    // The synchronous path loads on the caller's thread and fills memory.
    const MvImageCacheRequest sync = request(picture("sync.png", solid(30, 30)));
    const QSharedPointer<QImage> loaded = cache()->processRequestSync(sync);
    ASSERT_TRUE(MvImageCacheUtils::isValidImage(loaded));
    EXPECT_TRUE(inMemory(sync));
    EXPECT_FALSE(MvImageCacheUtils::isValidImage(cache()->processRequestSync(request(dir.filePath("none.png")))));
}

TEST_F(ImageCache, LoaderLimitAndQueueOrders) {
    std::vector<MvImageCacheRequest> r;
    for (int i = 0; i < 8; ++i)
        r.push_back(request(picture(QStringLiteral("q%1.png").arg(i)), QString(), SizeBoundImage, MvImageEffect(),
                            i >= 5 ? MvImageCacheRequest::Normal : MvImageCacheRequest::High));
    const MvImageCacheRequest critical =
        request(picture("critical.png"), QString(), SizeBoundImage, MvImageEffect(), MvImageCacheRequest::Critical);
    Recorder rec;
    {
        // Three High requests made on the cache's thread: two start at once.
        Gate gate({r[0], r[1], r[2], critical});
        onCacheThread([&] {
            for (int i = 0; i < 3; ++i)
                cache()->processRequestAsync(r[size_t(i)], &rec);
        });
        ASSERT_TRUE(gate.waitStarted(2));
        QThread::msleep(100);
        EXPECT_EQ(gate.count(), 2u);

        // A Critical request starts even at the limit.
        cache()->processRequestAsync(critical, &rec);
        ASSERT_TRUE(gate.waitStarted(3));
        EXPECT_EQ(gate.order()[2], critical.getRequestKey());
        gate.openAll();
        ASSERT_TRUE(mivutest::waitUntil([&] { return rec.count('c') == 4; }, 10000));
        EXPECT_EQ(gate.order().size(), 4u);
    }
    {
        // With two loaders held: High newest first, then Normal oldest first.
        cache()->clearCache(SizeBoundImage);
        Gate gate(r);
        cache()->processRequestAsync(r[0], &rec);
        ASSERT_TRUE(gate.waitStarted(1));
        cache()->processRequestAsync(r[1], &rec);
        ASSERT_TRUE(gate.waitStarted(2));
        for (int i = 2; i < 8; ++i)
            cache()->processRequestAsync(r[size_t(i)], &rec);
        QThread::msleep(50);
        for (size_t n = 3; n <= 8; ++n) {
            gate.release();
            ASSERT_TRUE(gate.waitStarted(n)) << n;
        }
        gate.openAll();
        std::vector<QString> expected;
        for (int i : {0, 1, 4, 3, 2, 5, 6, 7})
            expected.push_back(r[size_t(i)].getRequestKey());
        EXPECT_EQ(gate.order(), expected);
        ASSERT_TRUE(mivutest::waitUntil([&] { return rec.count('c') == 12; }, 10000));
    }
}

TEST_F(ImageCache, EvictsLeastRecentlyUsedDownToEightyPercent) {
    Clock clock;
    const struct {
        ImageType type;
        QSize size;
        bool touchFirst;        // a hit makes the first one recent again after the second store
        std::vector<bool> kept; // after five stores
    } cases[] = {
        // Four entries at most: the fifth pushes out the least recently used.
        {CountBoundImage, {8, 8}, true, {true, false, true, true, true}},
        // 16,000,000 bytes each: four fit (64 MB, over the limit), the fifth
        // first frees the two oldest, down to 80 % of the limit.
        {SizeBoundImage, {2000, 2000}, false, {false, false, true, true, true}},
    };
    for (const auto& c : cases) {
        std::vector<MvImageCacheRequest> r;
        std::vector<QString> files;
        for (int i = 0; i < 5; ++i) {
            files.push_back(picture(QStringLiteral("e%1_%2.png").arg(int(c.type)).arg(i),
                                    solid(c.size.width(), c.size.height())));
            r.push_back(request(files.back(), QString(), c.type));
        }
        for (int i = 0; i < 5; ++i) {
            clock.set(i * 1000);
            ASSERT_TRUE(MvImageCacheUtils::isValidImage(cache()->processRequestSync(r[size_t(i)])));
            if (i == 1 && c.touchFirst) {
                clock.set(1500);
                EXPECT_TRUE(inMemory(r[0]));
            }
        }
        // Gone from memory now means gone for good.
        for (const QString& f : files)
            QFile::remove(f);
        std::vector<bool> kept;
        for (int i = 0; i < 5; ++i)
            kept.push_back(inMemory(r[size_t(i)]));
        EXPECT_EQ(kept, c.kept) << "type " << int(c.type);
    }
}

TEST_F(ImageCache, DownloadsWhatIsNotOnDisk) {
    auto& http = *testsupport::services().http;
    http.file("/img/photo.png", str(encoded(solid(30, 20, Qt::blue))));
    Recorder rec;
    const MvImageCacheRequest r = request(QString(), httpLink("/img/photo.png"));
    QFile::remove(r.getLocalPath()); // what an earlier run of this test downloaded
    ASSERT_FALSE(QFile::exists(r.getLocalPath()));
    cache()->processRequestAsync(r, &rec);
    ASSERT_TRUE(rec.waitFinal(20000));
    const auto calls = rec.snapshot();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, 'p');
    EXPECT_EQ(calls[0].response.getStatus(), MvImageCacheResponse::Downloading);
    ASSERT_EQ(calls[1].kind, 'c');
    EXPECT_EQ(calls[1].response.getStatus(), MvImageCacheResponse::LoadedAfterDownload);
    EXPECT_EQ(calls[1].response.getImage()->pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_TRUE(QFile::exists(r.getLocalPath())) << "downloaded to the request's path";

    // A link that fails: one more load marked downloaded, then a final failure
    // with its back-off; the next request before then is answered at once.
    // A link of its own each run: the cache keeps a failed link's back-off
    // for the whole program (--gtest_repeat).
    static int run = 0;
    Recorder failed;
    const MvImageCacheRequest missing = request(QString(), httpLink("/img/none" + std::to_string(run++) + ".png"));
    cache()->processRequestAsync(missing, &failed);
    ASSERT_TRUE(failed.waitFinal(20000));
    EXPECT_EQ(failed.count('p'), 1u);
    EXPECT_EQ(failed.final().kind, 'f');
    const qint64 retry = failed.final().response.getRetryTime();
    EXPECT_NEAR(double(retry - MivuImageCache::nowMs()), 2000.0, 1000.0);
    Recorder again;
    cache()->processRequestAsync(missing, &again);
    ASSERT_EQ(again.snapshot().size(), 1u);
    EXPECT_EQ(again.final().kind, 'f');
    EXPECT_EQ(again.final().response.getRetryTime(), retry);
}

TEST_F(ImageCache, GifComesInTwoDownloads) {
    giftest::GifSpec spec;
    spec.width = spec.height = 100;
    spec.frames = 5;
    const QByteArray gif = giftest::makeGif(spec);
    // The first download stops after 2 x 2 x 4 + 16384 bytes: some frames only.
    ASSERT_GT(gif.size(), 16400 + 4000);
    auto& http = *testsupport::services().http;
    http.file("/img/anim.gif", str(gif));
    // Slow answers: the first bytes are decoded long before the whole file is there.
    fakeservice::Script slow;
    slow.bytesPerSecond = 40000;
    http.script("/img/anim.gif", slow);
    http.clearRequests();

    Recorder rec;
    const MvImageCacheRequest r = request(QString(), httpLink("/img/anim.gif"), GifImage, MvImageEffect(QSize(2, 2)));
    EXPECT_TRUE(r.getLocalPath().endsWith(".gif"));
    QFile::remove(r.getLocalPath()); // what an earlier run of this test downloaded
    cache()->processRequestAsync(r, &rec);
    ASSERT_TRUE(rec.waitFinal(20000));
    const auto calls = rec.snapshot();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].response.getStatus(), MvImageCacheResponse::Downloading);
    size_t downloading = 0;
    std::vector<int> frames; // frames held by each progress notice
    for (const auto& c : calls) {
        downloading += c.response.getStatus() == MvImageCacheResponse::Downloading;
        if (c.kind == 'p' && c.response.getFrameList())
            frames.push_back(c.response.getFrameList()->size());
    }
    EXPECT_EQ(downloading, 1u);
    // Frames of the first bytes are shown while the rest comes (1, 2, ...),
    // then those of the whole file (1 to 5).
    ASSERT_GT(frames.size(), 5u);
    EXPECT_LT(frames.size(), 10u);
    EXPECT_EQ(std::vector<int>(frames.end() - 5, frames.end()), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(calls.back().kind, 'c');
    EXPECT_EQ(calls.back().response.getFrameList()->size(), 5);
    EXPECT_TRUE(calls.back().response.getRequest().getIsDownloaded());
    EXPECT_TRUE(QFile::exists(r.getLocalPath()));
    size_t gets = 0;
    for (const auto& req : http.requests())
        gets += req.path == "/img/anim.gif";
    EXPECT_EQ(gets, 2u);
    EXPECT_TRUE(inMemory(r));
}

TEST_F(ImageCache, GifDownloadFailuresEndForGood) {
    auto& http = *testsupport::services().http;
    giftest::GifSpec spec;
    spec.width = spec.height = 100;
    spec.frames = 5;
    const struct {
        const char* name;
        std::string path;
        QByteArray body;
        long long stallAfterBytes; // -1: answered whole
        size_t gets;
    } cases[] = {
        // The first bytes arrive, the whole file never does: the frames of the
        // first bytes are not stored as the GIF.
        {"whole download fails", "/img/cut.gif", giftest::makeGif(spec), 20000, 2},
        // First bytes that do not decode do not start the same download again.
        {"first bytes no GIF", "/img/junk.gif", QByteArray(30000, 'x'), -1, 2},
    };
    MivuDownload::setTimings({500, 100, 2000});
    for (const auto& c : cases) {
        http.file(c.path, str(c.body));
        fakeservice::Script script;
        script.stallAfterBytes = c.stallAfterBytes;
        http.script(c.path, script);
        http.clearRequests();
        Recorder rec;
        const MvImageCacheRequest r =
            request(QString(), httpLink(c.path), GifImage, MvImageEffect(QSize(2, 2)));
        cache()->processRequestAsync(r, &rec);
        EXPECT_TRUE(rec.waitFinal(20000)) << c.name;
        EXPECT_EQ(rec.final().kind, 'f') << c.name;
        EXPECT_GT(rec.final().response.getRetryTime(), 0) << c.name;
        size_t gets = 0;
        for (const auto& req : http.requests())
            gets += req.path == c.path;
        EXPECT_EQ(gets, c.gets) << c.name;
    }
    MivuDownload::setTimings(MivuDownload::defaultTimings());
}

TEST_F(ImageCache, BackOffDoublesUpToAMinuteAndASuccessResetsIt) {
    Clock clock;
    const QString path = dir.filePath("flaky.png");
    const MvImageCacheRequest r = request(path); // no link: a failure is final
    qint64 offset = 0;
    auto failOnce = [&]() -> qint64 {
        clock.set(offset);
        Recorder rec;
        cache()->processRequestAsync(r, &rec);
        EXPECT_TRUE(rec.waitFinal());
        EXPECT_EQ(rec.final().kind, 'f');
        const qint64 delay = rec.final().response.getRetryTime() - MivuImageCache::nowMs();
        offset += delay + 1;
        return (delay + 999) / 1000;
    };
    std::vector<qint64> delays;
    for (int i = 0; i < 41; ++i)
        delays.push_back(failOnce());
    const std::vector<qint64> start(delays.begin(), delays.begin() + 7);
    EXPECT_EQ(start, (std::vector<qint64>{2, 4, 8, 16, 32, 64, 64}));
    EXPECT_EQ(delays.back(), 64) << "also after the 40th failure";

    // Before the retry time: answered at once, no load.
    {
        Gate gate({r}, false);
        Recorder early;
        clock.set(offset - 1000);
        cache()->processRequestAsync(r, &early);
        EXPECT_EQ(early.snapshot().size(), 1u);
        QThread::msleep(50);
        EXPECT_EQ(gate.count(), 0u);
    }

    picture("flaky.png");
    clock.set(offset);
    Recorder ok;
    cache()->processRequestAsync(r, &ok);
    ASSERT_TRUE(ok.waitFinal());
    EXPECT_EQ(ok.final().kind, 'c');
    cache()->clearCache(SizeBoundImage);
    QFile::remove(path);
    EXPECT_EQ(failOnce(), 2);
}

TEST_F(ImageCache, UnregisteredListenersHearNothingUntilTheyAskAgain) {
    const MvImageCacheRequest r = request(picture("u.png"));
    const MvImageCacheRequest other = request(picture("u2.png"));
    Recorder quiet, witness;
    {
        Gate gate({r, other});
        cache()->processRequestAsync(r, &quiet);
        cache()->processRequestAsync(r, &witness);
        cache()->processRequestAsync(other, &quiet);
        ASSERT_TRUE(gate.waitStarted(2));
        // For another key: still no call for any key.
        cache()->unregisterListener(QStringLiteral("some other key"), &quiet);
        gate.openAll();
        ASSERT_TRUE(witness.waitFinal());
        ASSERT_TRUE(mivutest::waitUntil([&] { return inMemory(other); }, 10000));
    }
    EXPECT_TRUE(quiet.snapshot().empty());
    cache()->processRequestAsync(r, &quiet);
    EXPECT_EQ(quiet.snapshot().size(), 1u);
}

TEST_F(ImageCache, StickersLoadOnceAndAreNeverDownloaded) {
    QDir().mkpath(dir.filePath("st"));
    for (int i = 0; i < 3; ++i)
        writeFile(dir, QStringLiteral("st/%1.png").arg(i), encoded(solid(6, 6)));
    const MvImageCacheRequest sticker = MvImageCacheRequestFactory::instance()->generateARequest(
        dir.filePath("st.gif"), 3, 4, MvImageEffect(), MvImageCacheRequest::High);
    Recorder rec;
    cache()->processRequestAsync(sticker, &rec);
    ASSERT_TRUE(rec.waitFinal());
    EXPECT_EQ(rec.final().response.getFrameList()->size(), 3);
    EXPECT_TRUE(inMemory(sticker));

    const MvImageCacheRequest missing = MvImageCacheRequestFactory::instance()->generateARequest(
        dir.filePath("gone.gif"), 3, 5, MvImageEffect(), MvImageCacheRequest::High);
    Recorder failed;
    cache()->processRequestAsync(missing, &failed);
    ASSERT_TRUE(failed.waitFinal());
    EXPECT_EQ(failed.snapshot().size(), 1u) << "no download notice";
    EXPECT_EQ(failed.final().kind, 'f');
    EXPECT_GT(failed.final().response.getRetryTime(), 0);
}

TEST(ImageCacheDisk, OldFilesGoAtCoreShutdown) {
    home();
    cacheThread();
    const QString folder = MvImageCacheUtils::generateDownloadFolder(QString());
    const qint64 day = 24 * 3600 * 1000LL;
    const QDateTime now = QDateTime::currentDateTime();
    auto aged = [&](const QString& name, int days) {
        const QString path = folder + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.flush();
        EXPECT_TRUE(f.setFileTime(now.addMSecs(-days * day), QFileDevice::FileModificationTime));
        return path;
    };
    const QString young = aged("six.png", 6);
    const QString old = aged("eight.png", 8);
    QDir().mkpath(folder + "/sub");
    const QString nested = folder + "/sub/old.png";
    {
        QFile f(nested);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.setFileTime(now.addMSecs(-30 * day), QFileDevice::FileModificationTime);
    }

    // Core's shutdown table runs it.
    const CoreComponent* row = nullptr;
    for (const CoreComponent& c : coreComponents())
        if (std::string(c.name) == "MvImageCache")
            row = &c;
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(bool(row->stop)) << "installed by the image cache";
    EXPECT_FALSE(bool(row->start));
    row->stop();
    EXPECT_TRUE(QFile::exists(young));
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(nested)) << "subfolders are not entered";
}

// Hosts that send just above the rate rule's minimum (2 KiB/s against 1 KiB/s,
// about two minutes for each picture here) hold every slot of the download
// service: each download ends at a picture's total time (lowered to 2 s
// here), and the picture asked for behind them is fetched.
TEST_F(ImageCache, SlowHostsHoldThePictureBehindThemNoLongerThanAPicturesTotalTime) {
    auto& http = *testsupport::services().http;
    Mivu::Config::setOverride("download/time_picture_seconds", 2);
    static int run = 0; // links of their own each run: a failed link keeps its back-off
    const std::string tag = std::to_string(run++);
    fakeservice::Script justAbove;
    justAbove.bytesPerSecond = 2048;
    const std::string body = str(encoded(noisy(300, 300)));
    ASSERT_GT(body.size(), 200000u);
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<Recorder>> slow;
    for (int i = 0; i < MvDownloadManager::kRunningLimit; ++i) {
        paths.push_back("/img/slow" + tag + "-" + std::to_string(i) + ".png");
        http.file(paths.back(), body);
        http.script(paths.back(), justAbove);
        const MvImageCacheRequest r = request(QString(), httpLink(paths.back()));
        QFile::remove(r.getLocalPath());
        slow.push_back(std::make_unique<Recorder>());
        cache()->processRequestAsync(r, slow.back().get());
    }
    const auto slowAsked = [&] {
        size_t n = 0;
        for (const fakeservice::RecordedRequest& r : http.requests())
            n += std::find(paths.begin(), paths.end(), r.path) != paths.end();
        return n;
    };
    ASSERT_TRUE(mivutest::waitUntil([&] { return slowAsked() >= paths.size(); }, 20000));
    http.file("/img/after" + tag + ".png", str(encoded(solid(30, 20, Qt::green))));
    Recorder next;
    cache()->processRequestAsync(request(QString(), httpLink("/img/after" + tag + ".png")), &next);
    ASSERT_TRUE(next.waitFinal(30000)) << "the picture behind the slow hosts was not fetched";
    EXPECT_EQ(next.final().kind, 'c');
    for (size_t i = 0; i < slow.size(); ++i) {
        ASSERT_TRUE(slow[i]->waitFinal(30000)) << paths[i];
        EXPECT_EQ(slow[i]->final().kind, 'f') << paths[i];
        http.clearScript(paths[i]);
    }
    Mivu::Config::setOverride("download/time_picture_seconds", QVariant());
}

// A picture whose host trickles, or whose body is a compressed bomb, fails by
// the download service's rules (the rate rule, no encoded bodies) with no
// file left, and a picture asked for behind them is loaded meanwhile.
TEST_F(ImageCache, TricklingOrCompressedPicturesFailWithoutHoldingOthers) {
    auto& http = *testsupport::services().http;
    Mivu::Config::setOverride("download/stall_seconds", 1);
    static int run = 0; // a link of its own each run: a failed link keeps its back-off
    const std::string tag = std::to_string(run++);
    const std::pair<std::string, fakeservice::Script> hostile[] = {
        {"/img/trickle" + tag + ".png", fakeservice::Script::trickle()},
        {"/img/bomb" + tag + ".png", fakeservice::Script::bomb(1LL << 30)}};
    std::vector<std::unique_ptr<Recorder>> slow;
    std::vector<MvImageCacheRequest> slowRequests;
    for (const auto& h : hostile) {
        http.file(h.first, str(encoded(solid(300, 300, Qt::red))));
        http.script(h.first, h.second);
        slowRequests.push_back(request(QString(), httpLink(h.first)));
        QFile::remove(slowRequests.back().getLocalPath());
        slow.push_back(std::make_unique<Recorder>());
        cache()->processRequestAsync(slowRequests.back(), slow.back().get());
    }
    http.file("/img/behind" + tag + ".png", str(encoded(solid(30, 20, Qt::green))));
    const MvImageCacheRequest behind = request(QString(), httpLink("/img/behind" + tag + ".png"));
    Recorder next;
    cache()->processRequestAsync(behind, &next);
    ASSERT_TRUE(next.waitFinal(20000));
    EXPECT_EQ(next.final().kind, 'c');
    for (size_t i = 0; i < slow.size(); ++i) {
        ASSERT_TRUE(slow[i]->waitFinal(20000)) << hostile[i].first;
        EXPECT_EQ(slow[i]->final().kind, 'f') << hostile[i].first;
        EXPECT_FALSE(QFile::exists(slowRequests[i].getLocalPath())) << hostile[i].first;
        http.clearScript(hostile[i].first);
    }
    Mivu::Config::setOverride("download/stall_seconds", QVariant());
}

// Pictures holding many of what a decoder works through once each, whatever
// their pixels (a progressive JPEG's scans, Huffman- or arithmetic-coded:
// the decoder passes over every block of a scan's components for each, and
// counts those passes as it decodes; a JPEG's comments, kept in a list the
// decoder walks from its head for each new one; a PNG's chunks; a GIF's
// frames and extensions; an icon's entries), just within their format's
// bound and just past it, through each path that decodes a picture from
// outside: the model's reads and thumbnail, and the image cache's loads of a
// file on disk and of a link. One past the bound is refused (a JPEG by its
// decoder, at the pass that passes it; the others before anything decodes
// them); within it, the picture is shown, also where it holds what the
// decoder reads past.
TEST_F(ImageCache, PicturesCostlyToDecodeAreRefusedPastTheirFormatsBound) {
    using Mivu::Utility::ImageUtils;
    using S = ImageUtils::Structure;
    const QByteArray kEmptyAppSegment("\xff\xe3\x00\x00", 4);
    const QByteArray kShortComment("\xff\xfe\x00\x01", 4);
    const QByteArray kEmptyFirstBlock("\x21\xf9\x00\x03xyz\x00", 8);
    const auto most = [](const char* format, S s) { return int(ImageUtils::structureBound(format, s)); };
    // A grey JPEG of 256 x 256 whose DC scan and `acScans` scans of all its
    // AC coefficients each pass over every block once.
    const auto passes = [](int acScans, bool arithmetic) {
        hostilepictures::JpegShape shape;
        shape.side = 256;
        shape.uniform = false;
        shape.arithmetic = arithmetic;
        shape.scans = 1 + acScans;
        return hostilepictures::libraryJpeg(shape);
    };
    const int kPasses = PictureCaps::kMaxJpegPasses;
    // An ordinary colour photo: chroma halved both ways, the library's own ten scans.
    const auto colour = [](bool arithmetic, bool cmyk = false) {
        hostilepictures::JpegShape shape;
        shape.side = 512;
        shape.colour = !cmyk;
        shape.cmyk = cmyk;
        shape.uniform = false;
        shape.arithmetic = arithmetic;
        return hostilepictures::libraryJpeg(shape);
    };
    struct Shape {
        const char* name;
        QByteArray bytes;
        bool refused;
        bool passesCounted = false; // a JPEG whose scans its decoder counts
    };
    const Shape shapes[] = {
        {"JPEG, Huffman-coded, scans of every block up to the bound", passes(kPasses - 1, false), false, true},
        {"JPEG, Huffman-coded, scans of every block past the bound", passes(kPasses, false), true, true},
        {"JPEG, arithmetic-coded, scans of every block up to the bound", passes(kPasses - 1, true), false, true},
        {"JPEG, arithmetic-coded, scans of every block past the bound", passes(kPasses, true), true, true},
        {"JPEG, 32 x 32, a scan of its brightness repeated to 100 scans", hostilepictures::jpegWithScans(100), true, true},
        {"JPEG, colour, arithmetic-coded, progressive as encoders write it", colour(true), false, true},
        {"JPEG, colour, Huffman-coded, progressive as encoders write it", colour(false), false, true},
        {"JPEG, CMYK, progressive as encoders write it", colour(false, true), false, true},
        {"JPEG, half the bound of comments",
         hostilepictures::jpegWithManyComments(most("jpeg", S::Markers) / 2), false},
        {"JPEG, comments past the bound of markers",
         hostilepictures::jpegWithManyComments(most("jpeg", S::Markers)), true},
        {"PNG, a thousand chunks", hostilepictures::pngWithChunks(1000), false},
        {"PNG, chunks past the bound", hostilepictures::pngWithChunks(most("png", S::Chunks)), true},
        {"GIF, frames up to the bound", hostilepictures::gif(1, 1, 1, 1, most("gif", S::Frames)), false},
        {"GIF, frames past the bound", hostilepictures::gif(1, 1, 1, 1, most("gif", S::Frames) + 1), true},
        {"GIF, extensions up to the bound", hostilepictures::gifWithExtensions(most("gif", S::Extensions)),
         false},
        {"GIF, extensions past the bound", hostilepictures::gifWithExtensions(most("gif", S::Extensions) + 1),
         true},
        {"icon, entries up to the bound", hostilepictures::iconWithEntries(most("ico", S::Entries)), false},
        {"icon, entries past the bound", hostilepictures::iconWithEntries(most("ico", S::Entries) + 1), true},
        // What the decoder reads past, and the walk with it: a JPEG segment
        // whose length field is below 2, a GIF extension whose first block
        // has a size of 0 (the decoder reads the next byte as a block size).
        {"JPEG, FF E3 00 00 after its start, scans up to the bound",
         hostilepictures::afterJpegStart(passes(kPasses - 1, true), kEmptyAppSegment), false, true},
        {"JPEG, FF E3 00 00 after its start, scans past the bound",
         hostilepictures::afterJpegStart(passes(kPasses, true), kEmptyAppSegment), true, true},
        {"JPEG, FF FE 00 01 after its start, scans up to the bound",
         hostilepictures::afterJpegStart(passes(kPasses - 1, false), kShortComment), false, true},
        {"JPEG, FF FE 00 01 after its start, scans past the bound",
         hostilepictures::afterJpegStart(passes(kPasses, false), kShortComment), true, true},
        {"GIF, a graphic control extension with a first block of 0, frames up to the bound",
         hostilepictures::gifAfterExtension(most("gif", S::Frames), kEmptyFirstBlock), false},
        {"GIF, a graphic control extension with a first block of 0, frames past the bound",
         hostilepictures::gifAfterExtension(most("gif", S::Frames) + 1, kEmptyFirstBlock), true},
    };
    // Each path says whether it showed the picture at `path` (served at `link`).
    const auto fromCache = [](const MvImageCacheRequest& r) {
        Recorder rec;
        cache()->processRequestAsync(r, &rec);
        return rec.waitFinal(20000) && rec.final().kind == 'c' &&
               MvImageCacheUtils::isValidImage(rec.final().response.getImage());
    };
    struct Path {
        const char* name;
        bool readsIcons; // the thumbnail reads JPEG, PNG and GIF only
        std::function<bool(const QString& path, const QString& link)> shown;
    };
    const Path paths[] = {
        {"Utils::readImage", true,
         [](const QString& p, const QString&) { return !Utils::readImage(p).isNull(); }},
        {"Utils::getThumbData", false,
         [](const QString& p, const QString&) { return !Utils::getThumbData(p, -1, false).isEmpty(); }},
        {"image cache, a file", true,
         [&](const QString& p, const QString&) { return fromCache(request(p)); }},
        {"image cache, a link", true,
         [&](const QString&, const QString& link) {
             const MvImageCacheRequest r = request(QString(), link);
             QFile::remove(r.getLocalPath());
             return fromCache(r);
         }},
    };
    auto& http = *testsupport::services().http;
    static int run = 0; // names of their own each run: a failed load keeps its back-off
    const std::string tag = std::to_string(run++);
    int n = 0;
    for (const Shape& s : shapes) {
        ASSERT_LT(s.bytes.size(), 3 * 1024 * 1024) << s.name;
        const std::string name = "/costly/" + tag + "-" + std::to_string(++n);
        http.file(name, str(s.bytes));
        const QString path = writeFile(dir, QString::fromStdString(tag + "-" + std::to_string(n)), s.bytes);
        for (const Path& p : paths)
            if (p.readsIcons || !s.bytes.startsWith(QByteArray("\0\0\1\0", 4)))
                EXPECT_EQ(p.shown(path, httpLink(name)), !s.refused) << p.name << ": " << s.name;
        // A JPEG's passes as its decoder counted them, read once more: up
        // to the bound, or stopped at the row that passed it.
        if (s.passesCounted) {
            Utils::readImage(path);
            const PictureCaps::JpegCount count = PictureCaps::lastJpegCount();
            EXPECT_EQ(count.refused, s.refused) << s.name;
            EXPECT_LE(count.passes, s.refused ? kPasses + 0.5 : kPasses) << s.name;
            if (s.refused)
                EXPECT_GT(count.passes, kPasses) << s.name;
        }
    }
}
