/*
 * Turns each member of an area's context into a usable object when it is asked for: the member if
 * set, else the engine-wide one, so a null member can be left as it is. Pauses invert waitFor(),
 * which is true when stopped. The three static burst functions share one process-wide token, apart
 * from the area's stop token.
 */
#include "core/state/AreaContext.h"

#include "cachemodel/MivuEvent.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/MvProtocol.h"
#include "mvutils/StopToken.h"

namespace {
mivu::mt::StopToken& pauseToken() {
    static mivu::mt::StopToken s;
    return s;
}
} // namespace

TaskFactory& AreaContext::taskFactory() const {
    // Shared by the contexts that name no factory.
    static TaskFactory fallback;
    return tasks ? *tasks : fallback;
}

MivuEventQueue& AreaContext::viewQueue() const { return view ? *view : *MivuViewEvent::instance(); }

mivu::mt::StopToken& AreaContext::stopToken() const {
    return stop ? *stop : MvProtocolConfig::instance()->exitToken();
}

qint64 AreaContext::nowMs() const { return clock ? clock() : MvTimeUtilities::currentMSecsSinceEpoch(); }

void AreaContext::show(qint64 id, bool isGroup, int code, base_event_st* payload) const {
    viewQueue().PushEvent(new MivuEvent(id, isGroup, code, payload));
}

const AreaContext& AreaContext::engine() {
    static const AreaContext context;
    return context;
}

bool AreaContext::pause(int ms) const { return !stopToken().waitFor(ms); }

bool AreaContext::pauseBurst(int ms) { return !pauseToken().waitFor(ms); }
void AreaContext::endPauses() { pauseToken().stop(); }
void AreaContext::allowPauses() { pauseToken().rearm(); }
