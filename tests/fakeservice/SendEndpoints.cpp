// Sends besides the plain text: group mentions and quotes, stickers and link
// cards (to a user or a group) and typing notices. Each routed send becomes a message in the
// recipients' streams; typing notices are accepted and not routed.
#include "fakeservice/Endpoints.h"
#include "fakeservice/Internal.h"

namespace fakeservice {

namespace {

// Turns the result of World::route into the endpoint's answer, shared by the mention, quote,
// sticker and link sends. The target and isGroup are needed only for the refusal, which notRouted
// builds from them and the call.
ApiAnswer sent(const ApiCall& api, long long to, bool isGroup, long long msgId) {
    if (msgId <= 0)
        return notRouted(*api.call, to, isGroup);
    // The id goes out as a JSON string, not a number: a routed id of 42 gives {"msgId":"42"}.
    return ApiAnswer{0, std::string(), "{\"msgId\":" + jsonText(std::to_string(msgId)) + "}"};
}

// "/api/group/mention", "/api/group/quote": every member a string; routed
// as "webchat" whose content carries the text and its mentions, a quote's
// message with its "quote" member (docs/PROTOCOL.md, the message object).
ApiAnswer sendGroupText(const ApiCall& api, bool quote) {
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    const long long to = memberNumber(p, "grid", 0);
    const std::string cliMsgId = memberText(p, "clientId");
    auto message = p.FindMember("message");
    // The MemberEnd test has to come before IsString, because the end iterator must not be
    // dereferenced. An empty message text passes, while a missing or non-string one is refused.
    // The quoted id is demanded only for a quote.
    if (to <= 0 || cliMsgId.empty() || message == p.MemberEnd() || !message->value.IsString() ||
        (quote && memberText(p, "qmsgId").empty()))
        return bad("missing grid, message, clientId or quoted message");
    const std::string content = "{\"message\":" + jsonText(message->value.GetString()) +
                                ",\"mentionInfo\":" + jsonText(memberText(p, "mentionInfo")) + "}";
    // Writes a parameter as bare digits, so a qmsgOwner sent as "1002" ends up as "ownerId":1002
    // in the quote.
    const auto number = [&p](const char* name) { return std::to_string(memberNumber(p, name, 0)); };
    // A fragment, not a complete JSON value: it begins with a comma so that it can follow other
    // members of an object. It is handed to route apart from the content, and stays empty for a
    // plain mention.
    const std::string quoted =
        quote ? ",\"quote\":{\"ownerId\":" + number("qmsgOwner") + ",\"cliMsgId\":" + number("qmsgCliId") +
                    ",\"globalMsgId\":" + number("qmsgId") + ",\"msg\":" + jsonText(memberText(p, "qmsg")) +
                    ",\"fromD\":\"\",\"cliMsgType\":" + number("qmsgType") +
                    ",\"attach\":" + jsonText(memberText(p, "qmsgAttach")) + "}"
              : std::string();
    return sent(api, to, true,
                api.call->world->route(api.call->session, to, true, "webchat", content, cliMsgId, quoted));
}

// "/api/message/sticker", "/api/group/sendstic": numbers.
ApiAnswer sendSticker(const ApiCall& api, bool isGroup) {
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    const long long to = memberNumber(p, isGroup ? "grid" : "toid", 0);
    const long long cliMsgId = memberNumber(p, "clientId", 0);
    // Looked up by presence rather than by value, so a stickerId of 0 is accepted and only an
    // absent one is refused.
    auto sticker = p.FindMember("stickerId");
    if (to <= 0 || cliMsgId <= 0 || sticker == p.MemberEnd())
        return bad("missing target, clientId or stickerId");
    const std::string content = "{\"id\":" + std::to_string(memberNumber(p, "stickerId", 0)) +
                                ",\"catId\":" + std::to_string(memberNumber(p, "cateId", 0)) +
                                ",\"type\":" + std::to_string(memberNumber(p, "type", 0)) + "}";
    // The client id was read as a number to check that it is positive; route takes it as text, as
    // in the other sends.
    return sent(api, to, isGroup,
                api.call->world->route(api.call->session, to, isGroup, "chat.sticker", content,
                                       std::to_string(cliMsgId)));
}

// "/api/message/link" ("toId"), "/api/group/sendlink" ("grid"): string
// members; routed as a link card.
ApiAnswer sendLink(const ApiCall& api, bool isGroup) {
    rapidjson::Document p;
    if (!parseObject(api.params, p))
        return bad("params are not a JSON object");
    // The one-to-one member is "toId" here but "toid" for stickers and typing notices. JSON names
    // are case-sensitive, so the spellings cannot be merged.
    const long long to = memberNumber(p, isGroup ? "grid" : "toId", 0);
    const std::string cliMsgId = memberText(p, "clientId");
    const std::string href = memberText(p, "href");
    if (to <= 0 || cliMsgId.empty() || href.empty())
        return bad("missing target, clientId or href");
    // Only href is required; title, thumb and desc are not checked. The parameter "desc" becomes
    // the member "description".
    const std::string content = "{\"title\":" + jsonText(memberText(p, "title")) + ",\"href\":" + jsonText(href) +
                                ",\"thumb\":" + jsonText(memberText(p, "thumb")) +
                                ",\"description\":" + jsonText(memberText(p, "desc")) +
                                ",\"action\":\"recommened.link\"}";
    return sent(api, to, isGroup,
                api.call->world->route(api.call->session, to, isGroup, "chat.recommended", content, cliMsgId));
}

ApiAnswer typing(const ApiCall& api, bool isGroup) {
    rapidjson::Document p;
    // The parse must succeed before the target is read, and either failure gives the same "missing
    // target" answer.
    if (!parseObject(api.params, p) || memberNumber(p, isGroup ? "grid" : "toid", 0) <= 0)
        return bad("missing target");
    return ApiAnswer();
}
} // namespace

// The flag in each lambda must match its path: it selects which target member is read and whether
// the send is routed to a group, or, for the first two, whether a quote is required and attached.
void addSendEndpoints(FakeService& host) {
    host.api("/api/group/mention", [](const ApiCall& c) { return sendGroupText(c, false); });
    host.api("/api/group/quote", [](const ApiCall& c) { return sendGroupText(c, true); });
    host.api("/api/message/sticker", [](const ApiCall& c) { return sendSticker(c, false); });
    host.api("/api/group/sendstic", [](const ApiCall& c) { return sendSticker(c, true); });
    host.api("/api/message/link", [](const ApiCall& c) { return sendLink(c, false); });
    host.api("/api/group/sendlink", [](const ApiCall& c) { return sendLink(c, true); });
    host.api("/api/message/typing", [](const ApiCall& c) { return typing(c, false); });
    host.api("/api/group/typing", [](const ApiCall& c) { return typing(c, true); });
}

} // namespace fakeservice
