#include "core/contacts/ContactActions.h"

#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/SessionRecords.h"
#include "core/ApiCommandTable.h"
#include "core/ControlEvents.h"
#include "core/Core.h"
#include "core/ProfileControl.h"
#include "core/ProtocolCodes.h"
#include "core/ServiceMap.h"
#include "core/contacts/FriendServiceParams.h"
#include "core/contacts/LinkedAccountTasks.h"
#include "core/protocol/ServiceCall.h"

using namespace ContactAction;
using Mivu::Controls::ProfileControl;

namespace {

// Friend types of the profile directory.
constexpr int kNotFriend = 0;
constexpr int kFriend = 1;
constexpr int kCloseFriend = 2;
// Results of a failure that has no code of the service.
constexpr int kNotSealed = -1;
constexpr int kUnopened = -2;

// Every object of a "data_list" array that names both a user and an outside id.
QList<LinkedFriendEntry> linkedFriends(const rapidjson::Value& answer) {
    QList<LinkedFriendEntry> out;
    walkMembers(answer, [&out](QLatin1String name, const rapidjson::Value& list) {
        if (name != QLatin1String("data_list") || !list.IsArray())
            return;
        for (const rapidjson::Value& item : list.GetArray()) {
            if (!item.IsObject() || !item.HasMember("uid") || !item.HasMember("fbid"))
                continue;
            out << readLinkedFriend(item);
        }
    });
    return out;
}

// The friends of the linked account who are not the user's friends yet
// enter the model and the profile directory.
void applyLinkedFriends(const QList<LinkedFriendEntry>& friends) {
    MivuModel* model = MivuModel::instance();
    ProfileControl* profiles = ProfileControl::instance();
    for (const LinkedFriendEntry& f : friends) {
        if (f.isFriend != 0)
            continue;
        model->addUser(f.uid);
        if (profiles) {
            if (profiles->isValidUser(f.uid)) {
                profiles->setName(f.uid, f.displayName);
                profiles->setAvatarLink(f.uid, f.avatar);
            } else {
                profiles->addTempStranger(f.uid, QString(), f.displayName, f.displayName, f.avatar, QString(),
                                          QString(), QString(), -1, 0, QString());
            }
        }
        auto* record = new facebook_friend_st;
        record->isFriend = f.isFriend;
        record->uid = f.uid;
        record->fbid = f.fbid;
        record->displayName = f.displayName;
        model->addFacebookFriend(record);
    }
}

} // namespace

MivuContactAction::MivuContactAction(qint64 userId, int action, const QString& message, qint64 fbId,
                                     const QString& fbToken, const QString& fbName, const QString& fbEmail, int tag)
    : userId_(userId), action_(action), message_(message), fbId_(fbId), fbToken_(fbToken), fbName_(fbName),
      fbEmail_(fbEmail), tag_(tag) {}

void MivuContactAction::report(int result, bool withTag, bool withMessage, bool withAccount) const {
    auto* p = new contact_action_st(action_, result);
    if (withTag)
        p->tag = tag_;
    if (withMessage)
        p->message = message_;
    if (withAccount) {
        p->fbid = fbId_;
        p->fbToken = fbToken_;
        p->fbName = fbName_;
        p->fbEmail = fbEmail_;
    }
    MivuViewEvent::instance()->PushEvent(new MivuEvent(userId_, false, ViewEvent::ContactActionDone, p));
}

