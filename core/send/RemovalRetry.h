#pragma once
// A file removal that failed is tried again from the retry queue: its entry
// is built by the engine's wiring (core/engine/FilesWiring.cpp), with the
// caller's task factory, and queued by the caller.
#include <QString>

class TaskFactory;
namespace mivu {
namespace mt {
class Message;
} // namespace mt
} // namespace mivu

mivu::mt::Message* makeRemovalRetry(TaskFactory& tasks, const QString& path);
