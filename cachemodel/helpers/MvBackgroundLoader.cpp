/*
 * Delegates to the worker queue access and keeps no instance itself.
 */
#include "cachemodel/MvBackgroundLoader.h"

MvBackgroundLoader* MvBackgroundLoader::instance() { return mivu::mt::WorkerQueueAccess::local<MvBackgroundLoader>(); }
