/*
 * Draws rising ids from one atomic shared by every caller, without a lock.
 */
#include "core/state/ClientIds.h"

#include <atomic>

#include "cachemodel/MvTimeUtilities.h"

namespace clientids {

qint64 next(qint64 atLeast) {
    static std::atomic<qint64> last{0};
    const qint64 now = qMax(MvTimeUtilities::currentMSecsSinceEpoch(), atLeast);
    qint64 seen = last.load(std::memory_order_relaxed);
    qint64 drawn;
    // With the last id 1000 and the clock at 990, 1001 is drawn; a failed exchange reloads `seen`
    // and draws again.
    do {
        drawn = now > seen ? now : seen + 1;
    } while (!last.compare_exchange_weak(seen, drawn, std::memory_order_relaxed));
    return drawn;
}

} // namespace clientids
