// HTTPMsgRecv: one record per message of the answer's message arrays.
#include "core/protocol/ProtocolCodes.h"
#include "core/receive/HTTPMsgRecv.h"

#include "core/protocol/ContentTypes.h"
#include "core/receive/MessageMembers.h"
#include "core/receive/ReceivedBounds.h"
#include "core/receive/ReceiveEnv.h"

#include <Logger/Logger.h>
#include <MivuUtils/JsonUtils.h>

#include "cachemodel/MvTimeUtilities.h"

#include <QLocale>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <type_traits>
#include <vector>

using Mivu::Utility::JsonUtils;
namespace member = messagemembers;

namespace {

bool neverSkipped(int contentType) { return contentType == ContentType::Recall || contentType == ContentType::Deletion; }

// A coordinate as received: the shortest decimal text that reads back to the
// same number, so no precision is lost.
QString coordinateText(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

// Whole seconds of a duration; 0 for anything not above 0, capped at INT_MAX.
int wholeSeconds(double seconds) {
    if (!(seconds > 0))
        return 0;
    if (seconds >= double(INT_MAX))
        return INT_MAX;
    return int(seconds);
}

void readTitleAndDescription(const rapidjson::Value& content, received_msg_st* rec) {
    rec->content.texts[MessageTexts::Title] = JsonUtils::tryGetString(content, "title");
    rec->content.texts[MessageTexts::Description] = JsonUtils::tryGetString(content, "description");
}

// One line for the entries of a list past its bound, which were not read.
void logCut(const received_msg_st* rec, const char* list, rapidjson::SizeType cut) {
    if (cut > 0)
        Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] message {0}: {1} {2} past the bound not read", rec->msgId,
                                                cut, list);
}

// The quote as it is stored: its members in the order received, but none
// that holds an array or an object (a quote's own members are numbers and
// texts), so what a sender nests into it is never kept.
QString quoteKeptText(const rapidjson::Value& quote) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const auto& m : quote.GetObject()) {
        if (m.value.IsObject() || m.value.IsArray())
            continue;
        writer.Key(m.name.GetString(), m.name.GetStringLength());
        m.value.Accept(writer);
    }
    writer.EndObject();
    return QString::fromUtf8(buffer.GetString(), int(buffer.GetSize()));
}

// The content's "params" member is a text that holds a JSON object, parsed
// from its bytes where they lie (the document copies what it keeps).
const rapidjson::Value& parsedParams(rapidjson::Document& doc, const rapidjson::Value& content) {
    QByteArray bytes;
    if (content.IsObject()) {
        const auto params = content.FindMember("params");
        if (params != content.MemberEnd() && params->value.IsString())
            bytes = QByteArray::fromRawData(params->value.GetString(), int(params->value.GetStringLength()));
    }
    return JsonUtils::parseJsonUtf8(doc, bytes);
}

} // namespace

void HTTPMsgRecv::parseMessages(const rapidjson::Value& array, int kind, const char* name) {
    if (!array.IsArray())
        return;
    int index = -1;
    for (const rapidjson::Value& item : array.GetArray()) {
        ++index;
        parseMessage(item, kind, name, index,
                     !cutMessages_.isEmpty() && cutMessages_.contains(qMakePair(QString::fromLatin1(name), index)));
    }
}

