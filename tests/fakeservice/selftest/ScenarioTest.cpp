// The scenario the standalone program plays: the QR code the phone scans and
// confirms by itself, the contact's greetings, its delivered-then-seen reports
// of the user's messages, bursts, a network cut that is lifted, and the file
// the contact sends back, whose link goes through the relay like every other.
#include <algorithm>
#include <mutex>
#include <thread>
#include <rapidjson/document.h>

#include "fakeservice/Scenario.h"
#include "fakeservice/selftest/PeerClient.h"

namespace peertest {
namespace {

using fakeservice::Scenario;
using fakeservice::Session;

Request get(const std::string& url) {
    Request r;
    r.url = url;
    return r;
}

class ScenarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        world = std::make_shared<fakeservice::World>();
        world->setPollHoldMs(50);
        fakeservice::FakeService::Options o;
        o.signingConstant = "k7Const";
        o.world = world;
        api = std::make_unique<fakeservice::FakeService>(o);
        o.signatureRequired = false;
        chat = std::make_unique<fakeservice::FakeService>(o);
        Scenario::Options so;
        so.scanDelayMs = 20;
        so.confirmDelayMs = 20;
        so.receiptDelayMs = 20;
        scenario = std::make_unique<Scenario>(*api, *chat, so);
        scenario->setReporter([this](const std::string& line) {
            std::lock_guard<std::mutex> g(lock);
            reports.push_back(line);
        });
    }
    void TearDown() override {
        api->stop();
        chat->stop();
        scenario.reset();
    }
    bool reported(const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        return std::find(reports.begin(), reports.end(), line) != reports.end();
    }
    // Every entry of `array` in the user's stream so far.
    std::vector<std::string> entries(const Session& s, const char* array) {
        fakeservice::MessagePage page;
        std::atomic<bool> cancel{false};
        world->setPageSize(10000);
        world->pollMessages(s.key, 0, 0, 10, cancel, &page);
        return page.arrays[array];
    }

    std::shared_ptr<fakeservice::World> world;
    std::unique_ptr<fakeservice::FakeService> api, chat;
    std::unique_ptr<Scenario> scenario;
    std::mutex lock;
    std::vector<std::string> reports;
};

TEST_F(ScenarioTest, QrCodeIsScannedConfirmedAndTheContactGreets) {
    const Result qr = perform(get(scenario->qrCodeUrl()));
    ASSERT_EQ(errorCode(qr.body), 0) << qr.body;
    rapidjson::Document d;
    d.Parse(qr.body.c_str());
    const std::string scanUrl = d["data"]["scan_url"].GetString();
    const std::string confirmUrl = d["data"]["confirm_url"].GetString();
    ASSERT_TRUE(waitFor(5000, [&] { return reported("greeted"); }));
    rapidjson::Document scan, confirm;
    scan.Parse(perform(get(scanUrl)).body.c_str());
    EXPECT_EQ(scan["error_code"].GetInt(), 0);
    EXPECT_EQ(std::string(scan["data"]["display_name"].GetString()), "An Nguyen");
    confirm.Parse(perform(get(confirmUrl)).body.c_str());
    ASSERT_EQ(confirm["error_code"].GetInt(), 0);
    Session user;
    ASSERT_TRUE(world->session(confirm["data"]["mvpw_sek"].GetString(), &user));
    EXPECT_EQ(user.account, Scenario::kUser);
    EXPECT_EQ(entries(user, "msgs").size(), 2u);
    EXPECT_EQ(entries(user, "groupMsgs").size(), 1u);
}

TEST_F(ScenarioTest, TheContactReportsDeliveredThenSeenForEveryMessageOfTheUser) {
    const Session user = world->login(Scenario::kUser);
    const long long direct = world->route(user, Scenario::kContact, false, "webchat", "\"hi\"", "c1");
    const long long group = world->route(user, Scenario::kGroup, true, "webchat", "\"hi all\"", "c2");
    ASSERT_GT(direct, 0);
    ASSERT_GT(group, 0);
    for (long long id : {direct, group}) {
        EXPECT_TRUE(waitFor(5000, [&] { return reported("seen " + std::to_string(id)); })) << id;
        EXPECT_TRUE(reported("delivered " + std::to_string(id))) << id;
    }
    // One-to-one: a delivered entry, then a seen entry; group: delivered with seen 0, then seen 1.
    const std::vector<std::string> delivered = entries(user, "delivereds");
    const std::vector<std::string> seens = entries(user, "seens");
    EXPECT_EQ(delivered.size(), 3u);
    EXPECT_EQ(seens.size(), 1u);
}

