#pragma once
// What the tasks of one area (receiving, sending, the session) reach outside
// themselves, in one object per area, as CommandContext is for the command
// handlers: where they build and queue tasks, where their results for the
// front end go, the clock, and the stop token their pauses end on. Each area's
// context also carries that area's services (ReceiveServices,
// MivuSignIn::Services, SendContext). A member left null means the engine's
// own: the default task factory, the front end's view queue, the corrected
// clock and the transport's exit token. Tests set a recording task factory
// and a private view queue.
#include <QtGlobal>

#include <utility>

#include "core/state/TaskFactory.h"

class MivuEventQueue;
struct base_event_st;
namespace mivu {
namespace mt {
class StopToken;
} // namespace mt
} // namespace mivu

struct AreaContext {
    TaskFactory* tasks = nullptr;
    MivuEventQueue* view = nullptr;
    qint64 (*clock)() = nullptr;
    mivu::mt::StopToken* stop = nullptr;

    TaskFactory& taskFactory() const;
    MivuEventQueue& viewQueue() const;
    mivu::mt::StopToken& stopToken() const;
    // Milliseconds since the epoch on the area's clock.
    qint64 nowMs() const;

    // Builds a task of type T and queues it on `queue` (which then owns it).
    template <class T, class... Args>
    void queue(mivu::mt::MsgThread* queue, Args&&... args) const {
        TaskFactory& f = taskFactory();
        f.push(queue, f.make<T>(std::forward<Args>(args)...));
    }
    // Pushes view event `code` for (id, isGroup); the event owns `payload`.
    void show(qint64 id, bool isGroup, int code, base_event_st* payload) const;
    // Waits up to `ms`; false when the stop token ended the wait (now or before).
    bool pause(int ms) const;

    // The engine's own context (every member null): what the base floor's
    // code (Core, its settings, the start-up summary, the utilities) shows
    // and queues through.
    static const AreaContext& engine();

    // The engine's pause between bursts of requests to the service (a queue
    // paused by MivuSleep, the sticker catalogue's pages): waits up to `ms`
    // on the engine's pause token; false when the pauses are ended (now or
    // meanwhile). The update queue's stop ends every pause, running or later,
    // until its start allows them again.
    static bool pauseBurst(int ms);
    static void endPauses();
    static void allowPauses();
};
