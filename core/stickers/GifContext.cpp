/*
 * Holds the one GifContext of the process, replaced by assignment so earlier references see the
 * change, and answers where user files lie.
 */
#include "core/stickers/GifContext.h"

#include <QThreadPool>

#include "core/state/MivuMisc.h"

namespace {
GifContext& current() {
    static GifContext context;
    return context;
}
} // namespace

GifContext& gifContext() { return current(); }

void setGifContext(const GifContext& context) { current() = context; }

namespace gifarea {

QString dataDir() {
    QString d = MivuMisc::instance()->getDataDir();
    while (d.endsWith(QLatin1Char('/')))
        d.chop(1);
    return d;
}

bool poolNearlyFull() {
    QThreadPool* pool = QThreadPool::globalInstance();
    // With 50 threads, 46 active leave 4 and give true; 45 leave 5 and give false.
    return pool->maxThreadCount() - pool->activeThreadCount() < kMinFreeThreads;
}

} // namespace gifarea
