#include "core/receive/ReceiveCursor.h"

#include <algorithm>

#include "core/Core.h"
#include "core/receive/ReceiveServices.h"
#include "core/state/TaskFactory.h"
#include "mvdatabase/MivuDatabaseThread.h"

ReceiveCursor& ReceiveCursor::instance() {
    static ReceiveCursor cursor;
    return cursor;
}

void ReceiveCursor::handOver() {
    std::lock_guard<std::mutex> g(lock_);
    ++pending_;
}

void ReceiveCursor::stored(qint64 value, bool handedOver) {
    std::lock_guard<std::mutex> g(lock_);
    allowed_ = std::max(allowed_, value);
    if (handedOver && pending_ > 0)
        --pending_;
    writeLocked();
}

void ReceiveCursor::abandon() {
    // Nothing is written here (a dropped task may be deleted where no task can
    // be queued): the next stored message writes what is allowed by then.
    std::lock_guard<std::mutex> g(lock_);
    if (pending_ > 0)
        --pending_;
}

void ReceiveCursor::writeLocked() {
    if (pending_ > 0)
        return;
    // Nothing is carried past a write: a later cursor reset starts afresh.
    const qint64 value = allowed_;
    allowed_ = 0;
    Core* core = Core::instance();
    if (value <= core->getLastActionInsert())
        return;
    auto* query = receiveTasks().make<MivuUpdateQuery>(QStringLiteral("Settings"), QStringLiteral("mivu_settings.db"));
    query->setData({CreateData::doCreate(1, QStringLiteral("SettingValue"), value)},
                   {CreateData::doCreate(2, QStringLiteral("SettingTitle"), "actionId")});
    receiveTasks().push(MivuDatabaseThread::instance(), query);
    core->setLastActionInsert(value);
}
