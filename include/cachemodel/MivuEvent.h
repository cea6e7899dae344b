#pragma once
// The event record and the two process-wide event queues between the front end
// and the core. Whoever pushes an event builds it and its payload on the heap;
// from the push on the queue owns it, from the drain on the consumer does, and
// deleting the event destroys its payload as the record type the pusher built.
#include <QList>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "cachemodel/cachemodel_export.h"

// Base of every event payload. The virtual destructor lets an event destroy a
// payload completely (its texts and lists) through a base pointer.
struct MIVU_CACHEMODEL_EXPORT base_event_st {
    base_event_st() = default;
    virtual ~base_event_st();
    base_event_st(const base_event_st&) = default;
    base_event_st& operator=(const base_event_st&) = default;
};

// One command or result: the conversation it concerns (-1 for none), the code,
// and an optional payload the event owns. Events move between owners by
// pointer only; copying one would leave two owners of its payload.
class MIVU_CACHEMODEL_EXPORT MivuEvent {
public:
    explicit MivuEvent(int command);
    MivuEvent(qint64 id, bool isGroup, int command, base_event_st* event);
    ~MivuEvent();
    MivuEvent(const MivuEvent&) = delete;
    MivuEvent& operator=(const MivuEvent&) = delete;

    qint64 getId() const { return id_; }
    bool isGroup() const { return isGroup_; }
    int getCommand() const { return command_; }
    // The payload stays owned by the event.
    base_event_st* getEvent() const { return event_; }

private:
    qint64 id_;
    bool isGroup_;
    int command_;
    base_event_st* event_;
};

// An unbounded list of events, oldest first, under one mutex. Pushing and
// draining move pointers only; a consumer may wait for the next push. The
// lock is a standard one, so that the thread checker sees what it orders
// between the pushing and the draining threads.
class MIVU_CACHEMODEL_EXPORT MivuEventQueue {
public:
    MivuEventQueue() = default;
    // Destroys every event still queued, with its payload.
    virtual ~MivuEventQueue();
    MivuEventQueue(const MivuEventQueue&) = delete;
    MivuEventQueue& operator=(const MivuEventQueue&) = delete;

    // Appends the event; the queue owns it from now on. A null pointer is ignored.
    void PushEvent(MivuEvent* event);
    // Moves every queued event, oldest first, to the end of `list` (which is not
    // cleared first); the caller owns and deletes them. With `holdUntilHandled`
    // their codes still count as held (Holds) until BatchHandled or the next drain.
    void GetAllEvent(QList<MivuEvent*>* list, bool holdUntilHandled = false);
    // Waits until the queue holds an event, Wake is called or `timeoutMs` has
    // passed; true when the queue holds an event.
    bool WaitForEvent(unsigned long timeoutMs);
    // Ends the current WaitForEvent at once, or the next one when none waits.
    void Wake();
    // Whether an event of `command` was pushed and is not yet handled: still
    // queued, or in a batch drained to be held until handled. A command so
    // drained counts without a gap from its push to the end of its handling.
    bool Holds(int command);
    // The consumer has handled the batch it drained last.
    void BatchHandled();
    // Waits until `command` is no longer held (see Holds) or `deadline` has
    // come; true when it is no longer held. A drain or BatchHandled ends the
    // wait; they wake only when a wait is blocked.
    bool WaitUntilHandled(int command, std::chrono::steady_clock::time_point deadline);

