#include "core/calls/MivuCallImplement.h"

#include "cachemodel/MivuEvent.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/calls/CallCommand.h"
#include "core/state/Core.h"
#include "core/state/TaskFactory.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ServiceMap.h"
#include "core/calls/MivuCallManager.h"
#include "core/protocol/ServiceCall.h"
#include "core/protocol/json/JsonWrite.h"

namespace {

QString number(qint64 n) { return QString::number(n); }

bool callGoesAhead(int status) { return status == 0 || status == 3 || status == 4; }

// Reads the keys of a call answer wherever they stand in `value` (its code
// is the opened envelope's own, read by the call).
void readAnswer(const rapidjson::Value& value, MivuCallImplement::Answer& a) {
    walkMembers(value, [&a](QLatin1String name, const rapidjson::Value& v) {
        if (name == QLatin1String("msg"))
            a.message = jsonText(v);
        else if (name == QLatin1String("status"))
            a.status = int(jsonInt64(v));
        else if (name == QLatin1String("rtpAddress"))
            a.rtpAddress = jsonText(v);
        else if (name == QLatin1String("rtcpAddress"))
            a.rtcpAddress = jsonText(v);
        else if (name == QLatin1String("sessId"))
            a.sessionId = jsonText(v);
        else if (name == QLatin1String("fromId"))
            a.fromId = jsonText(v);
        else if (name == QLatin1String("toId"))
            a.toId = jsonText(v);
        else if (name == QLatin1String("callerId"))
            a.callerNumber = jsonText(v).toInt();
        else if (name == QLatin1String("calleeId"))
            a.calleeNumber = jsonText(v).toInt();
        else if (name == QLatin1String("servers") && v.IsArray()) {
            // A server without one of the addresses repeats the one before.
            QString rtp, rtcp;
            for (const auto& server : v.GetArray()) {
                if (!server.IsObject())
                    continue;
                if (server.HasMember("rtpaddr"))
                    rtp = jsonText(server["rtpaddr"]);
                if (server.HasMember("rtcpaddr"))
                    rtcp = jsonText(server["rtcpaddr"]);
                a.rtpRelays.append(rtp);
                a.rtcpRelays.append(rtcp);
            }
        } else if (name == QLatin1String("settings") && v.IsObject()) {
            const std::pair<const char*, int MivuCallImplement::Answer::*> fields[] = {
                {"voipResetTime", &MivuCallImplement::Answer::voipResetTime},
                {"voipFTime3G", &MivuCallImplement::Answer::voipFTime3G},
                {"voipFTimeWifi", &MivuCallImplement::Answer::voipFTimeWifi},
                {"checkPkgSent", &MivuCallImplement::Answer::checkPkgSent},
                {"checkPkgRec", &MivuCallImplement::Answer::checkPkgRec},
                {"checkTimeOut", &MivuCallImplement::Answer::checkTimeOut},
                {"dynamicBitrate", &MivuCallImplement::Answer::dynamicBitrate},
            };
            for (const auto& f : fields)
                if (v.HasMember(f.first))
                    a.*(f.second) = jsonText(v[f.first]).toInt();
        }
    });
}

} // namespace

QString MivuCallImplement::codecOffer() {
    // Opus before Speex, wide band before narrow band.
    return QStringLiteral("[{\"name\":\"opus/16000/1\",\"payload\":\"112\",\"frmPtime\":\"40\"},"
                          "{\"name\":\"opus/8000/1\",\"payload\":\"111\",\"frmPtime\":\"40\"},"
                          "{\"name\":\"speex_ver2/16000/1\",\"payload\":\"106\",\"frmPtime\":\"20\"},"
                          "{\"name\":\"speex_ver2/8000/1\",\"payload\":\"105\",\"frmPtime\":\"20\"}]");
}

MivuCallImplement* MivuCallImplement::forStep(TaskFactory& tasks, int code, qint64 target, const call_command_st& c) {
    const bool answer = code == Command::CallSignalAnswer;
    auto* task = tasks.make<MivuCallImplement>(code, answer ? c.partnerId : target, false, c.callId, c.status);
    if (answer)
        task->setCodec(c.codec);
    // The answer and the announcement carry their own call's relay and
    // session, whatever call the manager holds when they go out.
    if (answer || code == Command::CallSignalRequest) {
        task->setMediaAddresses(c.rtpAddress, c.rtcpAddress);
        task->setSessionId(c.session);
    }
    return task;
}

