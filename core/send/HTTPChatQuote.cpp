/*
 * Sends a group text that replies to an earlier message, and builds the JSON that describes the
 * quoted message. Two builders choose that JSON by the quoted content type: one for the request,
 * one for the stored metadata, with the second reusing the first where the forms agree. Handle
 * decides whether the reply may go out, then stores it, reports its status, copies the quoted file
 * and links the ids, whether or not a request was made. The quote has to be set before Handle,
 * which drops it at the end.
 */
#include "core/send/HTTPChatQuote.h"

#include <QFile>

#include "Logger/Logger.h"
#include "cachemodel/DataRecords.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MvTimeUtilities.h"
#include "cachemodel/Utils.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ServiceMap.h"
#include "core/receive/QuoteInfo.h"
#include "core/send/HTTPChatMention.h"
#include "core/send/HTTPChatSticker.h"
#include "core/send/SendContext.h"
#include "core/send/SendSteps.h"
#include "core/protocol/ProtocolCodes.h"
#include "Logger/Logger.h"

using Mivu::Log::Logger_p;
using MivuCore::Request::ServiceMapManager;

namespace {

// A text escaped for the inside of a JSON string (no surrounding quotes).
QString esc(const QString& text) {
    // The literal comes with its own two quotes, so the first and last characters are cut: a"b
    // becomes a\"b.
    const QString quoted = jsonStringLiteral(text);
    return quoted.mid(1, quoted.size() - 2);
}

// {"type": T,"id": I,"catId": C} of a quoted sticker; empty when its path
// gives no id, category or type.
QString stickerReference(const QString& path) {
    // -1 marks a number not read yet, which the check before the return relies on.
    int id = -1;
    int category = -1;
    int type = -1;
    // A path starting with ":/" is a Qt resource, so its category and type are fixed and only the
    // id comes from the path. Id 12 gives {"type": 2,"id": 12,"catId": 0}.
    if (path.startsWith(QLatin1String(":/"))) {
        id = builtInStickerId(path);
        category = 0;
        type = 2;
    } else if (Utils::GetStickerDetailFromPath(path, &id, &category)) {
        type = MivuCache::instance()->getTypeOfStickerCat(category);
    }
    // One negative number is enough to give up, so no half-read reference is built.
    if (id < 0 || category < 0 || type < 0)
        return QString();
    return QStringLiteral("{\"type\": %1,\"id\": %2,\"catId\": %3}").arg(type).arg(id).arg(category);
}

// Why a quoted sticker's path cannot be quoted, empty when it can: a path
// whose numbers cannot be read would go as another sticker (or none).
QString unquotableStickerReason(const _quote_info_& q, int quotedType) {
    // A sticker quote with an empty path counts as quotable, and so does a quote of another type.
    if (quotedType != ContentType::Sticker || q.stickerPath.isEmpty())
        return QString();
    // Only the yes or no matters here, so the numbers are not asked for. The test follows the same
    // ":/" split as stickerReference and has to stay in step with it.
    const bool readable = q.stickerPath.startsWith(QLatin1String(":/"))
                              ? builtInStickerId(q.stickerPath) >= 0
                              : Utils::GetStickerDetailFromPath(q.stickerPath, nullptr, nullptr);
    return readable ? QString()
                    : QStringLiteral("The reply was not sent: the sticker it quotes (%1) is no sticker of its package "
                                     "(a sticker's name is its number).")
                          .arg(q.stickerPath);
}

// Just the extension is filled in, taken from the title. The result is JSON text in its own right,
// so a caller that puts it inside a card's string must escape it once more.
QString fileParams(const _quote_info_& q) {
    return QStringLiteral("{\"fileSize\":\"\",\"checksum\":\"\",\"checksumSha\":\"\",\"fileExt\":\"%1\"}")
        .arg(esc(Utils::getFileExt(q.title)));
}

QString actionName(const _quote_info_& q) { return MivuMisc::instance()->getStringRecommendActionType(q.actionType); }

const QString kCard = QStringLiteral(
    "{\"title\":\"%1\",\"description\":\"%2\",\"href\":\"%3\",\"thumb\":\"%4\",\"childnumber\":\"0\","
    "\"action\":\"%5\",\"params\":\"%6\",\"type\":\"\"}");

// The common card form with its eight members; `params` goes in unescaped.
QString card(const QString& title, const QString& description, const QString& href, const QString& thumb,
             const QString& action, const QString& params = QString()) {
    // One arg() call with all six strings replaces the markers in a single pass, so a title that
    // contains %2 keeps it. Chained calls would fill that marker with the next value.
    return kCard.arg(esc(title), esc(description), esc(href), esc(thumb), esc(action), params);
}

} // namespace

