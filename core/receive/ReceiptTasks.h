#pragma once
// Delivered state of messages, both ways.
//
//   MivuSendDelivered  tells the service that this client received a set of
//                      messages (one-to-one ids, or the ids of one group);
//                      runs on HTTPAckThread.
//   MivuDeliverdMsg    applies a delivered or seen receipt of an own message
//                      that the message long poll brought; runs on
//                      MivuDeliveredMsgThread. A status only ever rises.
//
// Both report to "/api/.../delivered" and "/api/.../seen" through
// sendReceiptReport.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include "mvutils/mt.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/ReceiveCursor.h"

// How a receipt report ended: its answer must be 0 outside and inside the
// sealed data ({"error_code":0,...}); a missing inner code is a refusal.
enum class ReceiptOutcome { Accepted, NotAnswered, Refused };
// Sends one report to `path` (one of the four receipt paths; the base URL
// follows from isGroup). `sealed`, when given, receives the sealed body.
ReceiptOutcome sendReceiptReport(bool isGroup, const QString& path, const QString& body, QString* sealed = nullptr);

class MivuSendDelivered : public mivu::mt::Message {
public:
    // One-to-one ids: isGroup false, groupId -1.
    MivuSendDelivered(QList<qint64> msgIds, bool isGroup, qint64 groupId);
    void Handle() override;

    // The JSON text sent (before sealing): fixed fragments, no blanks.
    QString body() const;
    // Where a refused report's sealed body goes: "<data folder>/listMsgId.<ms>".
    static QString failureFilePath(qint64 msecs);

    const QList<qint64>& msgIds() const { return msgIds_; }
    bool isGroup() const { return isGroup_; }
    qint64 groupId() const { return groupId_; }

private:
    bool isGroup_;
    qint64 groupId_;
    QList<qint64> msgIds_;
};

class MivuDeliverdMsg : public mivu::mt::Message {
public:
    MivuDeliverdMsg(qint64 msgId, int seen) : msgId_(msgId), seen_(seen) {}
    void Handle() override;

    qint64 msgId() const { return msgId_; }
    int seen() const { return seen_; }
    // Holds the cursor's write until the receipt is stored (ReceiveCursor.h).
    void holdCursor() { cursor_.take(); }

private:
    void apply();

    qint64 msgId_;
    int seen_;
    CursorHold cursor_;
};

namespace receipts {
// The stored previews of the user's own messages rise to the delivered or
// seen status their rows hold: a run that ended between a receipt's row and
// its preview left the list behind. Run once the user's databases are open.
void raiseBehindPreviews();
// The receipts an earlier run parked (DbUtils::ParkReceipt): applied to the
// rows that now hold their messages' server ids (a kill after the send's
// answer was stored and before its receipt was), the others parked again in
// this run's memory for the answer or the message that links them. Run once
// the user's databases are open, after the unfinished sends are settled.
void restoreParked();
// Parks a receipt of `msgId` in the stores (a trim now and then keeps the
// newest 4,096).
void parkStored(qint64 msgId, int status);
} // namespace receipts
