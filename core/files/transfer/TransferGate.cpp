/*
 * Caps how many starts hold a slot at once: enter runs a start or queues it, and leave passes its
 * slot to the oldest queued start or frees it.
 */
#include <QRunnable>

#include "core/files/transfer/FileTransfer.h"
#include "core/state/TaskFactory.h"

void TransferGate::enter(std::function<void()> start) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (held_ >= cap_) {
            waiting_.push_back(std::move(start));
            return;
        }
        ++held_;
    }
    start();
}

void TransferGate::leave() {
    std::function<void()> next;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (waiting_.empty()) {
            --held_;
            return;
        }
        // The slot goes on to the oldest waiting start.
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    // Runs outside the lock, so a start may itself call enter or leave.
    next();
}

void startLane(std::function<void()> piece) {
    startOnGlobalPool(QRunnable::create(std::move(piece)));
}
