#pragma once
// Collects what message long-poll answers bring (message records, receipts,
// clear-unread and seen entries) and turns it into tasks: one received-message
// task per message, delivered reports, unread-count tasks per conversation,
// receipt tasks for own messages, and the tasks that switch the pop-up and the
// sound back on after a burst and show the front end after the first poll.
//
// While the server says more answers follow, the long-poll loop merges up to
// 20 more before it dispatches, so a burst reaches the front end as one batch.
// The polling sync parks the messages it fetches in the synced lists; the
// long-poll thread dispatches them when it starts (flushSynced).
//
// Ownership: the batch owns every record and receipt it holds, taken over from
// the answer reader (whose lists are emptied). Dispatch hands each task what it
// takes (mentions, actions, quote) and frees the rest.
//
// Threads: the long-poll thread merges and dispatches; the polling sync appends
// to the synced lists from its own thread. Both halves are guarded, so a sync
// may run while a long poll starts, and a replaced long-poll thread that has
// not yet ended cannot interleave with its successor.
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QMutex>
#include <QtGlobal>

#include "core/receive/ReceivedRecords.h"
#include "core/receive/UnreadTasks.h"

class HTTPMsgRecv;
class MivuChatMsg;
class TaskFactory;

class ReceiveBatch {
public:
    // Answers merged while "more" is set before a dispatch is forced by the next.
    static constexpr int kMaxMergedPolls = 20;

    static ReceiveBatch* instance();
    ReceiveBatch();
    ~ReceiveBatch();
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

    // Where the tasks go; null restores the default (their worker queues).
    void setTaskFactory(TaskFactory* factory);
    // The factory in use; the long-poll loop queues its own tasks through it too.
    TaskFactory& tasks() const;

    // Merging; each takes one answer's container over (and empties it).
    void addDelivered(QList<delivered_receipt_st*>& receipts);
    void addGroupMessages(QList<received_msg_st*>& messages);
    void addUserMessages(QList<received_msg_st*>& messages);
    void addSeens(QList<qint64>& seens);
    // Keeps the highest action id per conversation (-1 when absent).
    void mergeGroupClearUnreads(const QMap<qint64, qint64>& entries);
    void mergeUserClearUnreads(const QMap<qint64, qint64>& entries);
    void addGroupMessageIndex(const QMultiMap<qint64, received_msg_st*>& index);
    void addUserMessageIndex(const QMultiMap<qint64, received_msg_st*>& index);
    void countPolls(int n);
    void setLastActionId(qint64 actionId);
    // The group lane's cursor of the answers merged; an answer without one
    // (0) keeps the one before.
    void setLastActionIdOther(qint64 actionId);
    // Every merge of one result-0 answer, in the fixed order.
    void mergeAnswer(HTTPMsgRecv& answer);

    // Whether an answer with this "more" is followed by a dispatch.
    bool dueForDispatch(int more) const;
    void dispatch(bool fromSync);

    // The polling sync's side.
    void addSyncedUserMessages(QList<received_msg_st*>& messages);
    void addSyncedGroupMessages(QList<received_msg_st*>& messages);
    void flushSynced();

    int pollCount() const;
    // Message records, receipts, seens or clear-unreads merged and not yet
    // dispatched (the synced lists aside): the cursor must not pass them yet.
    bool holdsMessages() const;
    qint64 lastActionId() const;
    int syncedCount() const;

    // Task builders (the caller pushes the task).
    MivuChatMsg* buildUserTask(received_msg_st* rec) const;
    MivuChatMsg* buildGroupTask(received_msg_st* rec) const;

private:
    MivuChatMsg* buildTask(received_msg_st* rec, bool group) const;
    void dispatchLocked(bool fromSync);
    void pushUnreads(const QMultiMap<qint64, received_msg_st*>& index, QMap<qint64, qint64>& clearUnreads,
                     bool group, const unread::StoredIds& stored);
    void clearLocked();

    mutable QMutex lock_; // everything but the synced lists
    QList<received_msg_st*> userMessages_;
    QList<received_msg_st*> groupMessages_;
    QList<delivered_receipt_st*> delivered_;
    QMap<qint64, qint64> userClearUnreads_;
    QMap<qint64, qint64> groupClearUnreads_;
    QMultiMap<qint64, received_msg_st*> userIndex_;
    QMultiMap<qint64, received_msg_st*> groupIndex_;
    QList<qint64> seens_;
    int pollCount_ = 0;
    qint64 lastActionId_ = 0;
    qint64 lastActionIdOther_ = 0;

    mutable QMutex syncedLock_;
    QList<received_msg_st*> syncedUser_;
    QList<received_msg_st*> syncedGroup_;

    TaskFactory* factory_;
};
