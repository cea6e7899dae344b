#pragma once
// One command for the call manager's queue. The poster allocates it; once
// posted the manager owns it and deletes it after running it. Ids and times
// are kept whole (64 bits): the service's call ids do not fit in 32. A copy
// of the manager's record is also the payload of the signalling commands it
// pushes onto the control queue (1136 to 1147).
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "cachemodel/MivuEvent.h"
#include "core/core_export.h"

// The call manager's command codes: from the service's call actions, the
// front end's call buttons and the signalling requests.
namespace CallStep {
enum Code : int {
    IncomingRequest = 402,   // "request": an incoming call
    PartnerAnswered = 403,   // "answer" with another status
    PartnerCancelled = 405,  // "cancel", or "answer" with status 2 or 3
    PartnerRinging = 407,    // "ring_ring"
    AnswerAcknowledged = 408, // "answer_ack"
    PartnerEnded = 409,      // "end_call"
    PartnerHolds = 411,      // "hold_request"
    HoldAnswered = 412,      // "hold_response"
    PartnerResumes = 413,    // "unhold_request"
    ResumeAnswered = 414,    // "unhold_response" (no handler)
    PartnerBusy = 417,       // "answer" with status 1
    CallAccepted = 501,      // the service accepted our call request
    UserEnds = 502,
    UserHolds = 503,
    UserResumes = 504,
    UserDeclines = 505,
    UserAccepts = 506,
    UserCancels = 507,
    AckAccepted = 508,       // the service accepted our answer acknowledgement
    EndedRemotely = 509,
    Mute = 510,
    Unmute = 511,
    EndedByPeer = 512,
    RegisterOutgoing = 601,
    RequestFailed = 602,     // a signalling request of a call failed (the manager decides what it shows)
    RemoveSession = 603,
    StageTimedOut = 604,     // a waiting stage of the call ran past its bound (the manager's own)
    EchoTest = 701,
    NewCall = 702,
};
} // namespace CallStep

struct MIVU_CORE_EXPORT call_command_st : base_event_st {
    bool handled = true;
    // Ending the call for this command also sends the end-call request.
    bool notifyServer = true;
    bool reservedFlag = false;
    int reservedA = 3;
    int reservedB = 1;
    int kind = 0;
    int code = 0;
    qint64 uidFrom = 0;
    qint64 uidTo = 0;
    qint64 callId = 0;
    int status = 0;
    int voipFTimeWifi = 0;
    int voipFTime3G = 0;
    int voipResetTime = 0;
    int checkPkgSent = 0;
    int checkTimeOut = 0;
    int checkPkgRec = 0;
    int dynamicBitrate = 0;
    qint64 ownId = 0;
    qint64 partnerId = 0; // the manager's key of the call session
    QString rtpAddress;
    QString rtcpAddress;
    QString session;
    QString codec;
    QString reservedText;
    QStringList serverListA;
    QStringList serverListB;
    // A failed signalling request (602): the step that failed (1135 to 1147),
    // whether the service gave no HTTP answer, the service's own words about
    // it (empty: none), and for a call request the service refused, the
    // answer's status (1 busy, 2 declined; 0 otherwise).
    int failedStep = 0;
    bool noAnswer = false;
    QString failureText;
    int refusedAs = 0;
};

// How the last second of a running call sounded (view event 1118; the
// partner is the event's id).
struct MIVU_CORE_EXPORT call_quality_event_st : base_event_st {
    enum Level { Good = 0, Medium = 1, Bad = 2 };
    explicit call_quality_event_st(int level) : level(level) {}
    int level;
};
