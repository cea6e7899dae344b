/*
 * Turns a wait that failed in a call test into a report of where the call stood. The counts and
 * lists come from the live CallEngine, so one must exist whenever these functions look at the
 * call. waitView() adds three of them up to decide whether waiting on is worthwhile, and both
 * waits end in callsSeen() when they fail.
 */
#include "CallWaits.h"

#include <QStringList>

#include "CallEngine.h"
#include "core/calls/MivuCallManager.h"
#include "core/protocol/ProtocolCodes.h"

namespace calle2e {

// Counts on the backend in use now, so numbers taken before and after a pace() switch can't be
// compared.
int playedCount() {
    auto record = engine().audio().record();
    std::lock_guard<std::mutex> g(record->lock);
    return record->samples.size();
}

long long framesIn() { return engine().relay().mediaFrames(false); }

namespace {
// What the engine has done for its calls so far: the steps the service
// received, the datagrams the relay received and the events the front end
// was shown.
std::size_t callProgress() {
    return engine().desk().steps().size() + engine().relay().datagrams().size() + engine().front().events().size();
}
} // namespace

std::string callsSeen() {
    MivuCallManager* m = MivuCallManager::instance();
    QStringList shown, stepsSeen;
    for (const auto& e : engine().front().events())
        if (e.command >= ViewEvent::CallIncoming && e.command <= ViewEvent::CallRequestFailed &&
            e.command != ViewEvent::CallQuality)
            shown << QString::number(e.command);
    const auto all = engine().desk().steps();
    // At most the last six: 9 steps start at index 3, while 4 start at 0, where the unsigned
    // subtraction would wrap.
    for (std::size_t i = all.size() > 6 ? all.size() - 6 : 0; i < all.size(); ++i)
        stepsSeen << QString::fromStdString(all[i].path);
    return QStringLiteral("manager state %1, phase %2, %3 commands pending, %4 session with the contact; "
                          "the service's last steps: %5; call events shown: %6; %7 samples played, "
                          "%8 frames from the engine at the relay")
        .arg(m->getCallState())
        .arg(int(m->phase()))
        .arg(m->pendingCommands())
        .arg(m->hasSession(kContact) ? "a" : "no")
        .arg(stepsSeen.join(' '), shown.join(' '))
        .arg(playedCount())
        .arg(framesIn())
        .toStdString();
}

testing::AssertionResult waited(bool done) {
    if (done)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the wait gave up: " << callsSeen();
}

testing::AssertionResult waitView(int code, int stallMs) {
    int span = 0;
    bool stalled = false;
    // With the default 10000 ms the eight spans add up to about 80 s. If something moves at 1 s
    // and nothing after it, the first span still counts as progress and the second ends the wait,
    // at about 20 s.
    for (; span < 8 && !stalled; ++span) {
        const std::size_t before = callProgress();
        if (engine().front().waitFor(code, stallMs))
            return testing::AssertionSuccess();
        stalled = callProgress() == before;
    }
    return testing::AssertionFailure() << "view event " << code << " did not come ("
                                       << (stalled ? "nothing moved for " : "still moving after ")
                                       << (stalled ? stallMs : 8 * stallMs) << " ms); " << callsSeen();
}

} // namespace calle2e
