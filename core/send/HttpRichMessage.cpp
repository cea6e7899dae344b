/*
 * Takes one link card from its setters through the request and into the database, the cache and
 * the view. body() turns the fields into the request, while message() turns them into the one
 * record behind the stored row, the listed card and takenRow(). message() reads status_ and
 * localImagePath_ at the moment of the call, so Handle changes these before the store or push that
 * has to show them. Each early exit of Handle goes through fail(), which does the whole ending of
 * a failed send.
 */
#include "core/send/HttpRichMessage.h"

#include <QFile>

#include "MivuUtils/AESUtils.h"
#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/state/MivuUtil.h"
#include "core/protocol/ServiceMap.h"
#include "core/send/HTTPChatMention.h"
#include "core/send/SendSteps.h"
#include "mvdatabase/MivuDbUtils.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/send/SendContext.h"

using Mivu::Utility::AESUtils;
using MivuCore::Request::ServiceMapManager;

HttpRichMessage::HttpRichMessage(qint64 targetId, bool isGroup, qint64 localId)
    : targetId_(targetId), localId_(localId), isGroup_(isGroup) {
    MivuMisc* misc = MivuMisc::instance();
    chatId_ = misc->getChatId(targetId, isGroup);
    MivuCache* cache = MivuCache::instance();
    cache->setCliMsgIdOfUserId(misc->getMyId(), clientId());
    // Paired with DecreaseMsg in the destructor, so the count drops however Handle ends, and also
    // when the task is destroyed without having run.
    cache->IncreaseMsg();
}

HttpRichMessage::~HttpRichMessage() { MivuCache::instance()->DecreaseMsg(); }

// The array text is made once and used twice: bare in the request, wrapped in an object for the
// stored row. An empty list clears both, so a later call fully replaces an earlier one.
void HttpRichMessage::setMentions(const QList<_mention_info_*>& mentions) {
    const QList<_mention_info_> kept = copiedMentions(mentions);
    mentionInfo_ = kept.isEmpty() ? QString() : mentionsArrayText(kept);
    mentionMetadata_ = kept.isEmpty() ? QString() : QStringLiteral("{\"mentions\":%1}").arg(mentionInfo_);
}

QString HttpRichMessage::body() const {
    return jsonStringObject({{isGroup_ ? QStringLiteral("grid") : QStringLiteral("toId"),
                                     QString::number(targetId_)},
                                    {"clientId", QString::number(clientId())},
                                    {"msg", message_},
                                    {"href", href_},
                                    {"src", src_},
                                    {"title", title_},
                                    {"desc", desc_},
                                    {"thumb", thumb_},
                                    {"type", QString::number(MivuUtil::GetRichType(contentType_))},
                                    {"media", media_},
                                    {"mentionInfo", mentionInfo_}},
                                   true);
}

// Settles localImagePath_, which message() uses as the thumbnail. A usable local picture wins over
// the thumb link; if its copy cannot be made, the given path stays and is still announced. When
// neither branch finds a picture the path keeps its earlier value, and the cache is told in each
// case.
void HttpRichMessage::preparePicture() {
    if (hasLocalImage_ && !localImagePath_.isEmpty() && QFile::exists(localImagePath_)) {
        const QString copy =
            MivuUtil::getImageFilePathDownload(targetId_, isGroup_, localImagePath_, localId_, true);
        if (!copy.isEmpty() && QFile::copy(localImagePath_, copy))
            localImagePath_ = copy;
        sendContext().show(targetId_, isGroup_, ViewEvent::LocalFile, new local_file_event_st(localId_, DownloadStatus::Downloaded, localImagePath_, localImagePath_));
    } else if (!thumb_.isEmpty()) {
        // The picture the image cache fetched for the card, under the cache's
        // own name; an existing copy stays and is the card's picture too.
        const CachedPicture cached = sendContext().cachedPicture(thumb_);
        const QString folder = MivuUtil::getImageDownloadFolder(targetId_, isGroup_, true);
        const QString from = cached.folder + QLatin1Char('/') + cached.name;
        const QString to = folder + QLatin1Char('/') + cached.name;
        // The target is tested first because QFile::copy fails on an existing file; without the
        // test a second card with the same picture in this conversation would not get it.
        if (!folder.isEmpty() && (QFile::exists(to) || (QFile::exists(from) && QFile::copy(from, to))))
            localImagePath_ = to;
    }
    MivuCache::instance()->setLocalPathImageWithLocalId(localId_, localImagePath_);
}