// A burst behind a hold: the first texts are served page by page, the rest
// only once the hold is released, to a poll that was waiting for them.
TEST_F(ScenarioTest, HeldBurstServesItsFirstTextsUntilReleased) {
    const Session user = world->login(Scenario::kUser);
    scenario->holdAfter(30);
    scenario->burst(100);
    EXPECT_TRUE(reported("holding after 30"));
    std::atomic<bool> cancel{false};
    long long cursor = 0;
    size_t served = 0;
    for (int page = 0; page < 5; ++page) {
        fakeservice::MessagePage p;
        ASSERT_TRUE(world->pollMessages(user.key, cursor, 0, 10, cancel, &p));
        served += p.arrays["msgs"].size();
        EXPECT_FALSE(p.more && served >= 30) << "no page promises the held texts";
        cursor = p.lastActionId;
    }
    EXPECT_EQ(served, 30u);
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        scenario->releaseHold();
    });
    fakeservice::MessagePage rest;
    ASSERT_TRUE(world->pollMessages(user.key, cursor, 0, 5000, cancel, &rest));
    release.join();
    EXPECT_FALSE(rest.arrays["msgs"].empty()) << "the waiting poll is answered once released";
    world->setPageSize(1000);
    served += rest.arrays["msgs"].size();
    fakeservice::MessagePage last;
    world->pollMessages(user.key, rest.lastActionId, 0, 10, cancel, &last);
    served += last.arrays["msgs"].size();
    EXPECT_EQ(served, 100u);
}

TEST_F(ScenarioTest, BurstAndCut) {
    const Session user = world->login(Scenario::kUser);
    scenario->burst(250);
    EXPECT_EQ(entries(user, "msgs").size(), 250u);

    // The client's poll, through the relay in front of the chat host.
    Request poll = messagePoll(scenario->qrCodeUrl().substr(0, scenario->qrCodeUrl().find("/api/")), user, 0, 0);
    // A poll held at the cut ends with it; a new connection is refused.
    world->setPollHoldMs(20000);
    Request held = messagePoll(poll.url.substr(0, poll.url.find("/lp/")), user, 1000000, 1000000);
    Result inFlight;
    std::thread t([&] { inFlight = perform(held); });
    ASSERT_TRUE(waitFor(5000, [&] { return chat->requests().size() == 1; }));
    scenario->cut(true);
    t.join();
    EXPECT_NE(inFlight.code, CURLE_OK);
    const Result cut = perform(poll);
    EXPECT_EQ(cut.code, CURLE_COULDNT_CONNECT);
    world->setPollHoldMs(50);
    scenario->cut(false);
    const Result back = perform(poll);
    EXPECT_EQ(back.code, CURLE_OK);
    EXPECT_EQ(errorCode(back.body), 0) << back.body;
}

// A file of the user's makes the contact send one back. Its link, like every
// link the scenario hands out, names the chat host's relay: it downloads, and
// a network cut reaches it like any other request.
TEST_F(ScenarioTest, TheContactAnswersAFileWithOneWhoseLinkGoesThroughTheRelay) {
    const Session user = world->login(Scenario::kUser);
    world->route(user, Scenario::kContact, false, "share.file",
                 "{\"title\":\"a.txt\",\"href\":\"x\",\"params\":\"{}\"}", "c9");
    ASSERT_TRUE(waitFor(5000, [&] { return !entries(user, "msgs").empty(); }));
    std::string href;
    ASSERT_TRUE(waitFor(5000, [&] {
        for (const std::string& m : entries(user, "msgs")) {
            rapidjson::Document d;
            d.Parse(m.c_str());
            if (d.IsObject() && d.HasMember("msgType") && std::string(d["msgType"].GetString()) == "share.file" &&
                d["content"].IsObject() && d["content"].HasMember("href"))
                href = d["content"]["href"].GetString();
        }
        return !href.empty();
    }));
    // The contact's report of its send may follow the message it sent.
    for (const char* said : {"received share.file ", "sent share.file "})
        EXPECT_TRUE(waitFor(5000, [&] {
            std::lock_guard<std::mutex> g(lock);
            return std::any_of(reports.begin(), reports.end(),
                               [said](const std::string& r) { return r.rfind(said, 0) == 0; });
        })) << said;
    const std::string relayBase = scenario->qrCodeUrl().substr(0, scenario->qrCodeUrl().find("/api/"));
    EXPECT_EQ(href.rfind(relayBase + "/files/", 0), 0u) << href << " is not behind " << relayBase;
    const Result file = perform(get(href));
    EXPECT_EQ(file.code, CURLE_OK);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body.size(), std::size_t(6 * 1024 * 1024));
    scenario->cut(true);
    EXPECT_EQ(perform(get(href)).code, CURLE_COULDNT_CONNECT);
    scenario->cut(false);
}

} // namespace
} // namespace peertest
