#pragma once
// The preview of a conversation (view event 1041), also kept per conversation
// until it is shown. The other message payloads (texts, local files, message
// lists) are in EventPayloads.h.
#include <QString>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "cachemodel/cachemodel_export.h"

struct MIVU_CACHEMODEL_EXPORT _preview_event : base_event_st {
    // Arguments in this order, which is not the order of the fields.
    _preview_event(qint64 localId, int contentType, const QString& text, qint64 senderId, qint64 time, int status,
                   bool ownMessage, bool mentionsMe, bool fromSync)
        : mentionsMe(mentionsMe), ownMessage(ownMessage), fromSync(fromSync), contentType(contentType),
          status(status), senderId(senderId), time(time), localId(localId), text(text) {}

    bool mentionsMe;  // the message mentions the signed-in user
    bool ownMessage;  // the conversation holds a message sent from this account
    bool fromSync;    // built from a message the polling sync found
    int contentType;
    int status;       // acknowledgement status of the message
    qint64 senderId;
    qint64 time;      // milliseconds since the epoch
    qint64 localId;
    QString text;
};
