#pragma once
// A reply that quotes an earlier message (command 1018, content type 1 with a
// quote record), run once on HTTPTextThread. Like the mention send, with the
// quoted message in the body ("qmsgOwner", "qmsgId", "qmsgCliId", "qmsg",
// "qmsgType", "qmsgAttach") and a "quote" member in the stored metadata. The
// service takes quotes in groups only: to a single user the reply is stored as
// failed (-5) and no request is made. A quoted sticker whose path names no
// sticker that can be read (Utils::GetStickerDetailFromPath, builtInStickerId)
// is not sent either: stored failed (-5), with a notice 1051 that says why.
//
// Every quoted text goes into the attachment and the stored quote through the
// JSON writer's escaping, so quotes, backslashes and newlines read back intact.
#include <QList>
#include <QString>
#include <memory>

#include "core/send/ChatTextTask.h"
#include "core/send/HTTPChatMention.h"

struct _quote_info_;

// The attachment of a quoted message as sent ("qmsgAttach") and as kept inside
// the stored quote ("attach"), chosen by the quoted content type; empty for
// types that carry none.
QString QuoteAttachmentJson(const _quote_info_& quote, int quotedType);
QString QuoteAttachmentMetadataJson(const _quote_info_& quote, int quotedType);

class HTTPChatQuote : public ChatTextTask {
public:
    HTTPChatQuote();
    ~HTTPChatQuote() override;

    // Copy the records (see copiedMentions): the front end's stay its own.
    void setQuote(const _quote_info_& quote);
    void setQuotedContentType(int type) { quotedType_ = type; }
    void setMentions(const QList<_mention_info_*>& mentions) { mentions_ = copiedMentions(mentions); }

    void Handle() override;

protected:
    qint64 quotedClientId() const override;

private:
    // The quoted item's local file (a sticker, a picture) copied to where its
    // link's download would land; a failed copy is not reported.
    void copyQuotedFileToCache() const;

    std::unique_ptr<_quote_info_> quote_;
    QList<_mention_info_> mentions_;
    int quotedType_ = 0;
};
