// Contact, group, sticker, avatar and session-step commands.
#include "cachemodel/MivuEvent.h"
#include "cachemodel/EventPayloads.h"
#include "core/ProtocolCodes.h"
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
#include "core/Core.h"
#include "core/CoreEvents.h"
#include "core/Login.h"
#include "core/MivuMain.h"
#include "core/MivuMisc.h"
#include "core/commands/ContactCommands.h"
#include "core/session/MivuDoLogin.h"
#include "core/session/MivuPushQOS.h"
#include "core/session/SessionUpkeep.h"
#include "core/GroupEvents.h"
#include "core/HTTPAvatarHandle.h"
#include "cachemodel/MvAvatarGroupDefault.h"
#include "core/contacts/GroupBlockList.h"
#include "Logger/Logger.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

namespace {
constexpr int kNoticeEvent = 1051;
constexpr int kServerTextNotice = 5015;
// Transfer ids under which the sign-in confirmation waits register.
constexpr qint64 kPhoneConfirmWait = -2;
constexpr qint64 kOtherConfirmWait = -1;
// Session steps.
constexpr int kQrCodeAgainEvent = 1034;
constexpr int kFeedbackSentEvent = 1077;
constexpr int kSignInStateStep = 19081984;
constexpr int kUploadQualityLog = 1;
constexpr int kUploadActionLog = 2;

QMutex servicesLock;
SessionStepServices installed;

SessionStepServices withDefaults(SessionStepServices s) {
    // Sign-out and exit run on the controller's own thread, after what it is
    // doing (the start of the messenger, its timers): run beside it on the
    // dispatcher's thread, they would close the databases under it.
    if (!s.signOut)
        s.signOut = [](int action, bool needRequest) {
            MivuMain* main = MivuMain::instance();
            QMetaObject::invokeMethod(
                main, [main, action, needRequest] { main->onLogoutMivu(action, needRequest); }, Qt::QueuedConnection);
        };
    if (!s.exitWith)
        s.exitWith = [](int code) {
            MivuMain* main = MivuMain::instance();
            QMetaObject::invokeMethod(
                main,
                [main, code] {
                    main->SetErrorCode(code);
                    main->onExitMivu();
                },
                Qt::QueuedConnection);
        };
    if (!s.sendFeedback)
        s.sendFeedback = [](const QString& email, const QString& mobile, const QString& content, bool withoutSession) {
            return MivuMain::instance()->doSendFeedBack(email, mobile, content, withoutSession);
        };
    if (!s.startSavedSession)
        s.startSavedSession = [] { MivuDoLogin::instance()->doLogin(); };
    if (!s.setLoginState)
        s.setLoginState = [](int state) {
            if (Login* login = Core::instance()->login())
                login->setState(state);
        };
    return s;
}

void feedback(const feedback_cmd_st& p, const QString& mobile, bool withoutSession, CommandContext& ctx) {
    const int status = sessionStepServices().sendFeedback(p.email, mobile, p.content, withoutSession);
    ctx.view.PushEvent(new MivuEvent(-1, false, kFeedbackSentEvent, new bool_event_st(status == 200)));
}
} // namespace

SessionStepServices sessionStepServices() {
    QMutexLocker g(&servicesLock);
    return withDefaults(installed);
}

void setSessionStepServices(SessionStepServices services) {
    QMutexLocker g(&servicesLock);
    installed = std::move(services);
}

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
    // A user's or group's avatar (1233) or a user's cover (1247) at the link of
    // the payload; the owner is the command's id.
    for (const int code : {Command::DownloadAvatar, Command::DownloadCover}) {
        const bool avatar = code == Command::DownloadAvatar;
        r.on<text_cmd_st>(code, [avatar](const MivuEvent& cmd, const text_cmd_st& p, CommandContext& ctx) {
            auto* picture = ctx.tasks.make<HTTPAvatarHandle>();
            picture->setIsAvatar(avatar);
            picture->setIsMe(false);
            picture->setUserId(cmd.getId(), cmd.isGroup());
            picture->setLink(p.text);
            ctx.tasks.push(AvatarThreadHandle::instance(), picture);
        });
    }
    // The missing pictures of the default group-avatar catalogue, in list order.
    r.on<avatar_download_event_st>(Command::DownloadGroupAvatars,
                                   [](const MivuEvent&, const avatar_download_event_st& p, CommandContext& ctx) {
                                       for (const QString& url : p.urls) {
                                           auto* picture = ctx.tasks.make<HTTPAvatarGroupHandle>();
                                           picture->setLink(url);
                                           ctx.tasks.push(AvatarThreadHandle::instance(), picture);
                                       }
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

    // Session steps.
    r.onNoPayload(1037, [](const MivuEvent&, CommandContext&) {
        sessionStepServices().setLoginState(kSignInStateStep);
    });
    r.on<logout_cmd_st>(1053, [](const MivuEvent&, const logout_cmd_st& p, CommandContext&) {
        sessionStepServices().signOut(p.action, p.needRequest);
    });
    r.on<int_cmd_st>(1054, [](const MivuEvent&, const int_cmd_st& p, CommandContext&) {
        sessionStepServices().exitWith(p.value);
    });
    // Feedback of a signed-in user carries the user's own number and session;
    // the other form the record's number and no session.
    r.on<feedback_cmd_st>(1075, [](const MivuEvent&, const feedback_cmd_st& p, CommandContext& ctx) {
        feedback(p, MivuMisc::instance()->getMsisdn(), false, ctx);
    });
    r.on<feedback_cmd_st>(1076, [](const MivuEvent&, const feedback_cmd_st& p, CommandContext& ctx) {
        feedback(p, p.mobile, true, ctx);
    });
    r.on<text_cmd_st>(1080, [](const MivuEvent&, const text_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.push(HTTPQueueSend::instance(), ctx.tasks.make<MivuPushQOS>(p.text, kUploadQualityLog));
    });
    r.on<text_cmd_st>(1099, [](const MivuEvent&, const text_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.push(HTTPQueueSend::instance(), ctx.tasks.make<MivuPushQOS>(p.text, kUploadActionLog));
    });
    r.onNoPayload(1087, [](const MivuEvent&, CommandContext&) { sessionStepServices().startSavedSession(); });
    r.onNoPayload(1090, [](const MivuEvent&, CommandContext& ctx) {
        Core* core = Core::instance();
        if (core->isQRCodeLeave())
            ctx.view.PushEvent(new MivuEvent(-1, false, kQrCodeAgainEvent, new path_event_st(core->getQRCodePath())));
    });
    // The screen was locked (true) or unlocked.
    r.on<bool_cmd_st>(1102, [](const MivuEvent&, const bool_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.push(HTTPQueueSend::instance(), ctx.tasks.make<MivuInactiveDevice>(p.value ? 1 : 0));
    });
}
