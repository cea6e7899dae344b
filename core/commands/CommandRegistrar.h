#pragma once
// Typed registration of command handlers. A family's install function names,
// per code, the payload record its handler expects:
//
//   void installCallCommands(CommandRegistrar& r) {
//       r.on<text_cmd_st>(1167, [](const MivuEvent& cmd, const text_cmd_st& p, CommandContext& ctx) { ... });
//       r.onNoPayload(1109, [](const MivuEvent& cmd, CommandContext& ctx) { ... });
//   }
//
// At run time a command whose payload is missing (or of another record) is
// refused: a log line, and a notice (1051) that names the record the code
// reads, so a front end that pushed the wrong one is told; at registration an
// unknown code or a code that already has a handler is refused, logged and
// kept in refused().
#include <QString>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "cachemodel/MivuEvent.h"
#include "core/state/CommandTable.h"

class CommandRegistrar {
public:
    explicit CommandRegistrar(CommandTable& table) : table_(table) {}

    template <class Payload, class F>
    bool on(int code, F handler) {
        return add(code, [code, handler](const MivuEvent& command, CommandContext& context) {
            const auto* payload = dynamic_cast<const Payload*>(command.getEvent());
            if (!payload) {
                refuse(code, typeid(Payload), context);
                return;
            }
            handler(command, *payload, context);
        });
    }

    template <class F>
    bool onNoPayload(int code, F handler) {
        return add(code, [handler](const MivuEvent& command, CommandContext& context) { handler(command, context); });
    }

    // Codes whose registration was refused (unknown or registered twice).
    const std::vector<int>& refused() const { return refused_; }

    // A command without the record its code reads (`record`): the log line
    // and the notice that tells the front end which record it must carry.
    static void refuse(int code, const std::type_info& record, CommandContext& context);

private:
    bool add(int code, CommandHandler handler);

    CommandTable& table_;
    std::vector<int> refused_;
};

// One install function per command family (core/commands/*Commands.cpp).
void installSettingsCommands(CommandRegistrar& registrar);
void installMessageCommands(CommandRegistrar& registrar);
void installCallCommands(CommandRegistrar& registrar);
void installContactCommands(CommandRegistrar& registrar);
void installStickerCommands(CommandRegistrar& registrar);
