// The cache's frame: creation and the order in which the areas are set up.
#include "cachemodel/MivuCache.h"

MivuCache* MivuCache::instance() {
    static MivuCache* const cache = new MivuCache;
    return cache;
}

MivuCache::MivuCache() {
    initCounters();
    initIds();
    initMedia();
}

// Areas are released in the reverse order of their members.
MivuCache::~MivuCache() = default;
