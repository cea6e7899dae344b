#pragma once
// Records the senders share: the status payload of event 1049
// (core/send/MessageStatusEvent.h), the picture a text carries
// (core/send/SendMediaInfo.h, filled by the front end), and the link-preview
// hook the text sends call.
#include <QString>
#include <functional>

#include "cachemodel/MivuEvent.h"
#include "core/receive/ContentRecords.h"
#include "core/send/MessageStatusEvent.h"
#include "core/send/SendMediaInfo.h"

// Asks for the probe of a link found in a sent text. By default the request
// goes to the link prober (AutoParseMsgControl); tests install a recorder, and
// an empty requester drops it.
struct LinkPreviewRequest {
    QString link;
    qint64 targetId = 0;
    bool isGroup = false;
    qint64 localId = 0;
    qint64 ownId = 0;
    qint64 clientId = 0;
};
using LinkPreviewRequester = std::function<void(const LinkPreviewRequest&)>;
void setLinkPreviewRequester(LinkPreviewRequester requester);
void requestLinkPreview(const LinkPreviewRequest& request);

// Event 1003 (a message was recalled, by this user or the other side) carries
// recall_event_st of core/ContentRecords.h.
