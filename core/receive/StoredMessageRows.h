#pragma once
// The model's message record as the core fills it, and its rebuild from the
// text rows the messages database returns.
//
// Where each value sits in DataMessage:
//   text       content (text, file name, card title or description)
//   previewText title or caption
//   thumbPath  local thumbnail, sticker or icon path
//   text4      local file, voice-clip or media path; a location's longitude
//   text5      link; a location's title; a contact card's user id (decimal)
//   text6      link-card media title; a video's thumbnail URL
//   text7      link-card source
//   text8      link-card description
//   fileLink   content URL (the remote URL or thumbnail URL stored with it)
//   text10     spare, empty
//   value1     card id: contact-card user id or sticker-set category; -100 otherwise
//   value2, value3  sticker id and sticker category
//   checksum   checksum of a file (201)
// The quoted message of a reply is kept in the stored metadata text.
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class DataMessage;
struct _mention_info_;
struct _contentAct;

namespace mivu::receive {

struct MessageRecordFields {
    qint64 localId = 0;
    qint64 senderId = 0;
    qint64 time = 0;
    int contentType = 0;
    QString content;
    QString title;
    QString thumbnailPath;
    QString filePath;
    qint64 extraNumber = 0; // durations, file sizes (64-bit in the row)
    bool localSend = false;
    QString link;
    QString mediaTitle;
    QString source;
    QString description;
    QString contentUrl;
    qint64 cardId = -100;
    int width = -1;
    int height = -1;
    QString checksum;
    int stickerId = -1;
    int stickerCategory = -1;
    int flags = 0;
};

// A new record (flags as given); it takes over the mention and action records.
DataMessage* newMessageRecord(const MessageRecordFields& fields, const QList<_mention_info_*>& mentions,
                              const QList<_contentAct*>& actions);

// A new record for one stored row (see MessageColumn) without any side
// effect; the caller owns it. Rows too short to hold a local id give null.
DataMessage* messageFromStoredRow(const QStringList& row);

} // namespace mivu::receive
