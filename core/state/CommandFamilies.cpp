#include "CommandTable.h"

// Each command family adds one call here that registers its handlers:
//   settings; messages and files; calls and sounds; contacts, groups,
//   stickers, avatars and session steps.
void installCommandFamilies(CommandTable& table) { (void)table; }
