/*
 * Performs one contact action against the friend service and reports how it ended. Handle() first
 * proves that parameters can be sealed, takes the request for the action from stepOf(), sends it
 * and sorts the outcome into a result code. Once the transport, the envelope and the opened data
 * have all accepted, the step's callback updates whatever local state the action touches and calls
 * report(), which sends the event. A failure skips that callback, so the profile directory, the
 * database and the model stay as they were.
 */
#include "core/contacts/ContactActions.h"
#include "core/contacts/ContactsContext.h"

#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/SessionRecords.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/receive/ControlEvents.h"
#include "core/state/Core.h"
#include "core/contacts/ProfileControl.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ServiceMap.h"
#include "core/contacts/FriendServiceParams.h"
#include "core/contacts/LinkedAccountTasks.h"
#include "core/protocol/ServiceCall.h"

using namespace ContactAction;
using Mivu::Controls::ProfileControl;

namespace {

// Results of a failure that has no code of the service.
constexpr int kNotSealed = -1;
// The answer's data could not be decrypted or was empty; this result also hands the message text
// back.
constexpr int kUnopened = -2;

// Every object of a "data_list" array that names both a user and an outside id.
QList<LinkedFriendEntry> linkedFriends(const rapidjson::Value& answer) {
    QList<LinkedFriendEntry> out;
    // Members with another name, and a data_list that is not an array, are passed over, so such an
    // answer gives an empty list and not an error.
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
        // Entries the service already marks as friends are left alone, so the records built below
        // always carry isFriend 0.
        if (f.isFriend != 0)
            continue;
        model->addUser(f.uid);
        if (profiles) {
            // A user the directory knows gets only a new name and avatar, which keeps the other
            // profile fields. An unknown one is added as a temporary stranger, with the display
            // name filling both name arguments.
            if (profiles->isValidUser(f.uid)) {
                profiles->setName(f.uid, f.displayName);
                profiles->setAvatarLink(f.uid, f.avatar);
            } else {
                profiles->addTempStranger(f.uid, QString(), f.displayName, f.displayName, f.avatar, QString(),
                                          QString(), QString(), -1, 0, QString());
            }
        }
        // A new record is allocated for each friend and its pointer goes to the model; nothing
        // here deletes it.
        auto* record = new facebook_friend_st;
        record->isFriend = f.isFriend;
        record->uid = f.uid;
        record->fbid = f.fbid;
        record->displayName = f.displayName;
        model->addFacebookFriend(record);
    }
}

} // namespace

// Which arguments matter depends on the action: the message is sent only with a friend request and
// the fb values only with a link. The tag is never sent to the service, it is only echoed in the
// event.
MivuContactAction::MivuContactAction(qint64 userId, int action, const QString& message, qint64 fbId,
                                     const QString& fbToken, const QString& fbName, const QString& fbEmail, int tag)
    : userId_(userId), action_(action), message_(message), fbId_(fbId), fbToken_(fbToken), fbName_(fbName),
      fbEmail_(fbEmail), tag_(tag) {}

// Sends the event that answers the action; result 0 means success. The flags choose which inputs
// are repeated, and a field that is not chosen keeps the payload's own default. The account's
// token and e-mail go out only with withAccount, which a successful link alone sets.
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
    contactsContext().show(userId_, false, ViewEvent::ContactActionDone, p);
}

namespace {
// What a parameter that cannot be sealed reports.
enum class Unsealed { Silent, Report, ReportWithTag };
} // namespace

