/*
 * Carries out changes to a group: its members and admins, its settings or name, and the user's own
 * leaving. The member and settings tasks build their path and parameters in the constructor and
 * leave the request to their base class, adding only how the answer is read and reported. Leaving
 * makes its call itself, because it marks the group beforehand and clears up local data
 * afterwards. Failures reach the view with a text chosen from the error code.
 */
#include "core/contacts/GroupChanges.h"
#include "core/contacts/ContactsContext.h"

#include <QMap>
#include <QStringList>

#include "Logger/Logger.h"
#include "MivuUtils/JsonUtils.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuEvent.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/StringHelper.h"
#include "core/protocol/ApiCommandTable.h"
#include "core/contacts/GroupEvents.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/protocol/ServiceMap.h"
#include "core/state/WorkerQueues.h"
#include "core/protocol/ServiceCall.h"
#include "mvdatabase/DbUtils.h"

using Mivu::Utility::JsonUtils;
using namespace GroupServiceCode;

namespace {


// What sets one kind of change apart. The path is held by address, so building the table does not
// copy a string that another source file may not have constructed yet.
struct MemberChange {
    const QString* path;
    int action;
    int failureText;
};

// By kind: Remove, Invite, Block, Unblock, MakeAdmin, RemoveAdmin.
const MemberChange kChanges[] = {
    {&ApiPath::GROUP_KICKOUT, GroupType::kMembersRemoved, GroupText::kMembers},
    {&ApiPath::GROUP_INVITE, GroupType::kMembersInvited, GroupText::kMembers},
    {&ApiPath::GROUP_BLOCKEDMEMS_ADD, GroupType::kMembersBlocked, GroupText::kBlocked},
    {&ApiPath::GROUP_BLOCKEDMEMS_REMOVE, GroupType::kMembersUnblocked, GroupText::kBlocked},
    {&ApiPath::GROUP_ADMINS_ADD, GroupType::kAdminsAdded, GroupText::kAdmins},
    {&ApiPath::GROUP_ADMINS_REMOVE, GroupType::kAdminsRemoved, GroupText::kAdmins},
};
// Taken from the table, so the range check in the constructor follows when a row is added.
constexpr int kKinds = int(sizeof(kChanges) / sizeof(kChanges[0]));

void pushGroupEvent(qint64 groupId, group_event_st* record) {
    contactsContext().show(groupId, true, ViewEvent::GroupChange, record);
}

void pushFailure(qint64 groupId, int error, int text, int action) {
    pushGroupEvent(groupId, new group_result_event_st(groupId, -1, error, StringHelper::getAppString(text), action));
}

} // namespace

// ---- members

MivuGroupChangeMember::MivuGroupChangeMember(qint64 groupId, const QList<qint64>& memberIds, int kind)
    : kind_(kind), memberIds_(memberIds), groupId_(groupId) {
    error_ = -1;
    // An unknown kind leaves path_ empty, which is what Handle tests before it sends anything.
    if (kind < 0 || kind >= kKinds)
        return;
    const MemberChange& c = kChanges[kind];
    path_ = *c.path;
    action_ = c.action;
    failureText_ = c.failureText;
    // {"grid":"<group>","members":["<id>",...]}: every id a JSON string, no blanks.
    QStringList members;
    for (qint64 id : memberIds_)
        members << QLatin1Char('"') + QString::number(id) + QLatin1Char('"');
    // Group 7 with members 12 and 15 gives {"grid":"7","members":["12","15"]}; an empty list gives
    // "members":[]. The inserted texts are digits, quotes and commas, so the second arg finds no
    // place mark but %2.
    params_ = QStringLiteral("{\"grid\":\"%1\",\"members\":[%2]}").arg(groupId_).arg(members.join(QLatin1Char(',')));
}

MivuGroupChangeMember::~MivuGroupChangeMember() = default;

void MivuGroupChangeMember::Handle() {
    if (path_.isEmpty()) {
        Mivu::Log::Logger_p::getInstance()->log(3, "Group member change: unknown kind {0}", kind_);
        return;
    }
    MivuRequestMessage::Handle();
}

// For every kind but Unblock the record lists the members the service refused, not the ones
// changed.
void MivuGroupChangeMember::parseData(const rapidjson::Value& envelope) {
    if (kind_ == Unblock) {
        // The service names nobody: the users asked for are the ones unblocked.
        auto* unblocked = new group_member_event_st(groupId_, -1, GroupType::kMembersUnblocked);
        // Only the ids are known here, so both texts of each member stay empty.
        for (qint64 id : memberIds_)
            unblocked->members << new group_member_st(id, QString(), QString());
        result_.reset(unblocked);
        return;
    }
    const rapidjson::Value& refused = JsonUtils::tryGetJsonArray(JsonUtils::tryGetJsonObject(envelope, "data"), "errorMembers");
    QList<qint64> ids;
    if (refused.IsArray())
        for (const rapidjson::Value& v : refused.GetArray()) {
            const qint64 id = jsonInt64(v); // a decimal text (or a number)
            // Drops zero and negative values, so they are never reported as refused members.
            if (id > 0)
                ids << id;
        }
    // No record means no event at the finish: inviting 12 and 15 with "errorMembers" ["15"]
    // reports 15, with an empty array nothing is pushed.
    if (ids.isEmpty())
        return;
    auto* record = new group_member_id_event_st(groupId_, -1, action_);
    record->memberIds = ids;
    result_.reset(record);
}

