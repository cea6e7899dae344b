#pragma once
// The preview of a conversation (view event 1041), also kept per conversation
// until it is shown. The other message payloads (texts, local files, message
// lists) are in EventPayloads.h.
#include <QString>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "cachemodel/cachemodel_export.h"

// Filled field by field:
//   auto* preview = new _preview_event;
//   preview->localId = localId;
//   preview->text = text; ...
struct MIVU_CACHEMODEL_EXPORT _preview_event : base_event_st {
    bool mentionsMe = false; // the message mentions the signed-in user
    // The conversation holds a message sent from this account (from this
    // device, or from another one and received here); always true for a
    // group. False: a one-to-one conversation the account never wrote in.
    bool ownMessage = false;
    bool fromSync = false;   // built from a message the polling sync found
    int contentType = 0;
    int status = 0;          // acknowledgement status of the message
    qint64 senderId = 0;
    qint64 time = 0;         // milliseconds since the epoch
    qint64 localId = 0;
    QString text;
};
