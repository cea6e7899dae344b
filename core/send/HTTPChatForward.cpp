#include "core/send/HTTPChatForward.h"

#include "mvutils/Steps.h"

#include <algorithm>

#include "MivuUtils/JsonUtils.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/state/OwnStatus.h"
#include "mvdatabase/DbUtils.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/PreviewRecords.h"
#include "core/protocol/ServiceMap.h"
#include "core/send/SendRecords.h"
#include "core/send/SendSteps.h"
#include "mvdatabase/MivuDbUtils.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/send/SendContext.h"

using Mivu::Utility::JsonUtils;
using MivuCore::Request::ServiceMapManager;

HTTPChatForward::HTTPChatForward(qint64 targetId, bool isGroup, int contentType, const QString& url, qint64 size,
                                 const QString& fileName, const QString& extension, const QString& checksum,
                                 qint64 localId, bool updateRow)
    : contentType_(contentType),
      targetId_(targetId),
      isGroup_(isGroup),
      url_(url),
      size_(size),
      fileName_(fileName),
      extension_(extension),
      checksum_(checksum),
      localId_(localId),
      updateRow_(updateRow) {
    MivuCache::instance()->IncreaseMsg();
}

HTTPChatForward::~HTTPChatForward() { MivuCache::instance()->DecreaseMsg(); }

int HTTPChatForward::forwardType(int contentType) {
    switch (contentType) {
    case ContentType::File: return 1;
    case ContentType::Photo: return 2;
    case ContentType::Voice: return 3;
    case ContentType::Gif: return 4;
    default: return -1;
    }
}

ChatMessage HTTPChatForward::takenRow() {
    if (contentType_ != ContentType::File)
        return ChatMessage();
    return message(SendStatus::Sending, 0, MivuMisc::instance()->getChatId(targetId_, isGroup_));
}

