// The contacts area's default services: the per-user set-up on the main
// queue, the start-up controller, the sign-in's state of the own profile, and
// the deletion of a left conversation.
#include "core/contacts/ContactsContext.h"

#include "core/engine/MivuMain.h"
#include "core/send/MivuDeleteTasks.h"
#include "core/session/Login.h"
#include "core/session/MivuUser.h"
#include "core/state/WorkerQueues.h"

// Fills only the functions the given context leaves empty, so a caller can replace one and keep
// the other defaults. The context comes in by value and is returned changed; the caller's own copy
// is untouched.
ContactsContext withEngineDefaults(ContactsContext c) {
    if (!c.setUpUser)
        c.setUpUser = [](const UserSetUp& u) {
            // The factory is looked up through contactsContext() at the time of the call. The
            // lambda captures nothing of `c`, which is gone by then.
            TaskFactory& tasks = contactsContext().taskFactory();
            auto* user = tasks.make<MivuUser>();
            user->setAvatar(u.avatar);
            user->setBackgroundAvatar(u.backgroundAvatar);
            user->setDisplayName(u.displayName);
            user->setBirthdayText(u.birthday);
            user->setGender(u.gender);
            user->setActive(u.active);
            user->setExtraValue(u.extraValue);
            user->setLastActionTime(u.lastActionTime);
            user->setUserId(u.userId);
            user->setUserName(u.userName);
            user->setOpenUserData(u.openUserData);
            user->setPhoneNumber(u.phoneNumber);
            user->setCover(u.cover);
            // Queued only once every field is set: after the push the task belongs to the queue,
            // which may run it at any moment on another thread.
            tasks.push(MivuMainQueue::instance(), user);
        };
    if (!c.friendListLoaded)
        c.friendListLoaded = [] { MivuMain::instance()->SetStateLoadFriend(true); };
    if (!c.friendListFailed)
        c.friendListFailed = [] { MivuMain::instance()->SetFriendListFailed(); };
    // The result of runWhileSignedIn goes back to the caller, unlike the two notices above, which
    // return nothing.
    if (!c.whileSignedIn)
        c.whileSignedIn = [](const std::function<void()>& step) { return MivuMain::instance()->runWhileSignedIn(step); };
    if (!c.ownProfileFailed)
        c.ownProfileFailed = [](bool retryLater) {
            // The failure is told through the sign-in's state: kProfileRetry when another attempt
            // is to follow, otherwise kProfileFailed.
            Login::instance()->setState(retryLater ? Login::kProfileRetry : Login::kProfileFailed);
        };
    if (!c.cleanFolder)
        c.cleanFolder = [](const QString& path) {
            // Nothing to clean before the start-up controller exists.
            if (MivuMain::Instance)
                MivuMain::Instance->CleanDir(path);
        };
    if (!c.deleteConversation)
        c.deleteConversation = [](qint64 conversationId, bool isGroup) {
            // The deletion is only queued here, on the receive queue and not on the main queue
            // that takes the user set-up, so the caller goes on without its outcome.
            TaskFactory& tasks = contactsContext().taskFactory();
            tasks.push(HTTPQueueReceive::instance(),
                       tasks.make<MivuDeleteConversation>(conversationId, isGroup));
        };
    return c;
}