MivuCallImplement::MivuCallImplement(int code, qint64 partnerId, bool isGroup, qint64 callId, int status)
    : code_(code), partnerId_(partnerId), isGroup_(isGroup), callId_(callId), status_(status) {}

void MivuCallImplement::setMediaAddresses(const QString& rtpAddress, const QString& rtcpAddress) {
    rtpAddress_ = rtpAddress;
    rtcpAddress_ = rtcpAddress;
}

MivuCallImplement::Failure MivuCallImplement::send(const QString& path, const QString& params) {
    const QString key = Core::instance()->getKey();
    ServiceRequest request =
        ServiceRequest::api(MivuCore::Request::ServiceMapManager::getInstance()->getVoipCallUrl(), path, params, key);
    request.innerEnvelope = true; // the call logs the opened data's refusal (-1 without a code)
    const ServiceResult result = callService(request, key);
    answer_ = Answer{};
    if (result.outcome == ServiceOutcome::RetryLater || result.outcome == ServiceOutcome::NoConnection)
        return Failure::Transport;
    // Nothing sealed to send, an answer that does not open, or no data.
    if (result.outcome == ServiceOutcome::NotSent || result.outcome == ServiceOutcome::Unreadable ||
        (result.ok() && result.data.isEmpty()))
        return Failure::Empty;
    if (!result.ok()) {
        answer_.errorCode = result.errorCode;
        answer_.errorMessage = result.errorMessage;
        return Failure::Refused;
    }
    readAnswer(result.json, answer_);
    answer_.errorCode = result.innerResult();
    answer_.errorMessage = result.innerMessage;
    if (answer_.errorCode != 0)
        return Failure::Refused;
    return Failure::None;
}

call_command_st* MivuCallImplement::managerCommand(int code, qint64 callId, int status) const {
    auto* c = new call_command_st;
    c->code = code;
    c->partnerId = partnerId_;
    c->callId = callId;
    c->status = status;
    c->rtpAddress = answer_.rtpAddress;
    c->rtcpAddress = answer_.rtcpAddress;
    if (code == CallStep::CallAccepted) {
        // The call's own session and party numbers: the manager keeps them
        // only when the call is still the one waiting for this answer.
        c->session = answer_.sessionId;
        c->uidTo = answer_.toId.toInt();
        c->uidFrom = answer_.fromId.toInt();
    }
    if (code == CallStep::EchoTest) {
        c->checkPkgRec = answer_.checkPkgRec;
        c->checkPkgSent = answer_.checkPkgSent;
        c->checkTimeOut = answer_.checkTimeOut;
        c->dynamicBitrate = answer_.dynamicBitrate;
        c->voipFTime3G = answer_.voipFTime3G;
        c->voipFTimeWifi = answer_.voipFTimeWifi;
        c->voipResetTime = answer_.voipResetTime;
        c->serverListA = answer_.rtpRelays;
        c->serverListB = answer_.rtcpRelays;
    }
    return c;
}

void MivuCallImplement::toManager(int code, qint64 callId, int status) {
    MivuCallManager::instance()->postCommand(managerCommand(code, callId, status));
}

// The request shows nothing itself and ends nothing: its failure goes to
// the manager, named by the call it was for, and the manager decides what it
// does (the events its stage calls for, the end of the call with its one
// end-of-call log) when the call is still the live one; a late failure of a
// call that has ended is ignored.
void MivuCallImplement::reportFailure(Failure kind, int refusedAs) {
    call_command_st* c = managerCommand(CallStep::RequestFailed, callId_, status_);
    c->failedStep = code_;
    c->noAnswer = kind == Failure::Transport;
    c->failureText = answer_.message;
    c->refusedAs = refusedAs;
    MivuCallManager::instance()->postCommand(c);
}

void MivuCallImplement::sendEndLog() {
    // The log goes out compact, unlike the other steps.
    const QString params =
        jsonStringObject({{QStringLiteral("call_id"), number(callId_)},
                                 {QStringLiteral("partner_id"), number(partnerId_)},
                                 {QStringLiteral("status"), number(status_)},
                                 {QStringLiteral("logdata"), logData_},
                                 {QStringLiteral("duration"), number(duration_)}},
                                true);
    send(ApiPath::VOICECALL_LOGENDCALL, params);
}

