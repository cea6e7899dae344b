#pragma once

#include <functional>

namespace Mivu {
namespace Utility {

class UIExecutor
{
public:
    // Queues a copy of the task to run on the application object's thread and
    // returns at once, also when called from that thread. Without an application
    // object (or with an empty task) nothing runs and the task is dropped.
    // An exception escaping the task is caught and reported with qWarning.
    static void invoke(const std::function<void()>& task);
};

} // namespace Utility
} // namespace Mivu
