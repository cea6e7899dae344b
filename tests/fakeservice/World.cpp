// World: accounts, sessions, the login-information answer and the hold primitive.
#include "fakeservice/World.h"

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace fakeservice {

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    // Unsigned matters: where char is signed, UTF-8 bytes above 0x7f would be negative and land in
    // the control-character branch.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            // The escape takes six characters and a terminator, seven of these eight bytes.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

World::World() = default;

long long World::nextId() {
    std::lock_guard<std::mutex> g(lock_);
    return ++counter_;
}

void World::addAccount(const Account& account) {
    std::lock_guard<std::mutex> g(lock_);
    accounts_[account.id] = account;
}

void World::addGroup(const Group& group) {
    std::lock_guard<std::mutex> g(lock_);
    groups_[group.id] = group;
}

// The callback edits the stored group in place under lock_, so it must not call a World method
// that locks. For an unknown id it is not run and the result is false.
bool World::changeGroup(long long id, const std::function<void(Group&)>& change) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = groups_.find(id);
    if (it == groups_.end())
        return false;
    change(it->second);
    return true;
}

// Works like changeGroup(): the callback runs under lock_ and must not call back into a method
// that takes it.
bool World::changeAccount(long long id, const std::function<void(Account&)>& change) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = accounts_.find(id);
    if (it == accounts_.end())
        return false;
    change(it->second);
    return true;
}

// Hands out a copy, so later changes to the account do not show in it. When the id is unknown,
// *out is left untouched.
bool World::account(long long id, Account* out) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = accounts_.find(id);
    if (it == accounts_.end())
        return false;
    *out = it->second;
    return true;
}

// Id and type must both match. Only the first match goes, and returning right after the erase
// keeps the loop from using an iterator that erase() has invalidated.
bool World::removeMedia(long long group, long long mediaId, const std::string& type) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = groups_.find(group);
    if (it == groups_.end())
        return false;
    std::vector<MediaItem>& media = it->second.media;
    for (auto m = media.begin(); m != media.end(); ++m)
        if (m->id == mediaId && m->type == type) {
            media.erase(m);
            return true;
        }
    return false;
}

bool World::group(long long id, Group* out) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = groups_.find(id);
    if (it == groups_.end())
        return false;
    *out = it->second;
    return true;
}

// One-sided, unlike addFriends(): the others' accounts are not changed, their ids are not looked
// up, and repeated ids are stored again.
void World::addCloseFriends(long long account, const std::vector<long long>& others) {
    std::lock_guard<std::mutex> g(lock_);
    auto self = accounts_.find(account);
    if (self != accounts_.end())
        self->second.closeFriends.insert(self->second.closeFriends.end(), others.begin(), others.end());
}

// Friendship is kept on both sides: adding 2 to account 1 also adds 1 to account 2. Unknown ids
// and the account itself are skipped, and a link that exists is not added twice.
void World::addFriends(long long account, const std::vector<long long>& others) {
    std::lock_guard<std::mutex> g(lock_);
    auto self = accounts_.find(account);
    if (self == accounts_.end())
        return;
    auto link = [](Account& a, long long id) {
        if (std::find(a.friends.begin(), a.friends.end(), id) == a.friends.end())
            a.friends.push_back(id);
    };
    for (long long other : others) {
        auto it = accounts_.find(other);
        if (it == accounts_.end() || other == account)
            continue;
        link(self->second, other);
        link(it->second, account);
    }
}

// The caller must hold lock_. Earlier sessions of the account stay in the table, so several
// devices can be signed in together.
Session World::loginLocked(long long account, const std::string& device) {
    Session s;
    // Draws again until the key is unused, since storing under a taken key would overwrite another
    // session.
    do
        s.key = randomKey(24);
    while (sessions_.count(s.key));
    s.cipherKey = randomKey(24);
    // The database key belongs to the account, not the session: a second login gets new session
    // and cipher keys but the same dbKey. Account 0 stands for no particular account and draws a
    // new one each time.
    std::string& dbKey = dbKeys_[account];
    if (account == 0 || dbKey.empty())
        dbKey = randomKey(24);
    s.dbKey = dbKey;
    s.account = account;
    s.device = device;
    sessions_[s.key] = s;
    takeDeletionLocked(account);
    return s;
}

Session World::login(long long account, const std::string& device) {
    std::lock_guard<std::mutex> g(lock_);
    return loginLocked(account, device);
}

// Stores the session as given, drawing no keys; one already stored under the same key is replaced.
void World::addSession(const Session& session) {
    std::lock_guard<std::mutex> g(lock_);
    sessions_[session.key] = session;
}

// Revoked sessions are found as well, so a caller that cares has to look at the copy's revoked
// flag.
bool World::session(const std::string& key, Session* out) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = sessions_.find(key);
    if (it == sessions_.end())
        return false;
    *out = it->second;
    return true;
}

