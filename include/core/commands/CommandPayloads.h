#pragma once
// Payload records of control commands that more than one command family or
// pusher shares. Each derives from base_event_st, so deleting the command
// releases it whole. Records of one family live beside that family's
// handlers.
#include <QString>

#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"

// One text: a path, a link, a keyword or a status (1022, 1080, 1099, 1167,
// 1193, 1194, 1200, 1218, 1233, 1247, 1277).
struct MIVU_CORE_EXPORT text_cmd_st : base_event_st {
    explicit text_cmd_st(const QString& t = QString()) : text(t) {}
    ~text_cmd_st() override;
    QString text;
};

// One number: a login type (1230), an error code, a category id (1081).
struct MIVU_CORE_EXPORT int_cmd_st : base_event_st {
    explicit int_cmd_st(int v = 0) : value(v) {}
    ~int_cmd_st() override;
    int value;
};

// One switch: a setting turned on or off (1064, 1066 to 1071, 1201, 1202,
// 1210, 1211, 1215, 1223).
struct MIVU_CORE_EXPORT bool_cmd_st : base_event_st {
    explicit bool_cmd_st(bool v = false) : value(v) {}
    ~bool_cmd_st() override;
    bool value;
};

// Sign-out (1053): what follows it, and whether the service is told.
struct MIVU_CORE_EXPORT logout_cmd_st : base_event_st {
    logout_cmd_st(int a = 0, bool request = true) : action(a), needRequest(request) {}
    ~logout_cmd_st() override;
    int action;
    bool needRequest;
};

// Feedback (1075, 1076); the third and fourth texts are not read.
struct MIVU_CORE_EXPORT feedback_cmd_st : base_event_st {
    ~feedback_cmd_st() override;
    QString mobile;
    QString email;
    QString third;
    QString fourth;
    QString content;
};
