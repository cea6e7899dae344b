// Call and sound commands: the front end's call buttons become call-manager
// commands; the manager's signalling steps and the end of a call become
// requests to the service; notification sounds go to the sound manager.
#include "core/commands/CallCommands.h"


#include <QMap>

#include "cachemodel/MivuEvent.h"
#include "core/calls/CallCommand.h"
#include "core/commands/ContactCommandPayloads.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/WorkerQueues.h"
#include "core/calls/session/MivuSoundManager.h"
#include "core/commands/CommandRegistrar.h"
#include "core/commands/InstalledServices.h"
#include "core/calls/MivuCallImplement.h"
#include "core/calls/MivuCallManager.h"
#include "Logger/Logger.h"
#include "core/receive/ControlServices.h"
#include "core/session/MivuPushQOS.h"
#include "core/state/TaskFactory.h"

sound_cmd_st::~sound_cmd_st() = default;

namespace {



CallCommandServices withDefaults(CallCommandServices s) {
    if (!s.postCallCommand)
        s.postCallCommand = [](call_command_st* command) {
            auto post = controlServices().postCallCommand;
            if (post)
                post(command);
            else
                delete command;
        };
    if (!s.takeCall)
        s.takeCall = [](qint64 partner) { return MivuCallManager::instance()->takeOutgoingCall(partner); };
    if (!s.addSoundRequest)
        s.addSoundRequest = [](sound_request_st* request) { MivuSoundManager::instance()->addRequest(request); };
    return s;
}

// The last call a call command (1114) placed for each partner, as the view
// queue came to know of it. Read and written by the handlers only, on the
// dispatcher's thread.
QMap<qint64, MivuEventQueue::KnownCall>& placedCalls() {
    static QMap<qint64, MivuEventQueue::KnownCall> placed;
    return placed;
}

// The call a button was pressed for: the one its payload names (the front
// end's, or the control queue's stamp at the push), else the latest call of
// the partner the front end knows of. Stamped behind a call command, the call
// that command placed; when it placed none (refused as busy), the call the
// front end knew of at the push.
qint64 pressedFor(const MivuEvent& cmd, CommandContext& ctx) {
    const auto* pressed = dynamic_cast<const call_button_cmd_st*>(cmd.getEvent());
    if (!pressed)
        return ctx.view.KnownCallOf(cmd.getId()).callId;
    if (pressed->callId != call_button_cmd_st::kPlacedBefore)
        return pressed->callId;
    const MivuEventQueue::KnownCall placed = placedCalls().value(cmd.getId());
    return placed.mark > pressed->known.mark ? placed.callId : pressed->known.callId;
}

// A call-manager command of the front end's button `cmd` for the call it was pressed for.
call_command_st* callCommand(int code, const MivuEvent& cmd, CommandContext& ctx) {
    auto* c = new call_command_st;
    c->code = code;
    c->partnerId = cmd.getId();
    c->callId = pressedFor(cmd, ctx);
    return c;
}

InstalledServices<CallCommandServices> installed(withDefaults);

void post(call_command_st* command) { callCommandServices().postCallCommand(command); }

// Front-end buttons that post one call-manager command for the call they were pressed for.
struct ButtonRow {
    int command;
    int managerCode;
};
constexpr ButtonRow kButtons[] = {
    {Command::CallCancel, CallStep::UserCancels},     {Command::CallAnswer, CallStep::UserDeclines},
    {Command::CallHold, CallStep::UserHolds},         {Command::CallResume, CallStep::UserResumes},
    {Command::CallMute, CallStep::Mute},         {Command::CallUnmute, CallStep::Unmute},
    {Command::CallRemoveSession, CallStep::RemoveSession},
};

constexpr int kSignalSteps[] = {
    Command::CallSignalRequest, Command::CallSignalRinging,  Command::CallSignalAnswer,
    Command::CallSignalEnd,     Command::CallSignalHold,     Command::CallSignalResume,
    Command::CallSignalHoldAnswer, Command::CallSignalCancel, Command::CallSignalAnswerAck,
};

} // namespace

CallCommandServices callCommandServices() { return installed.get(); }

void setCallCommandServices(CallCommandServices services) { installed.set(std::move(services)); }

