#include "core/contacts/GroupServices.h"

#include "core/state/WorkerQueues.h"
#include "core/contacts/GroupInfoRequest.h"
#include "core/contacts/GroupRefreshTasks.h"
#include "core/contacts/GroupSystemMsgParser.h"
#include "core/state/TaskFactory.h"

namespace groups {

FetchedGroup fetchGroup(qint64 groupId) {
    FetchedGroup out;
    GroupInfoRequest request(groupId);
    const int code = request.fetch();
    out.result = code > 0 ? -code : code;
    if (code != 0)
        return out;
    out.name = request.getGroupName();
    out.creatorId = request.info()->groupCreatorId;
    out.memberIds = request.getMemberIdList();
    return out;
}

void refreshGroup(qint64 groupId) {
    TaskFactory& tasks = receiveTasks();
    tasks.push(MivuCommonQueue::instance(), tasks.make<MivuUpdateGroup>(groupId));
}

GroupChange parseGroupChange(int code, const QString& data) {
    GroupChange change;
    std::unique_ptr<group_event_st> record = GroupSystemMsgParser(code).parse(data);
    if (!record)
        return change;
    change.groupId = record->groupId;
    change.payload = std::move(record);
    return change;
}

} // namespace groups
