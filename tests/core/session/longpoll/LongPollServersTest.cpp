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
    ASSERT_TRUE(mivutest::waitUntil([] { return pollRequests() >= 1; }, 5000));
    EXPECT_EQ(t.currentServer(), good);
    stopPoll();

    // A stop while waiting for a server ends the wait at once.
    poll_.reset(new HTTPLongPollThread);
    poll_->setIntake(intake_.get());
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
    ASSERT_TRUE(mivutest::waitUntil([&] { return t.currentServer() == dead; }, 1000));
    ASSERT_TRUE(mivutest::waitUntil([&] { return t.currentServer() == good; }, 6000));
    partnerSends("reached", 700);
    EXPECT_TRUE(mivutest::waitUntil([&] { return !recorded<MivuChatMsg>().empty(); }, 5000));
}

} // namespace

#include "core/protocol/MivuQoSThread.h"
#include "support/Wait.h"

namespace {

// One quality record per poll; a time-out that lasted the whole long-poll
// wait is the normal end of a quiet poll and counts as 200.
TEST_F(LongPoll, TimedOutPollsInTheQualityLog) {
    Core* core = Core::instance();
    const QString good = QString::fromStdString(chat().base) + "/lp/message";
    if (core->GetMessageServer().isEmpty())
        core->AddMessageServer(good);
    core->setQOSInterval(1);
    chat().host->world().setPollHoldMs(20000); // the client's time-out ends every poll (28)
    // Cursors past every entry so far: each poll is held.
    const qint64 now = chat().host->world().nextId();
    core->setLastActionIdMsg(now);
    core->setLastActionIdOtherMsg(now);
    struct Case {
        const char* name;
        bool firstPoll;   // 2 s time-out
        int lpTimeout;    // seconds; later polls wait lpTimeout + 1
        int recorded;
    } cases[] = {
        {"whole wait", false, 1, 200},
        {"first poll, shorter than the wait", true, 30, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qDeleteAll(MivuQoSThread::instance()->takePending());
        core->setTimeoutLpMsg(c.lpTimeout);
        MivuMisc::instance()->setFirstRequestPolling(c.firstPoll);
        // The list is [live] or [live, dead]: after the live one and one more
        // turn, the live one comes next in both.
        for (int i = 0; i < 3 && core->GetMessageServer() != good; ++i) {
        }
        core->GetMessageServer();
        startPoll();
        // The first poll runs to the client's time-out and is recorded; the
        // stop then ends the next one, which is not.
        ASSERT_TRUE(
            mivutest::waitUntil([] { return MivuQoSThread::instance()->pendingCount() >= 1; }, 10000));
        stopPoll();
        ASSERT_GE(MivuQoSThread::instance()->pendingCount(), 1);
        const QList<QosRecord*> records = MivuQoSThread::instance()->takePending();
        ASSERT_FALSE(records.isEmpty());
        EXPECT_EQ(records[0]->path, "/api/longpolling/message");
        EXPECT_EQ(records[0]->status, c.recorded);
        EXPECT_GE(records[0]->durationMs, 1500);
        qDeleteAll(records);
    }
    core->setQOSInterval(0);
    core->setTimeoutLpMsg(2);
    MivuMisc::instance()->setFirstRequestPolling(false);
    chat().host->world().setPollHoldMs(300);
}

} // namespace
