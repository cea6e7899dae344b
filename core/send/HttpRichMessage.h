#pragma once
// A message carrying a link card (content types 203, 204, 205), sent as a
// link message: "/api/message/link" (one-to-one, "toId") or
// "/api/group/sendlink" (group, "grid") with every card field as a string.
// Runs once on HTTPTextThread.
//
// Handle: seal the body (failure: text 854), put the card picture in the
// conversation's rich-thumbnail folder (a local picture is copied and event
// 1050 pushed; else the image cache's copy of the thumb link is reused), send
// on the shared request object, apply the send answer table, store the message
// once with its final status and server id (0 when not accepted), update the
// conversation preview, report the status (1049) and push event 1266 (one
// type-204 item). HTTP failures and refused answers store the message failed
// (-5) and show text 855; 403 shows text 811; 600 ends the session.
// While the task exists it counts as a queued message.
#include <QList>
#include <QString>

#include "cachemodel/DataRecords.h"
#include "core/state/ChatMessage.h"
#include "core/send/SendQueue.h"
#include "core/protocol/ProtocolCodes.h"

class HttpRichMessage : public SendTask {
public:
    // Records the client id (now, on the corrected clock) for the signed-in user.
    HttpRichMessage(qint64 targetId, bool isGroup, qint64 localId);
    ~HttpRichMessage() override;

    void setMessage(const QString& text) { message_ = text; }
    void setHref(const QString& href) { href_ = href; }
    void setTitle(const QString& title) { title_ = title; }
    void setSrc(const QString& src) { src_ = src; }
    void setDesc(const QString& desc) { desc_ = desc; }
    void setThumb(const QString& thumb) { thumb_ = thumb; }
    void setLocalImagePath(const QString& path) { localImagePath_ = path; }
    void setMedia(const QString& media) { media_ = media; }
    void setContentType(int type) { contentType_ = type; }
    void setHasLocalImage(bool has) { hasLocalImage_ = has; }
    // Copies the records (see copiedMentions).
    void setMentions(const QList<_mention_info_*>& mentions);

    // The request body (compact JSON, every value a string).
    QString body() const;
    const QString& mentionMetadata() const { return mentionMetadata_; }
    using SendTask::clientId;

    // The card at SendStatus::Sending, without its picture (placed when it runs).
    ChatMessage takenRow() override;
    void Handle() override;

private:
    void preparePicture();
    // The card as it is stored and listed, with the server's id.
    ChatMessage message(qint64 msgId) const;
    void store(qint64 msgId);
    void updatePreview();
    void pushCard(qint64 msgId);
    void fail(int textId);

    QString href_;
    QString title_;
    QString desc_;
    QString thumb_;
    QString localImagePath_;
    QString message_;
    QString src_;
    QString media_;
    int contentType_ = 204;
    int status_ = SendStatus::Failed;
    int chatId_ = 0;
    qint64 targetId_;
    qint64 localId_;
    bool isGroup_;
    bool hasLocalImage_ = false;
    QString mentionInfo_;     // the mention array sent, empty without mentions
    QString mentionMetadata_; // {"mentions":[...]} stored, empty without mentions
};
