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
};
