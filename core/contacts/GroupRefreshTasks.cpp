/*
 * Two queue tasks bring a group up to date, and both read the service through GroupInfoRequest,
 * whose fetch() code decides what happens next. One asks the service every time and turns the
 * outcome, good or bad, into events. The other works from stored data where it can, and leaves
 * without touching the model when the service refuses.
 */
#include "core/contacts/GroupRefreshTasks.h"
#include "core/contacts/ContactsContext.h"

#include <QStringList>

#include "Logger/Logger.h"
#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuModel.h"
#include "cachemodel/StringHelper.h"
#include "core/contacts/GroupEvents.h"
#include "core/state/MivuMisc.h"
#include "core/contacts/GroupInfoRequest.h"
#include "mvdatabase/DbUtils.h"
#include "core/protocol/ProtocolCodes.h"

namespace {
constexpr int kRefreshFailedText = 876; // "%1": the service's code
}

void MivuGroupInfo::Handle() {
    MivuMisc::instance()->updateGetStatusGroup(groupId_);
    GroupInfoRequest request(groupId_);
    const int code = request.fetch();
    // The record may be null, so the id shown falls back to the one asked for. On success
    // release() gives it up to the event; on failure the unique_ptr frees it.
    std::unique_ptr<group_info_st> info = request.takeInfo();
    const qint64 shownId = info ? info->groupId : groupId_;
    if (code == 0) {
        contactsContext().show(shownId, true, ViewEvent::GroupChange, info.release());
    } else {
        // Only 161 and 165 get a text, with the code put in for "%1"; other failures travel as a
        // bare code with an empty text.
        const QString text = code == 161 || code == 165
                                 ? StringHelper::getAppString(kRefreshFailedText).arg(code)
                                 : QString();
        contactsContext().show(shownId, true, ViewEvent::GroupChange,
                               new group_result_event_st(shownId, -1, code, text, GroupType::kInfo));
    }
    // This follows a failed fetch as well as a good one, and names the id asked for, not the one
    // in the fetched record.
    if (notifyStatus_) {
        auto* status = new status_list_event_st;
        status->items.append(new status_item_st(1, groupId_));
        contactsContext().show(groupId_, true, ViewEvent::StatusList, status);
    }
}

void MivuUpdateGroup::Handle() {
    const int chatId = MivuMisc::instance()->getChatId(groupId_, true);
    mivu::DbUtils* db = mivu::DbUtils::instance();
    QString name = db->GetGroupName(groupId_);
    // Skipping empty parts makes an empty text an empty list, which the isEmpty() test below
    // relies on; otherwise it would hold one empty entry.
    QStringList members = db->GetListMember(groupId_).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Stays 0 when the database knows the group, since only the fetch below fills it.
    qint64 creator = 0;
    if (members.isEmpty() && name.isEmpty()) {
        GroupInfoRequest request(groupId_);
        const int code = request.fetch();
        // Any refusal, also a positive service code, leaves the group unknown:
        // a group with no name and no members is never stored.
        if (code != 0) {
            Mivu::Log::Logger_p::getInstance()->log(3, "Group {0} not fetched ({1})", groupId_, code);
            MivuCache::instance()->delChatId(groupId_, true);
            return;
        }
        name = request.getGroupName();
        members = request.getMemberIdList();
        creator = request.info()->groupCreatorId;
        db->UpdateNameInfo(chatId, name);
        db->AddNewGroup(groupId_, creator, members.join(QLatin1Char(',')), name, QString(), QString());
    }
    // Texts that are not numbers are dropped: "12,x,15" gives 12 and 15. The group is added even
    // if no id is left.
    QList<qint64> ids;
    for (const QString& m : members) {
        bool ok = false;
        const qint64 id = m.toLongLong(&ok);
        if (ok)
            ids << id;
    }
    MivuModel::instance()->addGroup(groupId_, name, creator, ids, QString(), 0, QString(), QString());
    contactsContext().show(groupId_, true, ViewEvent::GroupAdded, nullptr);
}
