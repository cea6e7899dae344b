// The cache model's parts of the engine state that tests change, put back by
// the guard of support/EngineState.h in every program that links the model.
#include "cachemodel/MivuModel.h"
#include "support/EngineState.h"

namespace {

// The corrected clock: the service's delta and the local base it was taken at.
const bool kClock = mivutest::addEngineStatePart("clock", [] {
    MivuModel* model = MivuModel::instance();
    const qint64 delta = model->getDelta();
    const qint64 base = model->getCurrentTime();
    return [model, delta, base] {
        model->setCurrentTime(base);
        model->setDelta(delta);
    };
});

} // namespace
