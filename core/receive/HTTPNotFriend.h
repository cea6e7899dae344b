#pragma once
// A received message whose sender the profile directory does not hold yet (a
// one-to-one partner, or a member of a group). Queued on MivuMainQueue by the
// received-message task: it fetches the sender's profile, registers it as a
// temporary profile when the fetch succeeded, then applies the message like
// any other, stored as sent (-3) and acknowledged with a delivered receipt of
// its own. Like any received message it gets no message status (1049): that
// event is for the user's own sends.
#include <QList>
#include <QString>
#include <QtGlobal>

#include "core/receive/MessageContentArgs.h"
#include "mvutils/mt.h"

class HTTPNotFriend : public mivu::mt::Message {
public:
    // Takes over the mention, quote and action records.
    HTTPNotFriend(QString content, qint64 senderId, qint64 conversationId, int contentType, int stickerCategory,
                  int stickerId, int stickerType, QString link, qint64 msgId, qint64 time, QString thumbnail,
                  QString content2, bool lastInBatch, qint64 actionId, QList<_mention_info_*> mentions,
                  _quote_info_* quote, QList<_contentAct*> actions);

    void setIsGroup(bool isGroup) { args_.isGroup = isGroup; }
    void setCardKind(int kind) { args_.cardKind = kind; }
    void setTitle(const QString& title) { args_.title = title; }
    void setListKind(int kind) { listKind_ = kind; }
    void setFromSync(bool fromSync) { args_.fromSync = fromSync; }
    void setCliMsgId(qint64 cliMsgId) { args_.cliMsgId = cliMsgId; }
    void setLinkCard(const MivuChatMsg::LinkCard& card) { args_.linkCard = card; }
    void setContactCard(const QString& title, const QString& thumbnail, qint64 userId) {
        args_.contactCard = MivuChatMsg::IdCard{title, thumbnail, userId};
    }
    void setStickerSetCard(const QString& title, const QString& iconUrl, qint64 categoryId) {
        args_.stickerSetCard = MivuChatMsg::IdCard{title, iconUrl, categoryId};
    }
    void setLocation(const QString& longitude, const QString& latitude, const QString& description) {
        args_.longitude = longitude;
        args_.latitude = latitude;
        args_.linkCard.description = description;
    }
    void setDimension(int width, int height) {
        args_.width = width;
        args_.height = height;
    }

    // The message cursors (user lane, group lane) this message allows once
    // stored (see ReceiveCursor): set by the task that handed it over and
    // announced it there.
    void setCursorAfterStorage(qint64 value, qint64 other) {
        cursorAfterStorage_ = value;
        otherCursorAfterStorage_ = other;
        handedOver_ = true;
    }
    ~HTTPNotFriend() override;

    void Handle() override;

    // Read access for tests.
    const MessageContentArgs& args() const { return args_; }
    int listKind() const { return listKind_; }

private:
    MessageContentArgs args_;
    int listKind_ = 1;
    qint64 cursorAfterStorage_ = 0;
    qint64 otherCursorAfterStorage_ = 0;
    bool handedOver_ = false; // announced to ReceiveCursor, not yet stored
};
