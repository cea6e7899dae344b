/*
 * Short entry points to the group area: one blocks on the service, one only queues a task, and one
 * builds a parser for a single announcement.
 */
#include "core/contacts/GroupServices.h"

#include "core/state/WorkerQueues.h"
#include "core/contacts/GroupInfoRequest.h"
#include "core/contacts/GroupRefreshTasks.h"
#include "core/contacts/GroupSystemMsgParser.h"
#include "core/state/TaskFactory.h"

namespace groups {

FetchedGroupInfo fetchGroup(qint64 groupId) {
    FetchedGroupInfo out;
    GroupInfoRequest request(groupId);
    const int code = request.fetch();
    // Positive codes change sign so that callers test one thing: 161 becomes -161, while -1 and 0
    // stay. After a failure the other fields keep their defaults.
    out.result = code > 0 ? -code : code;
    if (code != 0)
        return out;
    out.name = request.getGroupName();
    out.creatorId = request.info()->groupCreatorId;
    out.memberIds = request.getMemberIdList();
    return out;
}

void refreshGroup(qint64 groupId, TaskFactory& tasks) {
    tasks.push(MivuCommonQueue::instance(), tasks.make<MivuUpdateGroup>(groupId));
}

std::unique_ptr<group_event_st> parseGroupChange(int code, const QString& data) {
    return GroupSystemMsgParser(code).parse(data);
}

} // namespace groups
