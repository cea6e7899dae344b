// Call and sound commands: call-manager commands, call signalling tasks and
// notification sounds. Their handlers land with the call manager.
#include "core/commands/CommandRegistrar.h"

void installCallCommands(CommandRegistrar& registrar) { (void)registrar; }
