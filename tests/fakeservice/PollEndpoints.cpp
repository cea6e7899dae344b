// The message and control long polls: raw-URL GETs with the session and a
// plain cursor in the query, held until the stream has news or the hold ends.
#include "fakeservice/Endpoints.h"
#include "fakeservice/Internal.h"

#include <cstdlib>

namespace fakeservice {

namespace {
bool parseCursor(const std::string& text, long long* out) {
    char* end = nullptr;
    *out = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0';
}

Reply badCursor() { return Reply{200, FakeService::envelope(FakeService::kBadRequest, "bad cursor", "\"\"")}; }

std::string sealedInner(const Call& call, int errorCode, const std::string& data, bool badTag = false) {
    const std::string inner = "{\"error_code\":" + std::to_string(errorCode) + ",\"data\":" + data + "}";
    std::string sealed = call.seal(inner);
    if (badTag && sealed.size() > 8) {
        // A character of the tag (the text form's last ones) changed.
        char& c = sealed[sealed.size() - 6];
        c = c == 'A' ? 'B' : 'A';
    }
    return FakeService::envelope(0, "", jsonText(sealed));
}

Reply messagePoll(const Call& call) {
    // params: "<lastActionId>,<lastActionIdOther>"
    auto p = call.query.find("params");
    const std::string cursor = p == call.query.end() ? std::string() : p->second;
    const size_t comma = cursor.find(',');
    long long a = 0, b = 0;
    if (comma == std::string::npos || !parseCursor(cursor.substr(0, comma), &a) ||
        !parseCursor(cursor.substr(comma + 1), &b))
        return badCursor();
    MessagePage page;
    if (!call.world->pollMessages(call.session.key, a, b, call.world->pollHoldMs(), call.service->stopping(), &page))
        return Reply{200, FakeService::envelope(FakeService::kKickedOut, "session ended", "\"\"")};
    std::string data = "{\"lastActionId\":" + jsonText(std::to_string(page.lastActionId)) +
                       ",\"lastActionIdOther\":" + jsonText(std::to_string(page.lastActionIdOther));
    if (page.errorCode == 0) {
        data += std::string(",\"more\":") + (page.more ? "1" : "0");
        for (const auto& array : page.arrays) {
            data += "," + jsonText(array.first) + ":[";
            for (size_t i = 0; i < array.second.size(); ++i)
                data += (i ? "," : "") + array.second[i];
            data += "]";
        }
    }
    const bool entries = page.errorCode == 0 && !page.arrays.empty();
    const bool badTag = entries && call.world->badTagPoll();
    Reply reply{200, sealedInner(call, page.errorCode, data + "}", badTag)};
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
    if (page.errorCode != 0)
        return Reply{200, sealedInner(call, page.errorCode,
                                      "{\"lastActionId\":" + std::to_string(page.lastActionId) + "}")};
    std::string controls;
    for (size_t i = 0; i < page.contents.size(); ++i)
        controls += std::string(i ? "," : "") + "{\"content\":" + page.contents[i] + "}";
    return Reply{200, sealedInner(call, 0,
                                  "{\"lastActionId\":" + jsonText(std::to_string(page.lastActionId)) +
                                      ",\"controls\":[" + controls + "]}")};
}
} // namespace

void addPollEndpoints(FakeService& host) {
    Rule poll;
    poll.session = SessionFrom::Query;
    poll.signing = Signing::IfPresent;
    poll.plainParams = true;
    host.route(kMessagePollPath, poll, messagePoll);
    host.route(kControlPollPath, poll, controlPoll);
}

} // namespace fakeservice
