#include "core/receive/ReceiptTasks.h"

#include <QFile>
#include <atomic>
#include <QStringList>

#include "Logger/Logger.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/ChatMessage.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/OwnStatus.h"
#include "core/protocol/MvProtocol.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ServiceCall.h"
#include "core/send/MessageStatusEvent.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "mvutils/Steps.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/ReceiveServices.h"


ReceiptOutcome sendReceiptReport(bool isGroup, const QString& path, const QString& body, QString* sealed) {
    auto* urls = MivuCore::Request::ServiceMapManager::getInstance();
    const QString key = Core::instance()->getKey();
    const ServiceRequest req =
        ServiceRequest::api(isGroup ? urls->getChatGroupUrl() : urls->getChatTextUrl(), path, body, key);
    if (sealed)
        *sealed = req.sealedParams;
    // The request object is borrowed for this one exchange only, never while the task waits on its queue.
    const ServiceResult r = callService(req, key);
    if (r.transport != 200)
        return ReceiptOutcome::NotAnswered;
    // The opened data's own code decides.
    return r.accepted() ? ReceiptOutcome::Accepted : ReceiptOutcome::Refused;
}

// ---- MivuSendDelivered ----

MivuSendDelivered::MivuSendDelivered(QList<qint64> msgIds, bool isGroup, qint64 groupId)
    : isGroup_(isGroup), groupId_(groupId), msgIds_(std::move(msgIds)) {}

QString MivuSendDelivered::body() const {
    QString text = isGroup_ ? QStringLiteral("{\"grid\":%1,\"msg_ids\":[").arg(groupId_)
                            : QStringLiteral("{\"msg_ids\":[");
    for (int i = 0; i < msgIds_.size(); ++i) {
        if (i)
            text += QLatin1Char(',');
        text += QString::number(msgIds_[i]);
    }
    return text + QStringLiteral("],\"seen\":0}");
}

QString MivuSendDelivered::failureFilePath(qint64 msecs) {
    const QString folder = MivuMisc::instance()->getDataDir();
    if (folder.isEmpty())
        return QString(); // no user folder yet: nowhere to keep it
    return folder + QStringLiteral("/listMsgId.%1").arg(msecs);
}

void MivuSendDelivered::Handle() {
    if (msgIds_.isEmpty())
        return;
    QString cipher;
    const QString& path = isGroup_ ? ApiPath::GROUP_DELIVERED : ApiPath::MESSAGE_DELIVERED;
    const ReceiptOutcome outcome = sendReceiptReport(isGroup_, path, body(), &cipher);
    // A report the engine's exit kept from going out is kept like a refused one.
    if (outcome == ReceiptOutcome::Accepted ||
        (outcome != ReceiptOutcome::Refused && !Core::instance()->isProgramExiting()))
        return;
    // A refused report is kept for inspection; nothing reads these files back.
    const QString file = failureFilePath(MvTimeUtilities::currentMSecsSinceEpoch());
    if (file.isEmpty())
        return;
    QFile out(file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(cipher.toLatin1());
}

// ---- MivuDeliverdMsg ----

namespace {
// The status of the stored row of one of the user's messages; Unknown when none is stored.
int storedStatus(qint64 localId, int chatId) {
    ChatMessage stored;
    return ChatMessage::readStored(chatId, localId, &stored) ? stored.status : SendStatus::Unknown;
}
} // namespace

void MivuDeliverdMsg::Handle() {
    mivu::steps::pass("receipt taken");
    apply();
    // Stored (raised, or parked in the stores): the cursor may pass it.
    cursor_.release();
}

void MivuDeliverdMsg::apply() {
    const mivu::steps::PassOnLeaving applied("receipt applied");
    MivuMisc* misc = MivuMisc::instance();
    MivuCache* cache = MivuCache::instance();
    mivu::DbUtils* db = mivu::DbUtils::instance();
    qint64 localId = cache->getLocalIdFromMsgId(msgId_);
    int chatId = cache->getChatIdFromMsgId(msgId_);
    // A message this run's memory does not link yet: an earlier run's, found
    // by its stored row.
    if (localId < 0 || chatId < 0) {
        const QStringList stored = db->getLocalIdChatIdFromMsgId(msgId_);
        if (stored.size() >= 2) {
            if (localId < 0) {
                localId = stored[0].toLongLong();
                cache->setLocalIdMsgId(msgId_, localId);
            }
            if (chatId < 0) {
                chatId = stored[1].toInt();
                cache->setMsgIdAndChatId(chatId, msgId_);
            }
        }
    }
    // A seen receipt of a group message counts only as delivered. The
    // conversation's kind is the stored chat number's, not whether the model
    // holds the group yet.
    const bool group = misc->isMsgIdOfGroup(msgId_) || misc->isGroupChat(chatId);
    const int status = seen_ == 1 && !group ? SendStatus::Seen : SendStatus::Delivered;
    if (cache->getStatusMessage(msgId_) < status)
        cache->cacheStatusMessage(msgId_, status);
    if (localId < 0 || chatId < 0) {
        // Neither memory nor the stored rows know it, or know only its local
        // id (an upload's last chunk was answered, its send not yet): its
        // send's answer has not come. Parked for that answer, which links the
        // message and its conversation before it takes what is parked; a link
        // made meanwhile is found here.
        cache->setMsgIdAndStatusWithoutLocalId(msgId_, status);
        localId = cache->getLocalIdFromMsgId(msgId_);
        chatId = cache->getChatIdFromMsgId(msgId_);
        if (localId > 0 && chatId >= 0)
            cache->getStatusOfMsgIdWithoutLocalId(msgId_); // applied here: nothing left parked
        else
            receipts::parkStored(msgId_, status); // kept for a restart once the cursor passed it
    }
    if (localId <= 0 || chatId < 0)
        return;
    // A row stored at this status or above already (a receipt got again
    // after a restart) shows nothing.
    if (storedStatus(localId, chatId) >= status)
        return;
    const qint64 targetId = misc->getTargetId(chatId);
    MivuModel::instance()->setTargetByLocalIdAck(localId, targetId, group);
    // The model first, then the row and the preview, each only raised: a
    // send that writes its row or its preview meanwhile reads the model
    // again after its write (MivuUtil::CreatePreview, the send's row).
    const bool raised = ownstatus::raise(localId, status);
    db->RaiseMessageStatus(localId, status);
    mivu::steps::pass("receipt row stored");
    db->RaisePreviewStatus(chatId, localId, status);
    // Shown once stored: a kill right after the front end saw it must not
    // take it back.
    if (raised)
        receiveServices()->show(targetId, group, ViewEvent::MessageStatus, new message_status_st(localId, status));
}

namespace receipts {

void raiseBehindPreviews() {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    for (int chatId : db->GetAllChatIds()) {
        // chat id, conversation id, sender id, third id, local id, content type, group flag, status, ...
        const QStringList preview = db->GetPreview(chatId);
        if (preview.size() < 8)
            continue;
        const qint64 localId = preview.value(4).toLongLong();
        ChatMessage stored;
        if (localId <= 0 || !ChatMessage::readStored(chatId, localId, &stored) || !stored.isMine)
            continue;
        // Only what a receipt gives: the service has the message.
        if (stored.status != SendStatus::Delivered && stored.status != SendStatus::Seen)
            continue;
        if (db->RaisePreviewStatus(chatId, localId, stored.status))
            Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] the preview of conversation {0} rose to its message's status {1}",
                                                    chatId, stored.status);
    }
}

