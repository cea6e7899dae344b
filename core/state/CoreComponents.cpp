/*
 * Turns the rows of one component table into two ordered walks, one that starts components and one
 * that stops them. Successful starts are recorded by name in started_, and the stop walk reads
 * that record to decide which rows to stop. One mutex guards the flags and the record, while the
 * components' own functions run outside it.
 */
#include "core/state/CoreComponents.h"

#include "Logger/Logger.h"
#include "mvdatabase/MivuDatabaseThread.h"

#include <algorithm>

CoreComponentTable::CoreComponentTable() : rows_(defaultCoreComponents()) {}

namespace {
// Passing the step as a member pointer lets one function serve both orders. Steps 2, 0, 1 yield
// the third row, then the first. The pointers refer into rows, so they last only while that vector
// is neither resized nor destroyed.
std::vector<const CoreComponent*> ordered(const std::vector<CoreComponent>& rows, int CoreComponent::*step) {
    std::vector<const CoreComponent*> out;
    for (const CoreComponent& c : rows)
        if (c.*step > 0)
            out.push_back(&c);
    // Rows sharing a step keep their table order.
    std::stable_sort(out.begin(), out.end(),
                     [step](const CoreComponent* a, const CoreComponent* b) { return a->*step < b->*step; });
    return out;
}
} // namespace

std::vector<const CoreComponent*> CoreComponentTable::startOrder() const {
    return ordered(rows_, &CoreComponent::startStep);
}
std::vector<const CoreComponent*> CoreComponentTable::stopOrder() const {
    return ordered(rows_, &CoreComponent::stopStep);
}

bool CoreComponentTable::install(const std::string& name, std::function<bool()> start, std::function<void()> stop,
                                 std::function<bool()> running) {
    std::lock_guard<std::mutex> hold(lock_);
    // Once this flag is set the rows no longer change, so startAll can walk them without the lock.
    if (startRan_)
        return false;
    for (CoreComponent& c : rows_) {
        if (name == c.name) {
            c.start = std::move(start);
            c.stop = std::move(stop);
            c.running = std::move(running);
            return true;
        }
    }
    return false;
}

void CoreComponentTable::startAll() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (startRan_)
            return;
        startRan_ = true;
    }
    for (const CoreComponent* c : startOrder()) {
        // A start that is empty or returns false is not recorded, and the walk goes on to the next
        // row.
        if (c->start && c->start()) {
            std::lock_guard<std::mutex> hold(lock_);
            started_.push_back(c->name);
        }
    }
}

void CoreComponentTable::stopAll() {
    std::vector<std::string> started;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopRan_)
            return;
        stopRan_ = true;
        started = started_;
    }
    for (const CoreComponent* c : stopOrder()) {
        if (!c->stop)
            continue;
        // For a row with a start step only the record counts; its running test is not consulted.
        if (c->startStep > 0) {
            if (std::find(started.begin(), started.end(), c->name) == started.end())
                continue;
        } else if (c->running && !c->running()) {
            continue;
        }
        c->stop();
    }
}

bool CoreComponentTable::stopped() const {
    std::lock_guard<std::mutex> hold(lock_);
    return stopRan_;
}

CoreComponentTable& coreComponentTable() {
    static CoreComponentTable* const table = new CoreComponentTable; // kept: Destroy may run at exit
    return *table;
}

bool endDatabaseThread() {
    if (MivuDatabaseThread::instance()->stopAndJoin(std::chrono::milliseconds(kDatabaseStopWaitMs)))
        return true;
    Mivu::Log::Logger_p::getInstance()->logText(4, "The database thread did not stop in time");
    return false;
}
