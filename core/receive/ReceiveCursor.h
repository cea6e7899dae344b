#pragma once
// The message cursor kept in the settings database (row "actionId"): a restart
// asks the service for what follows it, so it is written only once every
// message at or below it is stored. A message handed to another queue (an
// unknown sender's, stored by HTTPNotFriend on MivuMainQueue) holds the write
// back until that queue has stored it, or dropped it unrun: the cursor may lag
// behind what is stored (a restart then gets some messages again, which the
// duplicate check drops) but never runs ahead of it. Once a write of the
// messages or chat-info database has failed (a full disk, a damaged file:
// a page or an unknown sender's message not stored), the cursor is not
// written again while those databases stay open, even when later pages are
// stored (the disk had room again): the next start asks for everything from
// where it stood, the message that was not stored among it.
//
// What a batch brings beside its messages (a receipt, a seen, a deletion made
// on another device) is stored by tasks of other queues: each holds the write
// back (CursorHold) from its queueing until it stored what it brought (a
// receipt whose message is not known yet is stored parked,
// DbUtils::ParkReceipt), so a kill never leaves the saved cursor past what
// was not stored.
//
// The only writer of the cursor rows ("actionId", "actionIdOther"); a row is
// created when missing, so a database made by the per-user set-up keeps it.
// Core::getSetting is the one reader of every long-poll cursor row, the
// control poll's included (the control poll writes its own row).
//
// One per process; every call may come from any thread.
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>
#include <mutex>

#include "mvutils/mt.h"

// Writes cursor rows of the settings database, creating those missing
// (queued on the database thread).
class MivuSaveCursor : public mivu::mt::Message {
public:
    void add(const QString& title, qint64 value) { rows_.append(qMakePair(title, value)); }
    const QList<QPair<QString, qint64>>& rows() const { return rows_; }
    void Handle() override;

private:
    QList<QPair<QString, qint64>> rows_;
};

class ReceiveCursor {
public:
    static ReceiveCursor& instance();

    // A message whose storage another task finishes later.
    void handOver();
    // A message is stored (or dropped for good) and allows the cursor `value`
    // and the group lane's cursor `other` (0: none); `handedOver`: it was
    // announced with handOver. A cursor is written when no handed-over message
    // is pending and the highest value allowed since the last write is above
    // the one last written (Core::getLastActionInsert, getLastActionOtherInsert).
    void stored(qint64 value, qint64 other, bool handedOver);
    // An answer without messages allows both cursors once every message
    // before it is stored (the caller runs it after the earlier messages'
    // tasks); like stored() without a message.
    void allow(qint64 value, qint64 other);
    // The service restarted the cursors: both are written as given, also
    // when lower than the ones written before.
    void reset(qint64 value, qint64 other);
    // A handed-over message will never be stored (its task was dropped unrun):
    // it no longer holds the write back, and allows nothing. Writes nothing
    // itself: the next stored message writes what is allowed by then.
    void abandon();
    // A handed-over storage failed (a page whose commit failed): it no longer
    // holds the write back, and nothing allowed until now is written.
    void lost();

private:
    void writeLocked();

    std::mutex lock_;
    int pending_ = 0;
    qint64 allowed_ = 0;
    qint64 allowedOther_ = 0;
};

// A task's hold on the cursor's write (see above): taken when the task is
// queued with what its batch brought, released once the task stored it, or
// at the task's end when it was dropped unrun (it then allows nothing: the
// next start asks for that batch again).
class CursorHold {
public:
    CursorHold() = default;
    ~CursorHold();
    CursorHold(const CursorHold&) = delete;
    CursorHold& operator=(const CursorHold&) = delete;
    void take();
    void release();

private:
    bool held_ = false;
};

