#include "core/stickers/MivuGetStickerThread.h"

#include "core/Core.h"
#include "core/stickers/MivuGetGifCate.h"
#include "core/stickers/MivuGetGifDictionaries.h"
#include "core/stickers/StickerCatalogue.h"

MivuGetStickerThread* MivuGetStickerThread::instance() {
    static MivuGetStickerThread thread;
    return &thread;
}

void MivuGetStickerThread::doStart() {
    if (!started_.exchange(true))
        Start(0);
}

void MivuGetStickerThread::join() {
    if (started_.load())
        Join();
}

void MivuGetStickerThread::Run() { runStartUp(); }

void MivuGetStickerThread::runStartUp() {
    if (Core::instance()->isEnableGif()) {
        MivuGetGifCate::instance()->start();
        MivuGetGifDictionaries::instance()->start();
    }
    HTTPGetListSticker catalogue;
    catalogue.Handle();
}
