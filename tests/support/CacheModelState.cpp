// The cache model's parts of the engine state that tests change, put back by
// the guard of support/EngineState.h in every program that links the model.
#include "Logger/Logger.h"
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

namespace {

// The log's two switches (a fuzz driver turns the failure lines off).
const bool kLogSwitches = mivutest::addEngineStatePart("log switches", [] {
    using Mivu::Log::Logger;
    const bool core = Logger::LOG_CORE.load();
    const bool file = Logger::LOG_FILE.load();
    return mivutest::RestoreState([core, file] {
        Logger::LOG_CORE.store(core);
        Logger::LOG_FILE.store(file);
    });
});

} // namespace
