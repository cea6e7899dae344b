// Text sends routed into the recipients' streams, and the delivered and seen
// reports that become receipts in the senders' streams.
#include "fakeservice/Endpoints.h"
#include "fakeservice/Internal.h"

#include <cstdlib>

namespace fakeservice {

namespace {

ApiAnswer sendText(const ApiCall& api, bool isGroup) {
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    // The default 0 makes a missing target fail the check below.
    const long long to = memberNumber(p, isGroup ? "grid" : "toid", 0);
    auto message = p.FindMember("message");
    const std::string cliMsgId = memberText(p, "clientId");
    // Only the message's type is checked, so an empty text passes; clientId must not be empty.
    if (to <= 0 || message == p.MemberEnd() || !message->value.IsString() || cliMsgId.empty())
        return bad("missing target, message or clientId");
    // Built with the explicit length so that a NUL character inside the text does not cut it
    // short.
    const std::string text(message->value.GetString(), message->value.GetStringLength());
    const long long msgId = api.call->world->route(api.call->session, to, isGroup, "webchat", jsonText(text), cliMsgId);
    // route() signals failure with an id of 0 or less; notRouted() then chooses the answer from
    // the target.
    if (msgId <= 0)
        return notRouted(*api.call, to, isGroup);
    return ApiAnswer{0, std::string(), "{\"msgId\":" + jsonText(std::to_string(msgId)) + "}"};
}

// Ids given as numbers, number texts, or texts of ids joined by ",".
std::vector<long long> ids(const rapidjson::Value& object, const char* name) {
    std::vector<long long> out;
    auto it = object.FindMember(name);
    // A missing or non-array member yields an empty list, which report() turns into an error.
    if (it == object.MemberEnd() || !it->value.IsArray())
        return out;
    for (const auto& v : it->value.GetArray()) {
        if (v.IsInt64()) {
            out.push_back(v.GetInt64());
        } else if (v.IsString()) {
            // [4,"5,6"] gives 4, 5 and 6. A piece that does not start with a number becomes 0.
            for (const std::string& piece : split(v.GetString(), ','))
                out.push_back(std::strtoll(piece.c_str(), nullptr, 10));
        }
    }
    return out;
}

// Serves both kinds of report; seen tells World::receipts which one this is.
ApiAnswer report(const ApiCall& api, const char* idsKey, bool seen) {
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    const std::vector<long long> list = ids(p, idsKey);
    if (list.empty())
        return bad("no message ids");
    api.call->world->receipts(api.call->session, list, seen);
    // The sealed data repeats the outcome; a report whose data lacks it failed.
    return ApiAnswer{0, std::string(), "{\"error_code\":0,\"error_message\":\"\"}"};
}
} // namespace

void addChatEndpoints(FakeService& host) {
    // Direct and group sends share one handler; the flag selects "toid" or "grid" as the target.
    host.api("/api/message/sms", [](const ApiCall& c) { return sendText(c, false); });
    host.api("/api/group/sendmsg", [](const ApiCall& c) { return sendText(c, true); });
    // Delivered reports name their ids "msg_ids", seen reports "msgIds". Group and direct paths
    // are handled alike, since report() is not told which was called.
    host.api("/api/message/delivered", [](const ApiCall& c) { return report(c, "msg_ids", false); });
    host.api("/api/group/delivered", [](const ApiCall& c) { return report(c, "msg_ids", false); });
    host.api("/api/message/seen", [](const ApiCall& c) { return report(c, "msgIds", true); });
    host.api("/api/group/seen", [](const ApiCall& c) { return report(c, "msgIds", true); });
}

} // namespace fakeservice
