// Sign-in: the login-information answer, sign-out and the held confirmation wait.
#include "Endpoints.h"

namespace fakeservice {

std::string confirmationUrl(const FakeService& waitHost, const std::string& token) {
    return waitHost.baseUrl() + kConfirmPath + "?token=" + token;
}

void addSignInEndpoints(FakeService& apiHost, FakeService& waitHost) {
    // Plain JSON: the client reads the keys it needs at any depth of the answer.
    apiHost.route("/api/login/getLoginInfo", Rule(),
                  [](const Call& call) { return Reply{200, call.world->loginInfo(call.session)}; });
    apiHost.route("/api/login/logOut", Rule(), [](const Call& call) {
        call.world->revoke(call.session.key);
        return Reply{200, FakeService::envelope(0, "", "\"\"")};
    });
    // The confirmation wait: held until the test confirms or refuses the
    // sign-in, or the hold ends; an undecided answer carries no error_code.
    Rule wait;
    wait.session = SessionFrom::None;
    wait.signing = Signing::IfPresent;
    waitHost.route(kConfirmPath, wait, [](const Call& call) {
        auto token = call.query.find("token");
        if (token == call.query.end())
            return Reply{200, FakeService::envelope(FakeService::kBadRequest, "no token", "\"\"")};
        Confirmation c;
        if (!call.world->waitConfirmation(token->second, call.world->pollHoldMs(), call.service->stopping(), &c))
            return Reply{200, "{\"error_message\":\"waiting\"}"};
        if (c.errorCode != 0)
            return Reply{200, FakeService::envelope(c.errorCode, c.errorMessage, "\"\"")};
        Session s;
        Account a;
        call.world->session(c.sessionKey, &s);
        call.world->account(s.account, &a);
        return Reply{200, FakeService::envelope(0, "", "{\"mvpw_sek\":" + jsonText(s.key) +
                                                           ",\"display_name\":" + jsonText(a.name) +
                                                           ",\"avatar\":" + jsonText(a.avatar) +
                                                           ",\"phonenum\":" + jsonText(a.phone) + "}")};
    });
}

} // namespace fakeservice
