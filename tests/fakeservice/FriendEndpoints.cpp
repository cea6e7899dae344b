// The social endpoints: the friend list of the calling session's account.
#include "fakeservice/Endpoints.h"
#include "fakeservice/Internal.h"
#include "fakeservice/World.h"

#include <string>

namespace fakeservice {

namespace {

std::string friendObject(const Account& a) {
    std::string o;
    o.reserve(320);
    o += "{\"userId\":" + jsonText(std::to_string(a.id));
    o += ",\"username\":" + jsonText(a.userName);
    o += ",\"displayName\":" + jsonText(a.name);
    o += ",\"mivuName\":" + jsonText(a.name);
    o += ",\"avatar\":" + jsonText(a.avatar);
    if (!a.cover.empty())
        o += ",\"cover\":" + jsonText(a.cover);
    if (!a.statusText.empty())
        o += ",\"status\":" + jsonText(a.statusText);
    o += ",\"gender\":" + std::to_string(a.gender);
    o += ",\"dob\":" + std::to_string(a.dob);
    o += ",\"isFr\":1";
    o += ",\"lastActionTime\":" + jsonText(std::to_string(a.lastActionTime));
    o += ",\"isActive\":1,\"isValid\":1,\"isActivePC\":1";
    o += ",\"lastUpdateTime\":" + jsonText(std::to_string(a.lastUpdateTime));
    o += "}";
    return o;
}

ApiAnswer friends(const ApiCall& c) {
    Account self;
    if (!c.call->world->account(c.call->session.account, &self))
        return bad("no account");
    std::string list;
    list.reserve(self.friends.size() * 320 + 2);
    list += "[";
    bool first = true;
    for (long long id : self.friends) {
        Account f;
        if (!c.call->world->account(id, &f))
            continue;
        if (!first)
            list += ",";
        first = false;
        list += friendObject(f);
    }
    list += "]";
    return ApiAnswer{0, "", "{\"error_code\":0,\"error_message\":\"\",\"data\":" + list + "}"};
}

} // namespace

void addFriendEndpoints(FakeService& host) {
    host.api(kFriendListPath, friends);
}

} // namespace fakeservice
