#include "core/stickers/GifRefreshThread.h"

#include "core/Core.h"

GifRefreshThread::~GifRefreshThread() { stop(); }

void GifRefreshThread::stop() {
    stopSignal_.stop();
    if (QThread::currentThread() != this)
        wait();
}

void GifRefreshThread::run() {
    while (!stopSignal_.stopRequested()) {
        refreshOnce();
        const int seconds = qMax(1, Core::instance()->getIntervalUpdateAll());
        if (stopSignal_.waitFor(seconds * 1000))
            break;
    }
}
