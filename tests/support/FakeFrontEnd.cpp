/*
 * Plays the front end's side of the two event queues. Events leave the view queue through drain(),
 * which records them under the lock; the waits and the queries drain first and then search the
 * record. Nothing is removed from the record until clear(), so the same event can be looked at by
 * several queries, while waitFor() hands each one out once.
 */
#include "support/FakeFrontEnd.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include "cachemodel/EventPayloads.h"
#include "core/send/MessageStatusEvent.h"
#include "support/Wait.h"

namespace mivutest {

int FakeFrontEnd::drain() {
    QList<MivuEvent*> drained;
    MivuViewEvent::instance()->GetAllEvent(&drained);
    // The lock guards the recorder's lists only, so it is taken after the queue has been emptied.
    QMutexLocker lock(&lock_);
    for (MivuEvent* e : drained)
        events_.append(RecordedEvent{e->getCommand(), e->getId(), e->isGroup(), std::shared_ptr<MivuEvent>(e)});
    return drained.size();
}

QList<RecordedEvent> FakeFrontEnd::events() {
    QMutexLocker lock(&lock_);
    return events_;
}

QList<RecordedEvent> FakeFrontEnd::eventsWith(int command) {
    QMutexLocker lock(&lock_);
    QList<RecordedEvent> out;
    for (const RecordedEvent& e : events_)
        if (e.command == command)
            out.append(e);
    return out;
}

bool FakeFrontEnd::waitFor(int command, int timeoutMs, RecordedEvent* out) {
    const auto handOut = [&] {
        drain();
        QMutexLocker lock(&lock_);
        for (const RecordedEvent& e : events_) {
            // Events are told apart by address, which stays unique while events_ keeps them alive.
            if (e.command != command || handedOut_.contains(e.event.get()))
                continue;
            handedOut_.append(e.event.get());
            if (out)
                *out = e;
            return true;
        }
        return false;
    };
    return waitUntil(
        handOut, ExactMs{timeoutMs}, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }, 2);
}

QList<int> FakeFrontEnd::statuses(qint64 localId, int command) {
    // Called without holding lock_, since drain() and eventsWith() each take it and QMutex is not
    // recursive by default.
    drain();
    QList<int> out;
    for (const RecordedEvent& e : eventsWith(command))
        if (auto* p = e.payloadAs<message_status_st>(); p && p->localId == localId)
            out << p->status;
    return out;
}

QStringList FakeFrontEnd::notices(int code) {
    drain();
    QStringList out;
    for (const RecordedEvent& e : eventsWith(ViewEvent::Notice))
        if (auto* p = e.payloadAs<text_event_st>(); p && p->code == code)
            out << p->text;
    return out;
}

void FakeFrontEnd::clear() {
    // Both lists go together: a new event could get a deleted one's address, and a stale entry
    // would hide it from waitFor().
    QMutexLocker lock(&lock_);
    events_.clear();
    handedOut_.clear();
}

void FakeFrontEnd::push(int command, qint64 id, bool isGroup, base_event_st* payload) {
    MivuControlEvent::instance()->PushEvent(new MivuEvent(id, isGroup, command, payload));
}

} // namespace mivutest
