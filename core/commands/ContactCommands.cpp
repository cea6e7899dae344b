// Contact, group, sticker, avatar and session-step commands.
#include "cachemodel/MivuEvent.h"
#include "cachemodel/EventPayloads.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/commands/CommandPayloads.h"
#include "core/commands/CommandRegistrar.h"
#include "core/commands/InstalledServices.h"
#include "cachemodel/MivuCache.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/WorkerQueues.h"
#include "core/protocol/KeepConnection.h"
#include "core/state/TaskFactory.h"
#include "core/protocol/MvProtocol.h"
#include "core/session/LoginEvents.h"
#include "core/session/MivuLoginPopup.h"
#include "core/state/Core.h"
#include "core/state/CoreEvents.h"
#include "core/session/Login.h"
#include "core/state/MivuMisc.h"
#include "core/commands/ContactCommands.h"
#include "core/session/MivuDoLogin.h"
#include "core/session/HTTPGetConfirm.h"
#include "core/session/MivuPushQOS.h"
#include "core/session/SessionUpkeep.h"
#include "core/contacts/GroupEvents.h"
#include "core/contacts/HTTPAvatarHandle.h"
#include "cachemodel/MvAvatarGroupDefault.h"
#include "core/contacts/AvatarUpload.h"
#include "core/contacts/ContactActions.h"
#include "core/contacts/GroupBlockList.h"
#include "core/contacts/GroupChanges.h"
#include "core/contacts/GroupCreate.h"
#include "core/contacts/UpdateInfoTasks.h"
#include "Logger/Logger.h"
#include "core/commands/ContactCommandPayloads.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/stickers/MivuDownloadGif.h"
#include "core/stickers/MivuGetGifGiphy.h"
#include "core/stickers/MivuGetGifLocal.h"
#include "core/contacts/ContactThread.h"
#include "core/contacts/GroupRefreshTasks.h"
#include "core/contacts/MivuNotificationLocal.h"
#include "core/contacts/MuteRequests.h"
#include "core/contacts/OnlinePresence.h"
#include "core/state/MivuSleep.h"
#include "core/files/media/MivuUpdateSilent.h"
#include "core/send/MivuDeleteTasks.h"

#include <QThreadPool>

#include <QMetaObject>

namespace {

// The global pool's maximum (set by Core); below kInlineGifBelow free
// threads a GIF downloads on the dispatcher's own thread.
constexpr int kPoolMaxThreads = 50;
// The test against this number is strict, with free threads counted as 50 minus the active ones:
// at 45 active, 5 are free and the GIF still goes to the pool; at 46 active, 4 are free and it
// downloads inline.
constexpr int kInlineGifBelow = 5;

// Runs on a copy at each read, while InstalledServices holds its lock, so the stored struct keeps
// its empty members and a default is never written back. Nothing in here may call
// contactCommandServices() itself: the mutex is not recursive and the call would hang. The lambdas
// look their singletons up when they are called, not when they are filled in.
ContactCommandServices withDefaults(ContactCommandServices s) {
    if (!s.getProfileSilent)
        s.getProfileSilent = [](qint64 userId, int type) {
            // Without a profile directory the request is dropped without a word; the caller gets
            // no result either way.
            if (auto* profiles = Mivu::Controls::ProfileControl::instance())
                profiles->getProfileSilent(userId, Mivu::Controls::ProfileRequestType(type));
        };
    if (!s.reloadContacts)
        s.reloadContacts = [] {
            ContactThread* contacts = ContactThread::instance();
            // The request is set before the start, so a thread that begins at once already finds
            // it.
            contacts->setReloadRequested(true);
            contacts->doStart();
        };
    if (!s.answerFriendOnlineNotice)
        s.answerFriendOnlineNotice = [](qint64 userId, bool shown) {
            MivuNotificationLocal::instance()->setShowResult(userId, shown);
        };
    if (!s.activePoolThreads)
        s.activePoolThreads = [] { return QThreadPool::globalInstance()->activeThreadCount(); };
    return s;
}

// Same contract as the overload above: fills only what is empty, on a copy, under the lock. The
// controller's three steps come from fillControllerSteps; the two that concern the sign-in are
// filled here.
SessionStepServices withDefaults(SessionStepServices s) {
    fillControllerSteps(s);
    if (!s.startSavedSession)
        s.startSavedSession = [] { MivuDoLogin::instance()->doLogin(); };
    if (!s.setLoginState)
        s.setLoginState = [](int state) {
            // Core may have no sign-in object registered, in which case the state change is
            // skipped.
            if (Login* login = Core::instance()->login())
                login->setState(state);
        };
    return s;
}

// Both fill functions share one name; the constructor's parameter type, a pointer to a function
// from Services to Services, picks the matching overload. The objects are built during static
// initialisation, so code that runs in another source file's static initialisers must not rely on
// them.
InstalledServices<SessionStepServices> installed(withDefaults);
InstalledServices<ContactCommandServices> installedContact(withDefaults);

// Shared end of both feedback commands. The upload runs inside the handler, which goes on only
// when the status is back. The front end then gets a plain yes or no: 200 gives true, and any
// other status, another 2xx code included, gives false.
void feedback(const feedback_cmd_st& p, const QString& mobile, bool withoutSession, CommandContext& ctx) {
    const int status = sessionStepServices().sendFeedback(p.email, mobile, p.content, withoutSession);
    ctx.show(-1, false, ViewEvent::FeedbackSent, new bool_event_st(status == 200));
}
} // namespace

