/*
 * Turns the call area's requests into events on two queues: what the user is shown goes to the
 * view queue, commands to the control queue. One context serves the whole process; replacing it
 * assigns to the same object, so references already handed out see the new values.
 */
#include "core/calls/CallsContext.h"

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/StringHelper.h"
#include "core/calls/CallRecords.h"
#include "core/protocol/ProtocolCodes.h"

namespace {
// Built on first use, so it does not depend on the order in which static objects start. Later
// assignments to it take no lock.
CallsContext& current() {
    static CallsContext context = withEngineDefaults({});
    return context;
}
} // namespace

MivuEventQueue& CallsContext::controlQueue() const {
    return control ? *control : *MivuControlEvent::instance();
}

void CallsContext::showCall(qint64 partner, int code, qint64 callId) const {
    viewQueue().PushCallEvent(new MivuEvent(partner, false, code, nullptr), callId);
}

void CallsContext::command(qint64 id, bool isGroup, int code, base_event_st* payload) const {
    controlQueue().PushEvent(new MivuEvent(id, isGroup, code, payload));
}

void CallsContext::notice(qint64 partner, int textId) const {
    show(partner, false, ViewEvent::Notice, new text_event_st(-1, StringHelper::noticeText(textId)));
}

void CallsContext::endLog(qint64 partner, qint64 callId, int status, int duration) const {
    auto* l = new call_end_cmd_st;
    l->kind = call_end_cmd_st::kLogRequest;
    l->callId = callId;
    l->status = status;
    l->duration = duration;
    command(partner, false, Command::CallFinished, l);
}

CallsContext& callsContext() {
    return current();
}

void setCallsContext(const CallsContext& context) {
    current() = withEngineDefaults(context);
}
