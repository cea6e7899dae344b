/*
 * Runs the sticker start-up work at most once on its own thread; the mutex orders a start against
 * close, and the atomic flag tells join whether there is a thread to wait for.
 */
#include "core/stickers/MivuGetStickerThread.h"

#include "core/state/Core.h"
#include "core/stickers/MivuGetGifCate.h"
#include "core/stickers/MivuGetGifDictionaries.h"
#include "core/stickers/StickerCatalogue.h"
#include "core/stickers/StickerService.h"

MivuGetStickerThread* MivuGetStickerThread::instance() {
    static MivuGetStickerThread thread;
    return &thread;
}

void MivuGetStickerThread::doStart() {
    std::lock_guard<std::mutex> lock(startMutex_);
    // closed_ is tested first, so a start refused after close leaves started_ false and join
    // returns at once.
    if (!closed_ && !started_.exchange(true))
        Start(0);
}

void MivuGetStickerThread::close() {
    {
        std::lock_guard<std::mutex> lock(startMutex_);
        closed_ = true;
    }
    join();
}

void MivuGetStickerThread::join() {
    if (started_.load())
        Join();
}

void MivuGetStickerThread::Run() { runStartUp(); }

void MivuGetStickerThread::runStartUp() {
    // Replacements a killed process left unfinished are settled first.
    stickers::removeUnpackLeftovers();
    if (Core::instance()->isEnableGif()) {
        MivuGetGifCate::instance()->start();
        MivuGetGifDictionaries::instance()->start();
    }
    HTTPGetListSticker catalogue;
    catalogue.Handle();
}
