#pragma once
// A stand-in for the graphical front end in tests: drains the view queue into
// a recorder, waits (bounded) for a given result code, and pushes commands onto
// the control queue as the front end would.
#include <QList>
#include <QMutex>
#include <QStringList>
#include <memory>

#include "cachemodel/MivuEvent.h"
#include "core/protocol/ProtocolCodes.h"

namespace mivutest {

// One drained view event. The recorder owns the event; the payload stays
// readable as long as a copy of the record exists.
struct RecordedEvent {
    int command = 0;
    qint64 id = -1;
    bool isGroup = false;
    std::shared_ptr<MivuEvent> event;

    base_event_st* payload() const { return event ? event->getEvent() : nullptr; }
    template <typename T>
    T* payloadAs() const { return dynamic_cast<T*>(payload()); }
};

class FakeFrontEnd {
public:
    // Drains the view queue into the recorder; returns how many events came.
    int drain();
    // Every event recorded so far, oldest first.
    QList<RecordedEvent> events();
    // Recorded events with `command`, oldest first.
    QList<RecordedEvent> eventsWith(int command);
    // Drains until an event with `command` has been recorded or `timeoutMs`
    // passed; returns the first such event that no earlier wait returned.
    bool waitFor(int command, int timeoutMs, RecordedEvent* out = nullptr);
    // Drains, then the statuses that events with `command` (MessageStatus, or
    // FileProgress) reported for `localId`, oldest first.
    QList<int> statuses(qint64 localId, int command = ViewEvent::MessageStatus);
    // Drains, then the texts of the notices (Notice) with `code`, oldest first.
    QStringList notices(int code = -1);
    // Forgets (and deletes) every recorded event.
    void clear();

    // Pushes a command onto the control queue; the queue owns the payload.
    static void push(int command, qint64 id = -1, bool isGroup = false, base_event_st* payload = nullptr);

private:
    QMutex lock_;
    QList<RecordedEvent> events_;
    QList<const MivuEvent*> handedOut_;
};

} // namespace mivutest
