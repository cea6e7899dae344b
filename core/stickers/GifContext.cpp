#include "core/stickers/GifContext.h"

#include <QThreadPool>
#include <atomic>

#include "cachemodel/MivuEvent.h"
#include "core/MivuMisc.h"
#include "core/state/TaskFactory.h"

namespace gifarea {
namespace {
std::atomic<TaskFactory*> installed{nullptr};
} // namespace

TaskFactory& tasks() {
    static TaskFactory fallback;
    TaskFactory* set = installed.load();
    return set ? *set : fallback;
}

void setTasks(TaskFactory* factory) { installed.store(factory); }

void show(qint64 id, bool isGroup, int code, base_event_st* payload) {
    MivuViewEvent::instance()->PushEvent(new MivuEvent(id, isGroup, code, payload));
}

QString dataDir() {
    QString d = MivuMisc::instance()->getDataDir();
    while (d.endsWith(QLatin1Char('/')))
        d.chop(1);
    return d;
}

bool poolNearlyFull() {
    QThreadPool* pool = QThreadPool::globalInstance();
    return pool->maxThreadCount() - pool->activeThreadCount() < kMinFreeThreads;
}

} // namespace gifarea
