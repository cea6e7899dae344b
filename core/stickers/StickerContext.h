#pragma once
// The sticker area's context: the sticker tasks (catalogue, packages, single
// stickers, suggestions) and the GIF jobs (lists, outside search, downloads,
// categories) queue their tasks, start their pool jobs and push their view
// events through it (see AreaContext). The engine's context uses the engine's
// own; tests set their own. Beside it, the area's data folder and the global
// pool's load.
#include <QString>

#include "core/state/AreaContext.h"

struct StickerContext : AreaContext {};

// The context in use. Replacing it is meant for start-up and tests, not while
// sticker tasks or GIF jobs run.
StickerContext& stickerContext();
void setStickerContext(const StickerContext& context);

namespace gifarea {

// The global pool's size and the number of free threads below which a
// download runs on the caller's thread instead of waiting for one.
constexpr int kPoolThreads = 50;
constexpr int kMinFreeThreads = 5;

// The signed-in user's data folder (no trailing "/").
QString dataDir();

// Fewer than kMinFreeThreads of the global pool's threads are free.
bool poolNearlyFull();

} // namespace gifarea