SessionStepServices sessionStepServices() { return installed.get(); }

// The whole set is replaced, not merged: installing one set with only signOut and then another
// with only exitWith leaves signOut back at its default. Copies already handed out keep the
// functions they had.
void setSessionStepServices(SessionStepServices services) { installed.set(std::move(services)); }

ContactCommandServices contactCommandServices() { return installedContact.get(); }

void setContactCommandServices(ContactCommandServices services) { installedContact.set(std::move(services)); }

contact_action_cmd_st::~contact_action_cmd_st() = default;
// The record owns its items and frees them here; null entries do no harm. Handlers only borrow the
// items, so a task that outlives the command must take values such as the id and never the item
// pointer. A plain copy of the record would free the items twice.
profile_refresh_cmd_st::~profile_refresh_cmd_st() { qDeleteAll(items); }
create_group_cmd_st::~create_group_cmd_st() = default;
group_name_cmd_st::~group_name_cmd_st() = default;
mute_cmd_st::~mute_cmd_st() = default;
gif_local_cmd_st::~gif_local_cmd_st() = default;
// Owns its items in the same way as profile_refresh_cmd_st, so the download jobs are given the
// link and id and not the item.
gif_download_cmd_st::~gif_download_cmd_st() { qDeleteAll(items); }
silent_update_cmd_st::~silent_update_cmd_st() = default;

