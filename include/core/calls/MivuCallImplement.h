#pragma once
// One step of a call that the voice-call service must hear of: placing it,
// announcing it to the callee, ringing, answering, acknowledging the answer,
// holding, resuming, cancelling, ending and logging the end. The dispatcher
// builds it from a control event (1135 to 1148) and runs it on the text-send
// queue; it reports to the call manager with commands naming its own call.
// The end-of-call log (1148) it sends is the one the manager or the call's
// media asked for with control event 1160. It shows the front end
// nothing and ends no call itself: a failure goes to the manager (602), which
// judges it for the call it names, shows what that call's stage calls for and,
// when it ends the call, sends its one end-of-call log.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "core/core_export.h"
#include "mvutils/mt.h"

class TaskFactory;
struct call_command_st;

class MIVU_CORE_EXPORT MivuCallImplement : public mivu::mt::Message {
public:
    // The codec offer sent with a new call: Opus and Speex, wide and narrow band.
    static QString codecOffer();
    // The request of signalling step `code` (1136 to 1147) the call manager
    // asks for with record `c` about `target`: the answer's partner and media
    // set-up come from the record.
    static MivuCallImplement* forStep(TaskFactory& tasks, int code, qint64 target, const call_command_st& c);

    MivuCallImplement(int code, qint64 partnerId, bool isGroup, qint64 callId, int status);
    void setMediaAddresses(const QString& rtpAddress, const QString& rtcpAddress);
    void setCodec(const QString& codec) { codec_ = codec; }
    void setSessionId(const QString& sessionId) { sessionId_ = sessionId; }
    void setDuration(int seconds) { duration_ = seconds; }
    void setLogData(const QString& logData) { logData_ = logData; }
    void Handle() override;

    // What the last answer said (for tests and the log).
    struct Answer {
        int errorCode = -1;
        QString errorMessage, message, rtpAddress, rtcpAddress, sessionId, fromId, toId;
        int status = 0;
        int callerNumber = 0, calleeNumber = 0;
        QStringList rtpRelays, rtcpRelays;
        int voipResetTime = 0, voipFTime3G = 0, voipFTimeWifi = 0, checkPkgSent = 0, checkPkgRec = 0,
            checkTimeOut = 0, dynamicBitrate = 0;
    };
    const Answer& answer() const { return answer_; }
    int code() const { return code_; }
    qint64 partnerId() const { return partnerId_; }
    bool isGroup() const { return isGroup_; }
    qint64 callId() const { return callId_; }
    int status() const { return status_; }
    QString codec() const { return codec_; }
    QString rtpAddress() const { return rtpAddress_; }
    QString rtcpAddress() const { return rtcpAddress_; }
    QString sessionId() const { return sessionId_; }
    QString logData() const { return logData_; }
    int duration() const { return duration_; }

private:
    // Transport: no HTTP answer (reported as kind 1); Refused: an error code;
    // Empty: nothing to send or nothing readable (both reported as kind 2).
    enum class Failure { None, Transport, Refused, Empty };
    Failure send(const QString& path, const QString& params);
    void placeCall();
    // `refusedAs`: the refused call request's answer status (1 busy, 2 declined), else 0.
    void reportFailure(Failure kind, int refusedAs = 0);
    void sendEndLog();
    call_command_st* managerCommand(int code, qint64 callId, int status) const;
    void toManager(int code, qint64 callId, int status);

    int code_;
    qint64 partnerId_;
    bool isGroup_;
    qint64 callId_;
    int status_;
    QString rtpAddress_, rtcpAddress_, sessionId_, codec_, logData_;
    int duration_ = 0;
    Answer answer_;
};
