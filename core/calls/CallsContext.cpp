#include "core/calls/CallsContext.h"

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/StringHelper.h"
#include "core/calls/CallRecords.h"
#include "core/protocol/ProtocolCodes.h"

namespace {
// The call texts of the front end's language files, in the engine's own words
// for a language that lacks them.
QString callText(int textId) {
    const QString text = StringHelper::getAppString(textId);
    if (!text.isEmpty())
        return text;
    switch (textId) {
    case 848: return QStringLiteral("The call could not be started.");
    case 849: return QStringLiteral("The call could not be answered.");
    case 850: return QStringLiteral("The call could not be put on hold.");
    case 851: return QStringLiteral("The microphone could not be used for the call.");
    case 852: return QStringLiteral("The speaker could not be used for the call.");
    default: return QStringLiteral("The call failed.");
    }
}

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
    show(partner, false, ViewEvent::Notice, new text_event_st(-1, callText(textId)));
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