std::vector<Session> World::sessions(long long account) const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Session> out;
    for (const auto& s : sessions_)
        if (s.second.account == account && !s.second.revoked)
            out.push_back(s.second);
    return out;
}

// The session is marked rather than erased, so session() can still find it. The inner block
// releases lock_ before wake(), which takes it again and would otherwise deadlock; the wake lets
// held requests notice the change.
void World::revoke(const std::string& key) {
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = sessions_.find(key);
        if (it != sessions_.end()) {
            it->second.revoked = true;
            takeDeletionLocked(it->second.account);
        }
    }
    wake();
}

void World::setServiceUrl(const std::string& name, const std::string& url) {
    std::lock_guard<std::mutex> g(lock_);
    serviceUrls_[name] = url;
}

void World::setPollServers(const std::vector<std::string>& message, const std::vector<std::string>& control) {
    std::lock_guard<std::mutex> g(lock_);
    messageServers_ = message;
    controlServers_ = control;
}

void World::setPollTimeouts(int messageSeconds, int controlSeconds) {
    std::lock_guard<std::mutex> g(lock_);
    lpMessageTimeout_ = messageSeconds;
    lpControlTimeout_ = controlSeconds;
}

void World::setQualityReportUrl(const std::string& url) {
    std::lock_guard<std::mutex> g(lock_);
    qualityReportUrl_ = url;
}

void World::setLoginSwitch(const std::string& name, int value) { setLoginMember(name, std::to_string(value)); }

// The value is raw JSON and goes into the login answer as it is, so a string must bring its own
// quotes, as from jsonText(). A known name is overwritten in place, which keeps the member from
// appearing twice.
void World::setLoginMember(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& s : loginSwitches_)
        if (s.first == name) {
            s.second = value;
            return;
        }
    loginSwitches_.emplace_back(name, value);
}

// Assembles the sign-in answer from the session's keys and the configured servers, timeouts and
// switches, all under one lock so that they belong together. "qos_url" is left out when no URL is
// set, and "uid" when the account is not positive.
std::string World::loginInfo(const Session& session) const {
    std::lock_guard<std::mutex> g(lock_);
    auto list = [](const std::vector<std::string>& v) {
        std::string out = "[";
        for (size_t i = 0; i < v.size(); ++i)
            out += (i ? "," : "") + jsonText(v[i]);
        return out + "]";
    };
    std::string map = "{";
    // A map longer than its opening brace already has an entry, so the comma goes before the
    // second and later ones only.
    for (const auto& u : serviceUrls_)
        map += (map.size() > 1 ? "," : "") + jsonText(u.first) + ":" + jsonText(u.second);
    map += "}";
    std::string switches;
    // Each switch brings its leading comma because it follows other members; with no switches
    // nothing is added.
    for (const auto& s : loginSwitches_)
        switches += "," + jsonText(s.first) + ":" + s.second;
    return "{\"error_code\":0,\"error_message\":\"\",\"data\":{"
           "\"mvpw_sek\":" + jsonText(session.key) +
           ",\"mvpw_enk\":" + jsonText(session.cipherKey) +
           ",\"dkey\":" + jsonText(session.dbKey) +
           ",\"mvpw_service_map_new\":" + map +
           ",\"mvpw_chts_new\":" + list(messageServers_) + ",\"mvpw_ctrs_new\":" + list(controlServers_) +
           ",\"lp_msg_timeout\":" + std::to_string(lpMessageTimeout_) +
           ",\"lp_ctl_timeout\":" + std::to_string(lpControlTimeout_) +
           ",\"current_time\":" + jsonText(std::to_string(std::time(nullptr))) +
           (qualityReportUrl_.empty() ? std::string() : ",\"qos_url\":" + jsonText(qualityReportUrl_)) +
           switches +
           (session.account > 0 ? ",\"uid\":" + jsonText(std::to_string(session.account)) : std::string()) + "}}";
}

// Waits until ready() is true, the time is up or cancel is set, and returns ready()'s latest
// result. ready() runs with lock_ held, so it may read the world's state but must not call a
// method that locks.
bool World::hold(int ms, const std::atomic<bool>& cancel, const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> g(lock_);
    // Fixed once before the loop, so wakes that leave the condition false do not prolong the wait:
    // with 10000 ms, a wake after 4 s leaves 6 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool ok = ready();
    // The flag is looked at only between waits, so whoever sets it should call wake() as well, or
    // the holder may sleep until the deadline.
    while (!ok && !cancel) {
        if (changed_.wait_until(g, deadline) == std::cv_status::timeout) {
            // One last check, as the condition may have come true without a wake or just as the
            // time ran out.
            ok = ready();
            break;
        }
        ok = ready();
    }
    return ok;
}

void World::wake() {
    // Taking the lock orders the wake after any holder's check of its condition.
    { std::lock_guard<std::mutex> g(lock_); }
    changed_.notify_all();
}

} // namespace fakeservice
