#pragma once
// Private caches and models for tests, so each test starts empty, and a way
// to move the corrected clock through the model's delta.
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"

#include <memory>

struct MivuCacheTestAccess {
    static MivuCache* create() { return new MivuCache; }
    static void destroy(MivuCache* c) { delete c; }
};

struct MivuModelTestAccess {
    static MivuModel* create() { return new MivuModel; }
    static void destroy(MivuModel* m) { delete m; }
};

namespace cachetest {

struct CacheDeleter {
    void operator()(MivuCache* c) const { MivuCacheTestAccess::destroy(c); }
};
struct ModelDeleter {
    void operator()(MivuModel* m) const { MivuModelTestAccess::destroy(m); }
};
using CachePtr = std::unique_ptr<MivuCache, CacheDeleter>;
using ModelPtr = std::unique_ptr<MivuModel, ModelDeleter>;

inline CachePtr newCache() {
    return CachePtr(MivuCacheTestAccess::create());
}
inline ModelPtr newModel() {
    return ModelPtr(MivuModelTestAccess::create());
}

// Sets the process model's delta for one scope (the corrected clock reads it).
class DeltaScope {
public:
    DeltaScope() : saved_(MivuModel::instance()->getDelta()) {}
    ~DeltaScope() { MivuModel::instance()->setDelta(saved_); }
    void set(qint64 delta) { MivuModel::instance()->setDelta(delta); }

private:
    qint64 saved_;
};

} // namespace cachetest
