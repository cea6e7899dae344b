#pragma once
// Payload records of the message and file commands the front end (and the
// call code, for 1127) pushes. The one-value text record is text_cmd_st of
// core/CommandPayloads.h; the finished call (1127) is call_log_cmd_st of
// core/calls/CallRecords.h.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "cachemodel/MivuEvent.h"
#include "core/calls/CallRecords.h"
#include "core/send/SendMediaInfo.h"
#include "core/core_export.h"

struct _mention_info_;
struct _quote_info_;

// One message id: 1085, 1086 (voice clip), 1175 (location), 1237 (who saw
// it), 1240 (newest mention).
struct MIVU_CORE_EXPORT msg_id_cmd_st : base_event_st {
    explicit msg_id_cmd_st(qint64 id = 0) : id(id) {}
    ~msg_id_cmd_st() override;
    qint64 id;
};

// 1003: recall a sent message; the tag comes back in the result event.
struct MIVU_CORE_EXPORT undo_msg_cmd_st : base_event_st {
    undo_msg_cmd_st(int tag = 0, qint64 localId = 0) : tag(tag), localId(localId) {}
    ~undo_msg_cmd_st() override;
    int tag;
    qint64 localId;
};

// 1007, as earlier front ends push it: `flag` the direction (true: older),
// `msgId` the anchor's local id (-1: the newest page). The record to push is
// load_more_st (core/receive/HistoryEvents.h), read the same way; either is
// taken.
struct MIVU_CORE_EXPORT load_more_cmd_st : base_event_st {
    load_more_cmd_st(bool flag = false, qint64 msgId = 0) : flag(flag), msgId(msgId) {}
    ~load_more_cmd_st() override;
    bool flag;
    qint64 msgId;
};

// One item of a forward (1018, content type 208).
struct MIVU_CORE_EXPORT forward_item_st {
    int contentType = 0;
    QString text1;
    QString text2;
    QString text3;
    QString text4;
    qint64 number = 0;
};

// 1018: send a message; contentType selects what is sent. The quote record
// and the forward items are the command's once it is pushed: the engine copies
// what it needs and frees them with the command (taken or not), so the pusher
// never frees them. The mention and media-info records stay the pusher's:
// deleting the command does not free them, and the engine copies what it
// needs of them as it takes the command, so the pusher may free them once a
// status (1049) of a message of the command has come.
struct MIVU_CORE_EXPORT send_message_cmd_st : base_event_st {
    send_message_cmd_st() = default;
    send_message_cmd_st(const send_message_cmd_st&) = delete;
    send_message_cmd_st& operator=(const send_message_cmd_st&) = delete;
    ~send_message_cmd_st() override;
    bool flag = false; // handed unchanged to the GIF, link and forward sends
    int contentType = 0;
    int type = 0;      // the request type of text, mention and quote sends
    QString text;
    QList<qint64> localIds;
    QStringList contents;
    QStringList captions;
    QString href;
    QString title;
    QString src;
    QString desc;
    QString thumb;
    QString linkExtra; // kept by the link send, not sent
    QString media;
    QList<_mention_info_*> mentions;
    _quote_info_* quote = nullptr;
    QList<forward_item_st*> forwards;
    media_info_st* mediaInfo = nullptr;
};

// 1024: delete one own message. When it was the conversation's preview, the
// preview moves to the newest message left in the stores, shown as 1041 with
// `updatePreview`.
struct MIVU_CORE_EXPORT delete_msg_cmd_st : base_event_st {
    delete_msg_cmd_st(qint64 localId = 0, bool updatePreview = false) : localId(localId), updatePreview(updatePreview) {}
    ~delete_msg_cmd_st() override;
    qint64 localId;
    bool updatePreview;
};

// 1078: download a failed item again.
struct MIVU_CORE_EXPORT retry_download_cmd_st : base_event_st {
    retry_download_cmd_st(qint64 localId = 0, int contentType = 0) : localId(localId), contentType(contentType) {}
    ~retry_download_cmd_st() override;
    qint64 localId;
    int contentType;
};

// 1091: save the web image or GIF of a message.
struct MIVU_CORE_EXPORT web_image_cmd_st : base_event_st {
    ~web_image_cmd_st() override;
    int unused = 0;
    int a = 0;
    int b = 0;
    QString link;
};

// 1093: start, resume or cancel a file upload or download.
struct MIVU_CORE_EXPORT share_file_cmd_st : base_event_st {
    ~share_file_cmd_st() override;
    bool isUpload = false;
    bool isCancel = false;
    qint64 localId = 0;
    QString localPath;  // source of an upload, destination of a download
    qint64 size = 0;    // bytes; 0 or less: unknown
    QString url;        // empty: look it up
    QString name;
    QString cachedPath; // a copy that may already be on disk
    int kind = 0;       // TransferKind::PathNotRecorded: the local path is not recorded in the database
};

// 1153, 1179: the preview of a link in a message.
struct MIVU_CORE_EXPORT rich_link_cmd_st : base_event_st {
    rich_link_cmd_st(qint64 msgId = 0, const QString& link = QString()) : msgId(msgId), link(link) {}
    ~rich_link_cmd_st() override;
    qint64 msgId;
    QString link;
};

// 1163: convert an image to JPEG.
struct MIVU_CORE_EXPORT convert_image_cmd_st : base_event_st {
    ~convert_image_cmd_st() override;
    int mode = 0;
    qint64 id = 0;
    QString path;
};

// 1239: a stretch of history around msgId.
struct MIVU_CORE_EXPORT history_range_cmd_st : base_event_st {
    ~history_range_cmd_st() override;
    bool unused = false;
    bool flag2 = false;
    qint64 msgId = 0;
    qint64 from = 0;
    qint64 to = 0;
    QMap<int, int> map;
};
