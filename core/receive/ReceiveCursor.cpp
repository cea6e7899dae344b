#include "core/receive/ReceiveCursor.h"

#include <algorithm>

#include "core/state/Core.h"
#include "core/receive/ReceiveServices.h"
#include "core/state/TaskFactory.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDatabaseThread.h"
#include "mvutils/Steps.h"

namespace {
const QString kCursor = QStringLiteral("actionId");
const QString kCursorOther = QStringLiteral("actionIdOther");
} // namespace

void MivuSaveCursor::Handle() {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    for (const auto& row : rows_)
        db->InsertNewSetting(row.first, "int", QString::number(row.second));
    mivu::steps::pass("cursor saved");
}

ReceiveCursor& ReceiveCursor::instance() {
    static ReceiveCursor cursor;
    return cursor;
}

void ReceiveCursor::handOver() {
    std::lock_guard<std::mutex> g(lock_);
    ++pending_;
}

void ReceiveCursor::stored(qint64 value, qint64 other, bool handedOver) {
    std::lock_guard<std::mutex> g(lock_);
    allowed_ = std::max(allowed_, value);
    allowedOther_ = std::max(allowedOther_, other);
    if (handedOver && pending_ > 0)
        --pending_;
    writeLocked();
}

void ReceiveCursor::allow(qint64 value, qint64 other) {
    std::lock_guard<std::mutex> g(lock_);
    allowed_ = std::max(allowed_, value);
    allowedOther_ = std::max(allowedOther_, other);
    writeLocked();
}

void ReceiveCursor::reset(qint64 value, qint64 other) {
    std::lock_guard<std::mutex> g(lock_);
    allowed_ = 0;
    allowedOther_ = 0;
    auto* save = receiveTasks().make<MivuSaveCursor>();
    save->add(kCursor, value);
    save->add(kCursorOther, other);
    receiveTasks().push(MivuDatabaseThread::instance(), save);
    Core::instance()->setLastActionInsert(value);
    Core::instance()->setLastActionOtherInsert(other);
}

void ReceiveCursor::abandon() {
    // Nothing is written here (a dropped task may be deleted where no task can
    // be queued): the next stored message writes what is allowed by then.
    std::lock_guard<std::mutex> g(lock_);
    if (pending_ > 0)
        --pending_;
}

void ReceiveCursor::lost() {
    std::lock_guard<std::mutex> g(lock_);
    if (pending_ > 0)
        --pending_;
    allowed_ = allowedOther_ = 0;
}

void ReceiveCursor::writeLocked() {
    if (pending_ > 0)
        return;
    // Nothing is carried past a write: a later cursor reset starts afresh.
    const qint64 value = allowed_, other = allowedOther_;
    allowed_ = allowedOther_ = 0;
    mivu::DbUtils* db = mivu::DbUtils::instance();
    if (db->failedSinceOpening(mivu::DbUtils::Messages) || db->failedSinceOpening(mivu::DbUtils::ChatInfo))
        return; // a message that could not be stored may lie below: asked for again at the next start
    Core* core = Core::instance();
    const bool moves = value > core->getLastActionInsert();
    const bool otherMoves = other > core->getLastActionOtherInsert();
    if (!moves && !otherMoves)
        return;
    auto* save = receiveTasks().make<MivuSaveCursor>();
    if (moves) {
        save->add(kCursor, value);
        core->setLastActionInsert(value);
    }
    if (otherMoves) {
        save->add(kCursorOther, other);
        core->setLastActionOtherInsert(other);
    }
    receiveTasks().push(MivuDatabaseThread::instance(), save);
}

CursorHold::~CursorHold() {
    if (held_)
        ReceiveCursor::instance().abandon();
}

void CursorHold::take() {
    if (held_)
        return;
    held_ = true;
    ReceiveCursor::instance().handOver();
}

void CursorHold::release() {
    if (!held_)
        return;
    held_ = false;
    ReceiveCursor::instance().stored(0, 0, true);
}

