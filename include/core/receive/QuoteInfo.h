#pragma once
// The quoted message of a reply: read from a received message and from the
// metadata stored beside it, and handed over by the front end with a reply it
// sends (send_message_cmd_st::quote).
#include "cachemodel/DataRecords.h"

#include <QList>
#include <QString>
#include <QtGlobal>

struct _quote_info_ {
    int contentType = -1;   // content type of the quoted message
    int actionType = 0;     // card action kind of a quoted recommendation card
    qint64 globalMsgId = -1;
    qint64 cliMsgId = 0;
    qint64 ownerId = -1;    // author of the quoted message
    QString title;
    QString message;        // the quoted text
    QString thumbnail;      // attach thumb, else attach href
    QString stickerPath;    // local path of a quoted sticker
    QString quoteText;      // the quote object as received (written back into the metadata)
    QString description;
    QList<_mention_info_*> list; // mentions of the quoted message (filled by the quote send only)
    QString fromName;       // display name of the quoted author

    _quote_info_() = default;
    // A whole copy: the mention records of the list are copied too.
    _quote_info_(const _quote_info_& other)
        : contentType(other.contentType), actionType(other.actionType), globalMsgId(other.globalMsgId),
          cliMsgId(other.cliMsgId), ownerId(other.ownerId), title(other.title), message(other.message),
          thumbnail(other.thumbnail), stickerPath(other.stickerPath), quoteText(other.quoteText),
          description(other.description), fromName(other.fromName) {
        for (const _mention_info_* m : other.list)
            if (m)
                list.append(new _mention_info_(*m));
    }
    _quote_info_& operator=(const _quote_info_&) = delete;
    ~_quote_info_() { qDeleteAll(list); }
};
