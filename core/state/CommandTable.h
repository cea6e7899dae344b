#pragma once
// The dispatcher's table from command code to handler. Each command family
// registers its handlers (see CommandFamilies.cpp); a code without a handler is
// dropped like an unknown one. Only the command codes of the front end's
// interface can be registered.
#include <QtGlobal>
#include <array>
#include <functional>
#include <memory>
#include <mutex>

class MivuEvent;
class MivuProcessEvent;

// Runs on the dispatcher's thread. The command and its payload are deleted
// after the batch: copy what a task needs, keep no pointer into them.
using CommandHandler = std::function<void(const MivuEvent& command, MivuProcessEvent& dispatcher)>;

class CommandTable {
public:
    static constexpr int kFirstCode = 1003;
    static constexpr int kLastCode = 1277;

    // True for the codes of the command interface (119 codes in 1003..1277).
    static bool isCommandCode(int code);

    // Sets (or, with an empty handler, removes) the handler of `code`; false
    // when `code` is not a command code.
    bool set(int code, CommandHandler handler);
    // The handler of `code`, or null.
    std::shared_ptr<const CommandHandler> find(int code) const;
    // Removes every handler.
    void clear();

private:
    mutable std::mutex mutex_;
    std::array<std::shared_ptr<const CommandHandler>, kLastCode - kFirstCode + 1> handlers_;
};

// Registers the handlers of every command family; called once by the dispatcher.
void installCommandFamilies(CommandTable& table);
