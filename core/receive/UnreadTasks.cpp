#include "core/receive/UnreadTasks.h"

#include "core/ApiCommandTable.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MivuSetting.h"
#include "core/Core.h"
#include "core/MivuMisc.h"
#include "core/send/SendRecords.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "core/ProtocolCodes.h"

namespace {
void pushView(qint64 id, bool isGroup, int command, base_event_st* payload = nullptr) {
    MivuViewEvent::instance()->PushEvent(new MivuEvent(id, isGroup, command, payload));
}
} // namespace

// ---- MivuChatAck ----

QString MivuChatAck::body(const QList<qint64>& msgIds, qint64 targetId, bool isGroup) {
    QString ids;
    for (int i = 0; i < msgIds.size(); ++i) {
        if (i)
            ids += QLatin1Char(',');
        ids += QString::number(msgIds[i]);
    }
    return QStringLiteral("{\"%1\":[\"%2\"],\"%3\":%4}")
        .arg(QLatin1String(SeenKeys::kMsgIds), ids,
             QLatin1String(isGroup ? SeenKeys::kGroup : SeenKeys::kUser), QString::number(targetId));
}

void MivuChatAck::putBack() const {
    MivuMisc* misc = MivuMisc::instance();
    for (qint64 id : msgIds_)
        misc->cachedMsgIdForSeen(chatId_, id);
}

void MivuChatAck::Handle() {
    MivuMisc* misc = MivuMisc::instance();
    msgIds_ = misc->getListMsgIdToSeen(chatId_);
    if (msgIds_.isEmpty())
        return;
    const qint64 targetId = misc->getTargetId(chatId_);
    const QString& path = isGroup_ ? ApiPath::GROUP_SEEN : ApiPath::MESSAGE_SEEN;
    if (sendReceiptReport(isGroup_, path, body(msgIds_, targetId, isGroup_)) != ReceiptOutcome::Accepted) {
        putBack();
        return;
    }
    mivu::DbUtils::instance()->SaveUnread(targetId, 0, QString(), isGroup_);
}

// ---- MivuUserSeens ----

void MivuUserSeens::Handle() {
    MivuCache* cache = MivuCache::instance();
    MivuModel* model = MivuModel::instance();
    // A seen receipt of a conversation not held here makes none.
    const int chatId = MivuMisc::instance()->findChatId(targetId_, isGroup_);
    if (chatId < 0)
        return;
    for (qint64 id : cache->getMsgIdFromChatId(chatId)) {
        const qint64 localId = cache->getMsgIdNeedSeen(id);
        const int status = model->getMessageAckStatus(localId);
        const qint64 msgId = cache->getMsgIdFromLocalId(localId);
        if (msgId >= 0 && cache->getStatusMessage(msgId) < status)
            cache->cacheStatusMessage(msgId, status);
        if ((status == SendStatus::Sent || status == SendStatus::Delivered) && localId > 0) {
            model->setMessageAckStatus(localId, SendStatus::Seen);
            pushView(targetId_, isGroup_, ViewEvent::MessageStatus, new message_status_st(localId, SendStatus::Seen));
            MivuDbUtils::UpdateMessageStatus(localId, SendStatus::Seen);
        }
        if (cache->isNeedUpdatePreviewStatus(chatId, localId))
            MivuDbUtils::UpdateStatusPreviewChat(chatId, SendStatus::Seen);
    }
}

// ---- MivuClearUnread ----

void MivuClearUnread::Handle() {
    const bool group = isGroup();
    pushView(targetId_, group, ViewEvent::UnreadCount, new unread_count_st(0));
    mivu::DbUtils::instance()->SaveUnread(targetId_, 0, QString(), group);
    MivuMisc* misc = MivuMisc::instance();
    const int chatId = misc->findChatId(targetId_, group); // none made for an unknown conversation
    if (chatId >= 0)
        misc->getListMsgIdToSeen(chatId);
}

// ---- MivuSetUnread ----

void MivuSetUnread::Handle() {
    MivuMisc* misc = MivuMisc::instance();
    if (count_ <= 0) {
        const int chatId = misc->findChatId(targetId_, isGroup_);
        if (chatId >= 0)
            misc->getListMsgIdToSeen(chatId);
        mivu::DbUtils::instance()->SaveUnread(targetId_, 0, QString(), isGroup_);
        return;
    }
    pushView(targetId_, isGroup_, ViewEvent::UnreadCount, new unread_count_st(count_));
    if (!msgIds_)
        return;
    const int chatId = misc->getChatId(targetId_, isGroup_);
    for (qint64 id : *msgIds_)
        misc->cachedMsgIdForSeen(chatId, id);
}

// ---- MivuSetShowGUI, MivuSetSound ----

void MivuSetShowGUI::Handle() {
    pushView(-1, false, ViewEvent::MainWindow);
    pushView(-1, false, ViewEvent::PopupOn);
    MivuSetting* settings = MivuSetting::instance();
    if (!settings->isRemember() && !settings->isForgotPassword())
        pushView(-1, false, ViewEvent::SignInNotRemembered);
}

void MivuSetSound::Handle() { MivuSetting::instance()->setSoundAlert(on_); }
