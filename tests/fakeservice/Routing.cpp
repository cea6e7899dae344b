// World: routing of sent messages and receipts, sign-in confirmations, uploads.
#include "fakeservice/Internal.h"
#include "fakeservice/World.h"

#include <algorithm>
#include <chrono>

namespace fakeservice {

namespace {
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string num(long long v) { return jsonText(std::to_string(v)); }
} // namespace

// The lock is released before the waiters are woken, so a woken poll does not run straight into
// it. Returns 0 when the sender or the target does not allow the message.
long long World::route(const Session& from, long long toId, bool isGroup, const std::string& msgType,
                       const std::string& contentJson, const std::string& cliMsgId, const std::string& members) {
    long long msgId = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        msgId = routeLocked(from, toId, isGroup, msgType, contentJson, cliMsgId, members);
    }
    changed_.notify_all();
    return msgId;
}

// Puts the batch into the streams under one hold of the lock, so a poll cannot see half of it.
// Returns the id of the last message, or 0 for an empty batch.
long long World::routeAll(const Session& from, long long toId, bool isGroup, const std::string& msgType,
                          const std::vector<std::pair<std::string, std::string>>& messages) {
    long long msgId = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Refusal depends on sender, target and membership, which are the same for the whole batch
        // while the lock is held. So the first message is refused or none is, and the early return
        // leaves nothing published.
        for (const auto& message : messages)
            if ((msgId = routeLocked(from, toId, isGroup, msgType, message.first, message.second)) == 0)
                return 0;
    }
    changed_.notify_all();
    return msgId;
}

// The ids line up with the messages: a refused one leaves a 0 in its place and the rest still go
// out.
std::vector<long long> World::routeTogether(const std::vector<Routed>& messages) {
    std::vector<long long> ids;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const Routed& m : messages)
            ids.push_back(routeLocked(m.from, m.toId, m.isGroup, m.msgType, m.contentJson, m.cliMsgId, m.members));
    }
    changed_.notify_all();
    return ids;
}

// Needs lock_ held by the caller, who also does the waking. contentJson is inserted as JSON,
// unescaped, and members is either empty or further object members starting with a comma, such as
// ,"mentions":[...].
long long World::routeLocked(const Session& from, long long toId, bool isGroup, const std::string& msgType,
                             const std::string& contentJson, const std::string& cliMsgId,
                             const std::string& members) {
    long long msgId;
    {
        auto sender = accounts_.find(from.account);
        if (sender == accounts_.end())
            return 0;
        std::vector<long long> recipients;
        if (isGroup) {
            auto gr = groups_.find(toId);
            if (gr == groups_.end() ||
                std::find(gr->second.members.begin(), gr->second.members.end(), from.account) == gr->second.members.end())
                return 0;
            recipients = gr->second.members;
        } else {
            if (!accounts_.count(toId))
                return 0;
            // The sender's account is added for its own copy; a message to oneself yields one
            // copy, not two.
            recipients = {toId};
            if (toId != from.account)
                recipients.push_back(from.account);
        }
        msgId = ++counter_;
        // Status starts at -3, neither delivered nor seen; receipts() raises it. The last value is
        // true if this account and cliMsgId were in removedSends_ before the message was routed.
        sent_[msgId] = SentMessage{from.account, toId, isGroup, -3, ++givings_, cliMsgId, msgType == "chat.undo",
                                   removedSends_.count({from.account, cliMsgId}) > 0};
        const std::string ts = std::to_string(nowMs());
        for (long long account : recipients) {
            // The sender's own devices see the message as their own: uidFrom "0".
            const bool own = account == from.account;
            // A one-to-one message reaches its recipient without a target ("0": the
            // conversation is the sender's); the sender's devices get the partner.
            const long long target = isGroup || own ? toId : 0;
            // If 7 writes to 9, the copy for 9 has uidFrom "7" and idTo "0", and the copy for 7
            // has uidFrom "0" and idTo "9". In a group, idTo is the group's id in both kinds of
            // copy.
            const std::string object = "{\"msgId\":" + num(msgId) + ",\"cliMsgId\":" + jsonText(cliMsgId) +
                                       ",\"msgType\":" + jsonText(msgType) +
                                       ",\"uidFrom\":" + num(own ? 0 : from.account) + ",\"idTo\":" + num(target) +
                                       ",\"dName\":" + jsonText(sender->second.name) + ",\"ts\":" + jsonText(ts) +
                                       ",\"status\":1,\"content\":" + contentJson + members + "}";
            publishLocked(account, isGroup ? "groupMsgs" : "msgs", object, own ? from.key : std::string());
        }
    }
    return msgId;
}

// Raises the status of messages and tells their senders. Taking the maximum means a status does
// not fall: -3 becomes -2 on delivery and -1 on seen, and a late delivery report leaves -1.
// Unknown ids and the reader's own messages are passed over.
void World::receipts(const Session& reader, const std::vector<long long>& msgIds, bool seen) {
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<long long> partners;
        for (long long id : msgIds) {
            auto m = sent_.find(id);
            if (m == sent_.end() || m->second.sender == reader.account)
                continue;
            // Only a recipient of the message reports it.
            if (m->second.isGroup) {
                auto gr = groups_.find(m->second.target);
                if (gr == groups_.end() || std::find(gr->second.members.begin(), gr->second.members.end(),
                                                     reader.account) == gr->second.members.end())
                    continue;
            } else if (m->second.target != reader.account) {
                continue;
            }
            // A group's seen report counts as delivered (no one member's
            // reading is the group's).
            m->second.status = std::max(m->second.status, seen && !m->second.isGroup ? -1 : -2);
            // Seen messages of one partner are gathered into a single "seens" below; the rest get
            // a "delivereds" of their own per message.
            if (seen && !m->second.isGroup) {
                if (std::find(partners.begin(), partners.end(), m->second.sender) == partners.end())
                    partners.push_back(m->second.sender);
            } else {
                publishLocked(m->second.sender, "delivereds",
                              "{\"msgId\":" + num(id) + ",\"seen\":" + (seen ? "1" : "0") + "}", std::string());
            }
        }
        for (long long partner : partners) {
            publishLocked(partner, "seens", "{\"idTo\":" + num(reader.account) + "}", std::string());
            // The reader's other devices: the conversation has no unread messages left.
            publishLocked(reader.account, "clearUnreads", "{\"idTo\":" + num(partner) + ",\"isGroup\":false}",
                          reader.key);
        }
    }
    changed_.notify_all();
}

