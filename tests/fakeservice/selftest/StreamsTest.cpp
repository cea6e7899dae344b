// Held long polls over the per-account streams: release by a publish and by the
// hold's end, "more", the cursor reset, routing of sends and receipts, the
// control stream, stop(), and 64 connections held at once.
#include <rapidjson/document.h>

#include <thread>

#include "fakeservice/selftest/PeerClient.h"

namespace peertest {
namespace {

using fakeservice::Session;

// Drives the long polls that deliver messages, receipts and control actions. A test publishes
// through world or sends through the chat host, then polls with cursors and reads the entries
// after them; the cursors in one answer are the starting point of the next poll. A hold of 50 ms
// is used where an answer is wanted now, and 15 s or more where a client must still be waiting
// when something releases it. Code that releases a held poll first waits until the request is
// recorded.
rapidjson::Document parse(const std::string& text) {
    rapidjson::Document d;
    d.Parse(text.c_str());
    return d;
}

// Ids and cursors mostly travel as decimal strings, which keeps 64-bit values exact. The value
// must be a JSON string holding a number: RapidJSON asserts on another type, and std::stoll throws
// on text without digits.
long long num(const rapidjson::Value& v) { return std::stoll(v.GetString()); }

// A missing array counts as 0, so an answer may leave out an empty array or send it empty.
size_t count(const rapidjson::Value& data, const char* array) {
    return data.HasMember(array) ? data[array].Size() : 0;
}

TEST_F(PeerTest, PollIsHeldUntilPublishOrHoldEnds) {
    const Session b = world->login(kB);
    world->setPollHoldMs(15000);
    std::string inner;
    // The thread fills inner, which must not be read before the join.
    std::thread client([&] { inner = poll(messagePoll(chat->baseUrl(), b, 0, 0), b); });
    ASSERT_TRUE(waitFor(5000, [&] { return recorded(fakeservice::kMessagePollPath) == 1; }));
    const long long id = world->publish(kB, "msgs", "{\"msgId\":\"77\",\"msgType\":\"webchat\",\"content\":\"hi\"}");
    client.join();
    auto d = parse(inner);
    ASSERT_TRUE(d.IsObject()) << inner;
    EXPECT_EQ(d["error_code"].GetInt(), 0);
    // The id returned by publish is both the new cursor and the actionId stamped on the entry.
    EXPECT_EQ(num(d["data"]["lastActionId"]), id);
    EXPECT_EQ(d["data"]["more"].GetInt(), 0);
    ASSERT_EQ(count(d["data"], "msgs"), 1u);
    EXPECT_EQ(num(d["data"]["msgs"][0]["actionId"]), id);

    // Nothing after the cursor: the hold ends with an empty answer at the same cursor.
    world->setPollHoldMs(50);
    // The second cursor, 5, matches no entry; getting it back shows that an empty answer returns
    // the client's own cursors.
    d = parse(poll(messagePoll(chat->baseUrl(), b, id, 5), b));
    EXPECT_EQ(num(d["data"]["lastActionId"]), id);
    EXPECT_EQ(num(d["data"]["lastActionIdOther"]), 5);
    EXPECT_EQ(count(d["data"], "msgs"), 0u);
}

// Three entries with a page size of 2 give a first answer with 100 and 101 and more set to 1, then
// a second with 102 alone and more set to 0.
TEST_F(PeerTest, BacklogComesInPagesWithMoreAndResetsOnDemand) {
    const Session b = world->login(kB);
    world->setPageSize(2);
    world->setPollHoldMs(50);
    for (int i = 0; i < 3; ++i)
        world->publish(kB, "msgs", "{\"msgId\":\"" + std::to_string(100 + i) + "\"}");
    auto d = parse(poll(messagePoll(chat->baseUrl(), b, 0, 0), b));
    EXPECT_EQ(d["data"]["more"].GetInt(), 1);
    EXPECT_EQ(count(d["data"], "msgs"), 2u);
    // The argument is evaluated before d is replaced, so the cursor still comes from the first
    // page.
    d = parse(poll(messagePoll(chat->baseUrl(), b, num(d["data"]["lastActionId"]), 0), b));
    EXPECT_EQ(d["data"]["more"].GetInt(), 0);
    ASSERT_EQ(count(d["data"], "msgs"), 1u);
    EXPECT_EQ(std::string(d["data"]["msgs"][0]["msgId"].GetString()), "102");

    // 5000000000 does not fit in 32 bits, so a cursor cut to an int anywhere on the way would show
    // here.
    world->resetCursor(b.key, 5000000000LL, 0);
    // The cursors 1,1 are ignored while a reset is pending; the answer carries the new pair to
    // continue from.
    d = parse(poll(messagePoll(chat->baseUrl(), b, 1, 1), b));
    EXPECT_EQ(d["error_code"].GetInt(), -109);
    EXPECT_EQ(num(d["data"]["lastActionId"]), 5000000000LL);
    EXPECT_EQ(num(d["data"]["lastActionIdOther"]), 0);
    // The reset is answered once.
    d = parse(poll(messagePoll(chat->baseUrl(), b, 5000000000LL, 0), b));
    EXPECT_EQ(d["error_code"].GetInt(), 0);
}

// Follows one message through three sessions: the recipient, the sender's second device and the
// sending device. Its receipts and a group send then build on the cursors reached so far.
TEST_F(PeerTest, SendIsRoutedToRecipientAndSendersOtherDevicesWithReceipts) {
    const Session a1 = world->login(kA, "pc"), a2 = world->login(kA, "phone"), b = world->login(kB);
    world->setPollHoldMs(50);
    const Result sent = perform(apiRequest(chat->baseUrl(), "/api/message/sms", a1,
                                           "{\"toid\":\"2\",\"message\":\"xin ch\xc3\xa0o\",\"clientId\":\"1700\",\"type\":\"0\"}",
                                           kConstant, false));
    ASSERT_EQ(errorCode(sent.body), 0) << sent.body;
    // The send's answer is sealed under the sending session's key; the msgId inside has to be the
    // one the recipient sees.
    const long long msgId = num(parse(openData(sent.body, a1.cipherKey))["msgId"]);
    EXPECT_GT(msgId, 0);

    auto d = parse(poll(messagePoll(chat->baseUrl(), b, 0, 0), b));
    ASSERT_EQ(count(d["data"], "msgs"), 1u);
    // A reference into d, valid only until d is assigned the next answer.
    const auto& m = d["data"]["msgs"][0];
    EXPECT_EQ(num(m["msgId"]), msgId);
    EXPECT_EQ(num(m["uidFrom"]), kA);
    EXPECT_EQ(num(m["idTo"]), 0) << "the conversation is the sender's";
    EXPECT_EQ(std::string(m["cliMsgId"].GetString()), "1700");
    EXPECT_EQ(std::string(m["msgType"].GetString()), "webchat");
    EXPECT_EQ(std::string(m["content"].GetString()), "xin ch\xc3\xa0o");
    // The sender's other device sees it as its own (uidFrom 0); the sending device does not.
    d = parse(poll(messagePoll(chat->baseUrl(), a2, 0, 0), a2));
    ASSERT_EQ(count(d["data"], "msgs"), 1u);
    EXPECT_EQ(num(d["data"]["msgs"][0]["uidFrom"]), 0);
    EXPECT_EQ(num(d["data"]["msgs"][0]["idTo"]), kB) << "own devices see the partner";
    d = parse(poll(messagePoll(chat->baseUrl(), a1, 0, 0), a1));
    EXPECT_EQ(count(d["data"], "msgs"), 0u);
    const long long a1Cursor = num(d["data"]["lastActionId"]);
    EXPECT_GT(a1Cursor, 0); // the cursor passes the skipped entry

    // Delivered, then seen, reported by B become receipts in A's stream.
    const std::string ids = std::to_string(msgId);
    // The two reports differ in form: delivered takes msg_ids as numbers, seen takes msgIds as
    // strings and names the conversation partner.
    EXPECT_EQ(errorCode(perform(apiRequest(chat->baseUrl(), "/api/message/delivered", b,
                                           "{\"msg_ids\":[" + ids + "],\"seen\":0}", kConstant, false)).body), 0);
    EXPECT_EQ(errorCode(perform(apiRequest(chat->baseUrl(), "/api/message/seen", b,
                                           "{\"msgIds\":[\"" + ids + "\"],\"toid\":1}", kConstant, false)).body), 0);
    // Starting from a1Cursor leaves only what came after the message, so both receipts arrive in
    // one answer.
    d = parse(poll(messagePoll(chat->baseUrl(), a1, a1Cursor, 0), a1));
    ASSERT_EQ(count(d["data"], "delivereds"), 1u);
    EXPECT_EQ(num(d["data"]["delivereds"][0]["msgId"]), msgId);
    EXPECT_EQ(d["data"]["delivereds"][0]["seen"].GetInt(), 0);
    ASSERT_EQ(count(d["data"], "seens"), 1u);
    // A seen receipt is checked by who has read, a delivered one by its message id.
    EXPECT_EQ(num(d["data"]["seens"][0]["idTo"]), kB);

    // A group send reaches the other member on the second cursor.
    const Result g = perform(apiRequest(chat->baseUrl(), "/api/group/sendmsg", b,
                                        "{\"message\":\"all\",\"grid\":\"10\",\"clientId\":\"1701\",\"type\":\"0\"}",
                                        kConstant, false));
    ASSERT_EQ(errorCode(g.body), 0) << g.body;
    // Only the first cursor moves on; the second is still 0 because group messages are counted
    // separately.
    d = parse(poll(messagePoll(chat->baseUrl(), a1, num(d["data"]["lastActionId"]), 0), a1));
    ASSERT_EQ(count(d["data"], "groupMsgs"), 1u);
    EXPECT_EQ(num(d["data"]["groupMsgs"][0]["idTo"]), kGroup);
    EXPECT_GT(num(d["data"]["lastActionIdOther"]), 0);

    // A target the sender cannot reach is refused.
    const Result bad = perform(apiRequest(chat->baseUrl(), "/api/message/sms", a1,
                                          "{\"toid\":\"99\",\"message\":\"x\",\"clientId\":\"1\",\"type\":\"0\"}",
                                          kConstant, false));
    EXPECT_EQ(errorCode(bad.body), fakeservice::FakeService::kBadRequest);
}

TEST_F(PeerTest, ControlStreamCarriesActionsAndResets) {
    const Session a = world->login(kA);
    world->setPollHoldMs(50);
    world->publishControl(kA, "group", "join", "{\"grid\":10}");
    // The id of the later action, which the poll must return as its cursor after delivering both
    // in publishing order.
    const long long last = world->publishControl(kA, "typing", "typing", "{\"uid\":2}");
    auto d = parse(poll(controlPoll(chat->baseUrl(), a, 0), a));
    ASSERT_TRUE(d.IsObject());
    EXPECT_EQ(num(d["data"]["lastActionId"]), last);
    ASSERT_EQ(d["data"]["controls"].Size(), 2u);
    EXPECT_EQ(std::string(d["data"]["controls"][1]["content"]["act_type"].GetString()), "typing");
    world->resetControlCursor(a.key, 42);
    d = parse(poll(controlPoll(chat->baseUrl(), a, last), a));
    EXPECT_EQ(d["error_code"].GetInt(), -109);
    // In this reset answer the cursor is a JSON number, not a string, so num() would not work on
    // it.
    EXPECT_EQ(d["data"]["lastActionId"].GetInt64(), 42);
}

TEST_F(PeerTest, RevokeReleasesAHeldPollWithTheKickOutCode) {
    const Session b = world->login(kB);
    world->setPollHoldMs(15000);
    Result r;
    // Uses perform instead of poll because the kick-out code is read from the outer answer,
    // without opening anything.
    std::thread client([&] { r = perform(messagePoll(chat->baseUrl(), b, 0, 0)); });
    ASSERT_TRUE(waitFor(5000, [&] { return recorded(fakeservice::kMessagePollPath) == 1; }));
    world->revoke(b.key);
    client.join();
    EXPECT_EQ(errorCode(r.body), fakeservice::FakeService::kKickedOut);
}

TEST_F(PeerTest, StopEndsHeldRequestsAtOnce) {
    const Session b = world->login(kB);
    world->setPollHoldMs(60000);
    chat->script("/api/message/sms", fakeservice::Script{0, 60000});
    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates under them.
    std::vector<Result> results(3);
    std::vector<Request> requests = {
        messagePoll(chat->baseUrl(), b, 0, 0), controlPoll(chat->baseUrl(), b, 0),
        apiRequest(chat->baseUrl(), "/api/message/sms", b, "{}", kConstant, false)};
    std::vector<std::thread> clients;
    // The index is captured by value because the loop changes it while the threads run.
    for (size_t i = 0; i < requests.size(); ++i)
        clients.emplace_back([&, i] { results[i] = perform(requests[i]); });
    // All three requests must have arrived, or stop() might run before there is anything to end.
    ASSERT_TRUE(waitFor(5000, [&] { return chat->requests().size() == requests.size(); }));
    chat->stop();
    for (auto& c : clients)
        c.join();
    // Each ended well before the clients' own 20 s limit.
    for (const Result& r : results)
        EXPECT_NE(r.code, CURLE_OPERATION_TIMEDOUT);
}

TEST_F(PeerTest, SixtyFourKeptAliveConnectionsAreServedAtOnce) {
    const Session b = world->login(kB);
    world->setPollHoldMs(15000);
    // 64 clients each hold a poll on a connection of its own; only when every
    // one of them reached a worker can all 64 be recorded before the release.
    constexpr int kClients = 64;
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles;
    // Each handle keeps a pointer to its string, so this vector must not grow after the handles
    // are set up.
    std::vector<std::string> bodies(kClients);
    const std::string url = messagePoll(chat->baseUrl(), b, 0, 0).url;
    for (int i = 0; i < kClients; ++i) {
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20000L);
        // The plus sign turns the lambda into a plain function pointer, which the variadic
        // curl_easy_setopt needs. Returning less than s * n would make libcurl abort the transfer.
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* out) {
            static_cast<std::string*>(out)->append(d, s * n);
            return s * n;
        });
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &bodies[i]);
        curl_multi_add_handle(multi, h);
        handles.push_back(h);
    }
    // Zero lifts the limit on connections per host, so no poll queues behind another.
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 0L);
    int running = kClients;
    bool allHeld = false;
    // At up to 10 ms of waiting per round, 2000 rounds come to about 20 s, the same as each
    // handle's own timeout.
    for (int round = 0; round < 2000 && running > 0; ++round) {
        curl_multi_perform(multi, &running);
        // The flag limits this to one publish, which is enough: all 64 polls read the same
        // account's stream from the start.
        if (!allHeld && recorded(fakeservice::kMessagePollPath) == size_t(kClients)) {
            allHeld = true;
            world->publish(kB, "msgs", "{\"msgId\":\"1\"}");
        }
        curl_multi_poll(multi, nullptr, 0, 10, nullptr);
    }
    EXPECT_TRUE(allHeld) << recorded(fakeservice::kMessagePollPath) << " polls reached the service";
    // Counted before the handles are cleaned up, while the answered connections are still kept
    // open.
    EXPECT_EQ(chat->connectionCount(), kClients);
    int answered = 0;
    CURLMsg* msg;
    int left;
    while ((msg = curl_multi_info_read(multi, &left)))
        answered += msg->msg == CURLMSG_DONE && msg->data.result == CURLE_OK;
    EXPECT_EQ(answered, kClients);
    // Each easy handle leaves the multi handle before it is freed, and the multi handle goes last,
    // as libcurl requires.
    for (CURL* h : handles) {
        curl_multi_remove_handle(multi, h);
        curl_easy_cleanup(h);
    }
    curl_multi_cleanup(multi);
}

} // namespace
} // namespace peertest
