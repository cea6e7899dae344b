#include "core/state/TaskFactory.h"

#include <QRunnable>
#include <QThreadPool>

#include <mutex>

#include "mvutils/mt.h"

namespace {

std::mutex gHandOver;

class HandedOver : public QRunnable {
public:
    explicit HandedOver(QRunnable* job) : job_(job), ownsJob_(job->autoDelete()) { setAutoDelete(true); }
    // Also when the pool is cleared before the job ran.
    ~HandedOver() override {
        { std::lock_guard<std::mutex> g(gHandOver); }
        if (ownsJob_)
            delete job_;
    }
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;

    void run() override {
        { std::lock_guard<std::mutex> g(gHandOver); }
        job_->run();
    }

private:
    QRunnable* job_;
    bool ownsJob_;
};

} // namespace

void startOnGlobalPool(QRunnable* job) {
    if (!job)
        return;
    QRunnable* handed = new HandedOver(job);
    { std::lock_guard<std::mutex> g(gHandOver); }
    QThreadPool::globalInstance()->start(handed, 0);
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
