/*
 * Fills and frees a received-message task. The constructor takes the fields it is given for every
 * message, and the setters add what only some kinds carry, so they must run before the task is
 * queued. Handling later moves the mention, action and quote pointers out and empties these
 * members, which leaves the destructor only what was never handed on.
 */
#include "core/receive/MivuChatMsg.h"

#include <utility>

// The lists are taken by value but hold raw pointers: a caller that keeps its own copy must not
// delete the records.
MivuChatMsg::MivuChatMsg(int contentType, qint64 senderId, qint64 recipientId, qint64 msgId, qint64 cliMsgId,
                         qint64 time, QString displayName, QString content, QString link, QString thumbnail,
                         int stickerId, int stickerCategory, int stickerType, qint64 actionId, int status,
                         QList<_mention_info_*> mentions, QList<_contentAct*> actions)
    : contentType_(contentType), senderId_(senderId), recipientId_(recipientId), msgId_(msgId),
      cliMsgId_(cliMsgId), time_(time), displayName_(std::move(displayName)), content_(std::move(content)),
      link_(std::move(link)), thumbnail_(std::move(thumbnail)), stickerId_(stickerId),
      stickerCategory_(stickerCategory), stickerType_(stickerType), actionId_(actionId), status_(status),
      mentions_(std::move(mentions)), actions_(std::move(actions)) {}

MivuChatMsg::~MivuChatMsg() {
    qDeleteAll(mentions_);
    qDeleteAll(actions_);
    delete quote_;
}

// Shares the link card's description, so a later setLinkCard call would overwrite it.
void MivuChatMsg::setLocation(const QString& longitude, const QString& latitude, const QString& description) {
    longitude_ = longitude;
    latitude_ = latitude;
    linkCard_.description = description;
}

void MivuChatMsg::setLinkCard(const QString& streamUrl, const QString& mediaTitle, const QString& source,
                              const QString& link, const QString& thumbnail, const QString& title,
                              const QString& description, const QString& artist, int mediaType) {
    // Replaces the whole card; the title has no field there and goes to title_, which setTitle
    // also writes.
    linkCard_ = LinkCard{streamUrl, mediaTitle, source, link, thumbnail, description, artist, mediaType};
    title_ = title;
}

void MivuChatMsg::setContactCard(const QString& title, const QString& thumbnail, qint64 userId) {
    // Unlike a link card's, this title stays inside the card and title_ is untouched.
    contactCard_ = IdCard{title, thumbnail, userId};
}

void MivuChatMsg::setStickerSetCard(const QString& title, const QString& iconUrl, qint64 categoryId) {
    stickerSetCard_ = IdCard{title, iconUrl, categoryId};
}

void MivuChatMsg::setDeletionLists(const QList<qint64>& senders, const QList<qint64>& targets,
                                   const QList<qint64>& deletedCliMsgIds, const QList<qint64>& deletedGlobalMsgIds,
                                   const QList<int>& types) {
    // Lengths are not compared here, so callers must pass parallel lists.
    deletionSenders_ = senders;
    deletionTargets_ = targets;
    deletedCliMsgIds_ = deletedCliMsgIds;
    deletedGlobalMsgIds_ = deletedGlobalMsgIds;
    deletionTypes_ = types;
}

void MivuChatMsg::setQuote(_quote_info_* quote) {
    // Setting the same pointer again must not free it, since it is stored again below; null just
    // drops the earlier quote.
    if (quote != quote_)
        delete quote_;
    quote_ = quote;
}

// The handling itself (duplicate check, conversation look-ups, content
// processing, cursor write) lives in MivuChatMsgHandle.cpp.
