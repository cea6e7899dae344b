#include "core/commands/CommandRegistrar.h"

#include "Logger/Logger.h"
#include "core/commands/CommandPayloads.h"

using Mivu::Log::Logger_p;

void CommandRegistrar::missingPayload(int code) {
    Logger_p::getInstance()->log(3, "Command {} ignored: its payload is missing or of another record", code);
}

bool CommandRegistrar::add(int code, CommandHandler handler) {
    const CommandTable::Added added = table_.add(code, std::move(handler));
    if (added == CommandTable::Added::Yes)
        return true;
    refused_.push_back(code);
    Logger_p::getInstance()->log(4, "Command {} not registered: {}", code,
                                 added == CommandTable::Added::AlreadyRegistered ? "it already has a handler"
                                 : added == CommandTable::Added::UnknownCode     ? "not a command code"
                                                                                 : "empty handler");
    return false;
}

std::vector<int> installCommandFamilies(CommandTable& table) {
    CommandRegistrar registrar(table);
    installSettingsCommands(registrar);
    installMessageCommands(registrar);
    installCallCommands(registrar);
    installContactCommands(registrar);
    installStickerCommands(registrar);
    return registrar.refused();
}
