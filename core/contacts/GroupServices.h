#pragma once
// What message receiving and the control actions use of the group area: the
// fetch of a group first met in a message, the queued reload of a group, and
// the reader of group changes announced on the control channel.
#include <QString>
#include <QtGlobal>

#include "core/receive/ControlServices.h"
#include "core/receive/ReceiveServices.h"

namespace groups {

// Fetches the group with all its members on the calling thread. Any refusal,
// also a positive service code, reads as a failure (result below 0).
FetchedGroup fetchGroup(qint64 groupId);
// Queues MivuUpdateGroup on MivuCommonQueue through the receive task factory.
void refreshGroup(qint64 groupId);
// The record of view event 1252 for a group change of `code` (1001-1013).
GroupChange parseGroupChange(int code, const QString& data);

} // namespace groups
