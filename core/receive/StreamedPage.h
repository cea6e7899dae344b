#pragma once
// The entries of one long message-poll answer (AnswerEntries), read one at a
// time into the answer's reader (HTTPMsgRecv::readEntry), which it owns.
//
// What one answer holds is bounded: each cursor lane (the group lane,
// "groupMsgs", counted by lastActionIdOther; the message lane, every other
// array, by lastActionId) reads its entries in action-id order up to
// kLaneBudget of opened bytes (each entry counted kEntryCost more), and at
// least its lowest one. Where a lane stops, its cursor is set just below the
// lowest entry it did not read, and the answer says more follows: the next
// poll, at once, asks for the rest. An entry past AnswerEntries::kMaxEntryBytes
// is skipped alone and holds no cursor back. One without a readable action id
// cannot be placed on a lane: it is read while its lane's budget, counted
// first for such entries in answer order, allows it, and skipped (with a log
// line) past it; its cost leaves that much less to the entries with an id.
//
// The plan is made from the first reading (before the answer is
// authenticated: nothing but the plan is kept of it) and applied in the
// second, once the tag verified.
#include <QPair>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <map>

#include "core/protocol/ServiceCall.h"
#include "core/receive/HTTPMsgRecv.h"

class StreamedPage : public AnswerEntries {
public:
    static constexpr qint64 kLaneBudget = 32 * 1024 * 1024;
    static constexpr qint64 kEntryCost = 256;

    StreamedPage() = default;
    // With the reader's environment given (tests).
    explicit StreamedPage(ReceiveEnv& env) : reader_(env) {}

    // The answer's reader (the engine's environment).
    HTTPMsgRecv& reader() { return reader_; }

    void survey(const Entry& entry) override;
    bool verified(const ServiceResult& result) override;
    void take(const Entry& entry) override;

    // Once the reader read the answer: each lane that stopped short sets its
    // cursor below its first entry not read and asks for more. True when
    // one did (the answer was read in part).
    bool finish();

private:
    using Key = QPair<QString, int>; // array, index
    struct Lane {
        std::multimap<qint64, QPair<Key, qint64>> planned; // action id -> entry, its cost
        qint64 cost = 0;
        qint64 firstLeft = -1; // the lowest action id not read; -1: none
        qint64 unplaced = 0;   // the cost of the entries without an action id read
    };
    static int laneOf(QLatin1String array);

    HTTPMsgRecv reader_;
    Lane lanes_[2];
    QSet<Key> read_;
    QSet<Key> unplacedRead_; // entries without an action id within their lane's budget
    bool unplacedSkipped_ = false;
};
