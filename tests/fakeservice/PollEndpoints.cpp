// The message and control long polls: raw-URL GETs with the session and a
// plain cursor in the query, held until the stream has news or the hold ends.
#include "fakeservice/Endpoints.h"
#include "fakeservice/Internal.h"

#include <cstdlib>

namespace fakeservice {

namespace {
// Accepts text that is a decimal number to its last character: "12x" stops strtoll at the x and is
// refused. Empty text needs its own test, because strtoll would leave end on the terminator and
// the check there would pass.
bool parseCursor(const std::string& text, long long* out) {
    char* end = nullptr;
    *out = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0';
}

Reply badCursor() { return Reply{200, FakeService::envelope(FakeService::kBadRequest, "bad cursor", "\"\"")}; }

Reply messagePoll(const Call& call) {
    // params: "<lastActionId>,<lastActionIdOther>"
    auto p = call.query.find("params");
    const std::string cursor = p == call.query.end() ? std::string() : p->second;
    // Split at the first comma: "5,9" gives 5 and 9, while "5,9,1" fails because the second half
    // "9,1" does not parse to its end.
    const size_t comma = cursor.find(',');
    long long a = 0, b = 0;
    if (comma == std::string::npos || !parseCursor(cursor.substr(0, comma), &a) ||
        !parseCursor(cursor.substr(comma + 1), &b))
        return badCursor();
    MessagePage page;
    if (!call.world->pollMessages(call.session.key, a, b, call.world->pollHoldMs(), call.service->stopping(), &page))
        return Reply{200, FakeService::envelope(FakeService::kKickedOut, "session ended", "\"\"")};
    std::string head = "{\"lastActionId\":" + jsonText(std::to_string(page.lastActionId)) +
                       ",\"lastActionIdOther\":" + jsonText(std::to_string(page.lastActionIdOther));
    if (page.errorCode != 0)
        return call.sealedAnswer(page.errorCode, {head + "}"});
    const bool entries = !page.arrays.empty();
    // With no entries the right-hand side is not evaluated, so an empty page does not call
    // badTagPoll().
    const bool badTag = entries && call.world->badTagPoll();
    head += std::string(",\"more\":") + (page.more ? "1" : "0");
    // head must still lack its closing brace here. The entry strings are moved out of page, so
    // they must not be read from it afterwards.
    Reply reply = call.sealedAnswer(0, pageDataParts(std::move(head), page), badTag);
    reply.sentBytes = call.world->pageBytesCounter(); // counted as they leave (World::pageBytesSent)
    if (entries)
        reply.bytesPerSecond = call.world->slowPoll();
    return reply;
}

Reply controlPoll(const Call& call) {
    auto p = call.query.find("params");
    long long cursor = 0;
    if (p == call.query.end() || !parseCursor(p->second, &cursor))
        return badCursor();
    ControlPage page;
    if (!call.world->pollControl(call.session.key, cursor, call.world->pollHoldMs(), call.service->stopping(), &page))
        return Reply{200, FakeService::envelope(FakeService::kKickedOut, "session ended", "\"\"")};
    // The error answer gives the cursor as a bare number, the ordinary one below as quoted text.
    if (page.errorCode != 0)
        return call.sealedAnswer(page.errorCode, {"{\"lastActionId\":" + std::to_string(page.lastActionId) + "}"});
    std::string controls;
    for (size_t i = 0; i < page.contents.size(); ++i)
        controls += std::string(i ? "," : "") + "{\"content\":" + page.contents[i] + "}";
    return call.sealedAnswer(0, {"{\"lastActionId\":" + jsonText(std::to_string(page.lastActionId)) +
                                 ",\"controls\":[" + controls + "]}"});
}
} // namespace

// Cuts the answer's JSON into pieces whose plain concatenation is the whole object, moving the
// entries rather than joining them into one big string. With one array "msgs" of a and b the parts
// are head, then ,"msgs":[ then a, a comma, b, ] and }.
std::vector<std::string> pageDataParts(std::string head, MessagePage& page) {
    std::vector<std::string> parts{std::move(head)};
    for (auto& array : page.arrays) {
        parts.push_back("," + jsonText(array.first) + ":[");
        for (size_t i = 0; i < array.second.size(); ++i) {
            if (i)
                parts.push_back(",");
            parts.push_back(std::move(array.second[i]));
        }
        parts.push_back("]");
    }
    parts.push_back("}");
    return parts;
}

void addPollEndpoints(FakeService& host) {
    Rule poll;
    poll.session = SessionFrom::Query;
    poll.signing = Signing::IfPresent;
    poll.plainParams = true;
    host.route(kMessagePollPath, poll, messagePoll);
    host.route(kControlPollPath, poll, controlPoll);
}

} // namespace fakeservice
