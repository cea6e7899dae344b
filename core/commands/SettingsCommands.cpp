// Settings commands: switches and values the front end changes (popup, sound,
// folders, positions, proxy, language, ...). Their handlers land with the
// settings store they write.
#include "core/commands/CommandRegistrar.h"

void installSettingsCommands(CommandRegistrar& registrar) { (void)registrar; }
