#pragma once
// Payloads of the view events the core raises for its own settings and
// switches (id -1, not a group), its start-up and its sign-out.
#include <QString>

#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"

struct MIVU_CORE_EXPORT bool_event_st : base_event_st {
    explicit bool_event_st(bool v = false) : value(v) {}
    ~bool_event_st() override;
    bool value;
};

// One number (events 1230 and 1274).
struct MIVU_CORE_EXPORT int_event_st : base_event_st {
    explicit int_event_st(int value) : value(value) {}
    ~int_event_st() override;
    int value;
};

// The unread count of a conversation (1061): always the conversation's whole
// count, never what one batch of messages added. Pushed for each conversation
// with unread messages at the user's set-up, and after each change (messages
// counted, a seen report taken, the conversation read on another device).
struct MIVU_CORE_EXPORT unread_count_st : base_event_st {
    explicit unread_count_st(int count) : count(count) {}
    ~unread_count_st() override;
    int count;
};

// One byte, 1: a stored conversation's summary at start-up (1006).
struct MIVU_CORE_EXPORT byte_event_st : base_event_st {
    ~byte_event_st() override;
    unsigned char value = 1;
};

// A sign-out the service refused (1258): the action of the sign-out asked
// for (logout_cmd_st), and true.
struct MIVU_CORE_EXPORT logout_refused_event_st : base_event_st {
    logout_refused_event_st(int a, bool f) : action(a), flag(f) {}
    ~logout_refused_event_st() override;
    int action;
    bool flag;
};

// One path: the QR-code picture shown again (1034).
struct MIVU_CORE_EXPORT path_event_st : base_event_st {
    explicit path_event_st(const QString& p = QString()) : path(p) {}
    ~path_event_st() override;
    QString path;
};
