// Sessions, the per-endpoint checks, the login-information answer and the
// held sign-in confirmation.
#include <rapidjson/document.h>

#include <thread>

#include "fakeservice/selftest/PeerClient.h"

namespace peertest {
namespace {

using fakeservice::FakeService;
using fakeservice::Session;

// Checks how sessions are handed out, verified and ended, with calls to an API host and a chat
// host that share one world. Sessions come from world->login, travel with each request, and the
// answer's error code tells whether the call was accepted (0) or which check refused it. The login
// answer has to repeat the session's own keys and point at the chat host, since a client learns
// its later addresses there. The last test holds a client on another thread until a sign-in is
// decided.
TEST_F(PeerTest, LoginAnswerHandsOutTheSessionAndTheServiceMap) {
    const Session s = world->login(kA);
    const Result r = perform(apiRequest(api->baseUrl(), "/api/login/getLoginInfo", s, "", kConstant, true));
    ASSERT_EQ(r.code, CURLE_OK);
    rapidjson::Document d;
    d.Parse(r.body.c_str());
    ASSERT_TRUE(d.IsObject()) << r.body;
    EXPECT_EQ(d["error_code"].GetInt(), 0);
    const auto& data = d["data"];
    EXPECT_EQ(std::string(data["mvpw_sek"].GetString()), s.key);
    EXPECT_EQ(std::string(data["mvpw_enk"].GetString()), s.cipherKey);
    EXPECT_EQ(std::string(data["mvpw_service_map_new"]["chat"].GetString()), chat->baseUrl());
    EXPECT_EQ(std::string(data["mvpw_chts_new"][0].GetString()), chat->baseUrl() + "/lp/message");
    EXPECT_EQ(std::string(data["mvpw_ctrs_new"][0].GetString()), chat->baseUrl() + "/lp/control");
    EXPECT_TRUE(data["lp_msg_timeout"].IsInt());
}

TEST_F(PeerTest, EndpointChecksAnswerTheirErrors) {
    const Session a = world->login(kA);
    // Copied from a valid session so that the key is the one thing wrong with it.
    Session unknown = a;
    unknown.key = "no-such-session";
    Session revoked = world->login(kA, "phone");
    world->revoke(revoked.key);
    // The session key stays valid, so the service finds the session and fails only when it opens
    // the parameters with the real cipher key.
    Session wrongKey = a;
    wrongKey.cipherKey = "not the session's key";
    const std::string sms = "{\"toid\":\"2\",\"message\":\"hi\",\"clientId\":\"7\",\"type\":\"0\"}";
    // The rows show that the two hosts differ on signatures: the API host requires one, while the
    // chat host accepts a call without one but still refuses one that is present and wrong.
    struct Case {
        const char* name;
        bool onApiHost;
        Session session;
        bool sign;
        std::string constant;
        int expected;
    } cases[] = {
        {"api host, signed", true, a, true, kConstant, 0},
        {"api host, unsigned", true, a, false, kConstant, FakeService::kBadSignature},
        {"api host, wrong constant", true, a, true, "other", FakeService::kBadSignature},
        {"unknown session", true, unknown, true, kConstant, FakeService::kSessionInvalid},
        {"revoked session", true, revoked, true, kConstant, FakeService::kKickedOut},
        {"chat host, unsigned", false, a, false, kConstant, 0},
        {"chat host, bad signature present", false, a, true, "other", FakeService::kBadSignature},
        {"params sealed under another key", false, wrongKey, false, kConstant, FakeService::kBadParams},
    };
    for (const Case& c : cases) {
        // getLoginInfo lives on the API host; the text send on the chat host.
        const Request req = c.onApiHost
                                ? apiRequest(api->baseUrl(), "/api/login/getLoginInfo", c.session, "", c.constant, c.sign)
                                : apiRequest(chat->baseUrl(), "/api/message/sms", c.session, sms, c.constant, c.sign);
        const Result r = perform(req);
        EXPECT_EQ(r.code, CURLE_OK) << c.name;
        EXPECT_EQ(errorCode(r.body), c.expected) << c.name << ": " << r.body;
    }
    // The decoded parameters of an accepted call are recorded.
    bool seen = false;
    // The record is compared with the plain text of sms, so it matches only if the service opened
    // the sealed parameters and tied the call to a's session.
    for (const auto& r : chat->requests())
        seen = seen || (r.path == "/api/message/sms" && r.params == sms && r.session == a.key);
    EXPECT_TRUE(seen);
}

// A refused send names the check that refused it.
TEST_F(PeerTest, RefusedSendsNameTheirReason) {
    // Account 3 exists but is not in group 10, which separates "not a member" from "unknown
    // target", the answer for 99, which is no group and no account.
    world->addAccount({3, "Chi", "84900000003", "", {}, {}});
    const Session outsider = world->login(3);
    const struct {
        const char* path;
        const char* params;
        const char* reason;
    } cases[] = {
        {"/api/group/sendmsg", R"({"message":"hi","grid":"10","clientId":"8","type":"0"})", "not a member"},
        {"/api/group/sendmsg", R"({"message":"hi","grid":"99","clientId":"9","type":"0"})", "unknown target"},
        {"/api/message/sms", R"({"toid":"99","message":"hi","clientId":"10","type":"0"})", "unknown target"},
        {"/api/message/sms", R"({"toid":"1","clientId":"11","type":"0"})", "missing target, message or clientId"},
    };
    for (const auto& c : cases) {
        const Result r = perform(apiRequest(chat->baseUrl(), c.path, outsider, c.params, kConstant, false));
        EXPECT_EQ(errorCode(r.body), FakeService::kBadRequest) << c.params;
        // The quotes on both sides make this a match of the whole reason, so a longer text that
        // merely contains it would fail.
        EXPECT_NE(r.body.find(std::string("\"error_message\":\"") + c.reason + "\""), std::string::npos)
            << c.params << ": " << r.body;
    }
}

// Sessions belong to a device, not to an account: two logins of one user get different keys, and
// signing out one leaves the other working.
TEST_F(PeerTest, SessionsOfTwoUsersAndTwoDevicesAndSignOut) {
    const Session a1 = world->login(kA, "pc"), a2 = world->login(kA, "phone"), b = world->login(kB);
    EXPECT_NE(a1.key, a2.key);
    EXPECT_NE(a1.cipherKey, a2.cipherKey);
    EXPECT_EQ(world->sessions(kA).size(), 2u);
    EXPECT_EQ(world->sessions(kB).size(), 1u);
    const Result out = perform(apiRequest(api->baseUrl(), "/api/login/logOut", a1, "", kConstant, true));
    EXPECT_EQ(errorCode(out.body), 0) << out.body;
    // The signed-out device is kicked out; the other device and the other user are not.
    for (const Session* s : {&a1, &a2, &b}) {
        const Result r = perform(apiRequest(api->baseUrl(), "/api/login/getLoginInfo", *s, "", kConstant, true));
        EXPECT_EQ(errorCode(r.body), s == &a1 ? FakeService::kKickedOut : 0);
    }
    // The count falls from 2 to 1, yet the ended key is still remembered: it was answered with
    // kKickedOut, not with the kSessionInvalid that a never issued key gets.
    EXPECT_EQ(world->sessions(kA).size(), 1u);
}

TEST_F(PeerTest, ConfirmationIsHeldUntilDecided) {
    // Long enough that the client is still waiting when the confirmation is given, so its answer
    // comes from the decision and not from the end of the hold.
    world->setPollHoldMs(15000);
    const std::string token = world->openConfirmation(kB);
    Request wait;
    wait.url = fakeservice::confirmationUrl(*chat, token) + "&mvpw_type=20&mvpw_ver=60";
    Result r;
    std::thread client([&] { r = perform(wait); });
    // Not an assertion: the client is joined whatever the wait saw.
    EXPECT_TRUE(waitFor(5000, [&] { return recorded(fakeservice::kConfirmPath) == 1; }));
    world->confirm(token);
    // The thread writes r, so r may be read only after the join.
    client.join();
    ASSERT_EQ(errorCode(r.body), 0) << r.body;
    rapidjson::Document d;
    d.Parse(r.body.c_str());
    Session s;
    // The key in the answer has to name a session the world really holds, opened for the account
    // that confirmed.
    ASSERT_TRUE(world->session(d["data"]["mvpw_sek"].GetString(), &s));
    EXPECT_EQ(s.account, kB);
    EXPECT_EQ(std::string(d["data"]["display_name"].GetString()), "Binh");

    // Refused: the refusal's code; undecided at the end of the hold: no error_code.
    const std::string refused = world->openConfirmation(kA);
    // Decided before the client asks, so this wait meets a refusal that already stands.
    world->refuse(refused, 18010, "refused on the phone");
    wait.url = fakeservice::confirmationUrl(*chat, refused);
    EXPECT_EQ(errorCode(perform(wait).body), 18010);
    // Nobody decides the next token, so the wait lasts the full hold; at 15 s it would only slow
    // the test.
    world->setPollHoldMs(50);
    wait.url = fakeservice::confirmationUrl(*chat, world->openConfirmation(kA));
    const Result undecided = perform(wait);
    EXPECT_EQ(undecided.status, 200);
    // A client tells "undecided" from "refused" by the absence of this field, hence the search in
    // the raw text.
    EXPECT_EQ(undecided.body.find("error_code"), std::string::npos) << undecided.body;
}

} // namespace
} // namespace peertest
