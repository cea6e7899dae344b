/*
 * Puts command handlers into the table and reports the ones it turns down. A refused registration
 * does not interrupt the installation: its code is collected, the remaining families still
 * register, and the caller gets the list at the end.
 */
#include "core/commands/CommandRegistrar.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "Logger/Logger.h"
#include "cachemodel/EventPayloads.h"
#include "core/commands/CommandPayloads.h"
#include "core/protocol/ProtocolCodes.h"

using Mivu::Log::Logger_p;

void CommandRegistrar::refuse(int code, const std::type_info& record, CommandContext& context) {
    int status = 0;
    // The demangler allocates its result with malloc, hence the free deleter. It turns a name such
    // as 12sound_cmd_st into sound_cmd_st; if it fails, the raw name is shown instead.
    const std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(record.name(), nullptr, nullptr, &status), &std::free);
    const QString name = QString::fromLatin1(status == 0 && readable ? readable.get() : record.name());
    Logger_p::getInstance()->log(3, "Command {} refused: it carries no {}", code, name.toStdString());
    context.show(-1, false, ViewEvent::Notice,
                 new text_event_st(-1, QStringLiteral("Command %1 was not taken: it must carry a %2 record.")
                                           .arg(code)
                                           .arg(name)));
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
    // A local registrar is enough, because the stored handlers capture only their code and
    // function, and refuse() is static. When two families name the same code, the one installed
    // later is refused.
    CommandRegistrar registrar(table);
    installSettingsCommands(registrar);
    installMessageCommands(registrar);
    installCallCommands(registrar);
    installContactCommands(registrar);
    installStickerCommands(registrar);
    return registrar.refused();
}
