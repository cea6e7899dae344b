// Test support: what the service holds for an account, for the end-to-end
// cases' agreement check between the engine's stores and the service. Not
// part of the protocol: no endpoint serves it.
#include "fakeservice/World.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace fakeservice {

namespace {
// The number a member of a stream object holds ("key":"123" or "key":123);
// 0 when it has none.
long long member(const std::string& object, const std::string& key) {
    const std::string name = "\"" + key + "\":";
    const size_t at = object.find(name);
    if (at == std::string::npos)
        return 0;
    size_t i = at + name.size();
    if (i < object.size() && object[i] == '"')
        ++i;
    long long value = 0;
    for (; i < object.size() && object[i] >= '0' && object[i] <= '9'; ++i)
        value = value * 10 + (object[i] - '0');
    return value;
}

// A recall ("chat.undo") is no message of its own, and the message it names
// is the sender's to take back: neither is checked.
bool isRecall(const std::string& object) { return object.find("\"msgType\":\"chat.undo\"") != std::string::npos; }
// A deletion made on another device ("chat.delete") is no message either.
bool isDeletion(const std::string& object) { return object.find("\"msgType\":\"chat.delete\"") != std::string::npos; }
} // namespace

void World::deleteAtSignOut(long long account) {
    std::lock_guard<std::mutex> g(lock_);
    deletionPending_[account] = true;
}

void World::takeDeletionLocked(long long account) {
    auto pending = deletionPending_.find(account);
    if (pending == deletionPending_.end() || !pending->second)
        return;
    pending->second = false;
    deletedThrough_[account] = givings_;
    // What the user deleted one by one went with everything: a message the
    // service gives again after this is the user's to store again.
    for (auto& sent : sent_)
        if (sent.second.sender == account)
            sent.second.removed = false;
    removedGiven_.erase(account);
    for (auto it = removedSends_.begin(); it != removedSends_.end();)
        it = it->first == account ? removedSends_.erase(it) : std::next(it);
}

void World::removedByUser(long long account, long long msgId) {
    std::lock_guard<std::mutex> g(lock_);
    auto sent = sent_.find(msgId);
    if (sent != sent_.end() && sent->second.sender == account)
        sent->second.removed = true;
    else
        removedGiven_[account].insert(msgId); // a message given to the user, deleted there
}

bool World::deleteOnOtherDevice(const Session& device, long long msgId) {
    std::string content, cliMsgId;
    long long conversation = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto sent = sent_.find(msgId);
        if (sent == sent_.end() || sent->second.isGroup)
            return false;
        const bool own = sent->second.sender == device.account;
        conversation = own ? sent->second.target : sent->second.sender;
        content = "[{\"type\":1,\"uidFrom\":" + jsonText(std::to_string(sent->second.sender)) +
                  ",\"uidTo\":" + jsonText(std::to_string(conversation)) +
                  ",\"clientDelMsgId\":" + jsonText(sent->second.cliMsgId) +
                  ",\"globalDelMsgId\":" + jsonText(std::to_string(msgId)) + "}]";
        cliMsgId = std::to_string(++counter_);
    }
    const long long deletion = route(device, conversation, false, "chat.delete", content, cliMsgId);
    if (deletion <= 0)
        return false;
    {
        std::lock_guard<std::mutex> g(lock_);
        sent_[deletion].recall = true; // a deletion, like a recall, is no message of its own
    }
    removedByUser(device.account, msgId);
    return true;
}

void World::removedByUserSend(long long account, const std::string& cliMsgId) {
    std::lock_guard<std::mutex> g(lock_);
    removedSends_.insert({account, cliMsgId});
    for (auto& sent : sent_)
        if (sent.second.sender == account && sent.second.cliMsgId == cliMsgId)
            sent.second.removed = true;
}

