/*
 * Serves the sync GET: syncPage checks the comma-separated "params", takes one page from the
 * world's pollMessages and seals it through the call, while addSyncEndpoints binds the host's
 * token into the route.
 */
#include "fakeservice/SyncEndpoints.h"

#include "fakeservice/Internal.h"
#include "fakeservice/World.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace fakeservice {

namespace {
Reply syncPage(const Call& call, const std::string& token) {
    auto p = call.query.find("params");
    const std::vector<std::string> parts = split(p == call.query.end() ? std::string() : p->second, ',');
    if (parts.size() != 3 || parts[2] != token)
        return Reply{200, FakeService::envelope(FakeService::kBadRequest, "bad sync params", "\"\"")};
    const long long cursor = std::strtoll(parts[0].c_str(), nullptr, 10);
    // With a wait of 0 and a cancel flag that stays false, the poll has no reason to linger; the
    // single cursor is passed for both lanes.
    static const std::atomic<bool> never{false};
    MessagePage page;
    if (!call.world->pollMessages(call.session.key, cursor, cursor, 0, never, &page))
        return Reply{200, FakeService::envelope(FakeService::kKickedOut, "session ended", "\"\"")};
    if (page.errorCode != 0) { // a pending cursor reset is not the sync's business
        page = MessagePage();
        page.lastActionId = cursor;
    }
    // The cursor handed back must not move backwards: lanes at 120 and 135 after cursor 100 give
    // 135, while an empty page gives 100 again.
    const long long last = std::max(std::max(page.lastActionId, page.lastActionIdOther), cursor);
    std::string head = "{\"lastActionId\":" + jsonText(std::to_string(last)) + ",\"more\":" + (page.more ? "1" : "0");
    Reply reply = call.sealedAnswer(0, pageDataParts(std::move(head), page));
    reply.sentBytes = call.world->pageBytesCounter(); // counted as they leave (World::pageBytesSent)
    return reply;
}
} // namespace

void addSyncEndpoints(FakeService& host, const std::string& token) {
    Rule rule;
    rule.session = SessionFrom::Query;
    rule.signing = Signing::IfPresent;
    rule.plainParams = true;
    host.route(kSyncPath, rule, [token](const Call& c) { return syncPage(c, token); });
}

} // namespace fakeservice
