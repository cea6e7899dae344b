/*
 * Keeps the handlers in a fixed array indexed by code minus kFirstCode, behind one mutex. add()
 * and set() first check the code against the sorted interface list. find() gives out a shared
 * pointer, so a handler that is running outlives a set() or clear() made meanwhile on another
 * thread.
 */
#include "core/state/CommandTable.h"

#include <algorithm>

#include "Logger/Logger.h"
#include "cachemodel/MivuEvent.h"
#include "core/state/MivuProcessEvent.h"

namespace {
// Strictly rising order also rules out duplicates; the binary search in isCommandCode() depends on
// it.
constexpr bool ascending() {
    for (int i = 1; i < Command::kInterfaceSize; ++i)
        if (Command::kInterface[i - 1] >= Command::kInterface[i])
            return false;
    return true;
}
} // namespace
static_assert(Command::kInterfaceSize == 119, "command interface");
static_assert(ascending(), "the command interface is listed in ascending order, each code once");

bool CommandTable::isCommandCode(int code) {
    return std::binary_search(std::begin(Command::kInterface), std::end(Command::kInterface), code);
}

CommandTable::Added CommandTable::add(int code, CommandHandler handler) {
    if (!isCommandCode(code))
        return Added::UnknownCode;
    if (!handler)
        return Added::EmptyHandler;
    // Allocated before the lock is taken, which keeps the locked part short.
    auto h = std::make_shared<const CommandHandler>(std::move(handler));
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = handlers_[code - kFirstCode];
    if (slot)
        return Added::AlreadyRegistered;
    slot = std::move(h);
    return Added::Yes;
}

bool CommandTable::set(int code, CommandHandler handler) {
    if (!isCommandCode(code))
        return false;
    std::shared_ptr<const CommandHandler> h;
    if (handler)
        h = std::make_shared<const CommandHandler>(std::move(handler));
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[code - kFirstCode] = std::move(h);
    return true;
}

std::shared_ptr<const CommandHandler> CommandTable::find(int code) const {
    // The range is enough here: a code inside it but outside the interface has an empty slot,
    // since add() and set() refuse it.
    if (code < kFirstCode || code > kLastCode)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    return handlers_[code - kFirstCode];
}

void CommandTable::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& h : handlers_)
        h.reset();
}

bool CommandTable::reportUnhandled(int code) {
    if (!isCommandCode(code))
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The seen codes survive clear(), so a code is reported once in the table's lifetime.
        if (!unhandledSeen_.insert(code).second)
            return false;
    }
    Mivu::Log::Logger_p::getInstance()->log(3, "Command {} has no handler yet: ignored (logged once)", code);
    return true;
}

bool CommandContext::pause(int ms) const {
    return (dispatcher ? dispatcher : MivuProcessEvent::instance())->pause(ms);
}

void CommandContext::show(qint64 id, bool isGroup, int code, base_event_st* payload) const {
    view.PushEvent(new MivuEvent(id, isGroup, code, payload));
}
