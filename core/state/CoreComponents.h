#pragma once
// The threads of the core in one ordered table that start-up and shutdown
// both read: each row names the component, its place in Core's start order
// and in its stop order (0: Core does not start or stop it; its owner does),
// and how to start and stop it.
//
// The rows of the areas' threads are written here without functions: the
// engine's wiring installs each area's functions into its row
// (installCoreComponent), so the order is this table's whatever is linked. A
// row left without functions is skipped.
//
// Destroy runs before the databases close (exit and sign-out): every thread
// that writes to a database has a stop row, so no write comes after the close.
//
// Stop rules of Destroy:
// - a row Core starts is stopped only when its start ran and reported true;
// - a row Core does not start (stop step only) is stopped when it has no
//   `running` test or the test says it runs;
// - Destroy runs once; later calls do nothing.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct CoreComponent {
    const char* name;
    int startStep;     // 1-based position in Core's start-up; 0: started by its owner
    int stopStep;      // 1-based position in Core::Destroy; 0: stopped by its owner
    const char* owner; // who starts and stops it when Core does not
    std::function<bool()> start; // true when the component now runs; empty: none installed
    std::function<void()> stop;
    std::function<bool()> running; // stop-only rows: stop only when true (empty: always)
};

class CoreComponentTable {
public:
    // The built-in rows with the functions of the components that exist.
    CoreComponentTable();

    // Every row, in table order.
    const std::vector<CoreComponent>& rows() const { return rows_; }
    // Rows with a start step, in start order; rows with a stop step, in stop order.
    std::vector<const CoreComponent*> startOrder() const;
    std::vector<const CoreComponent*> stopOrder() const;

    // Replaces the functions of the named row; false for an unknown name.
    // Must happen before startAll (installing into a started table is refused).
    bool install(const std::string& name, std::function<bool()> start, std::function<void()> stop,
                 std::function<bool()> running = {});

    // Starts the rows Core owns, in their order, once.
    void startAll();
    // Stops them in stop order by the rules above, once.
    void stopAll();
    bool stopped() const;

private:
    std::vector<CoreComponent> rows_;
    std::vector<std::string> started_;
    mutable std::mutex lock_;
    bool startRan_ = false;
    bool stopRan_ = false;
};

// The built-in rows, in table order; the engine's wiring defines them
// (core/engine/CoreComponents.cpp), so this floor names no area.
std::vector<CoreComponent> defaultCoreComponents();

// The table Core walks.
CoreComponentTable& coreComponentTable();

// How long exit and sign-out wait for the database thread's queued writes.
constexpr int kDatabaseStopWaitMs = 10000;
// After Destroy: ends the database thread through its queue (the writes
// queued before still run) and joins it, bounded so that an unstarted or
// stuck thread cannot hold up exit; false, logged, when it did not end in
// time (it is then left running).
bool endDatabaseThread();

// Shorthands on Core's table.
inline const std::vector<CoreComponent>& coreComponents() { return coreComponentTable().rows(); }
inline std::vector<const CoreComponent*> coreStartOrder() { return coreComponentTable().startOrder(); }
inline std::vector<const CoreComponent*> coreStopOrder() { return coreComponentTable().stopOrder(); }
inline bool installCoreComponent(const std::string& name, std::function<bool()> start, std::function<void()> stop,
                                 std::function<bool()> running = {}) {
    return coreComponentTable().install(name, std::move(start), std::move(stop), std::move(running));
}
