#pragma once
// A text that mentions members of a group (command 1018, content type 1, a
// non-empty mention list), run once on HTTPTextThread. Like the plain text
// send, with "mentionInfo" in the body and the mentions kept in the stored
// metadata. The service takes mentions in groups only: to a single user the
// message is stored as failed (-5) and no request is made.
#include <QList>
#include <QString>

#include "mvutils/mt.h"

struct _mention_info_;
struct media_info_st;

// "[" + `{ "uid":U, "pos":P, "len":L}` items joined by ", " + "]"; never empty.
QString mentionsArrayText(const QList<_mention_info_*>& mentions);

class HTTPChatMention : public mivu::mt::Message {
public:
    HTTPChatMention();
    ~HTTPChatMention() override;

    void setMessage(const QString& text) { text_ = text; }
    void setIsGroup(bool isGroup) { isGroup_ = isGroup; }
    void setLocalId(qint64 localId) { localId_ = localId; }
    void setToId(qint64 toId) { toId_ = toId; }
    void setType(int type) { type_ = type; }
    void setMediaInfo(media_info_st* media) { media_ = media; }
    // Copies the list; the records stay the command's.
    void setMentions(const QList<_mention_info_*>& mentions) { mentions_ = mentions; }

    void Handle() override;

private:
    qint64 toId_ = 0;
    QString text_;
    QList<_mention_info_*> mentions_;
    qint64 localId_ = 0;
    qint64 serverId_ = -1;
    media_info_st* media_ = nullptr;
    QString errorMessage_;
    int type_ = 0;
    int errorCode_ = -1;
    bool isGroup_ = false;
};
