/*
 * Converts a message between its stored row, the model's record and the list item, with
 * ChatMessage as the form in the middle, and collects the messages that a recall changes.
 * readStored() fetches one row and parses it with fromStoredRow(), whose column mapping row() has
 * to mirror. RecalledQuotes keeps three parallel lists: of() fills them from the database,
 * forEachConversation() groups them by chat, and nothing reaches the rows until store() is called.
 */
#include "core/state/ChatMessage.h"

#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/MivuMisc.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "MivuUtils/JsonUtils.h"

#include <QMap>

#include <optional>

ChatMessage ChatMessage::fromStoredRow(const QStringList& row) {
    // A column past the end of the row reads as an empty text, which number() turns into 0, so a
    // short row gives default values instead of an out-of-range access.
    const auto text = [&row](int column) { return column < row.size() ? row.at(column) : QString(); };
    const auto number = [&text](int column) { return text(column).toLongLong(); };
    ChatMessage m;
    m.contentType = int(number(MessageColumn::ContentType));
    m.senderName = text(MessageColumn::SenderName);
    m.body = text(MessageColumn::Body);
    m.senderId = number(MessageColumn::SenderId);
    m.filePath = text(MessageColumn::FilePath);
    m.thumbnailPath = text(MessageColumn::ThumbnailPath);
    m.stickerId = int(number(MessageColumn::StickerId));
    m.time = number(MessageColumn::Time);
    m.stickerCategory = int(number(MessageColumn::StickerCategory));
    m.status = int(number(MessageColumn::Status));
    m.msgId = number(MessageColumn::MsgId);
    m.localId = number(MessageColumn::LocalId);
    m.extraNumber = number(MessageColumn::ExtraNumber);
    m.link = text(MessageColumn::Url);
    m.itemStatus = int(number(MessageColumn::ItemStatus));
    m.isMine = number(MessageColumn::IsMine) == 1;
    m.mediaTitle = text(MessageColumn::MediaTitle);
    m.description = text(MessageColumn::Description);
    m.actionId = number(MessageColumn::ActionId);
    m.cliMsgId = number(MessageColumn::CliMsgId);
    m.metadata = text(MessageColumn::Metadata);
    m.contentUrl = text(MessageColumn::ContentUrl);
    m.quoteCliMsgId = number(MessageColumn::QuoteCliMsgId);
    m.flags = int(number(MessageColumn::Flags));
    m.chatId = int(number(MessageColumn::ChatId));
    // A file's row carries its checksum in the SenderName column, so the text read there is copied
    // to checksum as well; row() writes it back from checksum.
    if (m.contentType == ContentType::File)
        m.checksum = m.senderName;
    return m;
}

MessageRow ChatMessage::row() const {
    MessageRow r;
    r.contentType = contentType;
    r.status = status;
    r.senderName = contentType == ContentType::File ? checksum : senderName;
    r.body = body;
    r.itemStatus = itemStatus;
    r.isMine = isMine ? 1 : 0;
    r.chatId = chatId;
    r.senderId = senderId;
    r.filePath = filePath;
    r.thumbnailPath = thumbnailPath;
    r.stickerId = stickerId;
    r.time = time;
    r.stickerCategory = stickerCategory;
    r.msgId = msgId;
    r.localId = localId;
    r.extraNumber = extraNumber;
    r.actionId = actionId;
    r.link = link;
    r.mediaTitle = mediaTitle;
    r.description = description;
    r.cliMsgId = cliMsgId;
    r.metadata = metadata;
    r.contentUrl = contentUrl;
    r.quoteCliMsgId = quoteCliMsgId;
    r.flags = flags;
    return r;
}

// The record is allocated here and nothing in this class keeps it, so it belongs to the caller.
// The metadata and the server, client and chat ids are not copied into it.
DataMessage* ChatMessage::modelRecord(const QList<_mention_info_*>& mentions,
                                      const QList<_contentAct*>& actions) const {
    auto* m = new DataMessage();
    m->isLocal = isMine;
    m->type = contentType;
    m->flags = flags;
    m->extra = static_cast<int>(extraNumber); // the model keeps 32 bits
    m->localId = localId;
    m->senderId = senderId;
    m->value64 = time;
    m->value1 = int(cardId);
    m->value2 = stickerId;
    m->value3 = stickerCategory;
    m->text = body;
    m->previewText = title;
    m->thumbPath = thumbnailPath;
    m->text4 = filePath;
    m->text5 = link;
    m->text6 = mediaTitle;
    m->text7 = source;
    m->text8 = description;
    m->fileLink = contentUrl;
    m->checksum = checksum;
    m->mentions = mentions;
    m->actions = actions;
    m->width = width;
    m->height = height;
    return m;
}