std::string World::openConfirmation(long long account) {
    std::lock_guard<std::mutex> g(lock_);
    std::string token;
    do {
        // '+' and '/' have meanings of their own in URLs, so they are replaced. A token already in
        // use is drawn again, since storing over it would reset another confirmation.
        token = randomKey(12);
        for (char& c : token)
            if (c == '+' || c == '/')
                c = 'x';
    } while (confirmations_.count(token));
    confirmations_[token] = {account, Confirmation()};
    return token;
}

void World::confirm(const std::string& token) {
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = confirmations_.find(token);
        // The first decision stands: a confirm after a refusal, or a second confirm, changes
        // nothing and opens no session.
        if (it == confirmations_.end() || it->second.second.decided)
            return;
        it->second.second.decided = true;
        it->second.second.sessionKey = loginLocked(it->second.first, "pc").key;
    }
    changed_.notify_all();
}

void World::refuse(const std::string& token, int errorCode, const std::string& message) {
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = confirmations_.find(token);
        if (it == confirmations_.end() || it->second.second.decided)
            return;
        it->second.second = Confirmation{true, errorCode, message, std::string()};
    }
    changed_.notify_all();
}

bool World::waitConfirmation(const std::string& token, int holdMs, const std::atomic<bool>& cancel,
                             Confirmation* out) {
    return hold(holdMs, cancel, [&]() {
        auto it = confirmations_.find(token);
        // An unknown token counts as undecided, so the wait goes on rather than failing at once.
        if (it == confirmations_.end())
            return false;
        *out = it->second.second;
        return out->decided;
    });
}

bool World::addChunk(long long account, const std::string& uploadKey, int chunkId, int total,
                     const std::string& name, const std::string& bytes, UploadedFile* done, bool* complete) {
    return addChunk(account, uploadKey, chunkId, total, name, std::string(bytes), done, complete);
}

// Collects chunks numbered 1 to total, in whatever order they come. True with *complete false
// means accepted but still waiting for others; done->fileId is already valid then.
bool World::addChunk(long long account, const std::string& uploadKey, int chunkId, int total,
                     const std::string& name, std::string&& bytes, UploadedFile* done, bool* complete) {
    *complete = false;
    std::string copy = std::move(bytes);
    UploadedFile f;
    std::map<int, std::string> chunks;
    {
        std::lock_guard<std::mutex> g(lock_);
        const std::string key = std::to_string(account) + "/" + uploadKey;
        Upload& u = uploads_[key];
        // A total of 0 marks an entry just created: the first chunk fixes the id, the name and the
        // total that later chunks must repeat.
        if (u.total == 0) {
            u.fileId = ++counter_;
            u.total = total;
            u.name = name;
        }
        if (total <= 0 || total != u.total || chunkId < 1 || chunkId > total)
            return false;
        // A repeated chunk replaces the earlier one, so size() counts distinct numbers: of 3
        // chunks, receiving 3, 1 and 1 makes two, and chunk 2 completes the file.
        u.chunks[chunkId] = std::move(copy);
        done->fileId = u.fileId;
        if (int(u.chunks.size()) < u.total)
            return true;
        f.fileId = u.fileId;
        f.account = account;
        f.name = u.name;
        f.path = "/files/" + std::to_string(f.fileId);
        chunks = std::move(u.chunks);
        uploads_.erase(key);
    }
    // Checked from the chunks as they are, outside the lock: the whole file is
    // put together only when it is served.
    StoredFile stored;
    for (auto& c : chunks) {
        f.size += (long long)c.second.size();
        stored.chunks.push_back(std::move(c.second));
    }
    f.md5 = md5hex(stored.chunks);
    {
        std::lock_guard<std::mutex> g(lock_);
        files_[f.path] = std::move(stored);
    }
    *done = std::move(f);
    *complete = true;
    return true;
}

std::shared_ptr<const std::string> World::uploadedBytes(const std::string& path) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = files_.find(path);
    if (it == files_.end())
        return nullptr;
    StoredFile& f = it->second;
    // The first request joins the chunks and drops them; later ones share the same string, which
    // the returned pointer keeps alive.
    if (!f.whole) {
        auto whole = std::make_shared<std::string>();
        for (const std::string& c : f.chunks)
            whole->append(c);
        f.whole = std::move(whole);
        f.chunks.clear();
    }
    return f.whole;
}

ApiAnswer notRouted(const Call& call, long long to, bool isGroup) {
    // An existing group without the caller in it gives "not a member"; the rest, missing groups
    // included, is "unknown target".
    Group group;
    if (isGroup && call.world->group(to, &group) &&
        std::find(group.members.begin(), group.members.end(), call.session.account) == group.members.end())
        return bad("not a member");
    return bad("unknown target");
}

} // namespace fakeservice
