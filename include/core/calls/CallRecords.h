#pragma once
// The records the call area hands to the rest of the engine: the end of a
// call (control command 1160) and the finished call recorded in its
// conversation (1127), which the call code pushes onto the control queue and
// the command handlers read; and the request the sound manager takes for one
// notification sound. The front end may push 1160 and 1127 as well.
#include <QString>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"

// 1160: the end of a call. Kind 406 asks for the end-of-call log request;
// any other kind for a diagnostics upload of qosText.
struct MIVU_CORE_EXPORT call_end_cmd_st : base_event_st {
    static constexpr int kLogRequest = 406;
    ~call_end_cmd_st() override;
    int kind = 0;
    qint64 callId = 0;
    int status = 0;
    int duration = 0;
    QString qosText;
    QString logData;
};

// 1127: a finished call, recorded in the conversation.
struct MIVU_CORE_EXPORT call_log_cmd_st : base_event_st {
    ~call_log_cmd_st() override;
    int unused = 0;
    int duration = 0;  // below 0: nothing recorded
    int direction = 0; // 0: placed by the signed-in user
    qint64 partnerId = 0;
    qint64 msgId = 0;
    qint64 time = 0; // ms since the epoch
};

// What the sound manager is asked to do with one file.
struct MIVU_CORE_EXPORT sound_request_st {
    bool play = false;
    bool loop = false;
    int output = 0;
    QString path;
};