// Gives the "qmsgAttach" value of the request. A type without a case, a text without mentions and
// a recommended item with another actionType give an empty string.
QString QuoteAttachmentJson(const _quote_info_& q, int quotedType) {
    switch (quotedType) {
    case ContentType::Text:
        return q.list.isEmpty() ? QString() : QStringLiteral("{\"mentions\":%1}").arg(mentionsArrayText(q.list));
    case ContentType::Voice:
        // A voice clip's card carries nothing but its shape.
        return QStringLiteral("{\"title\": \"\",\"childnumber\": 0,\"description\": \"\",\"action\": \"\","
                              "\"params\": \"\",\"type\": \"\",\"thumb\": \"\",\"href\": \"\"}");
    case ContentType::Photo:
    case ContentType::Doodle:
        // Here the mentions are handed over as a text like the other members, while the actionType
        // 3 card below splices the array in bare.
        return jsonStringObject({{"title", q.title},
                                        {"description", QString()},
                                        {"href", q.thumbnail},
                                        {"thumb", q.thumbnail},
                                        {"childnumber", "0"},
                                        {"action", QString()},
                                        {"params", QString()},
                                        {"type", QString()},
                                        {"mentions", mentionsArrayText(q.list)}});
    case ContentType::Video:
        return card(QString(), QString(), q.thumbnail, q.thumbnail, QString());
    case ContentType::Sticker:
        return stickerReference(q.stickerPath);
    case ContentType::Recommended:
        // This card has a ninth member, the mentions, so the common card form does not fit it.
        if (q.actionType == 3)
            return QStringLiteral("{\"title\":\"%1\",\"description\":\"\",\"href\":\"\",\"thumb\":\"%2\","
                                  "\"childnumber\":\"0\",\"action\":\"%3\",\"params\":\"\",\"type\":\"\","
                                  "\"mentions\":%4}")
                .arg(esc(q.title), esc(q.thumbnail), esc(actionName(q)), mentionsArrayText(q.list));
        if (q.actionType == 2 || q.actionType == 4)
            return card(q.title, QString(), QString(), q.thumbnail, actionName(q));
        return QString();
    case ContentType::Location:
        return card(QString(), q.description, QString(), QString(), QString());
    case ContentType::Gif:
    case ContentType::ListGif:
        return card(QString(), QString(), q.thumbnail, q.thumbnail, actionName(q));
    case ContentType::File:
        // The params are an object inside a JSON string, and card() does not escape them, so it is
        // done here; otherwise their quotes would end the string early.
        return card(q.title, QString(), q.thumbnail, QString(), QString(), esc(fileParams(q)));
    default:
        return QString();
    }
}

// Photos, doodles and actionType 3 use the plain card without mentions here, actionType 3 and GIFs
// carry a fixed action name, and a quoted text falls to the default and gives an empty string.
QString QuoteAttachmentMetadataJson(const _quote_info_& q, int quotedType) {
    // The stored form is the same object; the caller escapes it as a whole
    // when it puts it inside the quote's "attach" string.
    switch (quotedType) {
    case ContentType::Voice:
        return QuoteAttachmentJson(q, quotedType);
    case ContentType::Photo:
    case ContentType::Doodle:
        return card(q.title, QString(), q.thumbnail, q.thumbnail, QString());
    case ContentType::Video:
    case ContentType::Sticker:
    case ContentType::Location:
    case ContentType::File:
        return QuoteAttachmentJson(q, quotedType);
    case ContentType::Recommended:
        if (q.actionType == 3)
            return card(q.title, QString(), QString(), q.thumbnail, QStringLiteral("recommened.link"));
        if (q.actionType == 2 || q.actionType == 4)
            return card(q.title, QString(), QString(), q.thumbnail, actionName(q));
        return QString();
    case ContentType::Gif:
    case ContentType::ListGif:
        return card(QString(), QString(), q.thumbnail, q.thumbnail, QStringLiteral("recommend.gif"));
    default:
        return QString();
    }
}

// Defined here, where _quote_info_ is a complete type, because a unique_ptr needs the full type to
// delete what it holds.
HTTPChatQuote::HTTPChatQuote() = default;

HTTPChatQuote::~HTTPChatQuote() = default;

// The task keeps its own copy of the record; a second call replaces the first.
void HTTPChatQuote::setQuote(const _quote_info_& quote) { quote_ = std::make_unique<_quote_info_>(quote); }

