#pragma once
// A task factory that records instead of running: every task a handler builds
// (make), every task it queues (push, kept with its queue, never run) and
// every job it starts on the pool. Install it on the dispatcher with
// setTaskFactory, or hand it to a family's handlers in a CommandContext.
#include <QRunnable>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/state/TaskFactory.h"
#include "mvutils/mt.h"

namespace testsupport {

class RecordingTaskFactory : public TaskFactory {
public:
    struct Pushed {
        mivu::mt::MsgThread* queue;
        std::unique_ptr<mivu::mt::Message> task;
    };

    void push(mivu::mt::MsgThread* queue, mivu::mt::Message* task) override;
    void startOnPool(QRunnable* job) override;

    // Type names of the tasks built, in order.
    std::vector<std::string> made() const;
    std::size_t pushedCount() const;
    std::size_t pooledCount() const;
    // The queued tasks of type T, in push order (owned by the factory), with
    // the queue each went to.
    template <class T>
    std::vector<std::pair<mivu::mt::MsgThread*, T*>> pushedOf() const {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<std::pair<mivu::mt::MsgThread*, T*>> out;
        for (const Pushed& p : pushed_)
            if (auto* t = dynamic_cast<T*>(p.task.get()))
                out.emplace_back(p.queue, t);
        return out;
    }
    // The queued tasks of type T alone, in push order.
    template <class T>
    std::vector<T*> tasksOf() const {
        std::vector<T*> out;
        for (const auto& p : pushedOf<T>())
            out.push_back(p.second);
        return out;
    }
    template <class T>
    std::vector<T*> pooledOf() const {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<T*> out;
        for (QRunnable* j : pooled_)
            if (auto* t = dynamic_cast<T*>(j))
                out.push_back(t);
        return out;
    }
    void clear();

protected:
    void made(const std::type_info& type) override;

private:
    mutable std::mutex lock_;
    std::vector<std::string> made_;
    std::vector<Pushed> pushed_;
    std::vector<QRunnable*> pooled_;
    std::vector<std::unique_ptr<QRunnable>> owned_;
};

} // namespace testsupport
