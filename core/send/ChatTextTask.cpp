#include "core/send/ChatTextTask.h"

#include "cachemodel/MivuCache.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/MivuMisc.h"
#include "core/send/SendSteps.h"

ChatTextTask::ChatTextTask() { MivuCache::instance()->IncreaseMsg(); }

ChatTextTask::~ChatTextTask() { MivuCache::instance()->DecreaseMsg(); }

ChatTextTask::Start ChatTextTask::begin() const {
    const qint64 clientId = sendsteps::nextClientId();
    MivuMisc* misc = MivuMisc::instance();
    const int chatId = misc->getChatId(toId_, isGroup_);
    MivuCache::instance()->setCliMsgIdOfUserId(misc->getMyId(), clientId);
    return {clientId, chatId};
}

int ChatTextTask::sendMembers(const QString& base, const QString& path, const QList<QPair<QString, QString>>& members,
                              int chatId, qint64 clientId, bool* sealed) {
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
