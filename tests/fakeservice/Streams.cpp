// World: the per-account message and control streams and the held polls over them.
#include "fakeservice/World.h"

#include <algorithm>

namespace fakeservice {

namespace {
// `{...}` with "actionId" as the first member.
std::string withActionId(long long id, const std::string& object) {
    // Text without a brace is returned unchanged. With id 7, {"a":1} becomes
    // {"actionId":"7","a":1}, while {} becomes {"actionId":"7"}: the comma is left out when no
    // member follows, or the JSON would be invalid.
    const size_t brace = object.find('{');
    if (brace == std::string::npos)
        return object;
    std::string rest = object.substr(brace + 1);
    const bool empty = rest.find_first_not_of(" \t\r\n") == std::string::npos || rest[rest.find_first_not_of(" \t\r\n")] == '}';
    return "{\"actionId\":\"" + std::to_string(id) + "\"" + (empty ? "" : ",") + rest;
}
} // namespace

// The caller must hold lock_ and notify changed_ after releasing it. Taking the id and appending
// under one lock keeps each stream in ascending id order, which the polls rely on when they
// advance cursors or stop early.
long long World::publishLocked(long long account, const std::string& array, const std::string& object,
                               const std::string& skipSession) {
    const long long id = ++counter_;
    const Lane lane = array == "groupMsgs" ? Lane::Other : Lane::Main;
    streams_[account].push_back(
        Entry{id, lane, array, std::make_shared<const std::string>(withActionId(id, object)), skipSession});
    // Counts down an armed hold. After holdStreamAfter(account, 2) the next entry leaves 1, and
    // the one after leaves 0 and records its id as the last to be served. Later entries are still
    // stored, but polls stop before them.
    auto held = streamHolds_.find(account);
    if (held != streamHolds_.end() && held->second.servedBefore > 0 && --held->second.servedBefore == 0)
        held->second.lastServed = id;
    return id;
}

int World::redeliver(long long account, int count) {
    int again = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Entry>& stream = streams_[account];
        // Collects copies, walking backwards and inserting at the front to keep the original
        // order. Copies are needed because publishLocked appends to this same vector, which may
        // move its elements.
        std::vector<Entry> last;
        for (auto it = stream.rbegin(); it != stream.rend() && int(last.size()) < count; ++it)
            if (it->array == "msgs")
                last.insert(last.begin(), *it);
        // withActionId put the id first and its digits contain no comma, so cutting after the
        // first comma removes just that member: {"actionId":"7","a":1} becomes {"a":1}.
        for (const Entry& e : last) {
            // Without its action id (a new one is given) and its client id.
            std::string object = "{" + e.object->substr(e.object->find(',') + 1);
            static const std::string key = "\"cliMsgId\":\"";
            // Blanks the value but keeps the member: "cliMsgId":"55" becomes "cliMsgId":"".
            const size_t at = object.find(key);
            if (at != std::string::npos) {
                const size_t end = object.find('"', at + key.size());
                object.erase(at + key.size(), end - (at + key.size()));
            }
            publishLocked(account, e.array, object, e.skipSession);
            ++again;
        }
    }
    changed_.notify_all();
    return again;
}

void World::holdStreamAfter(long long account, int entries) {
    std::lock_guard<std::mutex> g(lock_);
    StreamHold& h = streamHolds_[account];
    // At least 1, because the countdown acts on reaching 0 from above and would never start from
    // 0. A lastServed of 0 means the hold is not in force yet, so entries are served normally
    // until then.
    h.servedBefore = std::max(1, entries);
    h.lastServed = 0;
}

// The held entries are still in the stream; waking the polls lets them be delivered at once.
void World::releaseStream(long long account) {
    {
        std::lock_guard<std::mutex> g(lock_);
        streamHolds_.erase(account);
    }
    changed_.notify_all();
}

long long World::publish(long long account, const std::string& array, const std::string& object,
                         const std::string& skipSession) {
    long long id;
    {
        std::lock_guard<std::mutex> g(lock_);
        id = publishLocked(account, array, object, skipSession);
    }
    changed_.notify_all();
    return id;
}

