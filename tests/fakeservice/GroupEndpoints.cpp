// The group service and the media store: the user's groups, one group's
// information paged by "hasMoreMember", a group's blocked members paged by
// "has_more", and a group's media-store items (list and remove). Every answer
// is two envelopes: the sealed "data" opens to {error_code, error_message,
// data} whose "data" is the request's own value. A script's `more` makes the
// paged answers say that more follows on every page.
#include <algorithm>

#include "fakeservice/Endpoints.h"
#include "fakeservice/Internal.h"

namespace fakeservice {

namespace {

// Error code of the opened envelope when a media item is not (or no longer) there.
constexpr int kMediaGone = 212;

ApiAnswer inner(const std::string& dataText, int errorCode = 0, const std::string& message = std::string()) {
    return ApiAnswer{0, std::string(), FakeService::envelope(errorCode, message, dataText)};
}

std::string idText(long long id) { return jsonText(std::to_string(id)); }

std::string member(const World& world, long long id) {
    Account a;
    const bool known = world.account(id, &a);
    return "{\"id\":" + idText(id) + ",\"dName\":" + jsonText(known ? a.name : "Member " + std::to_string(id)) +
           ",\"avatar\":" + jsonText(known ? a.avatar : std::string()) + "}";
}

// Members [from, to) of `ids` as a JSON array.
std::string members(const World& world, const std::vector<long long>& ids, size_t from, size_t to) {
    std::string out = "[";
    for (size_t i = from; i < std::min(to, ids.size()); ++i)
        out += (i > from ? "," : "") + member(world, ids[i]);
    return out + "]";
}

// The fields every group object carries.
std::string groupFields(const Group& g) {
    std::string out = "\"groupId\":" + idText(g.id) + ",\"name\":" + jsonText(g.name) +
                      ",\"creatorId\":" + idText(g.creator) + ",\"avt\":" + jsonText(g.avatar) +
                      ",\"fullAvt\":" + jsonText(g.avatar) + ",\"type\":" + std::to_string(g.type) +
                      ",\"sub_type\":0,\"totalMember\":" + std::to_string(g.members.size()) + ",\"maxMember\":1000";
    if (!g.settings.empty())
        out += ",\"setting\":" + g.settings;
    if (!g.extraInfo.empty())
        out += ",\"extraInfo\":" + g.extraInfo;
    return out;
}

bool alwaysMore(const ApiCall& api) { return api.call->script && api.call->script->more; }

// One page of a group's id list named by the request ("grid", a page from 1, a count).
struct GroupPage {
    Group group;
    long long page = 0;
    std::string members; // the page's members as a JSON array
    bool more = false;
};

// Null on success, else why the request names no page.
const char* readGroupPage(const ApiCall& api, const char* pageKey, const char* countKey,
                          std::vector<long long> Group::*list, GroupPage* out) {
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return "params are not a JSON object";
    const long long id = memberNumber(p, "grid", 0), count = memberNumber(p, countKey, 0);
    out->page = memberNumber(p, pageKey, 0);
    if (id <= 0 || out->page <= 0 || count <= 0)
        return "missing grid, page or count";
    if (!api.call->world->group(id, &out->group))
        return "unknown group";
    const std::vector<long long>& ids = out->group.*list;
    const size_t from = size_t((out->page - 1) * count), to = size_t(out->page * count);
    out->members = members(*api.call->world, ids, from, to);
    out->more = to < ids.size() || alwaysMore(api);
    return nullptr;
}

// "/api/group/getlg/v2": every group of the session's account with its first ten
// members. An id of the account's list the world does not hold goes out bare.
ApiAnswer groupList(const ApiCall& api) {
    Account account;
    if (!api.call->world->account(api.call->session.account, &account))
        return bad("the session has no account");
    std::string list = "[";
    for (size_t i = 0; i < account.groups.size(); ++i) {
        Group g;
        list += i ? "," : "";
        if (!api.call->world->group(account.groups[i], &g)) {
            list += "{\"groupId\":" + idText(account.groups[i]) + "}";
            continue;
        }
        list += "{" + groupFields(g) + ",\"topMember\":" + members(*api.call->world, g.members, 0, 10) + "}";
    }
    return inner(list + "]");
}

// "/api/group/getgi/v2": {"grid","mpage","mcount","avatar_size"}; the admins come with page 1.
ApiAnswer groupInfo(const ApiCall& api) {
    GroupPage page;
    if (const char* why = readGroupPage(api, "mpage", "mcount", &Group::members, &page))
        return bad(why);
    const Group& g = page.group;
    return inner("{" + groupFields(g) + ",\"currentMems\":" + page.members + ",\"admins\":" +
                 (page.page == 1 ? members(*api.call->world, g.admins, 0, g.admins.size()) : "[]") +
                 ",\"hasMoreMember\":" + (page.more ? "1" : "0") + "}");
}

// "/api/group/blockedmems/list": {"grid","page","count"}.
ApiAnswer blockedMembers(const ApiCall& api) {
    GroupPage page;
    if (const char* why = readGroupPage(api, "page", "count", &Group::blocked, &page))
        return bad(why);
    return inner("{\"blocked_members\":" + page.members + ",\"has_more\":" + (page.more ? "1" : "0") + "}");
}

// "/api/mediastore/list": {"group_id","media_type","limit"} and "last_id" (items
// after that one) or "offset"; answers {"items":[{"id","type","link"}],"has_more"}.
ApiAnswer mediaList(const ApiCall& api) {
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    const long long id = memberNumber(p, "group_id", 0), limit = memberNumber(p, "limit", 0);
    const std::string type = memberText(p, "media_type");
    Group g;
    if (id <= 0 || limit <= 0 || type.empty() || !api.call->world->group(id, &g))
        return bad("missing or unknown group_id, media_type or limit");
    std::vector<MediaItem> items;
    for (const MediaItem& m : g.media)
        if (m.type == type)
            items.push_back(m);
    size_t from = 0;
    if (!memberText(p, "last_id").empty()) {
        const long long last = memberNumber(p, "last_id", 0);
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].id == last)
                from = i + 1;
    } else {
        from = size_t(std::max(0LL, memberNumber(p, "offset", 0)));
    }
    std::string out = "[";
    const size_t to = std::min(items.size(), from + size_t(limit));
    for (size_t i = from; i < to; ++i)
        out += std::string(i > from ? "," : "") + "{\"id\":" + idText(items[i].id) + ",\"type\":" +
               jsonText(items[i].type) + ",\"link\":" + jsonText(items[i].link) + "}";
    return inner("{\"items\":" + out + "],\"has_more\":" + (to < items.size() ? "1" : "0") + "}");
}

// "/api/mediastore/remove": {"group_id","media_type","media_id"}; an item that is
// not there answers 212 in the opened envelope.
ApiAnswer mediaRemove(const ApiCall& api) {
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    const long long id = memberNumber(p, "group_id", 0), media = memberNumber(p, "media_id", 0);
    const std::string type = memberText(p, "media_type");
    if (id <= 0 || media <= 0 || type.empty())
        return bad("missing group_id, media_type or media_id");
    if (!api.call->world->removeMedia(id, media, type))
        return inner("\"\"", kMediaGone, "media not found");
    return inner("{}");
}

} // namespace

void addGroupEndpoints(FakeService& host) {
    host.api("/api/group/getlg/v2", groupList);
    host.api("/api/group/getgi/v2", groupInfo);
    host.api("/api/group/blockedmems/list", blockedMembers);
    host.api("/api/mediastore/list", mediaList);
    host.api("/api/mediastore/remove", mediaRemove);
}

} // namespace fakeservice
