#pragma once
// The dispatcher's table from command code to handler. Each command family
// registers its handlers through a CommandRegistrar (core/commands/); a code
// without a handler is dropped like an unknown one. Only the command codes of
// the front end's interface (the Command names of core/ProtocolCodes.h) can
// be registered.
#include <QtGlobal>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/protocol/ProtocolCodes.h"

class MivuEvent;
class MivuEventQueue;
class MivuProcessEvent;
class TaskFactory;
struct base_event_st;

// What a handler may use, handed in by whoever runs it: the dispatcher builds
// one per pass, a family's test builds its own.
struct CommandContext {
    TaskFactory& tasks;        // builds and queues tasks (tests record them)
    MivuEventQueue& view;      // where results for the front end go
    qint64 (*nowMs)();         // the corrected clock, in ms since the epoch
    MivuProcessEvent* dispatcher = nullptr; // null outside the dispatcher

    // A pause the handler asks for, on the dispatcher's stop condition (the
    // process-wide dispatcher's when the handler runs outside it): a stop ends
    // it at once; false then.
    bool pause(int ms) const;
    // Pushes view event `code` for (id, isGroup) onto `view`; the event owns
    // `payload`.
    void show(qint64 id, bool isGroup, int code, base_event_st* payload) const;
};

// Runs on the dispatcher's thread. The command and its payload are deleted
// after the batch: copy what a task needs, keep no pointer into them.
using CommandHandler = std::function<void(const MivuEvent& command, CommandContext& context)>;

class CommandTable {
public:
    static constexpr int kFirstCode = Command::kFirst;
    static constexpr int kLastCode = Command::kLast;

    enum class Added { Yes, UnknownCode, AlreadyRegistered, EmptyHandler };

    // True for the codes of the command interface (Command::kInterface).
    static bool isCommandCode(int code);

    // Registers the handler of `code` once: an unknown code, a code that
    // already has a handler and an empty handler are refused.
    Added add(int code, CommandHandler handler);
    // Sets (or, with an empty handler, removes) the handler of `code`; false
    // when `code` is not a command code.
    bool set(int code, CommandHandler handler);
    // The handler of `code`, or null.
    std::shared_ptr<const CommandHandler> find(int code) const;
    // Removes every handler.
    void clear();
    // A command arrived for `code`, a command code without a handler: logged
    // the first time for each code (true then), so it does not vanish unseen.
    bool reportUnhandled(int code);

private:
    mutable std::mutex mutex_;
    std::set<int> unhandledSeen_;
    std::array<std::shared_ptr<const CommandHandler>, kLastCode - kFirstCode + 1> handlers_;
};

// Registers the handlers of every command family; called once by the
// dispatcher. The codes whose registration was refused (registered twice
// across families, or unknown); empty when every family registered whole.
std::vector<int> installCommandFamilies(CommandTable& table);
