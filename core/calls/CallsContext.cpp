#include "core/calls/CallsContext.h"

#include "cachemodel/MivuEvent.h"

namespace {
CallsContext& current() {
    static CallsContext context = withEngineDefaults({});
    return context;
}
} // namespace

MivuEventQueue& CallsContext::controlQueue() const {
    return control ? *control : *MivuControlEvent::instance();
}

void CallsContext::command(qint64 id, bool isGroup, int code, base_event_st* payload) const {
    controlQueue().PushEvent(new MivuEvent(id, isGroup, code, payload));
}

CallsContext& callsContext() {
    return current();
}

void setCallsContext(const CallsContext& context) {
    current() = withEngineDefaults(context);
}
