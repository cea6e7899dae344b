#pragma once
// A text that mentions members of a group (command 1018, content type 1, a
// non-empty mention list), run once on HTTPTextThread. Like the plain text
// send, with "mentionInfo" in the body and the mentions kept in the stored
// metadata. The service takes mentions in groups only: to a single user the
// message is stored as failed (-5) and no request is made.
#include <QList>
#include <QString>

#include "core/send/ChatTextTask.h"

struct _mention_info_;
struct media_info_st;

// "[" + `{ "uid":U, "pos":P, "len":L}` items joined by ", " + "]"; never empty.
QString mentionsArrayText(const QList<_mention_info_*>& mentions);

class HTTPChatMention : public ChatTextTask {
public:
    void setMediaInfo(media_info_st* media) { media_ = media; }
    // Copies the list; the records stay the command's.
    void setMentions(const QList<_mention_info_*>& mentions) { mentions_ = mentions; }

    void Handle() override;

private:
    QList<_mention_info_*> mentions_;
    media_info_st* media_ = nullptr;
};
