#pragma once
// Payload records of link previews and link probing: the front end's preview
// commands (1153 show a card now, 1179 warm the cache), the card event 1154
// and the probe event 1273. Each derives from base_event_st, so deleting the
// event releases it whole.
#include <QSize>
#include <QString>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"

// Commands 1153 and 1179. The command's own id and group flag name the
// conversation; the message id is handed back in event 1154.
struct MIVU_CORE_EXPORT rich_link_command_st : base_event_st {
    rich_link_command_st(qint64 msgId = 0, const QString& link = QString()) : msgId(msgId), link(link) {}
    ~rich_link_command_st() override;
    qint64 msgId;
    QString link;
};

// Event 1154: the preview card of a link (sent without a payload when there
// is no card).
struct MIVU_CORE_EXPORT rich_message_event_st : base_event_st {
    rich_message_event_st() = default;
    ~rich_message_event_st() override;
    int contentType = 0; // 203, 204 or 205
    qint64 msgId = 0;
    QString title;
    QString desc;
    QString src;
    QString thumb;
    QString streamUrl;
    QString media; // the media part as JSON text
    QString reserved; // always empty
};

// Event 1273: a link of a message turned out to be a picture (kind 100) or a
// GIF (kind 200).
struct MIVU_CORE_EXPORT link_probe_event_st : base_event_st {
    link_probe_event_st(int kind, qint64 localId, const QSize& size) : kind(kind), localId(localId), size(size) {}
    ~link_probe_event_st() override;
    int kind;
    qint64 localId;
    QSize size;
};
