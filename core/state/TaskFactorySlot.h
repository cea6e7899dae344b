#pragma once
// An area's replaceable task factory: the one installed (tests install a
// recording factory), else the default factory.
#include <atomic>

#include "core/state/TaskFactory.h"

class TaskFactorySlot {
public:
    TaskFactory& get() {
        static TaskFactory fallback;
        TaskFactory* set = installed_.load();
        return set ? *set : fallback;
    }
    void set(TaskFactory* factory) { installed_.store(factory); } // null: the default

private:
    std::atomic<TaskFactory*> installed_{nullptr};
};