namespace {

// User profiles are fetched through the replaceable service, while group information, page
// follows, mutes and contact actions become tasks on the update-info queue.
void installProfileCommands(CommandRegistrar& r) {
    // A user's profile in the background; a group's information when due.
    r.onNoPayload(Command::RefreshInfo, [](const MivuEvent& cmd, CommandContext& ctx) {
        if (!cmd.isGroup()) {
            contactCommandServices().getProfileSilent(cmd.getId(), Mivu::Controls::ForceOnlineWithDeltaTime);
            return;
        }
        // A group that is not due gets no task, and the front end is not told.
        if (MivuMisc::instance()->needGetStatusGroup(cmd.getId()))
            ctx.tasks.push(MivuUpdateInfoThread::instance(), ctx.tasks.make<MivuGroupInfo>(cmd.getId()));
    });
    r.onNoPayload(Command::RefreshContacts, [](const MivuEvent&, CommandContext& ctx) {
        // The default only starts the refresh thread, so the main window event goes out without
        // waiting for the reload to finish.
        contactCommandServices().reloadContacts();
        ctx.show(-1, false, ViewEvent::MainWindow, nullptr);
    });
    // Groups go out one by one, a pause apart on the update-info queue.
    r.on<profile_refresh_cmd_st>(Command::RefreshProfiles,
                                 [](const MivuEvent&, const profile_refresh_cmd_st& p, CommandContext& ctx) {
        for (const profile_refresh_item_st* item : p.items) {
            if (!item)
                continue;
            // Users are asked for right in the loop and add no pause. For a list of group A, user
            // B, group C the queue receives A, pause, C, pause, while B's request is made directly
            // between the two pushes.
            if (!item->isGroup) {
                contactCommandServices().getProfileSilent(item->id, Mivu::Controls::ForceOnline);
                continue;
            }
            auto* info = ctx.tasks.make<MivuGroupInfo>(item->id);
            // Set before the push, since the queue's thread may take the task as soon as it is
            // there.
            info->setNotifyStatus(true);
            ctx.tasks.push(MivuUpdateInfoThread::instance(), info);
            // The pause follows the last group too, so a second refresh command queued right
            // behind this one keeps the spacing.
            ctx.tasks.push(MivuUpdateInfoThread::instance(), ctx.tasks.make<MivuSleep>());
        }
    });
    r.onNoPayload(Command::FollowPage, [](const MivuEvent& cmd, CommandContext& ctx) {
        ctx.tasks.push(MivuUpdateInfoThread::instance(), ctx.tasks.make<MivuFollowPage>(cmd.getId()));
    });
    r.on<mute_cmd_st>(Command::SetMute, [](const MivuEvent& cmd, const mute_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.push(MivuUpdateInfoThread::instance(),
                       ctx.tasks.make<MivuSetMute>(p.durationMs, cmd.getId(), cmd.isGroup()));
    });
    r.on<contact_action_cmd_st>(Command::ContactAction,
                                [](const MivuEvent& cmd, const contact_action_cmd_st& p, CommandContext& ctx) {
        // The action is handed on without a branch on it here; what each action means is settled
        // in the task.
        ctx.tasks.push(MivuUpdateInfoThread::instance(),
                       ctx.tasks.make<MivuContactAction>(cmd.getId(), p.action, p.message, p.linkedId, p.linkedToken,
                                                         p.linkedName, p.linkedEmail, p.extra));
    });
    r.on<text_cmd_st>(Command::SetStatus, [](const MivuEvent&, const text_cmd_st& p, CommandContext& ctx) {
        // Uses the general send queue, so the pauses that a profile refresh puts on the
        // update-info queue do not hold it up.
        ctx.tasks.push(HTTPQueueSend::instance(), ctx.tasks.make<MivuSetStatus>(p.text));
    });
    r.onNoPayload(Command::GetOnlineFriends, [](const MivuEvent&, CommandContext& ctx) {
        ctx.tasks.push(HTTPQueueSend::instance(), ctx.tasks.make<MivuGetOnlineFriend>());
    });
    r.on<bool_cmd_st>(Command::FriendOnlineNoticeAnswer, [](const MivuEvent& cmd, const bool_cmd_st& p, CommandContext&) {
        contactCommandServices().answerFriendOnlineNotice(cmd.getId(), p.value);
    });
}

// A group change the user asks for (1252), chosen by the record's type.
void groupRequest(const group_event_st& p, CommandContext& ctx) {
    using namespace GroupType;
    // The switch either builds the task itself or only picks a member change, whose task is built
    // once below. A task still null at the end means that nothing matched.
    mivu::mt::Message* task = nullptr;
    // -1 stands for no member change. The test after the switch relies on the change codes being
    // zero or more.
    int change = -1;
    switch (p.type) {
    case kSetting:
        // The type and the record's class must agree. When they do not, the cast gives null, no
        // task is made and the request ends in the log line below.
        if (auto* s = dynamic_cast<const group_setting_event_st*>(&p))
            task = ctx.tasks.make<MivuUpdateGroupInfo>(p.groupId, s->blockName, s->signAdminMsg, s->addMemberOnly);
        break;
    case kAdminsAdded: change = MivuGroupChangeMember::MakeAdmin; break;
    case kAdminsRemoved: change = MivuGroupChangeMember::RemoveAdmin; break;
    case kMembersBlocked: change = MivuGroupChangeMember::Block; break;
    case kMembersUnblocked: change = MivuGroupChangeMember::Unblock; break;
    case kMembersRemoved: change = MivuGroupChangeMember::Remove; break;
    case kMembersInvited: change = MivuGroupChangeMember::Invite; break;
    // Needs nothing but the group id, so the base record is enough and no cast is made.
    case kBlockList: task = ctx.tasks.make<MivuRequestGroupBlockList>(p.groupId); break;
    default: break;
    }
    // The six member changes share one record class and one task. For example, kMembersInvited
    // with a member id record becomes a MivuGroupChangeMember with the Invite code and the
    // record's member ids; with another record class the task stays null.
    if (change >= 0)
        if (auto* m = dynamic_cast<const group_member_id_event_st*>(&p))
            task = ctx.tasks.make<MivuGroupChangeMember>(p.groupId, m->memberIds, change);
    // Reached for a type without a case, and for a known type that came with the wrong record
    // class. Returning here keeps a null task off the queue.
    if (!task) {
        Mivu::Log::Logger_p::getInstance()->log(3, "Group request {0}: nothing to do", p.type);
        return;
    }
    ctx.tasks.push(MivuMainQueue::instance(), task);
}

// Everything here, groupRequest included, is queued on MivuMainQueue, so the handlers return
// without waiting for the service.
void installGroupCommands(CommandRegistrar& r) {
    r.on<create_group_cmd_st>(Command::CreateGroup, [](const MivuEvent&, const create_group_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.push(MivuMainQueue::instance(),
                       ctx.tasks.make<MivuCreateGroup>(p.name, p.description, p.memberIds, p.picturePath, p.pictureLink));
    });
    r.on<group_name_cmd_st>(Command::RenameGroup, [](const MivuEvent& cmd, const group_name_cmd_st& p, CommandContext& ctx) {
        // The same task class as the settings change in groupRequest, built through its shorter
        // form with just the id and the new name.
        ctx.tasks.push(MivuMainQueue::instance(),
                       ctx.tasks.make<MivuUpdateGroupInfo>(cmd.getId(), p.name));
    });
    r.on<text_cmd_st>(Command::ChangeGroupAvatar, [](const MivuEvent& cmd, const text_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.push(MivuMainQueue::instance(), ctx.tasks.make<MivuChangeAvatarGroup>(cmd.getId(), p.text));
    });
    r.onNoPayload(Command::LeaveGroup, [](const MivuEvent& cmd, CommandContext& ctx) {
        ctx.tasks.push(MivuMainQueue::instance(), ctx.tasks.make<MivuLeaveGroup>(cmd.getId()));
    });
    // Registered under a view event's code, not a Command one. The group is the one named in the
    // record (groupId); the command's own id is not read.
    r.on<group_event_st>(ViewEvent::GroupChange, [](const MivuEvent&, const group_event_st& p, CommandContext& ctx) {
        groupRequest(p, ctx);
    });
}

void installGifAndAvatarCommands(CommandRegistrar& r) {
    r.on<int_cmd_st>(Command::DeleteStickerCategory, [](const MivuEvent&, const int_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.push(MivuMainQueue::instance(), ctx.tasks.make<MivuDeleteSticker>(p.value));
    });
    // First a single result, then a page of 25.
    r.on<text_cmd_st>(Command::SearchGifs, [](const MivuEvent& cmd, const text_cmd_st& p, CommandContext& ctx) {
        // These are two separate pool jobs: nothing here holds the second back until the first has
        // ended, so their results may overlap.
        for (int count : {1, 25})
            ctx.tasks.startOnPool(ctx.tasks.make<MivuGetGifGiphy>(p.text, cmd.getId(), cmd.isGroup(), false, count));
    });
    r.on<gif_local_cmd_st>(Command::GetLocalGifs, [](const MivuEvent&, const gif_local_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.startOnPool(ctx.tasks.make<MivuGetGifLocal>(p.categoryId, p.keyword, p.flag));
    });
    // Each GIF not already downloading is marked, then downloaded: on the
    // pool, or on this thread when the pool is nearly full. Marking first
    // keeps the mark from outliving a download that ends at once (the job
    // clears it when it reports).
    r.on<gif_download_cmd_st>(Command::DownloadGifs, [](const MivuEvent&, const gif_download_cmd_st& p, CommandContext& ctx) {
        MivuCache* cache = MivuCache::instance();
        // One copy serves the whole loop, so the lock is taken once and a replacement made
        // meanwhile does not change the services halfway through.
        const auto services = contactCommandServices();
        for (const gif_download_item_st* item : p.items) {
            // The null test has to come first, as the claim reads the item. The claim tests and
            // marks in one call: a GIF listed twice is skipped the second time while its first
            // download still holds the mark.
            if (!item || !cache->claimGifIdDownloading(item->gifId))
                continue;
            // Counted again for each item, because the jobs started earlier in this loop use up
            // threads themselves. A count above 50 gives a negative number, which also leads to
            // the inline branch.
            const int free = kPoolMaxThreads - services.activePoolThreads();
            auto* job = ctx.tasks.make<MivuDownloadGif>(item->link, item->gifId, MivuDownloadGif::kListThumbnail, -1, false, -1,
                                                          MivuDownloadGif::kStoreCategory);
            // Must precede both branches: the inline download starts at once, and a job given to
            // the pool must not be touched again from here.
            job->setCateId(p.categoryId, p.categoryName);
            if (free < kInlineGifBelow) {
                // Blocks this handler, and with it the remaining items, until the download
                // returns.
                job->doDownload();
                // The pool never received this job, so it has to be freed here.
                delete job;
            } else {
                ctx.tasks.startOnPool(job);
            }
        }
    });

    // A user's or group's avatar (1233) or a user's cover (1247) at the link of
    // the payload; the owner is the command's id.
    for (const int code : {Command::DownloadAvatar, Command::DownloadCover}) {
        // Worked out per code and captured by value: the handler runs long after the loop variable
        // is gone, so a reference would dangle.
        const bool avatar = code == Command::DownloadAvatar;
        r.on<text_cmd_st>(code, [avatar](const MivuEvent& cmd, const text_cmd_st& p, CommandContext& ctx) {
            // The picture is filled in completely before it is pushed, because the avatar thread
            // may start on it immediately.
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
        // One task per link on the same queue as the avatars and covers above; no owner is set for
        // these. An empty list queues nothing.
        for (const QString& url : p.urls) {
            auto* picture = ctx.tasks.make<HTTPAvatarGroupHandle>();
            picture->setLink(url);
            ctx.tasks.push(AvatarThreadHandle::instance(), picture);
        }
    });
    r.on<text_cmd_st>(Command::ChangeOwnAvatar, [](const MivuEvent&, const text_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.push(MivuMainQueue::instance(), ctx.tasks.make<MivuChangeAvatarMe>(p.text));
    });
}

} // namespace

// Called to register the handlers; none of them runs here. They capture nothing but the avatar
// flag, so they do not depend on the registrar reference or on any local of this function once it
// returns.
void installContactCommands(CommandRegistrar& r) {
    installProfileCommands(r);
    installGroupCommands(r);
    installGifAndAvatarCommands(r);
    // A text from the service for the front end to show.
    r.on<text_cmd_st>(Command::ShowNotice, [](const MivuEvent&, const text_cmd_st& p, CommandContext& ctx) {
        // The code marks the text as the service's own wording.
        ctx.show(-1, false, ViewEvent::Notice, new text_event_st(NoticeCode::ServerText, p.text));
    });
    // A phone sign-in: the prompt to the phone app, then its confirmation wait.
    r.on<login_popup_st>(Command::PhoneSignIn, [](const MivuEvent&, const login_popup_st& p, CommandContext& ctx) {
        auto* task = ctx.tasks.make<MivuLoginPopup>(p.phoneNumber, p.isoCountryCode);
        // Value and text are set before the push, as the queue may run the task right away.
        task->setValue(p.value);
        task->setText(p.text);
        ctx.tasks.push(MivuMainQueue::instance(), task);
    });
    // Stops the running confirmation wait of one sign-in kind (1: phone number).
    r.on<int_cmd_st>(Command::StopSignInWait, [](const MivuEvent&, const int_cmd_st& p, CommandContext&) {
        // Marked directly rather than through a queue, so the stop cannot get stuck behind other
        // tasks. Any value other than 1, zero included, selects the other wait.
        MvProtocolConfig::instance()->markTransferStopped(p.value == 1 ? HTTPGetConfirm::kPhoneWaitId : HTTPGetConfirm::kOtherWaitId);
    });
    // A keep-alive on the text queue, from the front end or from the
    // connection watch (id -1000: forced). Nothing while keep-alive is off or
    // no chat text URL is known yet.
    r.onNoPayload(Command::KeepAlive, [](const MivuEvent& cmd, CommandContext& ctx) {
        const QString url = MivuCore::Request::ServiceMapManager::getInstance()->getChatTextUrl();
        // This check comes before the forced case, so a forced keep-alive is dropped as well when
        // the setting is 0 or the URL is empty.
        if (MivuCache::instance()->getParamEnableKeepAlive() == 0 || url.isEmpty())
            return;
        auto* task = ctx.tasks.make<MivuKeepAlive>(cmd.isGroup(), url);
        // Only this one id has a meaning here; other ids give an ordinary keep-alive and are not
        // passed to the task.
        if (cmd.getId() == MivuKeepAlive::kForcedId)
            task->setForce();
        ctx.tasks.push(HTTPTextThread::instance(), task);
    });

    // Session steps.
    r.onNoPayload(Command::AbandonSignIn, [](const MivuEvent&, CommandContext&) {
        sessionStepServices().setLoginState(Login::kBackToSignIn);
    });
    r.on<logout_cmd_st>(Command::SignOut, [](const MivuEvent&, const logout_cmd_st& p, CommandContext&) {
        sessionStepServices().signOut(p.action, p.needRequest);
    });
    // An exit needs no payload; an int_cmd_st, when given, is the exit code.
    r.onNoPayload(Command::Exit, [](const MivuEvent& cmd, CommandContext&) {
        // The cast gives null both for no payload and for a payload of another class, so either
        // one means an exit without a code.
        const auto* code = dynamic_cast<const int_cmd_st*>(cmd.getEvent());
        // The pointer is tested, not the value: an exit code of 0 is still passed on as a code,
        // while a missing payload gives an empty optional.
        sessionStepServices().exitWith(code ? std::optional<int>(code->value) : std::nullopt);
    });
    // Feedback of a signed-in user carries the user's own number and session;
    // the other form the record's number and no session.
    r.on<feedback_cmd_st>(Command::SendFeedback, [](const MivuEvent&, const feedback_cmd_st& p, CommandContext& ctx) {
        // The record's own mobile field is not read in this form.
        feedback(p, MivuMisc::instance()->getMsisdn(), false, ctx);
    });
    r.on<feedback_cmd_st>(Command::SendFeedbackWithNumber, [](const MivuEvent&, const feedback_cmd_st& p, CommandContext& ctx) {
        feedback(p, p.mobile, true, ctx);
    });
    r.on<text_cmd_st>(Command::UploadQualityLog, [](const MivuEvent&, const text_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.push(HTTPQueueSend::instance(), ctx.tasks.make<MivuPushQOS>(p.text, MivuPushQOS::QualityLog));
    });
    r.on<text_cmd_st>(Command::UploadQualityText, [](const MivuEvent&, const text_cmd_st& p, CommandContext& ctx) {
        // Same task and queue as the command above; only the kind differs, and here it is
        // ActionLog.
        ctx.tasks.push(HTTPQueueSend::instance(), ctx.tasks.make<MivuPushQOS>(p.text, MivuPushQOS::ActionLog));
    });
    // Runs inside the handler, which is busy until the sign-in call returns.
    r.onNoPayload(Command::StartSavedSession, [](const MivuEvent&, CommandContext&) { sessionStepServices().startSavedSession(); });
    r.onNoPayload(Command::ShowQrCodeAgain, [](const MivuEvent&, CommandContext& ctx) {
        Core* core = Core::instance();
        // The path is read and shown only while Core reports this state; otherwise the command
        // ends without an event.
        if (core->isQRCodeLeave())
            ctx.show(-1, false, ViewEvent::ShowQrCode, new path_event_st(core->getQRCodePath()));
    });
    // The update download runs on a thread of its own, which ends and goes
    // away once the job has reported.
    r.on<silent_update_cmd_st>(Command::StartSilentUpdate, [](const MivuEvent&, const silent_update_cmd_st& p, CommandContext&) {
        // Created with plain new and passed straight to start, outside the task factory and the
        // queues, so it must not be used here afterwards.
        MivuUpdateSilent::start(new MivuUpdateSilent(p.first, p.second, p.third, p.link, p.checksum, p.sixth, p.folder));
    });
    // The screen was locked (true) or unlocked.
    r.on<bool_cmd_st>(Command::SetDeviceInactive, [](const MivuEvent&, const bool_cmd_st& p, CommandContext& ctx) {
        ctx.tasks.push(HTTPQueueSend::instance(), ctx.tasks.make<MivuInactiveDevice>(p.value ? 1 : 0));
    });
}
