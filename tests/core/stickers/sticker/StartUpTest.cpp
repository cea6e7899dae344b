// The sticker start-up thread: the GIF threads only when GIFs are on, the
// catalogue once per start, the thread started at most once and joined.
#include "StickerFixture.h"
#include "core/stickers/MivuGetGifCate.h"
#include "core/stickers/MivuGetGifDictionaries.h"
#include "core/stickers/MivuGetStickerThread.h"

namespace stickertest {
namespace {

using StartUpTest = StickerTest;

// The engine's stop closes the thread also when it has not started: a
// sign-in that ends during the exit must not start it afterwards, left
// running into the exit's destruction of what it uses.
TEST_F(StartUpTest, EngineStopBeforeTheStartLeavesNothingToStart) {
    MIVU_IN_OWN_PROCESS(); // the engine stops for good
    Core::instance()->Destroy();
    MivuGetStickerThread::instance()->doStart();
    EXPECT_FALSE(MivuGetStickerThread::instance()->IsStarted());
}

// The thread starts at most once per process: a process of its own.
TEST_F(StartUpTest, GifThreadsOnlyWithGifsAndTheCatalogueOnce) {
    MIVU_IN_OWN_PROCESS();
    const char* catalogue = "/api/message/sticker/category/list";
    MivuGetGifCate* categories = MivuGetGifCate::instance();
    MivuGetGifDictionaries* dictionaries = MivuGetGifDictionaries::instance();

    Core::instance()->setEnableGif(false);
    MivuGetStickerThread::runStartUp();
    EXPECT_EQ(requestsTo(catalogue), 1);
    EXPECT_FALSE(categories->isRunning());
    EXPECT_FALSE(dictionaries->isRunning());
    // Joining a thread never started returns at once.
    MivuGetStickerThread::instance()->join();

    // Started once however often it is asked; the GIF threads run beside it.
    Core::instance()->setEnableGif(true);
    MivuGetStickerThread::instance()->doStart();
    MivuGetStickerThread::instance()->doStart();
    MivuGetStickerThread::instance()->join();
    EXPECT_TRUE(MivuGetStickerThread::instance()->IsFinished());
    EXPECT_EQ(requestsTo(catalogue), 2);
    EXPECT_TRUE(categories->isRunning() || categories->isFinished());
    EXPECT_TRUE(dictionaries->isRunning() || dictionaries->isFinished());
    // Core's stop rows end them.
    categories->stop();
    dictionaries->stop();
    EXPECT_FALSE(categories->isRunning());
    EXPECT_FALSE(dictionaries->isRunning());
    Core::instance()->setEnableGif(false);
}

} // namespace
} // namespace stickertest