ChatMessage HttpRichMessage::message(qint64 msgId) const {
    ChatMessage m = ChatMessage::own(contentType_, status_, chatId_, clientId(), localId_);
    m.body = message_;
    m.filePath = src_;
    m.source = src_;
    m.thumbnailPath = localImagePath_;
    m.msgId = msgId;
    m.link = href_;
    m.mediaTitle = title_;
    m.description = desc_;
    m.metadata = mentionMetadata_;
    m.contentUrl = thumb_;
    return m;
}

// An accepted send comes here twice, first with id 0 and then with the server's id, under the same
// local id and client id.
void HttpRichMessage::store(qint64 msgId) {
    MivuCache::instance()->pushCacheThumbLink(localId_, thumb_);
    sendsteps::storeRow(message(msgId).row());
}

// Built as plain text from message_ whatever contentType_ is, so the card's title and description
// play no part in the preview.
void HttpRichMessage::updatePreview() {
    MivuUtil::StoreOwnPreview(targetId_, MivuMisc::instance()->getMyId(), clientId(), localId_, ContentType::Text, isGroup_,
                              status_, Utils::formatPreview(ContentType::Text, message_), chatId_);
}

void HttpRichMessage::pushCard(qint64 msgId) {
    message_item_st* item = message(msgId).viewItem(ChatMessage::CardItem::SentHere);
    sendContext().show(targetId_, isGroup_, ViewEvent::MessageList, new message_list_event_st(ContentType::LinkMiddle, chatId_, {item}));
}

// status_ is set first because the store, the preview and the card below all read it. The id is 0
// throughout, as a failed send has no server id to keep.
void HttpRichMessage::fail(int textId) {
    status_ = SendStatus::Failed;
    store(0);
    // The failed row is the conversation's newest message, as an answered send's is.
    if (!isGroup_)
        MivuCache::instance()->setUserIdStrangerHasFromMe(targetId_, 1);
    updatePreview();
    pushCard(0);
    sendsteps::reportStatus(targetId_, isGroup_, localId_, SendStatus::Failed);
    sendsteps::notice(targetId_, isGroup_, textId);
}

ChatMessage HttpRichMessage::takenRow() {
    // Before Handle runs, status_ still has its initial value Failed, so Sending is set on the
    // record here instead of being taken from the member.
    ChatMessage m = message(0);
    m.status = SendStatus::Sending;
    m.thumbnailPath.clear();
    return m;
}

void HttpRichMessage::Handle() {
    const QString params = body();
    const QString key = Core::instance()->getKey();
    // A trial seal whose result is dropped: a missing key or a body that cannot be encrypted is
    // found before the picture is copied and the row is stored as sending.
    if (key.isEmpty() || AESUtils::encryptData(key, params).isEmpty()) {
        fail(NoticeText::SendNotSealed);
        return;
    }
    preparePicture();
    // Kept across a crash during the send; replaced once the answer is applied.
    status_ = SendStatus::Sending;
    store(0);

    const QString& path = isGroup_ ? ApiPath::GROUP_SENDLINK : ApiPath::MESSAGE_LINK;
    ServiceMapManager* urls = ServiceMapManager::getInstance();
    // Cached before the request goes out, so the pair is already known if a receipt for this
    // message arrives ahead of the answer.
    MivuCache::instance()->cacheCliMsgIdWithLocalId(clientId(), localId_);
    send_response_st answer;
    int transport = 0;
    // Two failures are told apart: a false return shows the not-sealed text, while a true return
    // with a transport code other than 200, say 500, shows the send-failed text.
    if (!sendsteps::post(isGroup_ ? urls->getChatGroupUrl() : urls->getChatTextUrl(), path, params, &answer,
                         &transport)) {
        fail(NoticeText::SendNotSealed);
        return;
    }
    if (transport != 200) {
        fail(NoticeText::SendFailed);
        return;
    }
    status_ = sendsteps::applyAnswer(answer, targetId_, isGroup_, chatId_, localId_, clientId());
    // A receipt that overtook the answer raises an accepted send to -2 or -1.
    const bool accepted = status_ != SendStatus::Failed;
    const SharedCode shared = sharedCodeOf(answer.error_code);
    // SessionEnded and Forbidden skip fail() and take the common ending below: the card is still
    // stored as failed with id 0, but the general send-failed text is not added.
    if (!accepted && shared != SharedCode::SessionEnded && shared != SharedCode::Forbidden) {
        fail(NoticeText::SendFailed);
        return;
    }
    const qint64 msgId = accepted && answer.msgId > 0 ? answer.msgId : 0;
    store(msgId);
    if (!isGroup_)
        MivuCache::instance()->setUserIdStrangerHasFromMe(targetId_, 1);
    updatePreview();
    sendsteps::reportStatus(targetId_, isGroup_, localId_, status_);
    sendsteps::linkIds(clientId(), msgId, localId_, chatId_, true);
    pushCard(msgId);
}
