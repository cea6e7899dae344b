// Contact, group, sticker, avatar and session-step commands.
#include "cachemodel/MivuEvent.h"
#include "cachemodel/EventPayloads.h"
#include "core/CommandPayloads.h"
#include "core/commands/CommandRegistrar.h"
#include "cachemodel/MivuCache.h"
#include "core/ServiceMap.h"
#include "core/WorkerQueues.h"
#include "core/protocol/KeepConnection.h"
#include "core/state/TaskFactory.h"
#include "core/MvProtocol.h"
#include "core/LoginEvents.h"
#include "core/MivuLoginPopup.h"
#include "core/MvProtocol.h"
#include "core/GroupEvents.h"
#include "core/contacts/GroupBlockList.h"
#include "Logger/Logger.h"

namespace {
constexpr int kNoticeEvent = 1051;
constexpr int kServerTextNotice = 5015;
// Transfer ids under which the sign-in confirmation waits register.
constexpr qint64 kPhoneConfirmWait = -2;
constexpr qint64 kOtherConfirmWait = -1;
} // namespace

void installContactCommands(CommandRegistrar& r) {
    // A group change the user asks for, chosen by the record's type code; only
    // the group id of a block-list request is read.
    r.on<group_event_st>(GroupEvent::kChange, [](const MivuEvent&, const group_event_st& p, CommandContext& ctx) {
        if (p.type == GroupType::kBlockList) {
            ctx.tasks.push(MivuMainQueue::instance(), ctx.tasks.make<MivuRequestGroupBlockList>(p.groupId));
            return;
        }
        Mivu::Log::Logger_p::getInstance()->log(3, "Group change {0}: not available", p.type);
    });
    // A text from the service for the front end to show.
    r.on<text_cmd_st>(1167, [](const MivuEvent&, const text_cmd_st& p, CommandContext& ctx) {
        ctx.view.PushEvent(new MivuEvent(-1, false, kNoticeEvent, new text_event_st(kServerTextNotice, p.text)));
    });
    // A phone sign-in: the prompt to the phone app, then its confirmation wait.
    r.on<login_popup_st>(1243, [](const MivuEvent&, const login_popup_st& p, CommandContext& ctx) {
        auto* task = ctx.tasks.make<MivuLoginPopup>(p.phoneNumber, p.isoCountryCode);
        task->setValue(p.value);
        task->setText(p.text);
        ctx.tasks.push(MivuMainQueue::instance(), task);
    });
    // Stops the running confirmation wait of one sign-in kind (1: phone number).
    r.on<int_cmd_st>(1230, [](const MivuEvent&, const int_cmd_st& p, CommandContext&) {
        MvProtocolConfig::instance()->markTransferStopped(p.value == 1 ? kPhoneConfirmWait : kOtherConfirmWait);
    });
    // A keep-alive on the text queue, from the front end or from the
    // connection watch (id -1000: forced). Nothing while keep-alive is off or
    // no chat text URL is known yet.
    r.onNoPayload(MivuKeepAlive::kCommand, [](const MivuEvent& cmd, CommandContext& ctx) {
        const QString url = MivuCore::Request::ServiceMapManager::getInstance()->getChatTextUrl();
        if (MivuCache::instance()->getParamEnableKeepAlive() == 0 || url.isEmpty())
            return;
        auto* task = ctx.tasks.make<MivuKeepAlive>(cmd.isGroup(), url);
        if (cmd.getId() == MivuKeepAlive::kForcedId)
            task->setForce();
        ctx.tasks.push(HTTPTextThread::instance(), task);
    });
}
