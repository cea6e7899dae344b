// Sticker sends and typing notices: a sticker reaches the recipient's stream as
// "chat.sticker" with its id, category and type; a typing notice is accepted
// and routed nowhere.
#include <rapidjson/document.h>

#include "fakeservice/selftest/PeerClient.h"

namespace peertest {
namespace {

using fakeservice::Session;

// Checks that the message stream carries stickers but not typing notices. Account a sends the
// notice first and the sticker second, and b then polls from cursors 0,0. The count of exactly one
// entry therefore covers both claims, as a routed notice would make it two. The 50 ms hold keeps a
// poll with nothing to deliver short.
TEST_F(PeerTest, StickerIsRoutedAndTypingIsNot) {
    const Session a = world->login(kA), b = world->login(kB);
    world->setPollHoldMs(50);
    const Result typing = perform(apiRequest(chat->baseUrl(), "/api/message/typing", a, "{\"toid\":2}", kConstant, false));
    EXPECT_EQ(errorCode(typing.body), 0) << typing.body;
    const Result sent = perform(apiRequest(chat->baseUrl(), "/api/message/sticker", a,
                                           "{\"toid\":2,\"clientId\":1701,\"stickerId\":7,\"cateId\":0,\"type\":2}",
                                           kConstant, false));
    ASSERT_EQ(errorCode(sent.body), 0) << sent.body;
    rapidjson::Document d;
    d.Parse(poll(messagePoll(chat->baseUrl(), b, 0, 0), b).c_str());
    ASSERT_TRUE(d.IsObject());
    ASSERT_EQ(d["data"]["msgs"].Size(), 1u);
    const auto& m = d["data"]["msgs"][0];
    EXPECT_EQ(std::string(m["msgType"].GetString()), "chat.sticker");
    // The client id was sent as the number 1701 and comes back as a string.
    EXPECT_EQ(std::string(m["cliMsgId"].GetString()), "1701");
    ASSERT_TRUE(m["content"].IsObject());
    EXPECT_EQ(m["content"]["id"].GetInt(), 7);
    EXPECT_EQ(m["content"]["catId"].GetInt(), 0);
    EXPECT_EQ(m["content"]["type"].GetInt(), 2);
    // Without a stickerId the send has to be refused, whatever the code.
    const Result unknown = perform(apiRequest(chat->baseUrl(), "/api/message/sticker", a,
                                              "{\"toid\":2,\"clientId\":1702}", kConstant, false));
    EXPECT_NE(errorCode(unknown.body), 0);
}

} // namespace
} // namespace peertest
