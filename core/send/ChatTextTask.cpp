#include "core/send/ChatTextTask.h"

#include "cachemodel/MivuCache.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/MivuMisc.h"
#include "core/send/SendSteps.h"
#include "mvdatabase/DbUtils.h"
#include "Logger/Logger.h"

ChatTextTask::ChatTextTask() { MivuCache::instance()->IncreaseMsg(); }

ChatTextTask::~ChatTextTask() { MivuCache::instance()->DecreaseMsg(); }

void ChatTextTask::storeWhenTaken() {
    if (type_ == 1 || takenClientId_ > 0 || !mivu::DbUtils::instance()->isOpen())
        return;
    takenClientId_ = sendsteps::nextClientId();
    takenChatId_ = MivuMisc::instance()->getChatId(toId_, isGroup_);
    if (takenChatId_ > 0)
        storedWhenTaken_ = sendsteps::storeSending(takenChatId_, text_, takenClientId_, localId_, quotedClientId());
}

ChatTextTask::Start ChatTextTask::begin() {
    const qint64 clientId = takenClientId_ > 0 ? takenClientId_ : sendsteps::nextClientId();
    MivuMisc* misc = MivuMisc::instance();
    const int chatId = takenChatId_ > 0 ? takenChatId_ : misc->getChatId(toId_, isGroup_);
    MivuCache::instance()->setCliMsgIdOfUserId(misc->getMyId(), clientId);
    if (storedWhenTaken_)
        sendsteps::writeWaitingRows();
    else if (chatId > 0 && type_ != 1)
        rowLost_ = !sendsteps::storeSending(chatId, text_, clientId, localId_, quotedClientId());
    else if (type_ != 1)
        Mivu::Log::Logger_p::getInstance()->log(4, "[Send] send {0} has no conversation to be stored in", localId_);
    return {clientId, chatId};
}

int ChatTextTask::sendMembers(const QString& base, const QString& path, const QList<QPair<QString, QString>>& members,
                              int chatId, qint64 clientId, bool* sealed) {
    if (rowLost_) {
        // Delivered, it would be a message the user keeps no trace of.
        Mivu::Log::Logger_p::getInstance()->log(4, "[Send] send {0} is not sent: its row could not be stored", localId_);
        if (sealed)
            *sealed = false;
        return SendStatus::Failed;
    }
    send_response_st answer;
    const bool sent = sendsteps::post(base, path, jsonStringObject(members), &answer);
    if (sealed)
        *sealed = sent;
    if (!sent)
        return SendStatus::Failed;
    errorCode_ = answer.error_code;
    errorMessage_ = answer.error_message;
    serverId_ = answer.msgId;
    // The server id goes with the row's changes when the send stores a row.
    return sendsteps::applyAnswer(answer, toId_, isGroup_, chatId, localId_, clientId, chatId > 0 && type_ != 1);
}