namespace {
// Receipts kept parked at most (the newest): a receipt whose message never
// becomes known here (its send's answer lost) is not kept for ever, and a
// service that names messages no one sent fills no disk.
constexpr int kKeptParked = 4096;
} // namespace

void parkStored(qint64 msgId, int status) {
    static std::atomic<int> sinceTrim{0};
    mivu::DbUtils* db = mivu::DbUtils::instance();
    db->ParkReceipt(msgId, status);
    if (++sinceTrim % kKeptParked == 0)
        db->TrimParkedReceipts(kKeptParked);
}

void restoreParked() {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    MivuCache* cache = MivuCache::instance();
    db->TrimParkedReceipts(kKeptParked);
    // Seq, MsgId, PartnerId, Status, oldest first.
    const QList<QStringList> rows = db->GetParkedReceipts();
    for (int i = 0; i < rows.size(); ++i) {
        const qint64 seq = rows[i].value(0).toLongLong();
        const qint64 msgId = rows[i].value(1).toLongLong();
        const qint64 partner = rows[i].value(2).toLongLong();
        int status = rows[i].value(3).toInt();
        if (msgId <= 0) {
            cache->markParkedSeenBy(partner);
            continue;
        }
        const QStringList stored = db->getLocalIdChatIdFromMsgId(msgId);
        if (stored.size() < 2) {
            // Still unknown: parked again for what links it in this run.
            cache->setMsgIdAndStatusWithoutLocalId(msgId, status);
            continue;
        }
        const qint64 localId = stored[0].toLongLong();
        const int chatId = stored[1].toInt();
        const qint64 target = db->GetUserId(chatId);
        const bool group = db->GetChatId(target, true) == chatId;
        // A partner's seen that came after it covers it; a group's seen
        // counts only as delivered.
        for (int j = i + 1; j < rows.size() && !group && status != SendStatus::Seen; ++j)
            if (rows[j].value(1).toLongLong() <= 0 && rows[j].value(2).toLongLong() == target)
                status = SendStatus::Seen;
        if (group && status == SendStatus::Seen)
            status = SendStatus::Delivered;
        ChatMessage row;
        if (ChatMessage::readStored(chatId, localId, &row) && row.isMine && db->RaiseMessageStatus(localId, status)) {
            Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] message {0} rose to the status {1} an earlier run parked",
                                                    localId, status);
            // The model and the front end follow, as the unfinished sends' do.
            ownstatus::raise(localId, status, [&] {
                receiveServices()->show(target, group, ViewEvent::MessageStatus, new message_status_st(localId, status));
            });
        }
        db->DropParkedReceipt(seq);
    }
    db->TrimParkedReceipts(kKeptParked);
}

} // namespace receipts
