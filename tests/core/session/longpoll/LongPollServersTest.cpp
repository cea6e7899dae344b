// The message long poll's server list: an empty list is waited on (never
// indexed), and a connection failure moves to the next server after 2 s.
#include "LongPollFixture.h"

#include "core/receive/MivuChatMsg.h"

using namespace longpolltest;

namespace {

TEST_F(LongPoll, EmptyServerListIsWaitedOn) {
    HTTPLongPollThread& t = startPoll();
    QThread::msleep(300);
    EXPECT_TRUE(t.isRunning());
    EXPECT_TRUE(t.currentServer().isEmpty());
    EXPECT_EQ(pollRequests(), 0);
    const QString good = QString::fromStdString(chat().base) + "/lp/message";
    Core::instance()->AddMessageServer(good);
    ASSERT_TRUE(waitUntil(5000, [] { return pollRequests() >= 1; }));
    EXPECT_EQ(t.currentServer(), good);
    stopPoll();

    // A stop while waiting for a server ends the wait at once.
    poll_.reset(new HTTPLongPollThread);
    poll_->setBatch(batch_.get());
    poll_->stop();
    poll_->start();
    EXPECT_TRUE(poll_->wait(5000));
    EXPECT_TRUE(poll_->isStopped());
    poll_.reset();
}

TEST_F(LongPoll, ConnectionFailureMovesToTheNextServer) {
    const QString good = QString::fromStdString(chat().base) + "/lp/message";
    const QString dead = QStringLiteral("http://127.0.0.1:1/lp/message");
    Core* core = Core::instance();
    if (core->GetMessageServer().isEmpty())
        core->AddMessageServer(good);
    core->AddMessageServer(dead);
    // Turn the list so that the dead server comes next.
    for (int i = 0; i < 3 && core->GetMessageServer() != good; ++i) {
    }
    HTTPLongPollThread& t = startPoll();
    ASSERT_TRUE(waitUntil(1000, [&] { return t.currentServer() == dead; }));
    ASSERT_TRUE(waitUntil(6000, [&] { return t.currentServer() == good; }));
    partnerSends("reached", 700);
    EXPECT_TRUE(waitUntil(5000, [&] { return !recorded<MivuChatMsg>().empty(); }));
}

} // namespace
