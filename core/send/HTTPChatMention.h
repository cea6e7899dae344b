#pragma once
// A text that mentions members of a group (command 1018, content type 1, a
// non-empty mention list), run once on HTTPTextThread. Like the plain text
// send, with "mentionInfo" in the body and the mentions kept in the stored
// metadata. The service takes mentions in groups only: to a single user the
// message is stored as failed (-5) and no request is made.
#include <QList>
#include <QString>
#include <optional>

#include "cachemodel/DataRecords.h"
#include "core/send/ChatTextTask.h"
#include "core/send/SendMediaInfo.h"

// "[" + `{ "uid":U, "pos":P, "len":L}` items joined by ", " + "]"; never empty.
QString mentionsArrayText(const QList<_mention_info_*>& mentions);
QString mentionsArrayText(const QList<_mention_info_>& mentions);

// A send's own copies of the records its command points at, made as the
// command is taken (the null ones are left out). The records stay the front
// end's, which may free them once the send's first status has come: a send
// never reads them after it was built.
QList<_mention_info_> copiedMentions(const QList<_mention_info_*>& mentions);
std::optional<media_info_st> copiedMedia(const media_info_st* media);

class HTTPChatMention : public ChatTextTask {
public:
    // Copy the records (copiedMentions, copiedMedia).
    void setMediaInfo(const media_info_st* media) { media_ = copiedMedia(media); }
    void setMentions(const QList<_mention_info_*>& mentions) { mentions_ = copiedMentions(mentions); }

    void Handle() override;

private:
    QList<_mention_info_> mentions_;
    std::optional<media_info_st> media_;
};
