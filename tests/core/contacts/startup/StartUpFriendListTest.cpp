// The friend list the front end asks for once signed in fails at first
// (the service answers 503 once): the engine asks for it again after the long
// polls' back-off, the start-up goes on, the long polls start and messages
// arrive. The engine signs in beside this program's tests only once the list
// loaded (support/SignedInEngine.h).
#include <gtest/gtest.h>

#include <string>

#include "cachemodel/EventPayloads.h"
#include "cachemodel/MivuCache.h"
#include "core/protocol/ProtocolCodes.h"
#include "fakeservice/Endpoints.h"
#include "fakeservice/World.h"
#include "support/SignedInEngine.h"
#include "support/Wait.h"

namespace {

mivutest::SignedInEngine* g_engine = nullptr;

TEST(StartUpFriendList, FailingOnceIsAskedAgainAndMessagesArrive) {
    mivutest::FakeFrontEnd& front = g_engine->front();
    fakeservice::FakeService& chat = g_engine->chat();
    int asked = 0;
    for (const fakeservice::RecordedRequest& r : chat.requests())
        asked += r.path == fakeservice::kFriendListPath ? 1 : 0;
    EXPECT_EQ(asked, 2); // the front end's, refused, and the engine's own
    front.drain();
    int notices = 0;
    for (const mivutest::RecordedEvent& e : front.eventsWith(ViewEvent::Notice))
        if (auto* t = e.payloadAs<text_event_st>(); t && t->code == NoticeCode::FriendListFailed)
            ++notices;
    EXPECT_EQ(notices, 1) << "the failure is told once";

    // The long polls run: the contact's next text arrives.
    const long long msgId =
        g_engine->scenario().contactSends("webchat", fakeservice::jsonText("after the friend list"));
    ASSERT_GT(msgId, 0);
    EXPECT_TRUE(mivutest::waitUntil([&] { return MivuCache::instance()->getLocalIdFromMsgId(msgId) > 0; }, 20000,
                                    [&] { front.drain(); }, 10));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    mivutest::SignedInEngine::Options options;
    options.loadFriendList = true;
    mivutest::SignedInEngine engine{options}; // before the engine reads its configuration
    g_engine = &engine;
    fakeservice::Script refused;
    refused.status = 503;
    refused.times = 1;
    engine.chat().script(fakeservice::kFriendListPath, refused);
    return mivutest::runBesideTheEngine(argc, argv, engine);
}
