#pragma once
// Records the senders share: the status payload of event 1049
// (core/MessageStatusEvent.h), the picture or file a message carries, and the
// link-preview hook the text sends call.
#include <QString>
#include <functional>

#include "cachemodel/MivuEvent.h"
#include "core/receive/ContentRecords.h"
#include "core/send/MessageStatusEvent.h"

// Filled by the front end inside the send command; read by the senders.
struct media_info_st {
    int kind = 0;      // 4: a picture known by its link; 2: a local file
    QString link;
    QString localPath;
    int width = 0;
    int height = 0;
};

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