// One lock spans the batch, so no poll sees half of it, though the page size may still split it.
// Returns the last id, or 0 when there are no objects.
long long World::publishAll(long long account, const std::string& array, const std::vector<std::string>& objects) {
    long long id = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const std::string& object : objects)
            id = publishLocked(account, array, object, std::string());
    }
    changed_.notify_all();
    return id;
}

long long World::publishControl(long long account, const std::string& actType, const std::string& act,
                                const std::string& data) {
    long long id;
    {
        std::lock_guard<std::mutex> g(lock_);
        id = ++counter_;
        controls_[account].push_back(Control{id, "{\"act_type\":" + jsonText(actType) + ",\"act\":" + jsonText(act) +
                                                     ",\"data\":" + jsonText(data) + "}"});
    }
    changed_.notify_all();
    return id;
}

// The reset waits for the session's next check in pollMessages, which uses it up. The notification
// lets a poll already being held answer with it straight away.
void World::resetCursor(const std::string& sessionKey, long long lastActionId, long long lastActionIdOther) {
    {
        std::lock_guard<std::mutex> g(lock_);
        resets_[sessionKey] = {lastActionId, lastActionIdOther};
    }
    changed_.notify_all();
}

void World::resetControlCursor(const std::string& sessionKey, long long lastActionId) {
    {
        std::lock_guard<std::mutex> g(lock_);
        controlResets_[sessionKey] = lastActionId;
    }
    changed_.notify_all();
}

void World::setPageSize(int entries) {
    std::lock_guard<std::mutex> g(lock_);
    // With a page size of 0 the poll loops would stop before their first entry and never have
    // anything to answer.
    pageSize_ = std::max(1, entries);
}

void World::setPollHoldMs(int ms) {
    std::lock_guard<std::mutex> g(lock_);
    pollHoldMs_ = ms;
}

void World::setBadTagPolls(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    badTagPolls_ = on;
    // Switching off clears the count as well, so read it before that.
    badTagPollsServed_ = 0;
}

int World::badTagPollsServed() const {
    std::lock_guard<std::mutex> g(lock_);
    return badTagPollsServed_;
}

bool World::badTagPoll() {
    std::lock_guard<std::mutex> g(lock_);
    if (badTagPolls_)
        ++badTagPollsServed_;
    return badTagPolls_;
}

void World::setSlowPolls(long long bytesPerSecond, int answers) {
    std::lock_guard<std::mutex> g(lock_);
    slowPollRate_ = bytesPerSecond;
    slowPollsLeft_ = answers;
    slowPollsServed_ = 0;
}

int World::slowPollsServed() const {
    std::lock_guard<std::mutex> g(lock_);
    return slowPollsServed_;
}

// Returns the rate for this answer, or 0 for full speed. With 2 answers set, two calls return the
// rate and the third returns 0; a negative number is never counted down and so has no limit.
long long World::slowPoll() {
    std::lock_guard<std::mutex> g(lock_);
    if (slowPollRate_ <= 0 || slowPollsLeft_ == 0)
        return 0;
    if (slowPollsLeft_ > 0)
        --slowPollsLeft_;
    ++slowPollsServed_;
    return slowPollRate_;
}

int World::pollHoldMs() const {
    std::lock_guard<std::mutex> g(lock_);
    return pollHoldMs_;
}

// The session is looked up again at each check, so revoking it ends a poll that is already
// waiting. False means the session is unknown or revoked; true also covers a hold that ended with
// nothing to send. fill runs under the world's lock.
bool World::holdSession(const std::string& sessionKey, int holdMs, const std::atomic<bool>& cancel,
                        const std::function<bool(const Session&)>& fill) {
    bool valid = true;
    hold(holdMs, cancel, [&]() {
        auto s = sessions_.find(sessionKey);
        if (s == sessions_.end() || s->second.revoked) {
            valid = false;
            return true;
        }
        return fill(s->second);
    });
    return valid;
}

