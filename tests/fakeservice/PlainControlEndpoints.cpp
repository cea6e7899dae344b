// The control long poll's plain form: the same held poll over the account's
// control stream, answered with "flag":1 and the inner answer as plain JSON
// text, whose "data" is the array of actions. The plain form carries no
// cursor, so the host remembers per session how far it has answered; a
// cursor reset answers {"error_code":-109,"data":{"lastActionId":<n>}} and
// moves that mark.
#include "fakeservice/Endpoints.h"
#include "fakeservice/Internal.h"

#include <map>
#include <memory>
#include <mutex>

namespace fakeservice {

void addPlainControlPollEndpoint(FakeService& host, const std::string& path) {
    struct Marks {
        std::mutex lock;
        std::map<std::string, long long> answered; // session -> last action id answered
    };
    auto marks = std::make_shared<Marks>();
    Rule poll;
    poll.session = SessionFrom::Query;
    poll.signing = Signing::IfPresent;
    poll.plainParams = true;
    host.route(path, poll, [marks](const Call& call) {
        long long mark = 0;
        {
            std::lock_guard<std::mutex> g(marks->lock);
            mark = marks->answered[call.session.key];
        }
        ControlPage page;
        if (!call.world->pollControl(call.session.key, mark, call.world->pollHoldMs(), call.service->stopping(),
                                     &page))
            return Reply{200, FakeService::envelope(FakeService::kKickedOut, "session ended", "\"\"")};
        std::string inner;
        if (page.errorCode != 0) {
            inner = "{\"error_code\":" + std::to_string(page.errorCode) +
                    ",\"data\":{\"lastActionId\":" + std::to_string(page.lastActionId) + "}}";
        } else {
            std::string actions;
            for (size_t i = 0; i < page.contents.size(); ++i)
                actions += std::string(i ? "," : "") + page.contents[i];
            inner = "{\"error_code\":0,\"data\":[" + actions + "]}";
        }
        {
            std::lock_guard<std::mutex> g(marks->lock);
            marks->answered[call.session.key] = page.lastActionId;
        }
        return Reply{200, "{\"error_code\":0,\"error_message\":\"\",\"flag\":1,\"data\":" + jsonText(inner) + "}"};
    });
}

} // namespace fakeservice
