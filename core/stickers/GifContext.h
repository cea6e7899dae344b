#pragma once
// What the GIF tasks reach outside themselves, in one place: the jobs they
// start on the global pool (downloads, outside searches), the view queue, the
// per-user data folder and the pool's load. Tests may install a recording
// task factory; the default starts jobs on the global pool.
#include <QString>
#include <QtGlobal>

class TaskFactory;
struct base_event_st;

namespace gifarea {

// The global pool's size and the number of free threads below which a
// download runs on the caller's thread instead of waiting for one.
constexpr int kPoolThreads = 50;
constexpr int kMinFreeThreads = 5;

TaskFactory& tasks();
void setTasks(TaskFactory* factory); // null: the default factory

// Pushes view event `code` for (id, isGroup) with `payload` (owned by the event).
void show(qint64 id, bool isGroup, int code, base_event_st* payload);

// The signed-in user's data folder (no trailing "/").
QString dataDir();

// Fewer than kMinFreeThreads of the global pool's threads are free.
bool poolNearlyFull();

} // namespace gifarea
