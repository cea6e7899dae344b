#include "core/contacts/HTTPGetListFriend.h"

#include <QStringLiteral>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/state/Core.h"
#include "core/contacts/HTTPGetCloseFriend.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/WorkerQueues.h"
#include "core/contacts/ContactsContext.h"
#include "core/state/CallIfSet.h"
#include "core/contacts/FriendRecords.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/MivuDbUtils.h"
#include "mvdatabase/Records.h"
#include "core/protocol/ProtocolCodes.h"

HTTPGetListFriend::HTTPGetListFriend() = default;

HTTPGetListFriend::~HTTPGetListFriend() {
    qDeleteAll(friends_);
}

bool HTTPGetListFriend::parseResponse(const ServiceResult& result) {
    // The opened part, parsed once by the service call under its limits: its
    // own code and message as the call read them; then its friends.
    errorCode_ = result.innerResult();
    if (!result.innerMessage.isEmpty())
        errorMessage_ = result.innerMessage;
    if (!result.accepted())
        return false;
    if (friendrecords::readFriends(result.json, &friends_).stopped)
        return false;
    // The user's own id in the list is no friend: the own profile keeps its type
    // and gets no contact row.
    const qint64 me = Core::instance()->getMyUserId();
    for (int i = friends_.size() - 1; i >= 0; --i) {
        if (me > 0 && friends_.at(i)->userId == me)
            delete friends_.takeAt(i);
    }
    return true;
}

void HTTPGetListFriend::Handle() {
    session_ = Core::instance()->getSession();
    const QString key = Core::instance()->getKey();
    const QString params = QStringLiteral("{\"page\":0,\"count\":0,\"avatar_size\":%1,\"actiontime\":0}").arg(240);
    const ServiceRequest request =
        ServiceRequest::api(MivuCore::Request::ServiceMapManager::getInstance()->getProfileUrl(),
                            ApiPath::SOCIAL_FRIEND_GETFRIENDS, params, key);
    const ServiceResult result = callService(request, key);
    if (result.transport == 200 && result.errorCode != ServiceResult::kNoAnswer &&
        result.errorCode != ServiceResult::kUndecryptable && result.errorCode != ServiceResult::kNotSent) {
        // The outer code is the service's answer; the opened part must say 0 itself.
        errorCode_ = result.errorCode;
        errorMessage_ = result.errorMessage;
    }
    if (!result.ok()) {
        SetErrorStatus();
        return;
    }
    errorCode_ = -1;
    if (!parseResponse(result)) {
        SetErrorStatus();
        return;
    }
    // A sign-out since the list was asked for ends the start-up it belongs
    // to; one taken while the list is applied waits for it.
    if (needProcess_)
        contactsContext().whileSignedIn([this] { apply(); });
}

void HTTPGetListFriend::apply() {
    const ContactsContext& context = contactsContext();
    for (_friend* f : friends_) {
        MivuModel::instance()->addUser(f->userId);
        Mivu::Controls::ProfileControl::instance()->addValidFriend(f);
        UserSetUp user;
        user.avatar = f->avatar;
        user.backgroundAvatar = f->cover;
        user.displayName = f->displayName;
        user.birthday = f->birthday;
        user.gender = f->gender;
        user.active = f->isActive;
        user.extraValue = f->dbUserType;
        user.lastActionTime = f->lastActionTime;
        user.userId = f->userId;
        user.userName = f->userName;
        context.setUpUser(user);
    }
    // The close friends are queued once every friend is in the directory:
    // queued first, a quick answer marked a close friend that the loop above
    // then filed again as a plain friend.
    auto* closeFriends = context.taskFactory().make<HTTPGetCloseFriend>();
    closeFriends->setFirstRun(true);
    context.taskFactory().push(MivuMainQueue::instance(), closeFriends);
    contactsContext().show(-1, false, ViewEvent::FriendListDone, nullptr);
    MivuDbUtils::InsertOrUpdateContactListAsync(friends_);
    mivu::DbUtils::instance()->InsertNewSetting(QStringLiteral("first_time"), QStringLiteral("string"),
                                               QStringLiteral("1"));
    context.friendListLoaded();
    contactsContext().show(-1, false, ViewEvent::FriendListReady, nullptr);
    contactsContext().show(-1, false, ViewEvent::MainWindow, nullptr);
}

void HTTPGetListFriend::SetErrorStatus() {
    // A start-up's list that fails once the user has signed out (its session
    // refused) belongs to a sign-in that is over: nothing to tell.
    if (needProcess_ && Core::instance()->isSignInEnded())
        return;
    // The start-up waits for its list: it is asked for again.
    if (needProcess_)
        callIfSet(contactsContext().friendListFailed);
    if (!needShowError_)
        return;
    contactsContext().show(-1, false, ViewEvent::Notice,
                           new text_event_st(showError_ ? kFailureShown : kFailureQuiet, QString()));
}
