#include "core/receive/MivuChatMsg.h"

// Placeholder until the received-message handling lands: nothing is stored.
void MivuChatMsg::Handle() {}

void MivuChatMsg::saveActionId() {}