message_item_st* ChatMessage::viewItem(CardItem card) const {
    message_item_st* item = nullptr;
    if (contentType == ContentType::File) {
        item = new message_item_st(ContentType::File, senderId, time, msgId, cliMsgId, localId, filePath, contentUrl,
                                   QString(), QString(), body, extraNumber, QString(), 0, 0);
        // Status and checksum are set after construction, unlike the file's other values.
        item->status = itemStatus;
        item->setChecksum(checksum);
    } else if (contentType >= ContentType::LinkFirst && contentType <= ContentType::LinkLast) {
        // A link card's item names no sender.
        const bool sent = card == CardItem::SentHere;
        item = new message_item_st(ContentType::LinkMiddle, -1, time, msgId, cliMsgId, localId, QString(), sent ? QString() : link,
                                   contentUrl, sent ? QString() : mediaTitle, sent ? mediaTitle : QString(), 0,
                                   QString(), 0, 0);
        item->cardSource = source;
        if (sent)
            item->cardLink = link;
    } else if (contentType == ContentType::Photo || contentType == ContentType::Doodle) {
        // A doodle is listed as a photo. The body is not handed over, so a caption does not reach
        // the item; width and height stay -1 when the message never got a size.
        item = new message_item_st(ContentType::Photo, senderId, time, msgId, cliMsgId, localId, filePath, link, contentUrl,
                                   QString(), QString(), 0, QString(), width, height);
    }
    return item;
}

// The client id serves as time and as cliMsgId, so both are equal in a message made here. msgId
// keeps its default 0, as no server id is known at this point.
ChatMessage ChatMessage::own(int contentType, int status, int chatId, qint64 clientId, qint64 localId) {
    ChatMessage m;
    m.contentType = contentType;
    m.status = status;
    m.isMine = true;
    m.chatId = chatId;
    m.senderId = MivuMisc::instance()->getMyId();
    m.time = clientId;
    m.cliMsgId = clientId;
    m.localId = localId;
    return m;
}

bool ChatMessage::readStored(int chatId, qint64 localId, ChatMessage* out) {
    QList<QStringList> rows;
    // A negative chat, a local id of 0 or less, a failed query and an empty answer all count as
    // not found, and `out` is left untouched in each case.
    if (chatId < 0 || localId <= 0 ||
        !mivu::DbUtils::instance()->GetChatMessage(chatId, 1, localId, true, rows, true) || rows.isEmpty())
        return false;
    const ChatMessage stored = fromStoredRow(rows.first());
    // The row's own id decides: a row stored under another local id is not taken for the one asked
    // for.
    if (stored.localId != localId)
        return false;
    *out = stored;
    return true;
}

namespace {

// The author a stored message's quote names; -1 when its metadata names none.
qint64 quotedOwner(const QString& metadata) {
    using Mivu::Utility::JsonUtils;
    // The values found below live inside this document, so it has to stay in scope until the owner
    // id has been read.
    rapidjson::Document doc;
    const rapidjson::Value& root = JsonUtils::tryParseJson(doc, metadata);
    const rapidjson::Value* owner = JsonUtils::findMember(JsonUtils::tryGetJsonObject(root, "quote"), "ownerId");
    // A missing ownerId and one that is no decimal number both end as -1.
    const std::optional<qint64> id = owner ? JsonUtils::decimalLong(*owner) : std::nullopt;
    return id.value_or(-1);
}

} // namespace

RecalledQuotes RecalledQuotes::of(const ChatMessage& recalled, const std::function<QString(const QString&)>& rewrite) {
    RecalledQuotes quotes;
    // A message that quotes nothing has a quoteCliMsgId of 0, so a lookup with client id 0 could
    // match messages that are no quotes at all.
    if (recalled.cliMsgId <= 0)
        return quotes;
    // Each row is read as local id, chat id and metadata, in that order.
    for (const QStringList& row : mivu::DbUtils::instance()->GetQuotesOf(recalled.cliMsgId)) {
        const QString metadata = row.value(2);
        if (metadata.isEmpty() || quotedOwner(metadata) != recalled.senderId)
            continue;
        // The three lists grow together, so one index names the same message in all of them;
        // store() and forEachConversation() rely on it.
        quotes.localIds << row.value(0).toLongLong();
        quotes.chatIds << row.value(1).toInt();
        quotes.metadata << rewrite(metadata);
    }
    return quotes;
}

void RecalledQuotes::forEachConversation(
    const std::function<void(qint64 id, bool isGroup, const QList<qint64>& localIds)>& f) const {
    // Local ids 11, 12, 13 in chats 4, 9, 4 become chat 4 with 11 and 13, then chat 9 with 12, so
    // `f` is called once per chat.
    QMap<int, QList<qint64>> byChat;
    for (int i = 0; i < localIds.size(); ++i)
        byChat[chatIds.at(i)] << localIds.at(i);
    for (auto it = byChat.cbegin(); it != byChat.cend(); ++it) {
        qint64 id = 0;
        bool isGroup = false;
        // A chat without a known target is passed over here, but its messages are still written by
        // store().
        if (mivu::DbUtils::instance()->GetChatTarget(it.key(), id, isGroup))
            f(id, isGroup, it.value());
    }
}

void RecalledQuotes::store() const { MivuDbUtils::UpdateMetadataUndoMsgContent(localIds, metadata); }