// Describes the request without sending it. The callbacks capture this, so a Step must not outlive
// the object; Handle() uses it up within one call. The parameters in common (fid and action code)
// serve block, unblock, remove and unlink, while the other actions build their own.
MivuContactAction::Step MivuContactAction::stepOf(const QString& common) const {
    const QString id = QString::number(userId_);
    ProfileControl* profiles = ProfileControl::instance();
    const auto done = [this] { report(0, false); };
    switch (action_) {
    case Block:
    case Unblock:
        return {action_ == Block ? ApiPath::FRIEND_BLOCK : ApiPath::FRIEND_UNBLOCK, common, int(Unsealed::Report),
                [this, profiles](const ServiceResult&) {
                    // Directory and database are changed before the event goes out, so a receiver
                    // that reads the directory finds the new block state.
                    const int blocked = action_ == Block ? 1 : 0;
                    if (profiles) {
                        profiles->setBlockType(userId_, blocked);
                        profiles->saveProfilePropertyAsync(userId_, blocked, QStringLiteral("isBlock"));
                    }
                    report(0, false);
                }};
    case RemoveFriend:
        return {ApiPath::FRIEND_REMOVE, common, int(Unsealed::Report), [this, profiles](const ServiceResult&) {
                    if (profiles) {
                        profiles->setFriendType(userId_, ProfileControl::NotFriend);
                        profiles->saveIsFriendAsync(userId_, ProfileControl::NotFriend);
                    }
                    report(0, false);
                }};
    case Unlink:
    case UnlinkAgain:
        // Unlinking changes nothing locally; the event is its only effect here.
        return {ApiPath::FRIEND_FACEBOOK_UNLINK, common, int(Unsealed::Report), [done](const ServiceResult&) { done(); }};
    case AddCloseFriend:
    case RemoveCloseFriend: {
        // The service takes a list of ids, here with a single one, and its own action values: "1"
        // removes and "0" adds, not the codes 4 and 3 of this class. For user 42, adding sends
        // fids ["42"] with action "0".
        rapidjson::Document d(rapidjson::kObjectType);
        rapidjson::Value fids(rapidjson::kArrayType);
        fids.PushBack(friendparams::text(id, d.GetAllocator()), d.GetAllocator());
        d.AddMember("fids", fids, d.GetAllocator());
        d.AddMember("action", action_ == RemoveCloseFriend ? "1" : "0", d.GetAllocator());
        return {ApiPath::FRIEND_CLOSEFR_UPDATE, jsonWrite(d), int(Unsealed::Report),
                [this, profiles](const ServiceResult&) {
                    // Leaving the close friends makes the user an ordinary friend again, not a
                    // stranger.
                    if (action_ == RemoveCloseFriend) {
                        if (profiles)
                            profiles->setFriendType(userId_, ProfileControl::Friend);
                        return report(0, false);
                    }
                    // Adding reports first, then marks the directory, and sends the second event
                    // last, so CloseFriendAdded finds the new type in place.
                    report(0, false);
                    if (profiles)
                        profiles->setFriendType(userId_, ProfileControl::CloseFriend);
                    contactsContext().show(userId_, false, ViewEvent::CloseFriendAdded, nullptr);
                }};
    }
    case FriendRequest:
        // The tag comes back on success and also when sealing fails, so the sender can match the
        // answer to its request either way.
        return {ApiPath::FRIEND_SENDREQ,
                friendparams::object({{"toid", id}, {"msg", message_}, {"reqsrc", QStringLiteral("40")}}),
                int(Unsealed::ReportWithTag), [this](const ServiceResult&) { report(0, true); }};
    case Link:
    case LinkAgain:
        return {ApiPath::FRIEND_FACEBOOK_LINK,
                friendparams::object({{"fbid", QString::number(fbId_)},
                                      {"fbname", fbName_},
                                      {"fbtoken", fbToken_},
                                      {"fbemail", fbEmail_}}),
                int(Unsealed::Silent), [this](const ServiceResult&) { report(0, false, false, true); }};
    case LinkedFriends:
        // Only the first page of 50 is asked for. The friends are stored before the event is sent,
        // so its receiver can read them from the model.
        return {ApiPath::FRIEND_FACEBOOK_GETFR,
                friendparams::object({{"page", QStringLiteral("1")},
                                      {"count", QStringLiteral("50")},
                                      {"avatar_size", QStringLiteral("240")}}),
                int(Unsealed::Silent), [done](const ServiceResult& r) {
                    applyLinkedFriends(linkedFriends(r.json));
                    done();
                }};
    default: // Nothing, and codes outside the table
        // The empty path makes Handle() return without a request or an event.
        return {};
    }
}

void MivuContactAction::Handle() {
    const QString key = Core::instance()->getKey();
    const QString base = MivuCore::Request::ServiceMapManager::getInstance()->getFriendUrl();
    const QString common =
        friendparams::object({{"fid", QString::number(userId_)}, {"action", QString::number(action_)}});
    // A trial seal with the block path, made before the action is looked at. Without a usable key
    // every action is answered with -1 here, including those whose own sealing failure is silent.
    if (ServiceRequest::api(base, ApiPath::FRIEND_BLOCK, common, key).sealFailed || key.isEmpty())
        return report(kNotSealed, false);
    const Step step = stepOf(common);
    if (step.path.isEmpty())
        return;
    ServiceRequest req = ServiceRequest::api(base, step.path, step.params, key);
    // The trial covered only the common parameters; the step's own ones can still fail, and each
    // action decides whether that is reported and with the tag.
    if (req.sealFailed) {
        if (step.unsealed != int(Unsealed::Silent))
            report(kNotSealed, step.unsealed == int(Unsealed::ReportWithTag));
        return;
    }
    req.innerEnvelope = true;
    const ServiceResult r = callService(req, key); // logs the transport's, the envelope's and the opened data's failures
    switch (r.outcome) {
    case ServiceOutcome::RetryLater:
    case ServiceOutcome::NoConnection:
    case ServiceOutcome::NotSent:
        // No usable answer came from the service, so the result is the transport's code, whereas a
        // refusal below gives the service's own code.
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
    // An accepted envelope with no data counts as unopened, because the inner code checked next
    // would be missing.
    if (r.data.isEmpty())
        return report(kUnopened, true, true);
    // The opened data carries its own code.
    if (!r.accepted())
        return report(r.innerResult(), true);
    // Reached only when every layer has accepted. The callback sends the success event itself, so
    // nothing is reported after it.
    step.accepted(r);
}