// Gives 0 when no quote is set, which is also the case once Handle has finished.
qint64 HTTPChatQuote::quotedClientId() const { return quote_ ? quote_->cliMsgId : 0; }

void HTTPChatQuote::Handle() {
    int status = SendStatus::Failed;
    const auto [clientId, chatId] = begin();
    const QString mentions = mentionsArrayText(mentions_);
    const int serviceType = MivuMisc::instance()->getContentTypeServerFromTypePC(quotedType_);

    // The service takes quotes in groups only: a reply elsewhere is refused
    // here, and the user is told so. A quoted sticker whose path cannot be
    // read is not sent either: stored and shown not sent, with a notice that
    // says why.
    const QString refused = quote_ ? unquotableStickerReason(*quote_, quotedType_) : QString();
    // The first matching branch wins, so a one-to-one reply that also quotes an unreadable sticker
    // gets a single notice. A group send without a quote matches no branch: no request is made and
    // the status stays failed.
    if (!isGroup_) {
        Logger_p::getInstance()->log(3, "[Send] reply {0} to {1} not sent: replies go to groups only", localId_,
                                     toId_);
        sendsteps::notice(toId_, isGroup_,
                          QStringLiteral("The reply was not sent: replies can be sent in group conversations only."));
    } else if (!refused.isEmpty()) {
        Logger_p::getInstance()->log(3, "Send: quote {} refused: {}", localId_, refused);
        sendsteps::notice(toId_, isGroup_, refused);
    } else if (quote_) {
        const _quote_info_& q = *quote_;
        status = sendMembers(ServiceMapManager::getInstance()->getChatGroupUrl(), ApiPath::GROUP_QUOTE,
                             {{"message", text_},
                              {"grid", QString::number(toId_)},
                              {"clientId", QString::number(clientId)},
                              {"qmsgOwner", QString::number(q.ownerId)},
                              {"qmsgId", QString::number(q.globalMsgId)},
                              {"qmsgCliId", QString::number(q.cliMsgId)},
                              {"qmsg", q.message},
                              {"qmsgType", QString::number(serviceType)},
                              {"qmsgAttach", QuoteAttachmentJson(q, quotedType_)},
                              {"mentionInfo", mentions}},
                             chatId, clientId);
    }

    // A refused or failed reply is stored too, with its failed status.
    if (chatId > 0 && type_ != 1) {
        const QString mentionsPiece = QStringLiteral("\"mentions\":") + mentions;
        QString metadata = QStringLiteral("{%1}").arg(mentionsPiece);
        if (quote_) {
            const _quote_info_& q = *quote_;
            // The message and the attachment go in as quoted, escaped literals, so "attach" holds
            // JSON as text. They are filled together in the last arg() call, after the numbers, so
            // a %6 typed in the quoted message is left alone.
            const QString quotePiece =
                QStringLiteral("\"quote\":{ \"ownerId\":%1,\"cliMsgId\":%2,\"globalMsgId\":%3,\"cliMsgType\":%4,"
                               "\"ts\":0,\"msg\":%5,\"attach\":%6,\"fromD\":\"\"}")
                    .arg(q.ownerId)
                    .arg(q.cliMsgId)
                    .arg(q.globalMsgId)
                    .arg(serviceType)
                    .arg(jsonStringLiteral(q.message), jsonStringLiteral(QuoteAttachmentMetadataJson(q, quotedType_)));
            metadata = QStringLiteral("{%1,%2}").arg(mentionsPiece, quotePiece);
        }
        // The two empty strings stand where the mention send passes its media path and link. The
        // quoted message's client id goes along, or 0 without a quote.
        sendsteps::storeText(toId_, isGroup_, chatId, status, text_, QString(), clientId, serverId_, localId_,
                             QString(), metadata, quote_ ? quote_->cliMsgId : 0, 0);
    }
    sendsteps::reportStatus(toId_, isGroup_, localId_, status);
    copyQuotedFileToCache();
    sendsteps::linkIds(clientId, serverId_, localId_, chatId, true);
    // Dropped last, because the file copy above still reads it.
    quote_.reset();
}

// Puts the file at stickerPath where the thumbnail link's local copy belongs. It does nothing
// unless both are set, and a file already there is kept. A failed copy changes nothing in the
// send, whose status has been reported by then.
void HTTPChatQuote::copyQuotedFileToCache() const {
    if (!quote_ || quote_->stickerPath.isEmpty() || quote_->thumbnail.isEmpty())
        return;
    const QString target = Utils::genarateLocalPathFromLink(quote_->thumbnail);
    if (!Utils::fileExist(target))
        QFile::copy(quote_->stickerPath, target);
}
