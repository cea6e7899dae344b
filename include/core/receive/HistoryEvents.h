#pragma once
// Payloads of the view events raised by history paging (1002, 1005, 1239) and
// by deletions made on another device of the account (1134), and of the jump
// command 1239.
#include <QMap>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"

// Events 1002 and 1005: the direction of the page that was asked for.
struct MIVU_CORE_EXPORT page_direction_st : base_event_st {
    explicit page_direction_st(bool older = true) : older(older) {}
    ~page_direction_st() override;
    bool older;
};

// Command 1239 (jump), event 1239 (its answer) and command 1007 (load more,
// which reads `flag` as the direction, true for older, and `localId` as the
// anchor: -1 for the newest page, else the local id of a message the model
// holds. A page starts at the anchor and holds it, with up to 25 messages past
// it; 1002 follows, or 1005 when the database holds nothing past the anchor).
struct MIVU_CORE_EXPORT load_more_st : base_event_st {
    load_more_st() = default;
    load_more_st(bool flag, bool echoFlag, qint64 localId, qint64 msgId, qint64 cliMsgId,
                 const QMap<int, int>& context)
        : flag(flag), echoFlag(echoFlag), localId(localId), msgId(msgId), cliMsgId(cliMsgId), context(context) {}
    ~load_more_st() override;
    bool flag = false; // event 1239: target found; command 1007: older
    bool echoFlag = false;
    qint64 localId = -1;
    qint64 msgId = -1;
    qint64 cliMsgId = -1;
    QMap<int, int> context;
};

// Event 1134: a message was deleted on another device of the account (a
// deletion asked for here, command 1024, is not announced so).
struct MIVU_CORE_EXPORT delete_msg_event_st : base_event_st {
    delete_msg_event_st(qint64 localId, bool flag) : localId(localId), flag(flag) {}
    ~delete_msg_event_st() override;
    qint64 localId;
    bool flag;
};
