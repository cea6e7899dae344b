#include "core/state/TaskFactory.h"

#include <QRunnable>
#include <QThreadPool>

#include "core/state/CheckerHandOver.h"
#include "mvutils/mt.h"

#if defined(__SANITIZE_THREAD__)
namespace {

// In the thread checker's build a job runs inside a runnable that marks the
// pool's hand-over (see CheckerHandOver.h); other builds start the job itself.
class HandedOver : public QRunnable {
public:
    explicit HandedOver(QRunnable* job) : job_(job), ownsJob_(job->autoDelete()) { setAutoDelete(true); }
    // Also when the pool is cleared before the job ran.
    ~HandedOver() override {
        checker::takeOver(this);
        if (ownsJob_)
            delete job_;
    }
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;

    void run() override {
        checker::takeOver(this);
        job_->run();
    }

private:
    QRunnable* job_;
    bool ownsJob_;
};

} // namespace
#endif

void startOnGlobalPool(QRunnable* job) {
    if (!job)
        return;
#if defined(__SANITIZE_THREAD__)
    QRunnable* handed = new HandedOver(job);
    checker::handOff(handed);
    QThreadPool::globalInstance()->start(handed, 0);
#else
    QThreadPool::globalInstance()->start(job, 0);
#endif
}

TaskFactory::~TaskFactory() = default;

void TaskFactory::made(const std::type_info&) {}

void TaskFactory::push(mivu::mt::MsgThread* queue, mivu::mt::Message* task) {
    if (!task)
        return;
    if (!queue) {
        delete task;
        return;
    }
    queue->PushMessage(task);
}

void TaskFactory::startOnPool(QRunnable* job) {
    startOnGlobalPool(job);
}
