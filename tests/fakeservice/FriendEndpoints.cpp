// The social endpoints of the calling session's account: its friend list, its
// close friends, profiles by id and its own profile. Each answer's data is an
// envelope of its own {error_code, error_message, data}.
#include "fakeservice/Endpoints.h"
#include "fakeservice/Internal.h"
#include "fakeservice/World.h"

#include <algorithm>
#include <string>

namespace fakeservice {

namespace {

// Used only for ids taken from the caller's friend list, hence the constant "isFr" of 1. The
// active and valid flags are constants too, whatever the account holds; `profileObject` reports
// the account's own. An empty cover or status is left out rather than written as "".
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

// The opened data: an envelope of its own.
std::string inner(const std::string& data) {
    // `data` is inserted as it stands, so it must already be valid JSON; plain text would have to
    // go through `jsonText` first.
    return "{\"error_code\":0,\"error_message\":\"\",\"data\":" + data + "}";
}

ApiAnswer friends(const ApiCall& c) {
    Account self;
    if (!c.call->world->account(c.call->session.account, &self))
        return bad("no account");
    std::string list;
    // 320 bytes per friend matches the reservation in `friendObject`, plus two for the brackets:
    // 10 friends reserve 3202. It is an estimate only, and the string still grows when entries are
    // longer.
    list.reserve(self.friends.size() * 320 + 2);
    list += "[";
    bool first = true;
    // Ids with no account in the world are dropped silently. The comma therefore depends on
    // `first`, not on the position: if the first of two ids is unknown, the second is still
    // written without a leading comma.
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
    return ApiAnswer{0, "", inner(list)};
}

// Writes the stored ids without looking them up, so unlike `friends` it also lists an id that has
// no account. As nothing is skipped, the index alone decides the comma.
ApiAnswer closeFriends(const ApiCall& c) {
    Account self;
    if (!c.call->world->account(c.call->session.account, &self))
        return bad("no account");
    std::string list = "[";
    for (size_t i = 0; i < self.closeFriends.size(); ++i)
        list += (i ? ",{\"userId\":" : "{\"userId\":") + jsonText(std::to_string(self.closeFriends[i])) + "}";
    list += "]";
    return ApiAnswer{0, "", inner(list)};
}

// One profile as the profile service answers it by id; a closed account has
// no user name and "isValid" 0.
std::string profileObject(const Account& a, bool isFriend) {
    std::string o = "{\"userId\":" + jsonText(std::to_string(a.id));
    o += ",\"username\":" + jsonText(a.valid ? a.userName : std::string());
    o += ",\"displayName\":" + jsonText(a.name);
    o += ",\"mivuName\":" + jsonText(a.name);
    o += ",\"avatar\":" + jsonText(a.avatar);
    // Empty texts are still written as "" here, so a profile has the same members for every
    // account, unlike an entry of the friend list.
    o += ",\"bgavatar\":" + jsonText(a.backgroundAvatar);
    o += ",\"cover\":" + jsonText(a.cover);
    o += ",\"status\":" + jsonText(a.statusText);
    o += ",\"gender\":" + std::to_string(a.gender);
    o += ",\"dob\":" + std::to_string(a.dob);
    o += ",\"sdob\":" + jsonText(a.birthdayText);
    // The conversion to std::string is needed because two character pointers cannot be joined with
    // +.
    o += ",\"isFr\":" + std::string(isFriend ? "1" : "0");
    o += ",\"lastActionTime\":" + jsonText(std::to_string(a.lastActionTime));
    o += ",\"type\":" + jsonText(std::to_string(a.pageType));
    o += ",\"isActive\":" + std::string(a.active ? "1" : "0");
    o += ",\"isValid\":" + std::string(a.valid ? "1" : "0");
    o += ",\"isActivePC\":1}";
    return o;
}

// {"avatar_size":240,"friend_ids":[ids as numbers]}: the known accounts among
// the ids, in the order asked.
ApiAnswer profiles(const ApiCall& c) {
    rapidjson::Document p;
    // The order of the tests matters: rapidjson asserts when [] is used on a member that does not
    // exist, so HasMember has to come first.
    if (!parseObject(c.params, p) || !p.HasMember("friend_ids") || !p["friend_ids"].IsArray())
        return bad("no friend_ids");
    Account self;
    // The caller's account is needed only for its friend list, which decides "isFr" below. A
    // session without an account is not refused here, as it is in `friends`.
    c.call->world->account(c.call->session.account, &self);
    std::string list = "[";
    bool first = true;
    for (const auto& v : p["friend_ids"].GetArray()) {
        // One entry that is not an integer refuses the whole request, even after valid ones: [7,
        // "8"] gives no profiles at all. An unknown id is merely skipped, and an id asked twice is
        // answered twice.
        if (!v.IsInt64())
            return bad("friend_ids are numbers");
        Account a;
        if (!c.call->world->account(v.GetInt64(), &a))
            continue;
        const bool isFriend = std::find(self.friends.begin(), self.friends.end(), a.id) != self.friends.end();
        list += (first ? "" : ",") + profileObject(a, isFriend);
        first = false;
    }
    list += "]";
    return ApiAnswer{0, "", inner(list)};
}

// The own profile is the only answer here with the phone number. It has its own member set, so a
// change to `profileObject` does not reach it.
ApiAnswer me(const ApiCall& c) {
    Account a;
    if (!c.call->world->account(c.call->session.account, &a))
        return bad("no account");
    std::string o = "{\"userId\":" + jsonText(std::to_string(a.id));
    o += ",\"username\":" + jsonText(a.userName);
    o += ",\"displayName\":" + jsonText(a.name);
    o += ",\"avatar\":" + jsonText(a.avatar);
    o += ",\"bgavatar\":" + jsonText(a.backgroundAvatar);
    o += ",\"gender\":" + std::to_string(a.gender);
    // Left out when empty, whereas `profileObject` writes "sdob" as "".
    if (!a.birthdayText.empty())
        o += ",\"sdob\":" + jsonText(a.birthdayText);
    o += ",\"isActive\":" + std::string(a.active ? "1" : "0");
    // A bare number here; the friend list and the profiles by id send the same value as quoted
    // text.
    o += ",\"lastActionTime\":" + std::to_string(a.lastActionTime);
    o += ",\"phoneNumber\":" + jsonText(a.phone);
    o += ",\"cover\":" + jsonText(a.cover) + "}";
    return ApiAnswer{0, "", inner(o)};
}

} // namespace

// The handlers are plain functions without captured state: all they use arrives through the
// ApiCall, so registering them on several hosts shares nothing between those hosts.
void addFriendEndpoints(FakeService& host) {
    host.api(kFriendListPath, friends);
    host.api(kCloseFriendsPath, closeFriends);
    host.api(kProfilesPath, profiles);
    host.api(kOwnProfilePath, me);
}

} // namespace fakeservice