bool World::pollMessages(const std::string& sessionKey, long long cursor, long long cursorOther, int holdMs,
                         const std::atomic<bool>& cancel, MessagePage* page, bool copies) {
    // Runs under the lock: fills the page when there is something to answer,
    // sharing the entries (a long one is copied, if at all, after the lock).
    const bool valid = holdSession(sessionKey, holdMs, cancel, [&](const Session& s) {
        presented_[s.account] = {cursor, cursorOther};
        auto r = resets_.find(sessionKey);
        if (r != resets_.end()) {
            *page = MessagePage();
            // A reset takes precedence over waiting entries and is erased once handed out, so the
            // next poll is served from the cursor it brings.
            page->errorCode = -109;
            page->lastActionId = r->second.first;
            page->lastActionIdOther = r->second.second;
            resets_.erase(r);
            return true;
        }
        *page = MessagePage();
        // Starting from the client's own cursors means that a lane without news, or a hold that
        // expires, returns them unchanged.
        page->lastActionId = cursor;
        page->lastActionIdOther = cursorOther;
        int taken = 0;
        bool any = false;
        auto held = streamHolds_.find(s.account);
        const long long heldAfter = held != streamHolds_.end() ? held->second.lastServed : 0;
        for (const Entry& e : streams_[s.account]) {
            // Ids are shared but each lane has its own cursor: with cursor 5 and cursorOther 2,
            // entry 4 is old in the main lane and new in the other.
            const long long& mark = e.lane == Lane::Main ? cursor : cursorOther;
            if (e.actionId <= mark)
                continue;
            if (heldAfter > 0 && e.actionId > heldAfter)
                break; // held: the poll waits as if nothing followed
            // Reached only by an entry past its cursor, so a page that is exactly full with
            // nothing behind it does not set more.
            if (taken == pageSize_) {
                page->more = true;
                break;
            }
            // Set before the skip below: a poll whose only news is the session's own message still
            // answers, with no entries but an advanced cursor. Skipped entries do not use up the
            // page.
            any = true;
            (e.lane == Lane::Main ? page->lastActionId : page->lastActionIdOther) = e.actionId;
            if (e.skipSession == sessionKey)
                continue; // the sending device: the cursor passes it
            page->shared[e.array].push_back(e.object);
            ++taken;
        }
        if (any) {
            // One number per answered page, stamped on the entries it carried, which are those
            // between the old and new cursor of their lane minus the skipped ones. Serving an
            // entry again to any session of the account overwrites its stamp.
            ++givings_;
            for (const Entry& e : streams_[s.account]) {
                const long long& passed = e.lane == Lane::Main ? page->lastActionId : page->lastActionIdOther;
                const long long& mark = e.lane == Lane::Main ? cursor : cursorOther;
                if (e.actionId > mark && e.actionId <= passed && e.skipSession != sessionKey)
                    givenAt_[{s.account, e.actionId}] = givings_;
            }
        }
        return any;
    });
    // Safe outside the lock because the page shares ownership of the const strings. Without
    // copies, the caller finds the entries in page->shared alone.
    if (copies)
        for (const auto& array : page->shared)
            for (const auto& object : array.second)
                page->arrays[array.first].push_back(*object);
    return valid;
}

bool World::pollControl(const std::string& sessionKey, long long cursor, int holdMs, const std::atomic<bool>& cancel,
                        ControlPage* page) {
    return holdSession(sessionKey, holdMs, cancel, [&](const Session& s) {
        auto r = controlResets_.find(sessionKey);
        *page = ControlPage();
        if (r != controlResets_.end()) {
            page->errorCode = -109;
            page->lastActionId = r->second;
            controlResets_.erase(r);
            return true;
        }
        page->lastActionId = cursor;
        for (const Control& c : controls_[s.account]) {
            if (c.actionId <= cursor)
                continue;
            // No flag tells the client that more is waiting; lastActionId stops at the last entry
            // sent, so the next poll picks up the rest.
            if (int(page->contents.size()) == pageSize_)
                break;
            page->contents.push_back(c.content);
            page->lastActionId = c.actionId;
        }
        // An empty page keeps the poll waiting.
        return !page->contents.empty();
    });
}

} // namespace fakeservice
