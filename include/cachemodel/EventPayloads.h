#pragma once
// Payload records shared by every code that reports messages to the front end.
// Each derives from base_event_st, so destroying the event releases it whole.
// Records used by one subsystem only are defined beside that subsystem.
#include <QList>
#include <QString>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "cachemodel/cachemodel_export.h"

// A text for the front end to show: code -1 shows `text`, other codes are
// texts the front end knows.
struct MIVU_CACHEMODEL_EXPORT text_event_st : base_event_st {
    text_event_st(int code, const QString& text) : code(code), text(text) {}
    int code;
    QString text;
};

// A file of a message is now at a local path.
struct MIVU_CACHEMODEL_EXPORT local_file_event_st : base_event_st {
    local_file_event_st(qint64 localId, int kind, const QString& path, const QString& path2)
        : kind(kind), localId(localId), path(path), path2(path2) {}
    int kind;
    qint64 localId;
    QString path;
    QString path2;
};

// A thumbnail fetched for a request other than a message's own picture
// (1155): the requester's id and the path (empty when the download failed).
struct MIVU_CACHEMODEL_EXPORT id_path_event_st : base_event_st {
    id_path_event_st(qint64 id, const QString& path) : id(id), path(path) {}
    qint64 id;
    QString path;
};

// A picture behind a link saved as a file (1092): whether it arrived, the
// front end's tag and mode handed back, and where it is (or would have been).
struct MIVU_CACHEMODEL_EXPORT web_image_event_st : base_event_st {
    web_image_event_st(bool success, int tag, int mode, const QString& path)
        : success(success), tag(tag), mode(mode), path(path) {}
    bool success;
    int tag;
    int mode;
    QString path;
};

// A picture re-encoded in the format of its extension (1164): the converted
// file on success, an empty path on failure.
struct MIVU_CACHEMODEL_EXPORT converted_image_event_st : base_event_st {
    converted_image_event_st(bool success, const QString& path, qint64 localId, int kind)
        : success(success), kind(kind), localId(localId), path(path) {}
    bool success;
    int kind;
    qint64 localId;
    QString path;
};

// One message inside a list event.
struct MIVU_CACHEMODEL_EXPORT message_item_st {
    message_item_st(int type, qint64 senderId, qint64 time, qint64 serverId, qint64 clientId, qint64 localId,
                    const QString& localPath, const QString& link, const QString& thumbnail,
                    const QString& mediaTitle, const QString& title, qint64 fileSize, const QString& extraText,
                    int width, int height)
        : type(type), senderId(senderId), time(time), serverId(serverId), clientId(clientId), localId(localId),
          fileSize(fileSize), localPath(localPath), link(link), thumbnail(thumbnail), title(title),
          extraText(extraText), mediaTitle(mediaTitle), width(width), height(height) {}
    void setChecksum(const QString& sum) { checksum = sum; }

    int type;
    int status = 0;
    qint64 senderId;
    qint64 time;
    qint64 serverId;
    qint64 clientId;
    qint64 localId;
    qint64 fileSize;
    QString localPath;
    QString link;
    QString thumbnail;
    QString title;
    QString extraText;
    QString mediaTitle;
    QString cardLink;
    QString cardSource;
    QString reserved;
    QString checksum;
    int width;
    int height;
};

// Messages of one conversation. The record owns its items: nothing else
// frees them once the event is pushed.
struct MIVU_CACHEMODEL_EXPORT message_list_event_st : base_event_st {
    message_list_event_st(int type, int chatId, const QList<message_item_st*>& items)
        : type(type), chatId(chatId), items(items) {}
    ~message_list_event_st() override { qDeleteAll(items); }
    message_list_event_st(const message_list_event_st&) = delete;
    message_list_event_st& operator=(const message_list_event_st&) = delete;
    int type;
    int chatId;
    QList<message_item_st*> items;
};

// A list of 64-bit ids (local ids of messages, member ids of a group).
struct MIVU_CACHEMODEL_EXPORT id_list_event_st : base_event_st {
    explicit id_list_event_st(const QList<qint64>& ids) : ids(ids) {}
    QList<qint64> ids;
};
