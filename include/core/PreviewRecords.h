#pragma once
// Conversation previews: the record the receiving code hands to MivuMisc and
// pushes with view event 1041, and the stored preview MivuUtil::CreatePreview
// returns to its caller.
#include <QString>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "core_export.h"

// The preview of a conversation as the front end shows it. Copyable; as an
// event payload it is owned by the event.
struct MIVU_CORE_EXPORT _preview_event : base_event_st {
    _preview_event() = default;
    _preview_event(qint64 msgId, int contentType, const QString& text, qint64 senderId, qint64 time, int status,
                   bool unread, bool fromMe, bool stranger)
        : unread(unread), fromMe(fromMe), stranger(stranger), contentType(contentType), status(status),
          msgId(msgId), senderId(senderId), time(time), text(text) {}

    bool unread = false;
    bool fromMe = false;
    bool stranger = false;
    int contentType = 0;
    int status = 0;
    qint64 msgId = 0;
    qint64 senderId = 0;
    qint64 time = 0;
    QString text;
};

// The stored preview of one conversation; allocated by MivuUtil::CreatePreview
// and owned by its caller.
struct MIVU_CORE_EXPORT _preview {
    bool isGroup = false;
    int contentType = 0;
    int status = 0;
    qint64 conversationId = 0;
    qint64 msgId = 0;
    qint64 senderId = 0;
    qint64 thirdId = 0;
    QString text;
};
