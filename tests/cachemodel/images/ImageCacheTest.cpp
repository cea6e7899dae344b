// The keyed image cache and the background message thread.
#include "cachemodel/MvBackgroundLoader.h"
#include "cachemodel/MvCacheImage.h"
#include "cachemodel/Utils.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "support/EngineState.h"

// Exposes the key text, so the Keys test can compare it directly instead of inferring it from hits
// and misses.
struct MvCacheImageAccess {
    static QString key(const QString& path, const QSize& size) { return MvCacheImage::genarateKey(path, size); }
};

namespace {
// Tests give each picture its own size, so the size of a fetched image tells which entry answered.
QByteArray pngOf(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::red);
    return Utils::getImageData(img, "PNG");
}
} // namespace

TEST(MvCacheImage, Keys) {
    // The path is cut at the dot, even one inside a folder name: x.y/file becomes x. A default
    // QSize is -1 x -1 and appears in the key as it is.
    struct Case { QString path; QSize size; QString key; } cases[] = {
        {"a/b.jpg", {10, 1}, "a/b@10@1"},
        {"a/b.jpg", {10, 2}, "a/b@10@2"},
        {"abc", {5, 5}, "abc@5@5"},
        {"C:/pics/a.jpg", {200, 100}, "C:/pics/a@200@100"},
        {"x.y/file", QSize(), "x@-1@-1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MvCacheImageAccess::key(c.path, c.size), c.key) << c.path.toStdString();
}

TEST(MvCacheImage, EntriesByPathAndSize) {
    MvCacheImage* cache = MvCacheImage::instance();
    EXPECT_EQ(MvCacheImage::instance(), cache);
    cache->pushCache("t/one.jpg", {10, 1}, pngOf(10, 1));
    cache->pushCache("t/one.jpg", {10, 2}, pngOf(10, 2));
    EXPECT_EQ(cache->getImage("t/one.png", {10, 1}).size(), QSize(10, 1)); // the extension takes no part
    EXPECT_EQ(cache->getImage("t/one.jpg", {10, 2}).size(), QSize(10, 2));
    EXPECT_TRUE(cache->getImage("t/one.jpg", {10, 3}).isNull());

    // Removal takes one size of a path; the 10 x 2 entry must survive.
    cache->removeCacheItem("t/one.jpg", {10, 1});
    EXPECT_FALSE(cache->isExistImage("t/one.jpg", {10, 1}));
    EXPECT_TRUE(cache->isExistImage("t/one.jpg", {10, 2}));

    // Empty bytes are not stored, but undecodable ones are. The garbage entry therefore exists
    // while getImage still returns a null image, so existence does not promise a picture.
    cache->pushCache("t/null", {1, 1}, QByteArray());
    EXPECT_FALSE(cache->isExistImage("t/null", {1, 1}));
    EXPECT_TRUE(cache->getImage("t/null", {1, 1}).isNull());
    cache->pushCache("t/bad", {1, 1}, QByteArray("garbage"));
    EXPECT_TRUE(cache->isExistImage("t/bad", {1, 1}));
    EXPECT_TRUE(cache->getImage("t/bad", {1, 1}).isNull());
}

namespace {
// Writes its place in the run order, counted from 1, into its slot. It holds plain pointers, so
// the counter and slot must outlive the run.
struct Recorder : mivu::mt::Message {
    Recorder(std::atomic<int>* order, int* slot) : order(order), slot(slot) {}
    void Handle() override {
        // Three tasks need at least 15 ms, so Destroy is called while work is still pending.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        *slot = ++*order;
    }
    std::atomic<int>* order;
    int* slot;
};
} // namespace

TEST(MvBackgroundLoader, RunsTasksInOrderAndDestroyWaitsForThem) {
    MIVU_IN_OWN_PROCESS(); // the loader ends for good
    MvBackgroundLoader* loader = MvBackgroundLoader::instance();
    EXPECT_EQ(MvBackgroundLoader::instance(), loader);
    loader->doStart();
    loader->doStart(); // starts one thread only
    EXPECT_TRUE(loader->IsStarted());
    std::atomic<int> order{0};
    int ran[3] = {0, 0, 0};
    for (int& s : ran)
        loader->PushMessage(new Recorder(&order, &s));
    // Destroy returns after the queued tasks have run, so the slots can be read without a lock.
    loader->Destroy();
    EXPECT_TRUE(loader->IsFinished());
    EXPECT_EQ(ran[0], 1);
    EXPECT_EQ(ran[1], 2);
    EXPECT_EQ(ran[2], 3);

    // A message pushed after Destroy stays unrun. The 50 ms wait is ten times what the task needs.
    loader->doStart(); // cannot restart
    int late = 0;
    loader->PushMessage(new Recorder(&order, &late));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(late, 0);
}
