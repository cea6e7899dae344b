/*
 * Holds the process-wide sticker context and, beside it, reports the data folder and the global
 * pool's load.
 */
#include "core/stickers/StickerContext.h"

#include <QThreadPool>

#include "core/state/MivuMisc.h"

namespace {
StickerContext& current() {
    static StickerContext context;
    return context;
}
} // namespace

StickerContext& stickerContext() {
    return current();
}

void setStickerContext(const StickerContext& context) {
    current() = context;
}

namespace gifarea {

QString dataDir() {
    QString d = MivuMisc::instance()->getDataDir();
    while (d.endsWith(QLatin1Char('/')))
        d.chop(1);
    return d;
}

bool poolNearlyFull() {
    QThreadPool* pool = QThreadPool::globalInstance();
    // With 50 threads, 45 active leave 5 free and give false; 46 give true.
    return pool->maxThreadCount() - pool->activeThreadCount() < kMinFreeThreads;
}

} // namespace gifarea
