#pragma once
// What message receiving and the control actions use of the group area: the
// fetch of a group first met in a message, the queued reload of a group, and
// the reader of group changes announced on the control channel. The engine
// hands them to those areas (core/engine/ReceiveWiring.cpp, ControlWiring.cpp).
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

class TaskFactory;
struct group_event_st;

namespace groups {

// A group fetched with all its members: result below 0 on failure.
struct FetchedGroupInfo {
    int result = -1;
    QString name;
    qint64 creatorId = 0;
    QStringList memberIds; // members and admins, decimal texts
};

// Fetches the group with all its members on the calling thread. Any refusal,
// also a positive service code, reads as a failure (result below 0).
FetchedGroupInfo fetchGroup(qint64 groupId);
// Queues MivuUpdateGroup on MivuCommonQueue through `tasks`.
void refreshGroup(qint64 groupId, TaskFactory& tasks);
// The record of view event 1252 for a group change of `code` (1001-1013);
// null when the data names no usable change.
std::unique_ptr<group_event_st> parseGroupChange(int code, const QString& data);

} // namespace groups
