#pragma once
// The call area's context: the call manager, the call itself, its signalling
// requests and its statistics queue their tasks, push their view events and
// their control commands (the end of a call, its record in the conversation,
// the signalling steps) through it. The engine's context uses the engine's
// own queues (see AreaContext); tests set their own. What the area asks of the
// other areas is one replaceable function each; the engine fills the empty
// ones with its own (core/engine/CallsWiring.cpp).
#include <QString>
#include <QtGlobal>

#include <functional>

#include "core/state/AreaContext.h"

class MivuEventQueue;

struct CallsContext : AreaContext {
    // Where control commands go; null means the engine's control queue.
    MivuEventQueue* control = nullptr;
    // The user's name as the profile directory knows it (empty when unknown).
    std::function<QString(qint64 userId)> name;

    MivuEventQueue& controlQueue() const;
    // Pushes control command `code` for (id, isGroup); the command owns `payload`.
    void command(qint64 id, bool isGroup, int code, base_event_st* payload) const;
};

// The context in use. Replacing it is meant for start-up and tests, not while
// a call runs.
CallsContext& callsContext();
// Replaces the context; its empty functions get the engine's own.
void setCallsContext(const CallsContext& context);
// Fills every empty function of `context` with the engine's own.
CallsContext withEngineDefaults(CallsContext context);
