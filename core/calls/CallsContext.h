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

// End statuses of the end-of-call log.
namespace EndStatus {
constexpr int RefusedBusy = 101;     // the service refused the call request: the callee is busy
constexpr int RefusedDeclined = 102; // the service refused the call request otherwise
constexpr int CancelledBeforeRinging = 103;
constexpr int CancelledWhileRinging = 104;
constexpr int Busy = 105;
constexpr int PartnerCancelled = 106;
constexpr int PartnerCancelledAfterAnswer = 107;
} // namespace EndStatus

// The status the manager and the call give a signalling request the user
// or the call refused.
constexpr int kSignalRefused = 3;

struct CallsContext : AreaContext {
    // Where control commands go; null means the engine's control queue.
    MivuEventQueue* control = nullptr;
    // The user's name as the profile directory knows it (empty when unknown).
    std::function<QString(qint64 userId)> name;

    MivuEventQueue& controlQueue() const;
    // Pushes view event `code` for `partner` that tells the front end of call
    // `callId`: once drained, a call button pushed without naming its call
    // is for that call.
    void showCall(qint64 partner, int code, qint64 callId) const;
    // Pushes control command `code` for (id, isGroup); the command owns `payload`.
    void command(qint64 id, bool isGroup, int code, base_event_st* payload) const;
    // Pushes a notice (view event 1051) for `partner` with the language's
    // text `textId` (848 to 852), or the engine's own wording of it when the
    // language has none: a notice never comes without a text.
    void notice(qint64 partner, int textId) const;
    // Pushes the end of call `callId` with `partner` that asks for the
    // end-of-call log with `status` (an EndStatus or the call's own).
    void endLog(qint64 partner, qint64 callId, int status, int duration = 0) const;
};

// The context in use. Replacing it is meant for start-up and tests, not while
// a call runs.
CallsContext& callsContext();
// Replaces the context; its empty functions get the engine's own.
void setCallsContext(const CallsContext& context);
// Fills every empty function of `context` with the engine's own.
CallsContext withEngineDefaults(CallsContext context);