void HTTPChatForward::Handle() {
    if (contentType_ == ContentType::File) {
        rapidjson::Document info;
        JsonUtils::addMember(info, "url", url_);
        JsonUtils::addMember(info, "fileName", fileName_);
        JsonUtils::addMember(info, "extension", extension_);
        JsonUtils::addMember(info, "checksum", checksum_);
        JsonUtils::addMember(info, "size", static_cast<long long>(size_));
        messageInfo_ = JsonUtils::toString(info);
    } else {
        messageInfo_ = QStringLiteral("{}");
    }
    MivuMisc* misc = MivuMisc::instance();
    MivuCache* cache = MivuCache::instance();
    const qint64 myId = misc->getMyId();
    cache->setCliMsgIdOfUserId(myId, clientId());

    rapidjson::Document body;
    JsonUtils::addMember(body, isGroup_ ? "grid" : "toId", static_cast<long long>(targetId_));
    JsonUtils::addMember(body, "msgType", forwardType(contentType_));
    JsonUtils::addMember(body, "clientId", static_cast<long long>(clientId()));
    JsonUtils::addMember(body, "msgInfo", messageInfo_);

    const int chatId = misc->getChatId(targetId_, isGroup_);
    // A forwarded file is kept across a crash during the send (stored when
    // the command was taken, else now); its row is replaced once the answer
    // is applied. Without a session key nothing can go out: a row kept when
    // the command was taken is finished as failed, and none is begun.
    const bool keepsRow =
        chatId > 0 && contentType_ == ContentType::File && (rowKept() || !Core::instance()->getKey().isEmpty());
    if (keepsRow && !rowKept())
        storeRow(SendStatus::Sending, 0, chatId);
    send_response_st answer;
    int transport = 0;
    if (!sendsteps::post(ServiceMapManager::getInstance()->getFileUrl(),
                         isGroup_ ? ApiPath::GROUP_FORWARD : ApiPath::MESSAGE_FORWARD, JsonUtils::toString(body),
                         &answer, &transport)) {
        // Nothing went out: the kept row shows the send failed, and so does
        // the conversation's preview, which names it.
        ownstatus::setOwn(localId_, SendStatus::Failed);
        if (keepsRow) {
            storeRow(SendStatus::Failed, SendStatus::Failed, chatId);
            MivuUtil::StoreOwnPreview(targetId_, myId, clientId(), localId_, ContentType::File, isGroup_,
                                      SendStatus::Failed, QStringLiteral("[Tập tin] %1").arg(fileName_), chatId);
        }
        sendsteps::pushStatus(targetId_, isGroup_, localId_, SendStatus::Failed);
        return;
    }
    int status = SendStatus::Failed;
    int parked = SendStatus::Unknown; // a receipt's status this answer raised the model to
    if (transport != 200) {
        if (updateRow_)
            MivuDbUtils::UpdateErrorCodeShareFile(localId_, SendStatus::Failed);
        sendContext().show(targetId_, isGroup_, ViewEvent::FileProgress, new message_status_st(localId_, FileStatus::UploadFailed));
    } else {
        mivu::steps::pass("send answered");
        errorCode_ = answer.error_code;
        serverId_ = answer.msgId > 0 ? answer.msgId : 0;
        errorMessage_ = answer.error_message;
        if (errorCode_ == 0 && serverId_ > 0 && contentType_ == ContentType::File) {
            status = SendStatus::Forwarded;
            if (isGroup_)
                misc->setMsgIdOfGroup(serverId_);
            cache->setLocalIdMsgId(serverId_, localId_);
            cache->setMsgIdNeedSeen(serverId_, localId_);
            cache->cacheCliMsgIdWithLocalId(clientId(), localId_);
            cache->setMsgIdAndChatId(chatId, serverId_);
            if (updateRow_) {
                MivuDbUtils::UpdateErrorCodeShareFile(localId_, SendStatus::Forwarded);
            } else {
                cache->setLocalIdWithUrlShareFile(localId_, url_);
                cache->setLocalIdWithCheckSum(localId_, checksum_);
                cache->setLocalIdWithFileSize(localId_, size_);
            }
            sendContext().show(targetId_, isGroup_, ViewEvent::FileProgress, new message_status_st(localId_, FileStatus::OnService));
            sendsteps::storeServerId(serverId_);
            // A delivered or seen receipt that overtook this answer was
            // parked under the server id (linked above, taken now): the
            // model first, so the preview and the row below are written at it.
            parked = cache->takeParkedStatusOfSend(serverId_, targetId_, isGroup_);
            if (parked != SendStatus::Delivered && parked != SendStatus::Seen)
                parked = SendStatus::Unknown;
            else if (!ownstatus::raise(localId_, parked))
                parked = SendStatus::Unknown; // shown already
            mivu::steps::pass("send linked");
            pushList(status, chatId);
        } else if (contentType_ == ContentType::File) {
            if (updateRow_)
                MivuDbUtils::UpdateErrorCodeShareFile(localId_, SendStatus::Failed);
            sendContext().show(targetId_, isGroup_, ViewEvent::FileProgress, new message_status_st(localId_, FileStatus::UploadFailed));
            pushList(status, chatId);
        }
    }

    if (chatId <= 0 || contentType_ != ContentType::File)
        return;
    MivuModel::instance()->cacheShareFileProgress(localId_, status);
    if (!isGroup_)
        cache->setUserIdStrangerHasFromMe(targetId_, 1);
    if (status != SendStatus::Forwarded) {
        // Not sent: the service did not take it, and no receipt raises it.
        // The model and the front end first, so the preview says so too.
        ownstatus::setOwn(localId_, SendStatus::Failed,
                          [&] { sendsteps::pushStatus(targetId_, isGroup_, localId_, SendStatus::Failed); });
        MivuUtil::StoreOwnPreview(targetId_, myId, clientId(), localId_, ContentType::File, isGroup_, SendStatus::Failed,
                                  QStringLiteral("[Tập tin] %1").arg(fileName_), chatId);
        storeRow(SendStatus::Failed, status, chatId);
        return;
    }
    MivuUtil::StoreOwnPreview(targetId_, myId, clientId(), localId_, ContentType::File, isGroup_, SendStatus::Sent,
                              QStringLiteral("[Tập tin] %1").arg(fileName_), chatId);
    // Sent, or what a receipt raised it to meanwhile: the row is written
    // whole, so it is written at the model's status, and raised after its
    // write to what a receipt raised the model to during it.
    MivuModel* model = MivuModel::instance();
    const int written = std::max<int>(SendStatus::Sent, model->getMessageAckStatus(localId_));
    storeRow(written, status, chatId);
    const int now = model->getMessageAckStatus(localId_);
    if (now > written)
        mivu::DbUtils::instance()->RaiseMessageStatus(localId_, now);
    if (parked != SendStatus::Unknown) {
        mivu::DbUtils::instance()->RaisePreviewStatus(chatId, localId_, parked);
        sendContext().show(targetId_, isGroup_, ViewEvent::MessageStatus, new message_status_st(localId_, parked));
    }
}

ChatMessage HTTPChatForward::message(int status, int fileStatus, int chatId) const {
    ChatMessage m = ChatMessage::own(ContentType::File, status, chatId, clientId(), localId_);
    m.checksum = checksum_;
    m.body = fileName_;
    m.itemStatus = fileStatus;
    m.thumbnailPath = url_;
    m.msgId = serverId_;
    m.extraNumber = size_;
    m.contentUrl = url_;
    return m;
}

void HTTPChatForward::storeRow(int status, int fileStatus, int chatId) const {
    sendsteps::storeRow(message(status, fileStatus, chatId).row());
}

void HTTPChatForward::pushList(int status, int chatId) const {
    message_item_st* item = message(SendStatus::Sent, status, chatId).viewItem();
    sendContext().show(targetId_, isGroup_, ViewEvent::MessageList, new message_list_event_st(ContentType::File, chatId, {item}));
}
