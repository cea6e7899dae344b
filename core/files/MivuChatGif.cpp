/*
 * Handles a queued GIF message by logging one line; its fields go unread.
 */
#include "core/files/MivuChatGif.h"

#include "core/files/StandIn.h"

void MivuChatGif::Handle() { standin::notAvailable("GIF sending", "the GIF is not sent"); }