void HTTPMsgRecv::parseMessage(const rapidjson::Value& item, int kind, const char* name, int index, bool cut) {
    if (cut) {
        Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] message {0} of {1} nests too deep: skipped", index,
                                                name);
        return;
    }
    const qint64 cliMsgId = JsonUtils::tryGetLongFromStr(item, "cliMsgId", -1);
    const qint64 uidFrom = JsonUtils::tryGetLongFromStr(item, "uidFrom", -1);
    const QString msgType = JsonUtils::tryGetString(item, "msgType");
    const int contentType = contentTypeOf(msgType, env_.gifEnabled());
    // Sender 0 is the signed-in user writing from another device. Only a
    // real client id (above 0) tells a repeat: a message without one
    // must not make every later one of its sender a repeat.
    const qint64 sender = uidFrom == 0 ? env_.myId() : uidFrom;
    // A repeat is told by what is stored (the message task marks a client id
    // once its row is written), and within one answer by what it already
    // holds: reading marks nothing, so an answer dropped before it is stored
    // (a poll replaced or stopped while it was read) is read again in full.
    const bool hasClientId = cliMsgId > 0;
    const QPair<qint64, qint64> clientKey(sender, cliMsgId);
    if (hasClientId && !neverSkipped(contentType) &&
        (env_.isCliMsgIdSeen(sender, cliMsgId) || clientIds_.contains(clientKey)))
        return;

    std::unique_ptr<received_msg_st> rec(new received_msg_st(kind));
    rec->msgType = msgType; // read once: the header reader leaves it
    if (!dispatchReader(contentType, item, rec.get())) {
        // Dropped alone and not recorded: a corrected delivery is read.
        Mivu::Log::Logger_p::getInstance()->log(3, "[Receive] message {0} of {1} unreadable: skipped", index, name);
        return;
    }
    parseQuote(item, rec.get());
    parseMentions(item, rec.get());
    if (rec->msgId <= 0 && !neverSkipped(contentType))
        return;
    if (hasClientId)
        clientIds_.insert(clientKey);

    received_msg_st* kept = rec.release();
    if (kind == MessageKind::Group) {
        groupMessages.append(kept);
        if (kept->uidFrom != 0)
            groupIndex.insert(kept->idTo, kept);
    } else {
        userMessages.append(kept);
        if (kept->uidFrom != 0)
            userIndex.insert(kept->uidFrom, kept);
    }
}

bool HTTPMsgRecv::dispatchReader(int contentType, const rapidjson::Value& msg, received_msg_st* rec) {
    switch (contentType) {
    case ContentType::Text: return parseTextMessage(msg, rec);
    case ContentType::Voice: return parseVoiceMessage(msg, rec);
    case ContentType::Photo: return parsePhotoMessage(msg, rec);
    case ContentType::Video: return parseVideoMessage(msg, rec);
    case ContentType::Sticker: return parseStickerMessage(msg, rec);
    case ContentType::Doodle: return parseDoodleMessage(msg, rec);
    case ContentType::Recommended: return parseRecommendedMessage(msg, rec);
    case ContentType::Location: return parseLocationMessage(msg, rec);
    case ContentType::Recall: return parseRecallMessage(msg, rec);
    case ContentType::Deletion: return parseDeleteMessage(msg, rec);
    case ContentType::Gif: return parseGifMessage(msg, rec);
    case ContentType::ListAction: return parseListActionMessage(msg, rec);
    case ContentType::File: return parseFileMessage(msg, rec);
    default: return parseOtherMessage(msg, rec); // drawing (5) and every other type
    }
}

// The message type is set by parseMessages, which read it first.
void HTTPMsgRecv::readHeader(const rapidjson::Value& msg, received_msg_st* rec, bool withStatus) {
    rec->actionId = JsonUtils::tryGetLongFromStr(msg, "actionId", -1);
    rec->msgId = JsonUtils::tryGetLongFromStr(msg, "msgId", -1);
    rec->cliMsgId = JsonUtils::tryGetLongFromStr(msg, "cliMsgId", -1);
    rec->uidFrom = JsonUtils::tryGetLongFromStr(msg, "uidFrom", -1);
    rec->idTo = JsonUtils::tryGetLongFromStr(msg, "idTo", -1);
    rec->dName = JsonUtils::tryGetString(msg, "dName");
    rec->ts = JsonUtils::tryGetLongFromStr(msg, "ts", 0);
    // A time that is missing or not a positive number is never stored: the
    // message takes the time it was received.
    if (rec->ts <= 0)
        rec->ts = MvTimeUtilities::currentMSecsSinceEpoch();
    if (withStatus)
        rec->status = JsonUtils::tryGetInt(msg, "status", 1);
}

