/*
 * Turns a mention list into one JSON array text and runs the send that carries it. Handle builds
 * that text once and uses it twice, in the group request and in the stored metadata. It then
 * stores the message, reports its status and links its ids. The status starts as failed, so a
 * one-to-one target runs through the same later steps without a request.
 */
#include "core/send/HTTPChatMention.h"

#include <QStringList>

#include "cachemodel/DataRecords.h"
#include "cachemodel/MivuCache.h"
#include "core/state/MivuMisc.h"
#include "cachemodel/MvTimeUtilities.h"
#include "core/protocol/ServiceMap.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/send/SendRecords.h"
#include "core/send/SendSteps.h"
#include "core/protocol/ProtocolCodes.h"

using MivuCore::Request::ServiceMapManager;

// Goes through the copies so that null entries drop out before the overload below reads them.
QString mentionsArrayText(const QList<_mention_info_*>& mentions) { return mentionsArrayText(copiedMentions(mentions)); }

QString mentionsArrayText(const QList<_mention_info_>& mentions) {
    // One mention with uid 7, pos 0 and len 4 gives [{ "uid":7, "pos":0, "len":4}]; an empty list
    // gives [].
    QStringList items;
    for (const _mention_info_& m : mentions)
        items << QStringLiteral("{ \"uid\":%1, \"pos\":%2, \"len\":%3}").arg(m.uid).arg(m.pos).arg(m.len);
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QList<_mention_info_> copiedMentions(const QList<_mention_info_*>& mentions) {
    QList<_mention_info_> copies;
    for (const _mention_info_* m : mentions)
        if (m)
            copies.append(*m);
    return copies;
}

std::optional<media_info_st> copiedMedia(const media_info_st* media) {
    return media ? std::optional<media_info_st>(*media) : std::nullopt;
}

void HTTPChatMention::Handle() {
    int status = SendStatus::Failed;
    const auto [clientId, chatId] = begin();
    const QString mentions = mentionsArrayText(mentions_);

    // The service takes mentions in groups only.
    if (isGroup_)
        status = sendMembers(ServiceMapManager::getInstance()->getChatGroupUrl(), ApiPath::GROUP_MENTION,
                             {{"message", text_},
                              {"grid", QString::number(toId_)},
                              {"clientId", QString::number(clientId)},
                              {"mentionInfo", mentions}},
                             chatId, clientId);

    // Only the storing depends on these two conditions; the status report and the id linking below
    // run either way.
    if (chatId > 0 && type_ != 1) {
        const media_info_st* media = media_ ? &*media_ : nullptr;
        const QString dimension = sendsteps::dimensionPiece(media);
        const QString mentionsPiece = QStringLiteral("\"mentions\":") + mentions;
        // The dimension piece is joined only when there is one, since an empty piece would leave a
        // trailing comma and break the JSON.
        const QString metadata = dimension.isEmpty() ? QStringLiteral("{ ") + mentionsPiece + QLatin1Char('}')
                                                     : QStringLiteral("{%1,%2}").arg(mentionsPiece, dimension);
        // Taken by the service: sent, or further when a receipt overtook the answer.
        const QString path = sendsteps::mediaPath(status >= SendStatus::Sent ? media : nullptr, toId_, isGroup_, serverId_,
                                                  clientId, localId_, chatId);
        sendsteps::storeText(toId_, isGroup_, chatId, status, text_, path, clientId, serverId_, localId_,
                             media_ ? media_->link : QString(), metadata, 0, media_ ? media_->kind : 0);
        // The text is searched for a link only when the command brought no media of its own.
        if (!media_)
            sendsteps::probeFirstLink(text_, toId_, isGroup_, localId_, clientId);
    }
    sendsteps::reportStatus(toId_, isGroup_, localId_, status);
    sendsteps::linkIds(clientId, serverId_, localId_, chatId, true);
}
