#pragma once
// The status of a local message as the front end sees it: the payload of
// view event 1049 that the sends, the receipts and the transfers push.
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"

// Event 1049: the status of a local message (-5 failed, -3 sent; it only rises).
struct message_status_st : base_event_st {
    message_status_st(qint64 localId, int status) : localId(localId), status(status) {}
    qint64 localId;
    int status;
};