template <class Read>
bool HTTPMsgRecv::readContent(const rapidjson::Value& msg, received_msg_st* rec, ContentKind kind, Read&& read) {
    readHeader(msg, rec, true);
    const rapidjson::Value* content =
        kind == ContentKind::Object ? member::object(msg, "content") : member::array(msg, "content");
    if (!content)
        return false;
    if constexpr (std::is_void_v<decltype(read(*content))>) {
        read(*content);
        return true;
    } else {
        return read(*content);
    }
}

// A text's content is the text itself, or, for a group mention, the object
// {"message": <the text>, "mentionInfo": <the text of its mention array>}.
static const rapidjson::Value* mentionContent(const rapidjson::Value& msg) {
    const rapidjson::Value* content = JsonUtils::findMember(msg, "content");
    return content && content->IsObject() ? content : nullptr;
}

bool HTTPMsgRecv::parseTextMessage(const rapidjson::Value& msg, received_msg_st* rec) {
    readHeader(msg, rec, true);
    const rapidjson::Value* mention = mentionContent(msg);
    rec->content.texts[MessageTexts::Main] =
        JsonUtils::tryGetString(mention ? *mention : msg, mention ? "message" : "content");
    return true;
}

bool HTTPMsgRecv::parseOtherMessage(const rapidjson::Value& msg, received_msg_st* rec) {
    readHeader(msg, rec, false);
    return true;
}

bool HTTPMsgRecv::parseVoiceMessage(const rapidjson::Value& msg, received_msg_st* rec) {
    return readContent(msg, rec, ContentKind::Object, [&](const rapidjson::Value& content) {
        rec->content.texts[MessageTexts::Href] = JsonUtils::tryGetString(content, "href");
    });
}

bool HTTPMsgRecv::parsePhotoMessage(const rapidjson::Value& msg, received_msg_st* rec) {
    return readContent(msg, rec, ContentKind::Object, [&](const rapidjson::Value& content) {
        auto& t = rec->content.texts;
        readTitleAndDescription(content, rec);
        t[MessageTexts::Href] = JsonUtils::tryGetString(content, "href");
        t[MessageTexts::Thumb] = JsonUtils::tryGetString(content, "thumb");
        rapidjson::Document doc;
        const rapidjson::Value& params = parsedParams(doc, content);
        if (params.IsNull())
            return;
        const QString hd = JsonUtils::tryGetString(params, "hd");
        if (!hd.isEmpty())
            t[MessageTexts::Href] = hd;
        const int width = JsonUtils::tryGetInt(params, "width", -1);
        const int height = JsonUtils::tryGetInt(params, "height", -1);
        if (width > 0 && height > 0) {
            rec->content.width = width;
            rec->content.height = height;
        }
    });
}

bool HTTPMsgRecv::parseVideoMessage(const rapidjson::Value& msg, received_msg_st* rec) {
    return readContent(msg, rec, ContentKind::Object, [&](const rapidjson::Value& content) {
        auto& t = rec->content.texts;
        t[MessageTexts::Title] = JsonUtils::tryGetString(content, "title");
        t[MessageTexts::Href] = JsonUtils::tryGetString(content, "href");
        t[MessageTexts::Thumb] = JsonUtils::tryGetString(content, "thumb");
        rapidjson::Document doc;
        const rapidjson::Value& params = parsedParams(doc, content);
        int duration = JsonUtils::tryGetInt(params, "duration", -1);
        if (duration < 0)
            duration = wholeSeconds(JsonUtils::tryGetDouble(params, "duration", 0));
        t[MessageTexts::Main] = QString::number(duration);
    });
}

bool HTTPMsgRecv::parseStickerMessage(const rapidjson::Value& msg, received_msg_st* rec) {
    return readContent(msg, rec, ContentKind::Object, [&](const rapidjson::Value& content) {
        return member::int32(content, "catId", &rec->content.stickerCategory) &&
               member::int32(content, "id", &rec->content.stickerId) && member::int32(content, "type", &rec->content.type);
    });
}