// One pass over the account's stream gathers what every line needs, so the
// record of an account with thousands of sends and receipts takes time in
// proportion to its stream and sends, not to their product.
std::string World::accountRecord(long long account) const {
    std::lock_guard<std::mutex> g(lock_);
    std::ostringstream out;
    auto key = dbKeys_.find(account);
    out << "dkey " << (key == dbKeys_.end() ? std::string() : key->second) << "\n";
    const auto presented = presented_.find(account);
    const auto deleted = deletedThrough_.find(account);
    long long deletedThrough = deleted == deletedThrough_.end() ? 0 : deleted->second;
    // A deletion no sign-out or sign-in has taken yet covers all given so far.
    const auto pending = deletionPending_.find(account);
    if (pending != deletionPending_.end() && pending->second)
        deletedThrough = givings_;
    const auto stream = streams_.find(account);
    const std::vector<Entry> none;
    const std::vector<Entry>& entries = stream == streams_.end() ? none : stream->second;
    const bool hasCursor = presented != presented_.end();
    const auto below = [&](const Entry& e) {
        return hasCursor && e.actionId <= (e.lane == Lane::Main ? presented->second.first : presented->second.second) &&
               givenAt_.count({account, e.actionId}) > 0;
    };
    std::set<long long> recalled;
    const auto removedOf = [account](const auto& sets) {
        const auto found = sets.find(account);
        return found == sets.end() ? typename std::decay_t<decltype(sets)>::mapped_type() : found->second;
    };
    // What the user deleted on its device: given messages, and its own sends
    // (which its stream gives too, at a sign-in on another device).
    std::set<long long> removedGiven = removedOf(removedGiven_);
    for (const auto& sent : sent_)
        if (sent.second.sender == account && sent.second.removed)
            removedGiven.insert(sent.first);
    std::map<long long, long long> ownEntry;       // server id -> its entry in the account's stream
    std::map<long long, long long> deliveredTold;  // server id -> the first delivered receipt given
    std::map<long long, long long> lastSeenTold;   // partner -> action id of the last seen receipt given
    std::map<long long, std::vector<long long>> seensTold; // partner -> action ids of its seen receipts given
    for (const Entry& e : entries) {
        if (isRecall(*e.object)) {
            recalled.insert(member(*e.object, "globalMsgId"));
        } else if (e.array == "msgs") {
            ownEntry[member(*e.object, "msgId")] = e.actionId;
        } else if (e.lane == Lane::Main && below(e)) {
            if (e.array == "delivereds")
                deliveredTold.emplace(member(*e.object, "msgId"), e.actionId);
            else if (e.array == "seens") {
                long long& last = lastSeenTold[member(*e.object, "idTo")];
                last = std::max(last, e.actionId);
                seensTold[member(*e.object, "idTo")].push_back(e.actionId);
            }
        }
    }
    // A message may come in several entries (delivered twice): kept when any
    // of them was given after the deletion and below the cursor.
    std::map<long long, std::pair<std::string, bool>> messages; // server id -> (conversation and kind, kept)
    std::map<long long, long long> firstEntry;                  // server id -> its first entry given
    for (const Entry& e : entries) {
        if (isRecall(*e.object) || isDeletion(*e.object))
            continue;
        const bool group = e.array == "groupMsgs";
        if (!group && e.array != "msgs")
            continue;
        const long long msgId = member(*e.object, "msgId");
        if (msgId == 0 || recalled.count(msgId) || !below(e))
            continue;
        const auto given = givenAt_.find({account, e.actionId});
        const long long from = member(*e.object, "uidFrom");
        const long long conversation = group || from == 0 ? member(*e.object, "idTo") : from;
        auto& m = messages[msgId];
        m.first = std::to_string(conversation) + (group ? " 1" : " 0");
        m.second = (m.second || given->second > deletedThrough) && !removedGiven.count(msgId);
        auto first = firstEntry.emplace(msgId, e.actionId).first;
        first->second = std::min(first->second, e.actionId);
    }
    for (const auto& m : messages)
        out << "message " << m.first << " " << m.second.first << " " << (m.second.second ? 1 : 0) << " "
            << firstEntry[m.first] << "\n";
    // An own message is kept when sent after the deletion, or given again
    // (to another session of the account) after it, and the user did not
    // delete it on this device. Its status is the one the account was told:
    // sent (the send's answer), raised by the receipts given below the cursor
    // its client last presented (a receipt the client never got, or got and
    // did not take, is not yet the client's to store); beside it the status
    // the service knows, the highest the client may show.
    const auto toldOf = [&](long long msgId, const SentMessage& sent) {
        int told = -3;
        if (deliveredTold.count(msgId))
            told = -2;
        if (!sent.isGroup) {
            const auto seen = lastSeenTold.find(sent.target);
            const auto at = ownEntry.find(msgId);
            if (seen != lastSeenTold.end() && seen->second > (at == ownEntry.end() ? 0 : at->second))
                told = -1;
        }
        return std::min(told, std::max(sent.status, -3));
    };
    // A recall is no message of its own, and the message it took back is
    // the user's to keep or not: neither is checked.
    for (const auto& s : sent_) {
        if (s.second.sender != account || s.second.recall || recalled.count(s.first))
            continue;
        const auto given = messages.find(s.first);
        const bool kept = !s.second.removed &&
                          (s.second.sentAt > deletedThrough || (given != messages.end() && given->second.second));
        // The stream entries that told it delivered and seen (0: none): a
        // client whose stores saved a cursor below them is given them again.
        const auto delivered = deliveredTold.find(s.first);
        long long seenAt = 0;
        const auto at = ownEntry.find(s.first);
        const auto seens = seensTold.find(s.second.target);
        if (!s.second.isGroup && seens != seensTold.end())
            for (long long id : seens->second)
                if (id > (at == ownEntry.end() ? 0 : at->second)) {
                    seenAt = id;
                    break;
                }
        out << "own " << s.first << " " << s.second.target << " " << (s.second.isGroup ? 1 : 0) << " "
            << (hasCursor ? toldOf(s.first, s.second) : -3) << " " << (kept ? 1 : 0) << " "
            << (s.second.cliMsgId.empty() ? std::string("0") : s.second.cliMsgId) << " " << s.second.status << " "
            << (delivered == deliveredTold.end() ? 0 : delivered->second) << " " << seenAt << "\n";
    }
    for (const auto& s : sent_)
        if (s.second.sender == account && !s.second.recall && recalled.count(s.first))
            out << "recalled " << s.first << "\n";
    const auto unnamed = unnamedRecalls_.find(account);
    if (unnamed != unnamedRecalls_.end())
        out << "unnamedrecall " << unnamed->second << "\n";
    return out.str();
}

void World::recallOfNoMessage(long long account) {
    std::lock_guard<std::mutex> g(lock_);
    ++unnamedRecalls_[account];
}

} // namespace fakeservice
