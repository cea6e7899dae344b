/*
 * Registers canned answers on the host: plain success for the presence calls, a configurable
 * sign-out and an upload check; the settings are copied at registration, so changing the caller's
 * struct afterwards has no effect.
 */
#include "fakeservice/SessionUpkeepEndpoints.h"

namespace fakeservice {

void addSessionUpkeepEndpoints(FakeService& host, const UpkeepAnswers& answers) {
    const auto ok = [](const ApiCall&) { return ApiAnswer{}; };
    host.api("/api/social/profile/ping", ok);
    host.api("/api/social/profile/deactive", ok);
    host.route("/api/login/logOut", Rule(), [answers](const Call&) {
        return Reply{200, FakeService::envelope(answers.logoutErrorCode, "", answers.logoutData)};
    });
    // An upload is accepted when it carries the file part.
    for (const char* kind : {"", "/actionlog", "/crashlog", "/calllog"})
        host.route(answers.reportBase + kind, Rule(), [](const Call& call) {
            // The part's content is not examined, so its presence alone decides between 200 and
            // 400.
            const bool filed = call.part("fileContent") != nullptr;
            return Reply{filed ? 200 : 400, FakeService::envelope(filed ? 0 : FakeService::kBadRequest, "", "\"\"")};
        });
}

} // namespace fakeservice
