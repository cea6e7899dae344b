/*
 * Answers a pool run with one log line and asks for nothing.
 */
#include "core/files/MivuGetListMemberChatDetail.h"

#include "core/files/StandIn.h"

void MivuGetListMemberChatDetail::run() { standin::notAvailable("Group member details", "the list is not fetched"); }
