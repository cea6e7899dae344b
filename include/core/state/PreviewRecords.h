#pragma once
// Conversation previews: the event record (_preview_event, in the cache model's
// PreviewEvent.h) and the stored preview MivuUtil::CreatePreview returns to its caller.
#include <QString>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "cachemodel/PreviewEvent.h"
#include "core/core_export.h"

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