bool HTTPMsgRecv::parseDoodleMessage(const rapidjson::Value& msg, received_msg_st* rec) {
    return readContent(msg, rec, ContentKind::Object, [&](const rapidjson::Value& content) {
        readTitleAndDescription(content, rec);
        rec->content.texts[MessageTexts::Href] = JsonUtils::tryGetString(content, "href");
        rec->content.texts[MessageTexts::Thumb] = JsonUtils::tryGetString(content, "thumb");
    });
}

bool HTTPMsgRecv::parseRecommendedMessage(const rapidjson::Value& msg, received_msg_st* rec) {
    return readContent(msg, rec, ContentKind::Object, [&](const rapidjson::Value& content) {
        auto& t = rec->content.texts;
        readTitleAndDescription(content, rec);
        t[MessageTexts::CardLink] = JsonUtils::tryGetString(content, "href");
        t[MessageTexts::CardThumb] = JsonUtils::tryGetString(content, "thumb");
        const QString action = JsonUtils::tryGetString(content, "action");
        t[MessageTexts::CardAction] = action;

        if (action == QLatin1String("recommened.user") || action == QLatin1String("recommened.vip")) {
            rec->content.cardId = JsonUtils::tryGetLongFromStr(content, "params", 0);
            return;
        }
        rapidjson::Document doc;
        if (action == QLatin1String("recommened.stickerset")) {
            const rapidjson::Value& params = parsedParams(doc, content);
            t[MessageTexts::CardThumb] = JsonUtils::tryGetString(params, "iconPreview");
            rec->content.cardId = JsonUtils::tryGetLongFromStr(params, "id", 0);
        } else if (action == QLatin1String("recommened.link")) {
            const rapidjson::Value& params = parsedParams(doc, content);
            t[MessageTexts::Source] = JsonUtils::tryGetString(params, "src");
            t[MessageTexts::MediaTitle] = JsonUtils::tryGetString(params, "mediaTitle");
            t[MessageTexts::StreamUrl] = JsonUtils::tryGetString(params, "streamUrl");
            rec->content.type = JsonUtils::tryGetIntOrStr(params, "type", 0);
            t[MessageTexts::Artist] = JsonUtils::tryGetString(params, "artist");
        }
    });
}

bool HTTPMsgRecv::parseLocationMessage(const rapidjson::Value& msg, received_msg_st* rec) {
    return readContent(msg, rec, ContentKind::Object, [&](const rapidjson::Value& content) {
        readTitleAndDescription(content, rec);
        rapidjson::Document doc;
        const rapidjson::Value& params = parsedParams(doc, content);
        rec->content.texts[MessageTexts::Longitude] = coordinateText(JsonUtils::tryGetDoubleOrStr(params, "longitude", 0));
        rec->content.texts[MessageTexts::Latitude] = coordinateText(JsonUtils::tryGetDoubleOrStr(params, "latitude", 0));
    });
}

bool HTTPMsgRecv::parseRecallMessage(const rapidjson::Value& msg, received_msg_st* rec) {
    return readContent(msg, rec, ContentKind::Object, [&](const rapidjson::Value& content) {
        rec->content.texts[MessageTexts::Main] = QString::number(JsonUtils::tryGetLongFromStr(content, "globalMsgId", 0));
        rec->content.texts[MessageTexts::Href] = QString::number(JsonUtils::tryGetLongFromStr(content, "cliMsgId", 0));
    });
}

bool HTTPMsgRecv::parseDeleteMessage(const rapidjson::Value& msg, received_msg_st* rec) {
    return readContent(msg, rec, ContentKind::Array, [&](const rapidjson::Value& content) {
        const rapidjson::SizeType read = rapidjson::SizeType(receivedbounds::readable(content.Size(), receivedbounds::kDeletions));
        logCut(rec, "deletion items", content.Size() - read);
        for (rapidjson::SizeType i = 0; i < read; ++i) {
            const rapidjson::Value& item = content[i];
            if (!item.IsObject())
                continue;
            rec->deletionTypes.append(JsonUtils::tryGetInt(item, "type", 0));
            rec->deletionSenders.append(JsonUtils::tryGetLongFromStr(item, "uidFrom", 0));
            rec->deletionTargets.append(JsonUtils::tryGetLongFromStr(item, "uidTo", 0));
            rec->deletedCliMsgIds.append(JsonUtils::tryGetLongFromStr(item, "clientDelMsgId", 0));
            rec->deletedGlobalMsgIds.append(JsonUtils::tryGetLongFromStr(item, "globalDelMsgId", 0));
        }
    });
}

