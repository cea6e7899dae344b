#include "core/contacts/HTTPGetCloseFriend.h"
#include "core/contacts/ContactsContext.h"

#include "cachemodel/MivuEvent.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/receive/ControlEvents.h"
#include "core/state/Core.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/ServiceMap.h"
#include "core/contacts/FriendRecords.h"
#include "core/protocol/ServiceCall.h"

void HTTPGetCloseFriend::Handle() {
    Core* core = Core::instance();
    session_ = core->getSession();
    const QString key = core->getKey();
    // No parameters: a plain GET of the common query.
    ServiceRequest request =
        ServiceRequest::api(MivuCore::Request::ServiceMapManager::getInstance()->getProfileUrl(),
                            ApiPath::SOCIAL_FRIEND_GETCLOSEDFRIENDS, QString(), key);
    request.forceGet = true;
    const ServiceResult result = callService(request, key);
    errorCode_ = result.errorCode <= ServiceResult::kNoAnswer ? -1 : result.errorCode;
    errorMessage_ = result.errorMessage;
    if (!result.ok())
        return; // callService wrote the failure line
    QList<qint64> ids;
    friendrecords::readCloseFriendIds(result.json, &ids);
    errorCode_ = result.innerResult(); // the opened envelope's own code
    if (!result.accepted())
        return;
    // The user's own id in the list is no close friend: nothing is stored or
    // shown for it, as the friend list does.
    const qint64 me = core->getMyUserId();
    if (me > 0)
        ids.removeAll(me);
    ids_ = ids;
    Mivu::Controls::ProfileControl* directory = Mivu::Controls::ProfileControl::instance();
    for (qint64 id : ids_) {
        directory->setFriendType(id, Mivu::Controls::ProfileControl::CloseFriend);
        contactsContext().show(id, false, ViewEvent::ContactActionDone,
                               new contact_action_st(kCloseFriendAction, kReported));
    }
}
