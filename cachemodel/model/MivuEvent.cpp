#include "cachemodel/MivuEvent.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "cachemodel/EventPayloads.h"
#include "core/protocol/ProtocolCodes.h"

base_event_st::~base_event_st() = default;

MivuEvent::MivuEvent(int command) : MivuEvent(-1, false, command, nullptr) {}

MivuEvent::MivuEvent(qint64 id, bool isGroup, int command, base_event_st* event)
    : id_(id), isGroup_(isGroup), command_(command), event_(event) {}

MivuEvent::~MivuEvent() {
    delete event_;
    event_ = nullptr;
}

MivuEventQueue::~MivuEventQueue() {
    qDeleteAll(events_);
    events_.clear();
}

void MivuEventQueue::PushEvent(MivuEvent* event) {
    if (!event)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    appendLocked(event);
}

void MivuEventQueue::appendLocked(MivuEvent* event) {
    events_.append(stampLocked(event));
    if (waiting_ > 0)
        ready_.notify_all();
}

void MivuEventQueue::GetAllEvent(QList<MivuEvent*>* list, bool holdUntilHandled) {
    if (!list)
        return;
    // The queue gets an empty list already as large as the last drain, made
    // outside the lock, so pushes do not grow it step by step under the lock.
    QList<MivuEvent*> taken;
    if (const int expected = lastDrain_.load(std::memory_order_relaxed))
        taken.reserve(expected);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastDrain_.store(events_.size(), std::memory_order_relaxed);
        // Draining again, the consumer has handled the batch before.
        inHand_.clear();
        if (events_.isEmpty()) {
            handledLocked();
            return;
        }
        // Only the dispatcher's few commands are held so: the view queue's
        // drains copy nothing under the lock.
        if (holdUntilHandled)
            for (const MivuEvent* event : qAsConst(events_))
                inHand_.emplace_back(event->getCommand(), event->getId());
        taken.swap(events_);
        // The call events drained: the consumer knows of their calls now.
        for (const auto& told : told_)
            known_[told.first] = KnownCall{told.second, ++lastMark_};
        told_.clear();
        handledLocked();
    }
    // The caller's list is its own: append outside the queue's lock.
    if (list->isEmpty())
        list->swap(taken);
    else
        list->append(taken);
}

void MivuEventQueue::PushCallEvent(MivuEvent* event, qint64 callId) {
    if (!event)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    told_.emplace_back(event->getId(), callId);
    appendLocked(event);
}

MivuEventQueue::KnownCall MivuEventQueue::NoteKnownCall(qint64 partner, qint64 callId) {
    std::lock_guard<std::mutex> lock(mutex_);
    return known_[partner] = KnownCall{callId, ++lastMark_};
}

MivuEventQueue::KnownCall MivuEventQueue::KnownCallOf(qint64 partner) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = known_.find(partner);
    return it == known_.end() ? KnownCall{} : it->second;
}

bool MivuEventQueue::WaitForEvent(unsigned long timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (events_.isEmpty() && !woken_) {
        ++waiting_;
        // One wait: an early return is harmless. ULONG_MAX waits without limit.
        if (timeoutMs == ULONG_MAX)
            ready_.wait(lock);
        else
            ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs));
        --waiting_;
    }
    woken_ = false;
    return !events_.isEmpty();
}

void MivuEventQueue::Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    ready_.notify_all();
}

bool MivuEventQueue::Holds(int command) {
    std::lock_guard<std::mutex> lock(mutex_);
    return holdsLocked(command);
}

bool MivuEventQueue::holdsLocked(int command) const {
    for (const MivuEvent* event : events_)
        if (event->getCommand() == command)
            return true;
    return std::any_of(inHand_.cbegin(), inHand_.cend(), [command](const auto& held) { return held.first == command; });
}

bool MivuEventQueue::holdsLocked(int command, qint64 id) const {
    for (const MivuEvent* event : events_)
        if (event->getCommand() == command && event->getId() == id)
            return true;
    return std::find(inHand_.cbegin(), inHand_.cend(), std::make_pair(command, id)) != inHand_.cend();
}

void MivuEventQueue::BatchHandled() {
    std::lock_guard<std::mutex> lock(mutex_);
    inHand_.clear();
    handledLocked();
}

bool MivuEventQueue::WaitUntilHandled(int command, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++awaitingHandling_;
    const bool handled = handled_.wait_until(lock, deadline, [this, command] { return !holdsLocked(command); });
    --awaitingHandling_;
    return handled;
}

void MivuEventQueue::handledLocked() {
    if (awaitingHandling_ > 0)
        handled_.notify_all();
}

// The queues live until the process ends; creation is thread-safe.
MivuEvent* MivuViewEvent::stampLocked(MivuEvent* event) {
    if (event->getCommand() != ViewEvent::Notice)
        return event;
    auto* notice = dynamic_cast<text_event_st*>(event->getEvent());
    if (notice && notice->code == -1 && notice->text.trimmed().isEmpty())
        notice->text = QStringLiteral("The engine could not do what was asked.");
    return event;
}

MivuViewEvent* MivuViewEvent::instance() {
    static MivuViewEvent* const queue = new MivuViewEvent;
    return queue;
}

MivuControlEvent* MivuControlEvent::instance() {
    static MivuControlEvent* const queue = new MivuControlEvent;
    return queue;
}

bool MivuControlEvent::isCallButton(int command) {
    switch (command) {
    case Command::CallSetUpMedia:
    case Command::CallEnd:
    case Command::CallCancel:
    case Command::CallAnswer:
    case Command::CallHold:
    case Command::CallResume:
    case Command::CallMute:
    case Command::CallUnmute:
    case Command::CallEndedByPeer:
    case Command::CallEndedRemotely:
    case Command::CallRemoveSession:
        return true;
    default:
        return false;
    }
}

MivuEvent* MivuControlEvent::stampLocked(MivuEvent* event) {
    if (event->getEvent() || !isCallButton(event->getCommand()))
        return event;
    // The dispatcher takes the command later, when the front end may have
    // been told of another call: the button is for the call it knows of now.
    const qint64 id = event->getId();
    const MivuEventQueue::KnownCall known = MivuViewEvent::instance()->KnownCallOf(id);
    call_button_cmd_st* pressed = nullptr;
    if (holdsLocked(Command::CallStart, id)) {
        pressed = new call_button_cmd_st(call_button_cmd_st::kPlacedBefore);
        pressed->known = known;
    } else {
        pressed = new call_button_cmd_st(known.callId);
    }
    auto* stamped = new MivuEvent(id, event->isGroup(), event->getCommand(), pressed);
    delete event;
    return stamped;
}