bool HTTPMsgRecv::parseGifMessage(const rapidjson::Value& msg, received_msg_st* rec) {
    return readContent(msg, rec, ContentKind::Object, [&](const rapidjson::Value& content) {
        rec->content.texts[MessageTexts::Thumb] = JsonUtils::tryGetString(content, "thumb");
        rapidjson::Document doc;
        QString hd = JsonUtils::tryGetString(parsedParams(doc, content), "hd");
        rec->content.texts[MessageTexts::Href] = hd.isEmpty() ? JsonUtils::tryGetString(content, "href") : hd;
    });
}

bool HTTPMsgRecv::parseListActionMessage(const rapidjson::Value& msg, received_msg_st* rec) {
    return readContent(msg, rec, ContentKind::Array, [&](const rapidjson::Value& content) {
        // Only the first items are read: the message shows the first title.
        const rapidjson::SizeType read = rapidjson::SizeType(receivedbounds::readable(content.Size(), receivedbounds::kActions));
        logCut(rec, "list items", content.Size() - read);
        for (rapidjson::SizeType i = 0; i < read; ++i) {
            const rapidjson::Value& item = content[i];
            if (!item.IsObject())
                continue;
            auto* act = new _contentAct;
            act->type = JsonUtils::tryGetString(item, "type");
            act->title = JsonUtils::tryGetString(item, "title");
            act->description = JsonUtils::tryGetString(item, "description");
            act->href = JsonUtils::tryGetString(item, "href");
            act->thumb = JsonUtils::tryGetString(item, "thumb");
            rec->actions.append(act);
            act->json = JsonUtils::toString(item);
        }
    });
}

bool HTTPMsgRecv::parseFileMessage(const rapidjson::Value& msg, received_msg_st* rec) {
    return readContent(msg, rec, ContentKind::Object, [&](const rapidjson::Value& content) {
        auto& t = rec->content.texts;
        t[MessageTexts::Title] = JsonUtils::tryGetString(content, "title");
        t[MessageTexts::Href] = JsonUtils::tryGetString(content, "href");
        rapidjson::Document doc;
        const rapidjson::Value& params = parsedParams(doc, content);
        t[MessageTexts::Main] = JsonUtils::tryGetString(params, "fileSize");
        t[MessageTexts::Thumb] = JsonUtils::tryGetString(params, "checksum");
    });
}

void HTTPMsgRecv::parseQuote(const rapidjson::Value& msg, received_msg_st* rec) {
    const rapidjson::Value& quote = JsonUtils::tryGetJsonObject(msg, "quote");
    if (quote.IsNull())
        return;
    // A quote without one of its required members is dropped; the message stays.
    auto q = std::make_unique<_quote_info_>();
    int quoteType = 0;
    if (!member::int64(quote, "ownerId", &q->ownerId) || !member::int64(quote, "cliMsgId", &q->cliMsgId) ||
        !member::int64(quote, "globalMsgId", &q->globalMsgId) || !member::text(quote, "msg", &q->message) ||
        !member::int32(quote, "cliMsgType", &quoteType))
        return;
    q->fromName = JsonUtils::tryGetString(quote, "fromD");
    q->contentType = contentTypeOfQuoteType(quoteType);
    rapidjson::Document doc;
    const rapidjson::Value& attach = JsonUtils::tryParseJson(doc, JsonUtils::tryGetString(quote, "attach"));
    if (!attach.IsNull()) {
        q->title = JsonUtils::tryGetString(attach, "title");
        q->description = JsonUtils::tryGetString(attach, "description");
        q->thumbnail = JsonUtils::tryGetString(attach, "thumb");
        if (q->thumbnail.isEmpty())
            q->thumbnail = JsonUtils::tryGetString(attach, "href");
        q->actionType = recommendActionTypeOf(JsonUtils::tryGetString(attach, "action"), env_.gifEnabled());
        const int stickerId = JsonUtils::tryGetInt(attach, "id", -1);
        const int categoryId = JsonUtils::tryGetInt(attach, "catId", -1);
        if (stickerId >= 0 && categoryId >= 0)
            q->stickerPath = env_.stickerPath(stickerId, categoryId);
    }
    q->quoteText = quoteKeptText(quote);
    delete rec->content.quote;
    rec->content.quote = q.release();
}