void MivuCallImplement::placeCall() {
    // One call at a time: the front end's call command took the call with
    // its id (callId_; the take made it the cache's current call), and the
    // request goes out only while that call is still being placed (not
    // cancelled meanwhile). The running call keeps its id, its relay
    // addresses and its session.
    if (!MivuCallManager::instance()->mayPlace(partnerId_, callId_))
        return;
    const Failure f = send(ApiPath::VOICECALL_REQUESTCALL,
                           jsonStringObject({{QStringLiteral("calleeId"), number(partnerId_)},
                                                    {QStringLiteral("callId"), number(callId_)},
                                                    {QStringLiteral("codec"), codecOffer()}}));
    if (f != Failure::None) {
        reportFailure(f);
        return;
    }
    if (callGoesAhead(answer_.status)) {
        // Each names its call: the manager judges them by it when it runs them.
        toManager(CallStep::CallAccepted, callId_, answer_.status);
        toManager(CallStep::EchoTest, callId_, answer_.status);
        toManager(CallStep::RegisterOutgoing, callId_, answer_.status);
        return;
    }
    // The service refused the call: busy (1), declined (2) or otherwise.
    reportFailure(Failure::Refused, answer_.status == 1 || answer_.status == 2 ? answer_.status : 0);
}

void MivuCallImplement::Handle() {
    const QString partner = number(partnerId_), call = number(callId_), status = number(status_);
    auto statusSet = [&] {
        return jsonStringObject({{QStringLiteral("callerId"), partner},
                                        {QStringLiteral("callId"), call},
                                        {QStringLiteral("status"), status},
                                        {QStringLiteral("codec"), codec_},
                                        {QStringLiteral("rtpAddress"), rtpAddress_},
                                        {QStringLiteral("rtcpAddress"), rtcpAddress_},
                                        {QStringLiteral("session_id"), sessionId_}});
    };
    auto shortSet = [&] {
        return jsonStringObject({{QStringLiteral("uidTo"), partner},
                                        {QStringLiteral("callId"), call},
                                        {QStringLiteral("status"), status}});
    };
    Failure f = Failure::None;
    switch (code_) {
    case Command::CallRequestStarted:
        placeCall();
        return;
    case Command::CallSignalRequest: {
        f = send(ApiPath::VOICECALL_REQUEST,
                 jsonStringObject({{QStringLiteral("callId"), call},
                                          {QStringLiteral("calleeId"), partner},
                                          {QStringLiteral("codec"), codecOffer()},
                                          {QStringLiteral("rtpAddress"), rtpAddress_},
                                          {QStringLiteral("rtcpAddress"), rtcpAddress_},
                                          {QStringLiteral("session"), sessionId_}}));
        if (f == Failure::None && !callGoesAhead(answer_.status))
            f = Failure::Refused;
        if (f != Failure::None)
            reportFailure(f);
        return;
    }
    case Command::CallSignalRinging:
        f = send(ApiPath::VOICECALL_RINGRING, statusSet());
        if (f == Failure::None)
            MivuCallManager::instance()->setPartyNumbers(partnerId_, callId_, answer_.calleeNumber,
                                                         answer_.callerNumber);
        else if (f == Failure::Refused)
            reportFailure(f); // the service refused: the call ends silently
        return;
    case Command::CallSignalAnswer:
        f = send(ApiPath::VOICECALL_ANSWER, statusSet());
        if (f != Failure::None)
            reportFailure(f);
        return;
    case Command::CallSignalAnswerAck:
        f = send(ApiPath::VOICECALL_ANSWERACK, jsonStringObject({{QStringLiteral("calleeId"), partner},
                                                                        {QStringLiteral("callId"), call},
                                                                        {QStringLiteral("status"), status}}));
        if (f == Failure::None) {
            // The manager shows the call connected once its media runs.
            toManager(CallStep::AckAccepted, callId_, answer_.status);
            return;
        }
        // The manager ends the call: it tells the service of the cancel and logs the end.
        reportFailure(f);
        return;
    case Command::CallSignalHold:
        f = send(ApiPath::VOICECALL_HOLDREQ, shortSet());
        if (f != Failure::None)
            reportFailure(f);
        return;
    case Command::CallSignalEnd:
        send(ApiPath::VOICECALL_ENDCALL, shortSet());
        return;
    case Command::CallSignalResume:
        send(ApiPath::VOICECALL_UNHOLDREQ, shortSet());
        return;
    case Command::CallSignalHoldAnswer:
        send(ApiPath::VOICECALL_HOLDRESP, shortSet());
        return;
    case Command::CallSignalCancel:
        send(ApiPath::VOICECALL_CANCEL, statusSet());
        return;
    case Command::CallEndLog:
        sendEndLog();
        return;
    default:
        return; // 1137, 1139, 1140: nothing to send
    }
}
