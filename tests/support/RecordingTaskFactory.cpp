#include "support/RecordingTaskFactory.h"

#include <cxxabi.h>
#include <cstdlib>

namespace testsupport {
namespace {
std::string readableName(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : type.name();
    std::free(name);
    return out;
}
} // namespace

void RecordingTaskFactory::push(mivu::mt::MsgThread* queue, mivu::mt::Message* task) {
    if (!task)
        return;
    std::lock_guard<std::mutex> g(lock_);
    pushed_.push_back(Pushed{queue, std::unique_ptr<mivu::mt::Message>(task)});
}

void RecordingTaskFactory::startOnPool(QRunnable* job) {
    if (!job)
        return;
    std::lock_guard<std::mutex> g(lock_);
    pooled_.push_back(job);
    if (job->autoDelete()) // as the pool would, the factory owns it
        owned_.emplace_back(job);
}

void RecordingTaskFactory::made(const std::type_info& type) {
    std::lock_guard<std::mutex> g(lock_);
    made_.push_back(readableName(type));
}

std::vector<std::string> RecordingTaskFactory::made() const {
    std::lock_guard<std::mutex> g(lock_);
    return made_;
}

std::size_t RecordingTaskFactory::pushedCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return pushed_.size();
}

std::size_t RecordingTaskFactory::pooledCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return pooled_.size();
}

void RecordingTaskFactory::clear() {
    // The tasks are destroyed after the lock is let go: a task's destructor
    // may take a lock of the product that is held while a task is made here.
    std::vector<Pushed> pushed;
    std::vector<std::unique_ptr<QRunnable>> owned;
    std::lock_guard<std::mutex> g(lock_);
    made_.clear();
    pushed.swap(pushed_);
    pooled_.clear();
    owned.swap(owned_);
}

} // namespace testsupport
