#include "core/receive/ReceiptTasks.h"

#include <QFile>
#include <QStringList>

#include "Logger/Logger.h"
#include "MivuUtils/AESUtils.h"
#include "MivuUtils/JsonUtils.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/ApiCommandTable.h"
#include "core/Core.h"
#include "core/MivuMisc.h"
#include "core/MvProtocol.h"
#include "core/ServiceMap.h"
#include "core/protocol/ServiceCall.h"
#include "core/send/SendRecords.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"

using Mivu::Utility::AESUtils;
using Mivu::Utility::JsonUtils;

void ReceiptAnswer::read(const QString& text) {
    errorCode = -1;
    const rapidjson::Document doc = JsonUtils::tryParseJson(text);
    if (!doc.IsObject()) {
        errorMessage = QStringLiteral("parse json failure");
        return;
    }
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
        const QLatin1String name(it->name.GetString(), int(it->name.GetStringLength()));
        if (name == QLatin1String("error_code")) {
            if (it->value.IsInt())
                errorCode = it->value.GetInt();
        } else if (name == QLatin1String("error_message")) {
            if (it->value.IsString())
                errorMessage = QString::fromUtf8(it->value.GetString(), int(it->value.GetStringLength()));
        } else if (name == QLatin1String("data")) {
            if (it->value.IsString())
                data = QString::fromUtf8(it->value.GetString(), int(it->value.GetStringLength()));
        }
    }
}

ReceiptReport::Outcome ReceiptReport::send(bool isGroup, const QString& path, const QString& cipherText,
                                           ReceiptAnswer* answer) {
    auto* urls = MivuCore::Request::ServiceMapManager::getInstance();
    const QString base = isGroup ? urls->getChatGroupUrl() : urls->getChatTextUrl();
    const QString url = base + path + buildCommonQuery(cipherText);
    QByteArray body;
    {
        // Borrowed for this one exchange only, never while the task waits on its queue.
        ProtocolLease lease(false);
        if (!lease.get())
            return NoTransport;
        const int status = sendRequestWithRetry(lease.get(), 0, url, path, -1, false);
        if (status != 200) {
            Mivu::Log::Logger::logCoreError("[Error-{0}] [{1}] Error {2}", nextApiRequestId(),
                                            ApiCommandTable::indexForPath(path), status);
            return HttpFailure;
        }
        body = lease->body();
    }
    answer->read(QString::fromUtf8(body));
    if (answer->errorCode == 0)
        answer->read(AESUtils::decryptData(Core::instance()->getKey(), answer->data));
    if (answer->errorCode == 0)
        return Accepted;
    Mivu::Log::Logger::logCoreError("[Error-{0}] [{1}] Error {2}", nextApiRequestId(),
                                    ApiCommandTable::indexForPath(path), answer->errorCode);
    return Refused;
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
    const QString cipher = AESUtils::encryptData(Core::instance()->getKey(), body());
    if (cipher.isEmpty())
        return;
    const QString path = isGroup_ ? QStringLiteral("/api/group/delivered") : QStringLiteral("/api/message/delivered");
    const auto outcome = ReceiptReport::send(isGroup_, path, cipher, &answer_);
    // A report the engine's exit kept from going out is kept like a refused one.
    if (outcome == ReceiptReport::Accepted ||
        (outcome != ReceiptReport::Refused && !Core::instance()->isProgramExiting()))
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

void MivuDeliverdMsg::Handle() {
    MivuMisc* misc = MivuMisc::instance();
    MivuCache* cache = MivuCache::instance();
    // A seen receipt of a group message counts only as delivered.
    const int status = seen_ == 1 && !misc->isMsgIdOfGroup(msgId_) ? AckStatus::Seen : AckStatus::Delivered;
    if (cache->getStatusMessage(msgId_) >= status)
        return;
    cache->cacheStatusMessage(msgId_, status);
    qint64 localId = cache->getLocalIdFromMsgId(msgId_);
    int chatId = cache->getChatIdFromMsgId(msgId_);
    if (localId < 0 || chatId < 0) {
        cache->setMsgIdAndStatusWithoutLocalId(msgId_, status);
        const QStringList stored = mivu::DbUtils::instance()->getLocalIdChatIdFromMsgId(msgId_);
        if (stored.size() >= 2) {
            if (localId < 0) {
                localId = stored[0].toLongLong();
                if (localId >= 0)
                    cache->setLocalIdMsgId(msgId_, localId);
            }
            if (chatId < 0) {
                chatId = stored[1].toInt();
                if (chatId >= 0)
                    cache->setMsgIdAndChatId(chatId, msgId_);
            }
        }
    }
    if (localId <= 0)
        return;
    MivuModel* model = MivuModel::instance();
    const int oldStatus = model->getMessageAckStatus(localId);
    model->setMessageAckStatus(localId, status);
    const qint64 targetId = misc->getTargetId(chatId);
    const bool isGroup =
        model->getGroupData(targetId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    model->setTargetByLocalIdAck(localId, targetId, isGroup);
    MivuViewEvent::instance()->PushEvent(
        new MivuEvent(targetId, isGroup, 1049, new message_status_st(localId, status)));
    if (!misc->isMsgIdOfGroup(msgId_) || oldStatus < status)
        MivuDbUtils::UpdateMessageStatus(localId, status);
    if (cache->isNeedUpdatePreviewStatus(chatId, localId))
        MivuDbUtils::UpdateStatusPreviewChat(chatId, status);
}
