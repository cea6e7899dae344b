// Mutes, online friends and the own status text of the calling session's
// account. Each answer's data is an envelope of its own {error_code,
// error_message, data}.
#include "fakeservice/Endpoints.h"
#include "fakeservice/Internal.h"
#include "fakeservice/World.h"

#include <algorithm>
#include <ctime>
#include <string>

namespace fakeservice {

namespace {

// data must already be JSON text: it is put in as it stands, without quoting or escaping.
std::string inner(const std::string& data) {
    return "{\"error_code\":0,\"error_message\":\"\",\"data\":" + data + "}";
}

// One flag per mute settles how its four numbers are written: 5 goes out as "5" with asText and as
// 5 without it.
std::string value(long long v, bool asText) {
    return asText ? jsonText(std::to_string(v)) : std::to_string(v);
}

std::string muteObject(const Mute& m) {
    // A currentTime of 0 stands for "now": the clock is read when the list is answered, not when
    // the mute was made.
    const long long now = m.currentTime != 0 ? m.currentTime : static_cast<long long>(std::time(nullptr));
    return "{\"id\":" + value(m.id, m.asText) + ",\"systemTime\":" + value(m.systemTime, m.asText) +
           ",\"currentTime\":" + value(now, m.asText) + ",\"duration\":" + value(m.duration, m.asText) + "}";
}

// {"chatEntries":[...],"groupChatEntries":[...]} in the order the account muted them.
ApiAnswer mutes(const ApiCall& c) {
    Account self;
    if (!c.call->world->account(c.call->session.account, &self))
        return bad("no account");
    std::string users, groups;
    for (const Mute& m : self.mutes) {
        std::string& list = m.isGroup ? groups : users;
        // The comma depends on the list being appended to, so users and groups that alternate
        // still give two well-formed arrays.
        list += (list.empty() ? "" : ",") + muteObject(m);
    }
    return ApiAnswer{0, "", inner("{\"chatEntries\":[" + users + "],\"groupChatEntries\":[" + groups + "]}")};
}

// {"toid","muteType" 1 user / 2 group,"action" 1 mute / 3 unmute,"startTime","duration"}:
// kept on the account, so the next list shows it.
ApiAnswer setMute(const ApiCall& c) {
    rapidjson::Document p;
    if (!parseObject(c.params, p))
        return bad("no parameters");
    const long long id = memberNumber(p, "toid", 0);
    const long long type = memberNumber(p, "muteType", 0);
    const long long action = memberNumber(p, "action", 0);
    // The fallbacks lie outside the accepted ranges, so a missing member is refused like a bad
    // one: duration falls back to -2 while -1 is still allowed, and startTime to -1.
    const long long duration = memberNumber(p, "duration", -2);
    if (id <= 0 || (type != 1 && type != 2) || (action != 1 && action != 3) || duration < -1 ||
        memberNumber(p, "startTime", -1) < 0)
        return bad("toid, muteType, action, startTime and duration");
    Mute m;
    m.id = id;
    m.isGroup = type == 2;
    // startTime has been checked but is not kept; the time stored is this host's clock in seconds.
    m.systemTime = static_cast<long long>(std::time(nullptr));
    m.duration = duration;
    // Dropping the old entry first means a repeated mute leaves one entry, now last and with the
    // new duration, and an unmute is the removal alone. The kind is compared too, so a user and a
    // group with the same id stay apart.
    c.call->world->changeAccount(c.call->session.account, [&m, action](Account& a) {
        auto same = [&m](const Mute& x) { return x.id == m.id && x.isGroup == m.isGroup; };
        a.mutes.erase(std::remove_if(a.mutes.begin(), a.mutes.end(), same), a.mutes.end());
        if (action == 1)
            a.mutes.push_back(m);
    });
    return ApiAnswer{0, "", inner("{}")};
}

// The account's friends marked online, the texts a user may pick, the own text.
ApiAnswer onlines(const ApiCall& c) {
    Account self;
    if (!c.call->world->account(c.call->session.account, &self))
        return bad("no account");
    std::string list;
    for (long long id : self.friends) {
        // A friend id without an account is skipped just like a friend who is offline.
        Account f;
        if (!c.call->world->account(id, &f) || !f.online)
            continue;
        list += (list.empty() ? "{\"userId\":" : ",{\"userId\":") + jsonText(std::to_string(f.id)) +
                ",\"status\":" + jsonText(f.statusText) + "}";
    }
    return ApiAnswer{0, "", inner("{\"onlines\":[" + list + "],\"predefine\":[\"Available\",\"Busy\",\"Away\"]," +
                                  "\"ownerStatus\":" + jsonText(self.statusText) + "}")};
}

// {"status": text}: the account's own status text.
ApiAnswer status(const ApiCall& c) {
    rapidjson::Document p;
    // The type is checked before GetString(), which rapidjson allows on strings only; an empty
    // text passes.
    if (!parseObject(c.params, p) || !p.HasMember("status") || !p["status"].IsString())
        return bad("no status");
    const std::string text = p["status"].GetString();
    c.call->world->changeAccount(c.call->session.account, [&text](Account& a) { a.statusText = text; });
    return ApiAnswer{0, "", inner("{}")};
}

} // namespace

void addPresenceEndpoints(FakeService& host) {
    host.api(kMuteListPath, mutes);
    host.api(kSetMutePath, setMute);
    host.api(kOnlineFriendsPath, onlines);
    host.api(kOwnStatusPath, status);
}

} // namespace fakeservice
