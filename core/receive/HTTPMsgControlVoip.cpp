// Call control actions: each "voip" action becomes one command for the call
// manager; actions older than 45 s by the server clock are dropped.
#include <memory>

#include "core/calls/CallCommand.h"
#include "core/state/Core.h"
#include "core/receive/HTTPMsgControl.h"

namespace {

// The code names the step and the kind goes along with it into the command; both are copied
// unchanged by handleVoip.
struct VoipAct {
    const char* act;
    int code;
    int kind;
};
// "answer" is chosen by its status (below).
constexpr VoipAct kVoipActs[] = {
    {"answer_ack", CallStep::AnswerAcknowledged, 2}, {"ring_ring", CallStep::PartnerRinging, 2},
    {"cancel", CallStep::PartnerCancelled, 2},       {"end_call", CallStep::PartnerEnded, 2},
    {"hold_request", CallStep::PartnerHolds, 1},     {"hold_response", CallStep::HoldAnswered, 2},
    {"unhold_request", CallStep::PartnerResumes, 2}, {"unhold_response", CallStep::ResumeAnswered, 2},
    {"request", CallStep::IncomingRequest, 1},
};

// Status 1 is busy, 2 and 3 both count as a cancel, and everything else is an answer, including
// the 0 that stands when the data has no status.
int answerCode(int status) {
    if (status == 1)
        return CallStep::PartnerBusy;
    if (status == 2 || status == 3)
        return CallStep::PartnerCancelled;
    return CallStep::PartnerAnswered;
}

} // namespace

void HTTPMsgControl::handleVoip() {
    // With calls switched off nothing is parsed or posted, and the clock is not refreshed.
    if (!Core::instance()->isEnableCall())
        return;
    values_.callId = 0;
    values_.parseData(data_);
    // Held by a unique_ptr so that the early returns below, for age or an unset service, free it.
    auto command = std::make_unique<call_command_st>();
    if (act_ == QLatin1String("answer")) {
        command->code = answerCode(values_.status);
        command->kind = 1;
    } else {
        for (const VoipAct& v : kVoipActs) {
            if (act_ == QLatin1String(v.act)) {
                command->code = v.code;
                command->kind = v.kind;
                break;
            }
        }
    }
    refreshClockIfStale();
    // The server time is in seconds and ts in milliseconds, hence the factor. At server time 1000
    // a ts of 955000 is exactly 45000 old and still kept, while 950000 is dropped. Data without a
    // ts reads 0, which makes it far too old.
    const qint64 ageMs = Core::instance()->getTimeServer() * 1000 - values_.ts;
    if (ageMs > kAgeLimitMs)
        return;
    if (!services_.postCallCommand)
        return;
    // An incoming request posts two commands, and the order matters: NewCall goes first with the
    // partner and the call id, so the request that follows finds its call already announced.
    if (command->code == CallStep::IncomingRequest) {
        auto prepare = new call_command_st;
        prepare->code = CallStep::NewCall;
        prepare->partnerId = values_.uidN;
        prepare->callId = values_.callId; // the session's call from its start
        services_.postCallCommand(prepare);
    }
    // From here the parsed values are copied over; the seven call settings keep 0 where the data
    // gave none.
    command->partnerId = values_.uidN;
    command->codec = values_.codec;
    command->rtpAddress = values_.rtpAddress;
    command->rtcpAddress = values_.rtcpAddress;
    command->session = values_.session;
    command->uidFrom = values_.uidFrom;
    command->uidTo = values_.uidTo;
    command->callId = values_.callId;
    command->status = values_.status;
    command->voipFTimeWifi = values_.voipFTimeWifi;
    command->voipFTime3G = values_.voipFTime3G;
    command->voipResetTime = values_.voipResetTime;
    command->checkPkgSent = values_.checkPkgSent;
    command->checkTimeOut = values_.checkTimeOut;
    command->checkPkgRec = values_.checkPkgRec;
    command->dynamicBitrate = values_.dynamicBitrate;
    // Ownership passes to the service here, so command must not be used afterwards.
    services_.postCallCommand(command.release());
}
