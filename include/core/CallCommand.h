#pragma once
// One command for the call manager's queue. The poster allocates it; once
// posted the manager owns it and deletes it after running it. Ids and times
// are kept whole (64 bits): the service's call ids do not fit in 32.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "core/core_export.h"

struct MIVU_CORE_EXPORT call_command_st {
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
