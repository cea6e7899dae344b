#include "core/state/TaskFactory.h"

#include <QRunnable>
#include <QThreadPool>

#include "mvutils/mt.h"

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
    if (job)
        QThreadPool::globalInstance()->start(job, 0);
}
