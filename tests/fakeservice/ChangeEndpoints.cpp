/*
 * Registers handlers that check a request's params, change the shared World or the desk, and
 * answer in the service's own format. addChangeEndpoints binds each path to a handler; a malformed
 * request goes back through bad(), while a well-formed one ends in an inner envelope, built by
 * answer() except in linkedFriends. Groups and accounts are changed through callbacks given to
 * changeGroup and changeAccount, so a later read of the same World sees the result. The desk is
 * shared by the handlers that capture it, and its fields are read and written under its lock.
 */
#include "fakeservice/ChangeEndpoints.h"

#include <algorithm>

#include "fakeservice/Internal.h"
#include "fakeservice/World.h"

namespace fakeservice {

namespace {

// Codes of the opened answer.
constexpr int kNotMember = 164;
// Used by createGroup when the creator and one other account are left and the desk asks for this
// answer.
constexpr int kOneToOne = 181;

// dataText must already be JSON, such as "{}" or a quoted text. Any non-zero code gets the same
// message, "refused".
std::string inner(const std::string& dataText, int errorCode = 0) {
    return FakeService::envelope(errorCode, errorCode ? "refused" : "", dataText);
}

// The outer code stays 0 even when errorCode is set, so a refusal such as kNotMember shows only
// after the inner envelope is read. Malformed requests go through bad() instead.
ApiAnswer answer(const std::string& dataText, int errorCode = 0) {
    return ApiAnswer{0, std::string(), inner(dataText, errorCode)};
}

// Ids leave as JSON texts, which keeps every digit for readers that hold numbers as doubles (exact
// only up to 2^53).
std::string idText(long long id) { return jsonText(std::to_string(id)); }

// Ids 5 and 7 give ["5","7"]; an empty list gives [], so the result is valid JSON either way.
std::string idArray(const std::vector<long long>& ids) {
    std::string out = "[";
    for (size_t i = 0; i < ids.size(); ++i)
        out += (i ? "," : "") + idText(ids[i]);
    return out + "]";
}

bool contains(const std::vector<long long>& list, long long id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Drops every occurrence and does nothing when the id is absent, so callers may erase without
// checking first.
void erase(std::vector<long long>& list, long long id) { list.erase(std::remove(list.begin(), list.end(), id), list.end()); }

// The ids of an array member given as texts or numbers; false when it is not an array.
bool idsOf(const rapidjson::Value& object, const char* name, std::vector<long long>* out) {
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsArray())
        return false;
    // Entries of other types are skipped: ["5", true, 7] yields 5 and 7. A text that does not
    // start with a number becomes 0.
    for (const auto& v : it->value.GetArray()) {
        if (v.IsString())
            out->push_back(std::atoll(v.GetString()));
        else if (v.IsInt64())
            out->push_back(v.GetInt64());
    }
    // True also for an empty array; callers that need at least one id test for that themselves.
    // Ids are appended, so out should start empty.
    return true;
}

// ---- group writes

// One change of members: {"grid":"<id>","members":["<id>",...]}, all texts.
// `apply` changes the group for one member and says whether it could.
ApiAnswer memberChange(const ApiCall& api, const std::shared_ptr<ChangeDesk>& desk,
                       bool (*apply)(Group&, long long, const World&, bool refusing)) {
    rapidjson::Document p;
    std::vector<long long> members;
    // The order of the tests matters: p["grid"] may only be read once HasMember has confirmed it,
    // since RapidJSON asserts on a missing member.
    if (!parseObject(api.params, p) || !p.HasMember("grid") || !p["grid"].IsString() || !idsOf(p, "members", &members) || members.empty())
        return bad("grid and members are texts, members a non-empty array");
    const long long grid = memberNumber(p, "grid", 0);
    std::vector<long long> refused;
    World& world = *api.call->world;
    std::set<long long> refusing;
    {
        // The set is copied so that the desk's lock is released before the world is used.
        std::lock_guard<std::mutex> g(desk->lock);
        refusing = desk->refusing;
    }
    // Accounts are read before the group is locked (one lock for both).
    std::vector<bool> known;
    // known runs parallel to members: known[i] tells whether members[i] has an account.
    for (long long id : members) {
        Account a;
        known.push_back(world.account(id, &a));
    }
    const bool found = world.changeGroup(grid, [&](Group& group) {
        // An unknown account is refused without calling apply. Members are handled in order
        // against the group as already changed: a kickout of ["5","5"] removes 5 the first time
        // and refuses it the second, giving errorMembers ["5"].
        for (size_t i = 0; i < members.size(); ++i)
            if (!known[i] || !apply(group, members[i], world, refusing.count(members[i]) > 0))
                refused.push_back(members[i]);
    });
    if (!found)
        return bad("unknown group");
    // Partial failure is still code 0; a caller learns of it only from errorMembers, which is left
    // out when every member went through.
    return answer(refused.empty() ? "{}" : "{\"errorMembers\":" + idArray(refused) + "}");
}

// The id leaves admins too, which keeps each admin a member; block and leave do the same.
bool kickOut(Group& g, long long id, const World&, bool) {
    if (!contains(g.members, id))
        return false;
    erase(g.members, id);
    erase(g.admins, id);
    return true;
}
// A blocked user has to be unblocked before an invitation can succeed.
bool invite(Group& g, long long id, const World&, bool refusing) {
    if (refusing || contains(g.members, id) || contains(g.blocked, id))
        return false;
    g.members.push_back(id);
    return true;
}
// Membership is not required: an outsider can be blocked ahead of time, which makes later
// invitations fail.
bool block(Group& g, long long id, const World&, bool) {
    if (contains(g.blocked, id))
        return false;
    erase(g.members, id);
    erase(g.admins, id);
    g.blocked.push_back(id);
    return true;
}
// Lifts the block only; the user does not become a member again and needs a new invitation.
bool unblock(Group& g, long long id, const World&, bool) {
    if (!contains(g.blocked, id))
        return false;
    erase(g.blocked, id);
    return true;
}
// Only a current member can be made admin, the other half of the rule that admins are a subset of
// members.
bool addAdmin(Group& g, long long id, const World&, bool) {
    if (!contains(g.members, id) || contains(g.admins, id))
        return false;
    g.admins.push_back(id);
    return true;
}
// The user stays an ordinary member.
bool removeAdmin(Group& g, long long id, const World&, bool) {
    if (!contains(g.admins, id))
        return false;
    erase(g.admins, id);
    return true;
}

// {"clientId","gname","gdesc","nameChanged","members":[...]}: the creator and
// every invited account that does not refuse are the members; the service
// spells the accepted list "sucessMembers".
ApiAnswer createGroup(const ApiCall& api, const std::shared_ptr<ChangeDesk>& desk) {
    rapidjson::Document p;
    std::vector<long long> invited;
    if (!parseObject(api.params, p) || !idsOf(p, "members", &invited) || memberText(p, "gname").empty())
        return bad("missing gname or members");
    World& world = *api.call->world;
    const long long me = api.call->session.account;
    // The creator goes in first, so accepted has at least one entry and its size counts the
    // creator.
    std::vector<long long> accepted{me}, refused;
    bool oneToOneAs181;
    {
        // Accounts are read here while the desk's lock is held, so the order is desk first, then
        // world. Taking the desk's lock inside a world callback would reverse that order and could
        // deadlock.
        std::lock_guard<std::mutex> g(desk->lock);
        // With creator 1, invited [1,2,3] and 3 refusing, accepted becomes [1,2] and refused [3].
        // The creator's own id is passed over without landing in refused.
        for (long long id : invited) {
            Account a;
            if (id != me && world.account(id, &a) && !desk->refusing.count(id) && !contains(accepted, id))
                accepted.push_back(id);
            else if (id != me)
                refused.push_back(id);
        }
        oneToOneAs181 = desk->oneToOneAs181;
    }
    // Built without the outer braces so that both answers below can embed the same two members.
    const std::string lists = "\"sucessMembers\":" + idArray(accepted) + ",\"errorMembers\":" + idArray(refused);
    // Returns before an id is taken or a group added, so this answer leaves the world unchanged.
    // Size 2 means the creator plus one other.
    if (accepted.size() == 2 && oneToOneAs181)
        return answer("{" + lists + "}", kOneToOne);
    Group g;
    g.id = world.nextId();
    g.name = memberText(p, "gname");
    g.creator = me;
    g.members = accepted;
    g.admins = {me};
    world.addGroup(g);
    // The creator is in accepted as well, so every member's account, the creator's included, lists
    // the new group.
    for (long long id : accepted)
        world.changeAccount(id, [&g](Account& a) { a.groups.push_back(g.id); });
    return answer("{\"groupId\":" + idText(g.id) + "," + lists + "}");
}

ApiAnswer settings(const ApiCall& api) {
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    for (const char* key : {"grid", "blockName", "signAdminMsg", "addMemberOnly"})
        if (!p.HasMember(key) || !p[key].IsString())
            return bad("grid and the three settings are texts");
    // The setting texts are pasted in without quotes, so a request's "1" is stored as the number
    // 1. The stored text replaces the group's earlier settings as a whole.
    const std::string text = "{\"blockName\":" + memberText(p, "blockName") + ",\"addMemberOnly\":" +
                             memberText(p, "addMemberOnly") + ",\"signAdminMsg\":" + memberText(p, "signAdminMsg") + "}";
    if (!api.call->world->changeGroup(memberNumber(p, "grid", 0), [&text](Group& g) { g.settings = text; }))
        return bad("unknown group");
    return answer("{}");
}

ApiAnswer rename(const ApiCall& api) {
    rapidjson::Document p;
    const std::string name = parseObject(api.params, p) ? memberText(p, "gname") : std::string();
    // Params that fail to parse leave name empty, so the first test stops before HasMember is
    // called on something that is not an object. gdesc only has to be present; its value is not
    // stored.
    if (name.empty() || !p.HasMember("gdesc"))
        return bad("missing gname or gdesc");
    if (!api.call->world->changeGroup(memberNumber(p, "grid", 0), [&name](Group& g) { g.name = name; }))
        return bad("unknown group");
    return answer("{}");
}

// {"grids":[<id>]}: the ids are numbers.
ApiAnswer leave(const ApiCall& api) {
    rapidjson::Document p;
    if (!parseObject(api.params, p) || !p.HasMember("grids") || !p["grids"].IsArray() || p["grids"].Empty())
        return bad("grids is a non-empty array");
    const long long me = api.call->session.account;
    World& world = *api.call->world;
    // Groups are left one at a time, and an error ends the loop: for [7,9] with 9 unknown, the
    // user has already left 7 when the error goes back.
    for (const auto& v : p["grids"].GetArray()) {
        if (!v.IsInt64())
            return bad("group ids are numbers");
        bool member = false;
        if (!world.changeGroup(v.GetInt64(), [&](Group& g) {
                // Membership has to be noted before the erase, which would otherwise hide whether
                // the user was in the group.
                member = contains(g.members, me);
                erase(g.members, me);
                erase(g.admins, me);
            }))
            return bad("unknown group");
        if (!member)
            return answer("\"\"", kNotMember);
        // Done after changeGroup has returned, not inside its callback, because one lock covers
        // groups and accounts.
        world.changeAccount(me, [&v](Account& a) { erase(a.groups, v.GetInt64()); });
    }
    return answer("{\"status\":1}");
}

// ---- picture uploads

// The width of a PNG picture (its header), or -1.
long long pngWidth(const std::string& bytes) {
    // 24 bytes cover the 8-byte signature, the length and type of the first chunk, and its width
    // and height, so the reads below stay in range.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return -1;
    long long w = 0;
    // The width is big-endian in bytes 16 to 19: 00 00 01 2C gives 1 * 256 + 44 = 300. The cast to
    // unsigned char keeps bytes of 0x80 and above from turning negative.
    for (int i = 16; i < 20; ++i)
        w = (w << 8) | static_cast<unsigned char>(bytes[size_t(i)]);
    return w;
}

ApiAnswer upload(const ApiCall& api, bool group) {
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    // The defaults lie outside the accepted ranges, so an absent member fails the check below just
    // as a bad value does.
    const long long size = memberNumber(p, "avatarSize", -1), clientId = memberNumber(p, "clientId", 0);
    const long long grid = group ? memberNumber(p, "grid", 0) : 0;
    const FormPart* part = api.call->part("fileContent");
    if (!part || size <= 0 || clientId <= 0 || (group && grid <= 0))
        return bad("missing fileContent, avatarSize, clientId or grid");
    // clientId 42 gives "42.png" for a profile, and with grid 7 "42_7.png" for a group.
    const std::string name = std::to_string(clientId) + (group ? "_" + std::to_string(grid) : "") + ".png";
    // avatarSize is compared with the picture's width in pixels, not with its length in bytes.
    if (part->fileName != name || part->contentType != "image/png" || pngWidth(part->bytes) != size)
        return bad("the part does not match avatarSize and clientId");
    const std::string path = "/avatar/" + name;
    api.call->service->file(path, part->bytes);
    const std::string url = api.call->service->publicBaseUrl() + path;
    // Only a group upload changes the world; for a profile picture the url is just returned.
    if (group && !api.call->world->changeGroup(grid, [&url](Group& g) { g.avatar = url; }))
        return bad("unknown group");
    return answer("{\"url\":" + jsonText(url) + "}");
}

// ---- friend service

long long knownUser(const ApiCall& api, const char* key) {
    // Gives the id of an existing user, or 0 for unparsable params, a missing or non-text member,
    // or an unknown account. It parses into its own document, so callers parse the params again
    // for their other members.
    rapidjson::Document p;
    if (!parseObject(api.params, p) || !p.HasMember(key) || !p[key].IsString())
        return 0;
    Account a;
    const long long id = memberNumber(p, key, 0);
    return api.call->world->account(id, &a) ? id : 0;
}

// {"fid","action"}: the action's code must match the path's.
ApiAnswer contact(const ApiCall& api, const char* action) {
    // Only checks the request; no account is changed. Block and unblock end here, while
    // removeFriend uses it as its first step.
    rapidjson::Document p;
    const long long id = knownUser(api, "fid");
    if (!id || !parseObject(api.params, p) || memberText(p, "action") != action)
        return bad("fid names no user, or the action does not match");
    return answer("{}");
}

ApiAnswer removeFriend(const ApiCall& api) {
    const ApiAnswer a = contact(api, "2");
    // This is the outer code: answer() sets it to 0, so a non-zero value means contact refused the
    // request.
    if (a.errorCode != 0)
        return a;
    rapidjson::Document p;
    // contact has already parsed the same text successfully, so the result needs no check.
    parseObject(api.params, p);
    const long long me = api.call->session.account, id = memberNumber(p, "fid", 0);
    api.call->world->changeAccount(me, [id](Account& x) {
        erase(x.friends, id);
        erase(x.closeFriends, id);
    });
    // Friendship is kept in both accounts, so the other side is updated as well.
    api.call->world->changeAccount(id, [me](Account& x) { erase(x.friends, me); });
    return a;
}

// {"fids":["<id>"],"action":"0"|"1"}: 0 makes close friends, 1 ordinary ones.
ApiAnswer closeFriends(const ApiCall& api) {
    rapidjson::Document p;
    std::vector<long long> ids;
    if (!parseObject(api.params, p) || !idsOf(p, "fids", &ids) || ids.empty())
        return bad("fids is a non-empty array");
    const std::string action = memberText(p, "action");
    if (action != "0" && action != "1")
        return bad("action is 0 or 1");
    api.call->world->changeAccount(api.call->session.account, [&](Account& me) {
        for (long long id : ids) {
            // Erasing first keeps an id from being listed twice. With close friends [5,6], action
            // "0" for 5 gives [6,5], and action "1" gives [6]. An id that is not a friend is not
            // added, and the answer is the same.
            erase(me.closeFriends, id);
            if (action == "0" && contains(me.friends, id))
                me.closeFriends.push_back(id);
        }
    });
    return answer("{}");
}

ApiAnswer friendRequest(const ApiCall& api) {
    rapidjson::Document p;
    // msg may have any type or value as long as it is present. The request is checked but not
    // recorded.
    if (!knownUser(api, "toid") || !parseObject(api.params, p) || memberText(p, "reqsrc") != "40" || !p.HasMember("msg"))
        return bad("toid names no user, or msg or reqsrc is missing");
    return answer("{}");
}

ApiAnswer link(const ApiCall& api, const std::shared_ptr<ChangeDesk>& desk) {
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    for (const char* key : {"fbid", "fbname", "fbtoken", "fbemail"})
        if (memberText(p, key).empty())
            return bad("fbid, fbname, fbtoken and fbemail are required");
    // Locked only after the checks, so a rejected request leaves the earlier link in place. Of the
    // four texts only fbid is kept.
    std::lock_guard<std::mutex> g(desk->lock);
    desk->linkedAccount = memberText(p, "fbid");
    return answer("{}");
}

ApiAnswer unlink(const ApiCall& api, const std::shared_ptr<ChangeDesk>& desk) {
    rapidjson::Document p;
    const std::string action = parseObject(api.params, p) ? memberText(p, "action") : std::string();
    // Both action codes have the same effect. fid only has to name an existing user.
    if (!knownUser(api, "fid") || (action != "8" && action != "11"))
        return bad("fid names no user, or the action is not an unlink");
    std::lock_guard<std::mutex> g(desk->lock);
    desk->linkedAccount.clear();
    return answer("{}");
}

// {"page","count","avatar_size"}: one page of the linked account's friends,
// under "data_list" and as the "data" array, with "has_more".
ApiAnswer linkedFriends(const ApiCall& api, const std::shared_ptr<ChangeDesk>& desk) {
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    const long long page = memberNumber(p, "page", 0), count = memberNumber(p, "count", 0);
    if (page <= 0 || count <= 0 || memberText(p, "avatar_size").empty())
        return bad("missing page, count or avatar_size");
    std::lock_guard<std::mutex> g(desk->lock);
    // Pages count from 1. With 25 friends and count 10, page 2 covers 10 to 19, and page 3 covers
    // 20 to 24 with has_more 0. Page 4 starts at 30, past the end at 25, so the loop does not run
    // and the list is empty.
    const size_t from = size_t((page - 1) * count), to = std::min(desk->linkedFriends.size(), size_t(page * count));
    std::string list = "[";
    for (size_t i = from; i < to; ++i) {
        const LinkedFriend& f = desk->linkedFriends[i];
        // Ids go out as texts but is_friend as a number, and fbid is sent under both "fbid" and
        // "fid".
        list += std::string(i > from ? "," : "") + "{\"uid\":" + idText(f.uid) + ",\"fbid\":" + idText(f.fbid) +
                ",\"fid\":" + idText(f.fbid) + ",\"is_friend\":" + std::to_string(f.isFriend) +
                ",\"display_name\":" + jsonText(f.name) + ",\"avatar\":" + jsonText(f.avatar) + "}";
    }
    list += "]";
    const bool more = to < desk->linkedFriends.size();
    // Written by hand because data_list and has_more stand beside data in the envelope, and
    // inner() takes only the data.
    return ApiAnswer{0, std::string(),
                     "{\"error_code\":0,\"error_message\":\"\",\"data\":" + list + ",\"data_list\":" + list +
                         ",\"has_more\":" + (more ? "1" : "0") + "}"};
}

// "page_ids:[<id>]" (not JSON): the opened answer maps page ids to a number,
// 0 or more for a followed page.
ApiAnswer follow(const ApiCall& api, const std::shared_ptr<ChangeDesk>& desk) {
    const std::string prefix = "page_ids:[";
    // The prefix test comes first, so back() is not reached with empty params, where it would be
    // undefined.
    if (api.params.compare(0, prefix.size(), prefix) != 0 || api.params.back() != ']')
        return bad("params are page_ids:[<id>]");
    // atoll stops at the first character that is not a digit, so "page_ids:[12,13]" is read as
    // page 12 only.
    const long long page = std::atoll(api.params.c_str() + prefix.size());
    if (page <= 0)
        return bad("no page id");
    int value = 0;
    {
        std::lock_guard<std::mutex> g(desk->lock);
        auto it = desk->followAnswers.find(page);
        if (it != desk->followAnswers.end())
            value = it->second;
    }
    // For page 12 this answers {"13":0}: a valid map that lacks the page asked for.
    if (value == ChangeDesk::kOtherPagesOnly)
        return answer("{\"" + std::to_string(page + 1) + "\":0}");
    return answer("{\"" + std::to_string(page) + "\":" + std::to_string(value) + "}");
}

ApiAnswer language(const ApiCall& api) {
    rapidjson::Document p;
    // Unparsable params end as an empty text and fail the check below. An accepted language is not
    // stored.
    const std::string lang = parseObject(api.params, p) ? memberText(p, "lang") : std::string();
    if (lang != "en" && lang != "vi")
        return bad("lang is en or vi");
    return answer("{}");
}

} // namespace

// Handlers capture the shared_ptr by value, so the desk lives as long as they do, and a caller
// holding the same pointer can change it between requests.
void addChangeEndpoints(FakeService& host, std::shared_ptr<ChangeDesk> desk) {
    host.api("/api/group/create", [desk](const ApiCall& c) { return createGroup(c, desk); });
    // These six paths differ only in the function applied to each member; memberChange does the
    // parsing, locking and collecting of refusals for them.
    const std::pair<const char*, bool (*)(Group&, long long, const World&, bool)> changes[] = {
        {"/api/group/kickout", kickOut},           {"/api/group/invite", invite},
        {"/api/group/blockedmems/add", block},     {"/api/group/blockedmems/remove", unblock},
        {"/api/group/admins/add", addAdmin},       {"/api/group/admins/remove", removeAdmin},
    };
    for (const auto& c : changes) {
        // Copied out of the table, which is gone once this function returns, while the handler is
        // called later.
        auto apply = c.second;
        host.api(c.first, [desk, apply](const ApiCall& call) { return memberChange(call, desk, apply); });
    }
    host.api("/api/group/setting/update", settings);
    host.api("/api/group/updateinfo", rename);
    host.api("/api/group/leave", leave);
    host.api("/api/profile/upavatar", [](const ApiCall& c) { return upload(c, false); });
    host.api("/api/group/upavatar", [](const ApiCall& c) { return upload(c, true); });
    // The code given here has to equal the request's "action" text, so a block sent to the unblock
    // path is refused.
    host.api("/api/friend/block", [](const ApiCall& c) { return contact(c, "0"); });
    host.api("/api/friend/unblock", [](const ApiCall& c) { return contact(c, "1"); });
    host.api("/api/friend/remove", removeFriend);
    host.api("/api/friend/closefr/update", closeFriends);
    host.api("/api/friend/sendreq", friendRequest);
    host.api("/api/friend/facebook/link", [desk](const ApiCall& c) { return link(c, desk); });
    host.api("/api/friend/facebook/unlink", [desk](const ApiCall& c) { return unlink(c, desk); });
    host.api("/api/friend/facebook/getfr", [desk](const ApiCall& c) { return linkedFriends(c, desk); });
    host.api("/api/social/page/follow", [desk](const ApiCall& c) { return follow(c, desk); });
    host.api("/api/social/profile/updatelang", language);
}

} // namespace fakeservice