void installCallCommands(CommandRegistrar& r) {
    r.onNoPayload(Command::CallSetUpMedia, [](const MivuEvent& cmd, CommandContext& ctx) {
        call_command_st* c = callCommand(CallStep::UserAccepts, cmd, ctx);
        c->kind = 1;
        c->ownId = MivuMisc::instance()->getMyId();
        post(c);
    });
    r.onNoPayload(Command::CallEnd, [](const MivuEvent& cmd, CommandContext& ctx) {
        call_command_st* c = callCommand(CallStep::UserEnds, cmd, ctx);
        c->notifyServer = true;
        post(c);
    });
    // The call ends as when the partner ends it, without telling the service.
    for (int code : {int(Command::CallEndedByPeer), int(Command::CallEndedRemotely)})
        r.onNoPayload(code, [](const MivuEvent& cmd, CommandContext& ctx) {
            const int manager =
                cmd.getCommand() == Command::CallEndedByPeer ? CallStep::EndedByPeer : CallStep::EndedRemotely;
            call_command_st* c = callCommand(manager, cmd, ctx);
            c->notifyServer = false;
            post(c);
        });
    for (const ButtonRow& row : kButtons) {
        const int manager = row.managerCode;
        r.onNoPayload(row.command, [manager](const MivuEvent& cmd, CommandContext& ctx) {
            post(callCommand(manager, cmd, ctx));
        });
    }
    // A new outgoing call: the manager takes it here, so that a second call
    // command is refused as busy at once (one call at a time), then creates
    // its session while the call request, with the call's id, goes out.
    r.onNoPayload(Command::CallStart, [](const MivuEvent& cmd, CommandContext& ctx) {
        const qint64 partner = cmd.getId();
        const qint64 callId = callCommandServices().takeCall(partner);
        // The front end knows of the call it placed: its buttons are for it now.
        if (callId != 0)
            placedCalls().insert(partner, ctx.view.NoteKnownCall(partner, callId));
        if (callId == 0) {
            Mivu::Log::Logger_p::getInstance()->log(
                1, "Call to {0} refused as busy: another call is being placed or is under way", partner);
            ctx.show(partner, false, ViewEvent::CallBusy, nullptr);
            return;
        }
        auto* c = new call_command_st;
        c->code = CallStep::NewCall;
        c->partnerId = partner;
        c->callId = callId;
        post(c);
        ctx.tasks.push(HTTPTextThread::instance(), ctx.tasks.make<MivuCallImplement>(
                                                       Command::CallRequestStarted, partner, false, callId, -1));
    });

    // Signalling steps the call manager asks for: one request each. The
    // answer carries its partner and codec from the record, the answer and
    // the announcement their own call's relay and session.
    for (int step : kSignalSteps)
        r.on<call_command_st>(step, [](const MivuEvent& cmd, const call_command_st& c, CommandContext& ctx) {
            ctx.tasks.push(HTTPTextThread::instance(),
                           MivuCallImplement::forStep(ctx.tasks, cmd.getCommand(), cmd.getId(), c));
        });

    r.on<call_end_cmd_st>(Command::CallFinished, [](const MivuEvent& cmd, const call_end_cmd_st& p, CommandContext& ctx) {
        if (p.kind == call_end_cmd_st::kLogRequest) {
            // The log names the call that ended, whatever call is current by now.
            auto* task =
                ctx.tasks.make<MivuCallImplement>(Command::CallEndLog, cmd.getId(), cmd.isGroup(), p.callId, p.status);
            task->setLogData(p.logData);
            task->setDuration(p.duration);
            ctx.tasks.push(HTTPTextThread::instance(), task);
            return;
        }
        auto* upload = ctx.tasks.make<MivuPushQOS>(p.qosText, MivuPushQOS::CallLog);
        upload->setCallInfo(cmd.getId(), p.callId);
        ctx.tasks.push(HTTPQueueSend::instance(), upload);
    });

    r.on<sound_cmd_st>(Command::PlaySound, [](const MivuEvent&, const sound_cmd_st& p, CommandContext&) {
        callCommandServices().addSoundRequest(new sound_request_st{true, p.loop, p.output, p.path});
    });
    r.on<sound_cmd_st>(Command::StopSound, [](const MivuEvent&, const sound_cmd_st& p, CommandContext&) {
        callCommandServices().addSoundRequest(new sound_request_st{false, false, p.output, p.path});
    });
}