void MivuGroupChangeMember::onFinish() {
    if (error_ != 0) {
        // The kind's own text is the fallback; three codes have a more telling one. The record
        // carries the original error code either way.
        int text = failureText_;
        if (error_ == kNotAllowed)
            text = GroupText::kNotAllowed;
        else if (error_ == kTooManyGroups || error_ == kTooManyGroupsToday)
            text = GroupText::kTooManyGroups;
        pushFailure(groupId_, error_, text, action_);
        return;
    }
    if (result_) {
        // Read before the call below: the order in which arguments are evaluated is not fixed, and
        // after release() result_ is null.
        const qint64 groupId = result_->groupId;
        pushGroupEvent(groupId, result_.release());
    }
}

// ---- settings and name

MivuUpdateGroupInfo::MivuUpdateGroupInfo(qint64 groupId, int blockName, int signAdminMsg, int addMemberOnly)
    : mode_(kSettings), groupId_(groupId) {
    // All three settings go out in every request, so a caller changing one must still give the
    // other two. They are sent as given, without a range check.
    error_ = -1;
    path_ = ApiPath::GROUP_SETTING_UPDATE;
    QMap<QString, QString> p;
    p.insert(QStringLiteral("grid"), QString::number(groupId));
    p.insert(QStringLiteral("blockName"), QString::number(blockName));
    p.insert(QStringLiteral("signAdminMsg"), QString::number(signAdminMsg));
    p.insert(QStringLiteral("addMemberOnly"), QString::number(addMemberOnly));
    params_ = JsonUtils::BuildJsonString(p);
}

MivuUpdateGroupInfo::MivuUpdateGroupInfo(qint64 groupId, const QString& name) : mode_(kName), groupId_(groupId) {
    error_ = -1;
    path_ = ApiPath::GROUP_UPDATEINFO;
    QMap<QString, QString> p;
    p.insert(QStringLiteral("grid"), QString::number(groupId));
    p.insert(QStringLiteral("gname"), name);
    p.insert(QStringLiteral("gdesc"), QString());
    params_ = JsonUtils::BuildJsonString(p);
}

void MivuUpdateGroupInfo::onFinish() {
    // Success pushes nothing from here; only a failure is reported.
    if (error_ == 0)
        return;
    if (mode_ == kName) {
        // kNameRefused has a text only for a rename; the settings branch below tells just
        // kNotAllowed apart from its general text.
        const int text = error_ == kNameRefused  ? GroupText::kTooManyMembers
                         : error_ == kNotAllowed ? GroupText::kNotAllowed
                                                 : GroupText::kName;
        pushFailure(groupId_, error_, text, GroupType::kNameChanged);
    } else {
        pushFailure(groupId_, error_, error_ == kNotAllowed ? GroupText::kNotAllowed : GroupText::kSettings, GroupType::kSetting);
    }
}

// ---- leaving

void MivuLeaveGroup::Handle() {
    MivuMisc* misc = MivuMisc::instance();
    // Set before the call, so the group already counts as being left while the request runs. Every
    // unsuccessful way out has to take it back, or the group would stay marked.
    misc->cacheGroupState(groupId_, kLeaving);
    TaskRequest spec;
    spec.base = MivuCore::Request::ServiceMapManager::getInstance()->getChatGroupUrl();
    spec.path = ApiPath::GROUP_LEAVE;
    // {"grids":[<group>]}: the id as a JSON number.
    spec.params = QStringLiteral("{\"grids\":[%1]}").arg(groupId_);
    const TaskAnswer a = callTask(spec);
    if (!a.accepted()) {
        // The group stays: it is no longer being left, and the user hears why,
        // unless the service says the user is not in it any more.
        misc->cacheGroupState(groupId_, 0);
        if (!a.refusedInside(kNotMember))
            contactsContext().show(groupId_, true, ViewEvent::Notice,
                                   new text_event_st(-1, StringHelper::noticeText(GroupText::kLeave)));
        return;
    }
    // Reached only once the service has accepted, so a refused leave loses no local data. The
    // model goes first: a view that reacts to GroupRemoved no longer finds the group there.
    MivuModel::instance()->remGroup(groupId_);
    contactsContext().show(groupId_, true, ViewEvent::GroupRemoved, nullptr);
    contactsContext().show(groupId_, true, ViewEvent::GroupLeft, nullptr);
    mivu::DbUtils::instance()->DeleteGroup(groupId_);
    // The conversation is separate from the group's own record and is deleted through the context,
    // which queues it.
    contactsContext().deleteConversation(groupId_, true);
}