    // Which call of each partner the consumer has been told of (the view
    // queue's: a call button pushed without naming its call is for it).
    // A call and the mark of when the consumer learnt of it: marks only grow.
    struct KnownCall {
        qint64 callId = 0;
        quint64 mark = 0;
    };
    // Pushes `event`, which tells of call `callId` with the event's target:
    // once the consumer has drained it, that call is the latest of the
    // target it knows of.
    void PushCallEvent(MivuEvent* event, qint64 callId);
    // The consumer knows of call `callId` with `partner` from now on (its own
    // call command placed it); returns what it knows now.
    KnownCall NoteKnownCall(qint64 partner, qint64 callId);
    // The latest call with `partner` the consumer knows of (0: none).
    KnownCall KnownCallOf(qint64 partner);

protected:
    // What a push appends in place of `event` (which it may replace), under
    // the queue's lock; the default appends the event as it came.
    virtual MivuEvent* stampLocked(MivuEvent* event) { return event; }
    // Holds (above) for a command of one target, the lock already held.
    bool holdsLocked(int command, qint64 id) const;

private:
    // Appends what stampLocked makes of `event` and wakes a wait, the lock held.
    void appendLocked(MivuEvent* event);
    // Holds (above), the lock already held.
    bool holdsLocked(int command) const;
    // Wakes WaitUntilHandled when one is blocked, the lock held.
    void handledLocked();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable handled_;
    QList<MivuEvent*> events_;
    // The codes and targets of a batch drained to be held, until it is handled.
    std::vector<std::pair<int, qint64>> inHand_;
    // The (partner, call) of each call event queued, oldest first; known to
    // the consumer once drained.
    std::vector<std::pair<qint64, qint64>> told_;
    std::map<qint64, KnownCall> known_;
    quint64 lastMark_ = 0;
    int waiting_ = 0;    // WaitForEvent calls blocked now: a push wakes only when there is one
    bool woken_ = false; // a Wake that no wait has consumed yet
    int awaitingHandling_ = 0; // WaitUntilHandled calls blocked now: a drain or BatchHandled wakes only then
    std::atomic<int> lastDrain_{0}; // size of the last drain: the next list is made that large outside the lock
};

// Results towards the front end; only the front end drains it.
class MIVU_CACHEMODEL_EXPORT MivuViewEvent : public MivuEventQueue {
public:
    static MivuViewEvent* instance();

private:
    MivuViewEvent() = default;
    ~MivuViewEvent() override = default;
    // A notice that carries neither a code nor a text gets the engine's
    // general words: no notice reaches the front end with nothing to show.
    MivuEvent* stampLocked(MivuEvent* event) override;
};

// The call a front end's call button was pressed for: the payload of the
// call commands that act on a call (1109, 1111 to 1113, 1115, 1117, 1121 to
// 1124, 1126). A front end may fill it with the id of the call its window
// shows (MivuCache::getCallId when the window opened). The control queue
// stamps a button pushed without a payload with the latest call of the
// partner the front end has been told of at the push (the view queue's
// KnownCallOf: an incoming call once the front end drained its 1107, an
// outgoing one once its call command 1114 was taken), or kPlacedBefore
// while a call command for the same partner, pushed before it, has not been
// handled yet. So a button never acts on a call the front end has not been
// told of. The call manager refuses a button for any other call than its
// own, and one that means nothing in the state its call is in.
struct MIVU_CACHEMODEL_EXPORT call_button_cmd_st : base_event_st {
    // The call that the call command pushed before the button places.
    static constexpr qint64 kPlacedBefore = -1;
    explicit call_button_cmd_st(qint64 callId) : callId(callId) {}
    qint64 callId;
    // With kPlacedBefore, the stamp's: the call the front end knew of at
    // the push, meant when that call command places none (refused as busy).
    MivuEventQueue::KnownCall known;
};

// Commands towards the core's dispatcher.
class MIVU_CACHEMODEL_EXPORT MivuControlEvent : public MivuEventQueue {
public:
    static MivuControlEvent* instance();
    // Whether a command of this code carries the call its button was pressed for.
    static bool isCallButton(int command);

protected:
    // A call button pushed without a payload gets the call the front end knows of now.
    MivuEvent* stampLocked(MivuEvent* event) override;

private:
    MivuControlEvent() = default;
    ~MivuControlEvent() override = default;
};