// The most characters any text shown from the content can have: the
// content when it is a text, a group mention's message, else the sum of its
// text members (a title, a link, the params text a card's texts come from).
static int textBound(const rapidjson::Value& msg) {
    const rapidjson::Value* content = JsonUtils::findMember(msg, "content");
    if (!content)
        return 0;
    if (const rapidjson::Value* message = JsonUtils::findMember(*content, "message"); message && message->IsString())
        content = message;
    if (content->IsString())
        return int(content->GetStringLength());
    qint64 bound = 0;
    if (content->IsObject())
        for (const auto& m : content->GetObject())
            if (m.value.IsString())
                bound += m.value.GetStringLength();
    return int(std::min<qint64>(bound, INT_MAX));
}

// A mention names a span of the message's text: at most as many as the text
// has characters, each inside it, and no more than receivedbounds::kMentions.
// Those past that are dropped (logged once); each entry is looked at once and
// only the kept ones are made into records, so a message costs no more than
// its text and that bound. The kept ones are ordered by position in one sort
// (equal positions keep their reading order).
// The list is the message's "mentions" array, else the array that a group
// mention's "mentionInfo" text holds (read only when the message has no
// "mentions"; it is part of the answer, so bounded as the answer is).
void HTTPMsgRecv::parseMentions(const rapidjson::Value& msg, received_msg_st* rec) {
    rapidjson::Document infoDoc;
    const rapidjson::Value* listed = &JsonUtils::tryGetJsonArray(msg, "mentions");
    if (listed->IsNull()) {
        const rapidjson::Value* content = mentionContent(msg);
        const rapidjson::Value* info = content ? JsonUtils::findMember(*content, "mentionInfo") : nullptr;
        if (info && info->IsString())
            JsonUtils::parseJsonUtf8(infoDoc, QByteArray::fromRawData(info->GetString(), int(info->GetStringLength())));
        listed = &infoDoc;
    }
    const rapidjson::Value& mentions = *listed;
    if (!mentions.IsArray())
        return;
    const int bound = textBound(msg);
    const int kept = std::min(bound, receivedbounds::kMentions);
    std::vector<_mention_info_*> read;
    read.reserve(size_t(receivedbounds::readable(mentions.Size(), kept)));
    int dropped = 0;
    for (const rapidjson::Value& item : mentions.GetArray()) {
        // A mention without one of its members is dropped alone.
        qint64 uid = 0;
        int pos = 0, len = 0;
        if (!member::int64(item, "uid", &uid) || !member::int32(item, "pos", &pos) || !member::int32(item, "len", &len))
            continue;
        if (pos < 0 || len < 1 || pos >= bound || len > bound - pos || int(read.size()) >= kept) {
            ++dropped;
            continue;
        }
        auto* m = new _mention_info_;
        m->uid = uid;
        m->pos = pos;
        m->len = len;
        m->name = env_.displayName(uid);
        read.push_back(m);
    }
    if (dropped > 0)
        Mivu::Log::Logger_p::getInstance()->log(
            3, "[Receive] message {0}: {1} mentions outside its text of {2} or past {3} dropped", rec->msgId, dropped,
            bound, receivedbounds::kMentions);
    std::stable_sort(read.begin(), read.end(),
                     [](const _mention_info_* a, const _mention_info_* b) { return a->pos < b->pos; });
    QList<_mention_info_*>& list = rec->content.mentions;
    list.reserve(list.size() + int(read.size()));
    for (_mention_info_* m : read)
        list.append(m);
}
