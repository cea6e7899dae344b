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
}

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
    // A message may come in several entries (delivered twice): kept when any
    // of them was given after the deletion and below the cursor.
    std::map<long long, std::pair<std::string, bool>> messages; // server id -> (conversation and kind, kept)
    const auto stream = streams_.find(account);
    std::set<long long> recalled;
    if (stream != streams_.end())
        for (const Entry& e : stream->second)
            if (isRecall(*e.object))
                recalled.insert(member(*e.object, "globalMsgId"));
    if (stream != streams_.end() && presented != presented_.end()) {
        for (const Entry& e : stream->second) {
            if (isRecall(*e.object))
                continue;
            const bool group = e.array == "groupMsgs";
            if (!group && e.array != "msgs")
                continue;
            const long long cursor = e.lane == Lane::Main ? presented->second.first : presented->second.second;
            const auto given = givenAt_.find({account, e.actionId});
            const long long msgId = member(*e.object, "msgId");
            if (msgId == 0 || recalled.count(msgId) || given == givenAt_.end() || e.actionId > cursor)
                continue;
            const long long from = member(*e.object, "uidFrom");
            const long long conversation = group || from == 0 ? member(*e.object, "idTo") : from;
            auto& m = messages[msgId];
            m.first = std::to_string(conversation) + (group ? " 1" : " 0");
            m.second = m.second || given->second > deletedThrough;
        }
    }
    for (const auto& m : messages)
        out << "message " << m.first << " " << m.second.first << " " << (m.second.second ? 1 : 0) << "\n";
    // An own message is kept when sent after the deletion, or given again
    // (to another session of the account) after it. Its status is the one the
    // account was told: sent (the send's answer), raised by the receipts given
    // below the cursor its client last presented (a receipt the client never
    // got, or got and did not take, is not yet the client's to store).
    const auto toldOf = [&](long long msgId, const SentMessage& sent) {
        int told = -3;
        if (stream == streams_.end() || presented == presented_.end())
            return told;
        long long sentAt = 0; // the message's own entry in the account's stream
        for (const Entry& e : stream->second)
            if (e.array == "msgs" && member(*e.object, "msgId") == msgId)
                sentAt = e.actionId;
        for (const Entry& e : stream->second) {
            if (e.lane != Lane::Main || e.actionId > presented->second.first ||
                givenAt_.find({account, e.actionId}) == givenAt_.end())
                continue;
            if (e.array == "delivereds" && member(*e.object, "msgId") == msgId)
                told = std::max(told, -2);
            else if (e.array == "seens" && !sent.isGroup && member(*e.object, "idTo") == sent.target && e.actionId > sentAt)
                told = -1;
        }
        return std::min(told, std::max(sent.status, -3));
    };
    for (const auto& s : sent_) {
        if (s.second.sender != account)
            continue;
        const auto given = messages.find(s.first);
        const bool kept = s.second.sentAt > deletedThrough || (given != messages.end() && given->second.second);
        out << "own " << s.first << " " << s.second.target << " " << (s.second.isGroup ? 1 : 0) << " "
            << toldOf(s.first, s.second) << " " << (kept ? 1 : 0) << "\n";
    }
    return out.str();
}

} // namespace fakeservice
