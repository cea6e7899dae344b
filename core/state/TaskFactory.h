#pragma once
// How command handlers create and hand on their work. The default factory
// queues a task on its worker queue and starts a job on the global thread pool;
// tests install a factory that records the work instead, so that a handler is
// checked without its task doing any request.
#include <typeinfo>
#include <utility>

class QRunnable;
namespace mivu {
namespace mt {
class Message;
class MsgThread;
} // namespace mt
} // namespace mivu

class TaskFactory {
public:
    virtual ~TaskFactory();

    // Builds a task of type T (owned by the caller until it is queued) and
    // tells made() its type, so a recording factory sees every task built.
    template <class T, class... Args>
    T* make(Args&&... args) {
        T* task = new T(std::forward<Args>(args)...);
        made(typeid(T));
        return task;
    }

    // Queues `task` on `queue`; from here on the queue owns it. A null task is
    // ignored; with a null queue the task is deleted.
    virtual void push(mivu::mt::MsgThread* queue, mivu::mt::Message* task);
    // Starts `job` on the global thread pool with priority 0; the pool owns it
    // (when it auto-deletes). A null job is ignored.
    virtual void startOnPool(QRunnable* job);

protected:
    // Called by make() for each task built; the default does nothing.
    virtual void made(const std::type_info& type);
};

// Starts `job` on the global thread pool with priority 0, as the default
// factory does: the pool owns it when it auto-deletes. Qt's pool hands a job
// to its thread under Qt's own lock, which the thread checker does not see;
// in the checker's build the job runs inside a runnable of ours that marks
// that hand-over (core/state/CheckerHandOver.h), so everything done to the job
// before it started is ordered before its run.
void startOnGlobalPool(QRunnable* job);