void MivuContactAction::Handle() {
    const QString key = Core::instance()->getKey();
    const QString base = MivuCore::Request::ServiceMapManager::getInstance()->getFriendUrl();
    const QString id = QString::number(userId_);
    const QString common = friendparams::object({{"fid", id}, {"action", QString::number(action_)}});
    ServiceRequest req = ServiceRequest::api(base, ApiPath::FRIEND_BLOCK, common, key);
    if (req.sealFailed || key.isEmpty())
        return report(kNotSealed, false);

    // The request of the code; a code that builds its own parameters seals them again.
    const auto own = [&](const QString& path, const QString& params) {
        req = ServiceRequest::api(base, path, params, key);
        return !req.sealFailed;
    };
    switch (action_) {
    case Block: req = ServiceRequest::api(base, ApiPath::FRIEND_BLOCK, common, key); break;
    case Unblock: req = ServiceRequest::api(base, ApiPath::FRIEND_UNBLOCK, common, key); break;
    case RemoveFriend: req = ServiceRequest::api(base, ApiPath::FRIEND_REMOVE, common, key); break;
    case Unlink:
    case UnlinkAgain: req = ServiceRequest::api(base, ApiPath::FRIEND_FACEBOOK_UNLINK, common, key); break;
    case AddCloseFriend:
    case RemoveCloseFriend: {
        rapidjson::Document d(rapidjson::kObjectType);
        rapidjson::Value fids(rapidjson::kArrayType);
        fids.PushBack(friendparams::text(id, d.GetAllocator()), d.GetAllocator());
        d.AddMember("fids", fids, d.GetAllocator());
        d.AddMember("action", action_ == RemoveCloseFriend ? "1" : "0", d.GetAllocator());
        if (!own(ApiPath::FRIEND_CLOSEFR_UPDATE, jsonWrite(d)))
            return report(kNotSealed, false);
        break;
    }
    case FriendRequest:
        if (!own(ApiPath::FRIEND_SENDREQ,
                 friendparams::object({{"toid", id}, {"msg", message_}, {"reqsrc", QStringLiteral("40")}})))
            return report(kNotSealed, true);
        break;
    case Link:
    case LinkAgain:
        if (!own(ApiPath::FRIEND_FACEBOOK_LINK, friendparams::object({{"fbid", QString::number(fbId_)},
                                                                      {"fbname", fbName_},
                                                                      {"fbtoken", fbToken_},
                                                                      {"fbemail", fbEmail_}})))
            return;
        break;
    case LinkedFriends:
        if (!own(ApiPath::FRIEND_FACEBOOK_GETFR, friendparams::object({{"page", QStringLiteral("1")},
                                                                       {"count", QStringLiteral("50")},
                                                                       {"avatar_size", QStringLiteral("240")}})))
            return;
        break;
    default: // Nothing, and codes outside the table
        return;
    }

    req.innerEnvelope = true;
    const ServiceResult r = callService(req, key); // logs the transport's, the envelope's and the opened data's failures
    switch (r.outcome) {
    case ServiceOutcome::RetryLater:
    case ServiceOutcome::NoConnection:
    case ServiceOutcome::NotSent:
        return report(r.transport, true);
    case ServiceOutcome::Refused:
    case ServiceOutcome::SessionEnded:
        return report(r.errorCode, true);
    case ServiceOutcome::Unreadable:
        if (r.errorCode == ServiceResult::kUndecryptable)
            return report(kUnopened, true, true);
        return report(-1, true);
    case ServiceOutcome::Ok:
        break;
    }
    if (r.data.isEmpty())
        return report(kUnopened, true, true);
    // The opened data carries its own code.
    if (!r.accepted())
        return report(r.innerResult(), true);

    ProfileControl* profiles = ProfileControl::instance();
    switch (action_) {
    case Block:
    case Unblock: {
        const int blocked = action_ == Block ? 1 : 0;
        if (profiles) {
            profiles->setBlockType(userId_, blocked);
            profiles->saveProfilePropertyAsync(userId_, blocked, QStringLiteral("isBlock"));
        }
        return report(0, false);
    }
    case RemoveFriend:
        if (profiles) {
            profiles->setFriendType(userId_, kNotFriend);
            profiles->saveIsFriendAsync(userId_, kNotFriend);
        }
        return report(0, false);
    case AddCloseFriend:
        report(0, false);
        if (profiles)
            profiles->setFriendType(userId_, kCloseFriend);
        MivuViewEvent::instance()->PushEvent(new MivuEvent(userId_, false, ViewEvent::CloseFriendAdded, nullptr));
        return;
    case RemoveCloseFriend:
        if (profiles)
            profiles->setFriendType(userId_, kFriend);
        return report(0, false);
    case FriendRequest:
        return report(0, true);
    case Link:
    case LinkAgain:
        return report(0, false, false, true);
    case LinkedFriends:
        applyLinkedFriends(linkedFriends(r.json));
        return report(0, false);
    default: // Unlink, UnlinkAgain
        return report(0, false);
    }
}
