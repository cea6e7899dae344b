// Message and file commands: send, recall, delete, history pages, receipts,
// file transfers and rich links. Their handlers land with the tasks they queue.
#include "core/commands/CommandRegistrar.h"

void installMessageCommands(CommandRegistrar& registrar) { (void)registrar; }
