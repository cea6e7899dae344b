/*
 * Posts a text as JSON members and carries the resulting status into storage and the status
 * report. The ids from begin() tie the request, the stored row and the final id links to one
 * message. The row is written after the call, since it needs the status and serverId_ as they
 * stand then.
 */
#include "core/send/HTTPChatSend.h"

#include "cachemodel/MivuCache.h"
#include "core/state/MivuMisc.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/send/SendRecords.h"
#include "core/send/SendSteps.h"
#include "core/protocol/ProtocolCodes.h"

using MivuCore::Request::ServiceMapManager;

void HTTPChatSend::Handle() {
    int status = SendStatus::Failed;
    const auto [clientId, chatId] = begin();

    // Ids are passed as text too, so every member has the same string pair form.
    QList<QPair<QString, QString>> members;
    if (isGroup_)
        members = {{"message", text_}, {"grid", QString::number(toId_)}};
    else
        members = {{"toid", QString::number(toId_)}, {"message", text_}};
    members.append({"clientId", QString::number(clientId)});
    members.append({"type", QString::number(type_)});

    ServiceMapManager* urls = ServiceMapManager::getInstance();
    bool sealed = false;
    status = sendMembers(isGroup_ ? urls->getChatGroupUrl() : urls->getChatTextUrl(),
                         isGroup_ ? ApiPath::GROUP_SENDMSG : ApiPath::MESSAGE_SMS, members, chatId, clientId, &sealed);
    // `sealed` starts false, so a send that stops before setting it shows as failed here.
    if (!sealed)
        sendsteps::pushStatus(toId_, isGroup_, localId_, SendStatus::Failed);

    // Without a conversation, or with type 1, no row is stored and no link is probed; the report
    // and id links below still run.
    if (chatId > 0 && type_ != 1) {
        QString link;
        QString metadata;
        int kind = 0;
        if (media_) {
            link = media_->link;
            kind = media_->kind;
            // An empty piece leaves metadata empty instead of storing "{}".
            const QString dimension = sendsteps::dimensionPiece(&*media_);
            if (!dimension.isEmpty())
                metadata = QStringLiteral("{%1}").arg(dimension);
        }
        // Taken by the service: sent, or further when a receipt overtook the answer.
        const media_info_st* sentMedia = status >= SendStatus::Sent && media_ ? &*media_ : nullptr;
        const QString path =
            sendsteps::mediaPath(sentMedia, toId_, isGroup_, serverId_, clientId, localId_, chatId);
        sendsteps::storeText(toId_, isGroup_, chatId, status, text_, path, clientId, serverId_, localId_, link,
                             metadata, 0, kind);
        if (!media_)
            sendsteps::probeFirstLink(text_, toId_, isGroup_, localId_, clientId);
    }
    sendsteps::reportStatus(toId_, isGroup_, localId_, status);
    sendsteps::linkIds(clientId, serverId_, localId_, chatId, true);
}
