// The message long poll and the polling sync against the fake service: the
// cursor, merging while more answers follow, receipts and cursor persistence,
// the cursor reset, failure pacing, stop semantics; the sync's pages, token
// and final cursor.
#include "core/protocol/ProtocolCodes.h"
#include "LongPollFixture.h"

#include <QUrl>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "cachemodel/MivuEvent.h"
#include "core/engine/MivuMain.h"
#include "core/state/SessionSetting.h"
#include "core/state/WorkerQueues.h"
#include "core/receive/HTTPMsgRecv.h"
#include "core/receive/MivuChatMsg.h"
#include "core/receive/ReceiptTasks.h"
#include "core/receive/UnreadTasks.h"
#include "core/session/HttpPollingSyncMessage.h"
#include "core/session/SessionUpkeep.h"
#include "support/FailureLines.h"
#include "support/Wait.h"

using namespace longpolltest;

namespace {

// The chat host as the one message server: each test names it (the
// engine-state guard empties Core's server list after every test).
void addChatServer() {
    Core::instance()->AddMessageServer(QString::fromStdString(chat().base) + "/lp/message");
}

// ---- polling sync ----

class PollingSync : public LongPoll {
protected:
    // Runs a sync to its end. Its pages take as long as the machine's load
    // makes them: the wait gives up only when no page byte has left the
    // service and no page was read for half a minute.
    void runSync(const QString& token) {
        HttpPollingSyncMessage sync(QString::fromStdString(chat().base) + "/sync", token);
        sync.setIntake(intake_.get());
        sync.start();
        const mivutest::Waited w = mivutest::waitWhileMoving(
            [&] { return sync.isFinished(); },
            [&] { return chat().host->world().pageBytesSent() + sync.pages(); }, 30000, 300000);
        EXPECT_TRUE(w) << "the sync did not end: " << w.seen() << "; " << sync.pages() << " page(s) read, "
                       << syncParams().size() << " asked for, " << chat().host->world().pageBytesSent()
                       << " page bytes sent";
        if (!w)
            sync.stop();
        ASSERT_TRUE(sync.wait(20000));
    }
    std::vector<std::string> syncParams() {
        std::vector<std::string> out;
        for (const auto& r : chat().host->requests())
            if (r.path == fakeservice::kSyncPath) {
                const size_t at = r.target.find("params=");
                out.push_back(at == std::string::npos ? std::string() : r.target.substr(at + 7));
            }
        return out;
    }
    static std::string encoded(const std::string& s) {
        return QUrl::toPercentEncoding(QString::fromStdString(s)).toStdString();
    }
};

TEST_F(PollingSync, PagesWithTokenThenTakesTheConfirmationCursor) {
    Mivu::Setting* setting = Mivu::Setting::getInstance();
    setting->action_id = 900;
    setting->timeout = 5;
    setting->sync_done = false;
    Core::instance()->setLastActionIdMsg(0);
    chat().host->world().setPageSize(2);
    std::set<qint64> sent;
    for (int i = 0; i < 5; ++i)
        sent.insert(partnerSends("sync " + std::to_string(i), 100 + i));
    runSync(QString::fromLatin1(kSyncToken));
    chat().host->world().setPageSize(20);

    const std::vector<std::string> params = syncParams();
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params[0], encoded(std::string("0,0,") + kSyncToken));
    EXPECT_NE(params[1], params[0]);
    EXPECT_EQ(batch_->syncedCount(), 5);
    EXPECT_EQ(Core::instance()->getLastActionId(), 900);
    EXPECT_FALSE(setting->sync_done);

    // The long poll that starts next dispatches the parked messages first,
    // before it asks for anything. Its first answer may carry them again: the
    // cursor moves only once they are stored, and a reader skips only what is
    // stored, so the copies follow them as repeats of the same server ids
    // (their message tasks, queued behind the parked ones, drop them).
    addChatServer();
    startPoll();
    ASSERT_TRUE(mivutest::waitUntil([&] { return recorded<MivuChatMsg>().size() >= 5; }, 5000));
    stopPoll();
    const std::vector<MivuChatMsg*> tasks = recorded<MivuChatMsg>();
    std::set<qint64> parked;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tasks[i]->fromSync(), i < 5);
        EXPECT_TRUE(sent.count(tasks[i]->msgId())) << "only the synced messages come";
        if (i < 5)
            parked.insert(tasks[i]->msgId());
    }
    EXPECT_EQ(parked, sent) << "each parked message once, first";
}

// A page larger than the transport holds is read an entry at a time, as the
// long poll reads it: past its lane's budget the rest is asked for again.
TEST_F(PollingSync, ALongPageIsReadAnEntryAtATime) {
    Mivu::Setting* setting = Mivu::Setting::getInstance();
    setting->action_id = 0;
    setting->timeout = 20;
    setting->sync_done = false;
    Core::instance()->setLastActionIdMsg(0);
    constexpr int kTexts = 5; // 7 MiB each: more than one answer's budget of a lane
    for (int i = 0; i < kTexts; ++i)
        partnerSends(std::string(7 * 1024 * 1024, char('a' + i)), 300 + i);
    runSync(QString::fromLatin1(kSyncToken));
    setting->timeout = 5;
    EXPECT_EQ(batch_->syncedCount(), kTexts);
    EXPECT_EQ(syncParams().size(), 2u) << "read in two parts";
    EXPECT_FALSE(setting->sync_done);
}

// A page that takes longer than the time-out to come as a whole is read:
// the time-out bounds its start and its progress (a long page on a slow link
// would otherwise be cut at the same point, and asked for again, for ever).
TEST_F(PollingSync, APageSlowerThanTheTimeOutComesOnce) {
    Mivu::Setting* setting = Mivu::Setting::getInstance();
    setting->action_id = 0;
    // Time enough for the answer to start on a loaded machine.
    setting->timeout = 8;
    setting->sync_done = false;
    Core::instance()->setLastActionIdMsg(0);
    // About 2 MB sealed at 100 KB/s: some twenty seconds, over twice the time-out.
    partnerSends(std::string(1536 * 1024, 's'), 350);
    fakeservice::Script slow;
    slow.bytesPerSecond = 100 * 1000;
    chat().host->script(fakeservice::kSyncPath, slow);
    runSync(QString::fromLatin1(kSyncToken));
    chat().host->clearScript(fakeservice::kSyncPath);
    setting->timeout = 5;
    EXPECT_EQ(batch_->syncedCount(), 1);
    EXPECT_EQ(syncParams().size(), 1u) << "asked for once";
    EXPECT_FALSE(setting->sync_done) << "reported unfinished";
}

TEST_F(PollingSync, UnfinishedSyncIsReported) {
    Mivu::Setting* setting = Mivu::Setting::getInstance();
    setting->action_id = 950;
    // Time enough for an answer to start on a loaded machine; the time-out
    // row's answer starts far later.
    setting->timeout = 5;
    mivutest::FakeFrontEnd front;
    front.drain();
    front.clear();
    struct Case {
        const char* name;
        fakeservice::Script script;
        QString token;
        std::size_t lines; // failure lines: a refused page's is the batch reader's alone
    } cases[] = {
        {"time-out on the first page", [] { fakeservice::Script s; s.delayMs = 15000; return s; }(),
         QString::fromLatin1(kSyncToken), 0},
        {"refused page (wrong token)", {}, QStringLiteral("other"), 1},
        {"HTTP 503", fakeservice::Script{503}, QString::fromLatin1(kSyncToken), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setting->sync_done = false;
        Core::instance()->setLastActionIdMsg(3);
        chat().host->clearScript(fakeservice::kSyncPath);
        if (c.script.status || c.script.delayMs)
            chat().host->script(fakeservice::kSyncPath, c.script);
        mivutest::clearFailureLines();
        runSync(c.token);
        EXPECT_EQ(mivutest::failureCodes().size(), c.lines);
        EXPECT_TRUE(setting->sync_done);
        EXPECT_EQ(Core::instance()->getLastActionId(), 3) << "the cursor stays";
        EXPECT_TRUE(front.waitFor(ViewEvent::StartUpDone, 2000));
    }
    chat().host->clearScript(fakeservice::kSyncPath);
    setting->timeout = 5;
}

// ---- message long poll ----

TEST_F(LongPoll, MessagesMoveTheCursorAndAreReportedDelivered) {
    Core::instance()->setLastActionIdMsg(0);
    Core::instance()->setLastActionIdOtherMsg(0);
    addChatServer();
    startPoll();
    ASSERT_TRUE(mivutest::waitUntil([] { return pollRequests() >= 1; }, 5000));
    const auto first = chat().host->requests();
    EXPECT_NE(first.front().target.find("&params=0,0"), std::string::npos) << first.front().target;
    EXPECT_NE(first.front().target.find("mvpw_sek="), std::string::npos);

    std::vector<long long> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(partnerSends("hello " + std::to_string(i), 200 + i));
    ASSERT_TRUE(mivutest::waitUntil([&] { return recorded<MivuChatMsg>().size() == 3; }, 5000));
    const auto msgs = recorded<MivuChatMsg>();
    EXPECT_EQ(msgs.back()->msgId(), ids.back());
    EXPECT_EQ(msgs.back()->senderId(), kPartner);
    EXPECT_TRUE(msgs.back()->lastInBatch());
    ASSERT_TRUE(mivutest::waitUntil(
        [&] { return Core::instance()->getLastActionId() >= msgs.back()->actionId(); }, 2000));
    // The report is queued after the message tasks: waited for on its own.
    const QList<qint64> expected{ids[0], ids[1], ids[2]};
    QList<qint64> reported;
    mivutest::waitUntil(
        [&] {
            reported.clear();
            for (MivuSendDelivered* d : recorded<MivuSendDelivered>())
                reported += d->msgIds();
            return reported == expected;
        },
        5000);
    EXPECT_EQ(reported, expected);
}

TEST_F(LongPoll, GroupMessagesMoveTheOtherCursorAndAreReportedPerGroup) {
    addChatServer();
    startPoll();
    const qint64 otherBefore = Core::instance()->getLastActionIdOther();
    const long long id = chat().host->world().route(chat().partner, kGroup, true, "webchat", "\"team\"", "801");
    ASSERT_TRUE(mivutest::waitUntil([&] { return recorded<MivuChatMsg>().size() == 1; }, 5000));
    EXPECT_TRUE(recorded<MivuChatMsg>()[0]->isGroup());
    // The group's report is queued after the message's task: waited for on its own.
    std::string seen;
    const bool reported = mivutest::waitUntil(
        [&] {
            seen.clear();
            bool found = false;
            for (MivuSendDelivered* d : recorded<MivuSendDelivered>()) {
                seen += (d->isGroup() ? " group " + std::to_string(d->groupId()) : std::string(" one-to-one")) + ":" +
                        std::to_string(d->msgIds().size()) + " id(s)";
                found = found || (d->isGroup() && d->groupId() == kGroup && d->msgIds() == QList<qint64>{id});
            }
            return found;
        },
        5000);
    EXPECT_TRUE(reported) << "no report of the group's message; reports seen:" << (seen.empty() ? " none" : seen);
    EXPECT_TRUE(
        mivutest::waitUntil([&] { return Core::instance()->getLastActionIdOther() > otherBefore; }, 2000));
}

// One message nested deeper than the reader's limit is skipped; its
// neighbours in the same answer are read and the cursor moves past all three.
TEST_F(LongPoll, AnOverDeepMessageCostsOnlyItself) {
    addChatServer();
    startPoll();
    ASSERT_TRUE(mivutest::waitUntil([] { return pollRequests() >= 1; }, 5000));
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const long long last = chat().host->world().routeAll(
        chat().partner, kMe, false, "webchat",
        {{fakeservice::jsonText("before"), "951"}, {deep, "952"}, {fakeservice::jsonText("after"), "953"}});
    ASSERT_TRUE(mivutest::waitUntil([&] { return recorded<MivuChatMsg>().size() >= 2; }, 5000));
    const auto msgs = recorded<MivuChatMsg>();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs.back()->msgId(), last);
    EXPECT_TRUE(mivutest::waitUntil(
        [&] { return Core::instance()->getLastActionId() >= msgs.back()->actionId(); }, 2000));
}

// The service ending the session, in the answer or inside its opened data,
// ends it once per answer, and the poll backs off instead of asking again at once.
TEST_F(LongPoll, AnEndedSessionIsEndedOncePerAnswer) {
    const std::string sealedEnd =
        fakeservice::jsonText(fakeservice::seal(testsupport::kCipherKey, R"({"error_code":600})"));
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"in the answer", fakeservice::FakeService::envelope(600, "", "\"\"")},
        {"inside the opened data", fakeservice::FakeService::envelope(0, "", sealedEnd)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mivutest::FakeFrontEnd front;
        front.drain();
        front.clear();
        fakeservice::Script script;
        script.body = c.body;
        chat().host->script(fakeservice::kMessagePollPath, script);
        chat().host->clearRequests();
        addChatServer();
        startPoll();
        ASSERT_TRUE(mivutest::waitUntil([] { return pollRequests() >= 2; }, 5000));
        stopPoll();
        front.drain();
        const int ends = front.eventsWith(ViewEvent::KickedOut).size();
        EXPECT_GE(ends, 1);
        EXPECT_LE(ends, pollRequests()) << "one answer ended the session more than once";
        EXPECT_LE(pollRequests(), 8);
        chat().host->clearScript(fakeservice::kMessagePollPath);
    }
}

// A refused or unreadable answer is logged once, by the batch reader
// ("[Error-Chat] Error <code>"); the call that fetched it writes no line of
// its own for it.
TEST_F(LongPoll, ARefusedAnswerIsLoggedOnceByTheReader) {
    const struct {
        const char* name;
        fakeservice::Script script;
        int code;
    } cases[] = {
        {"refused", [] { fakeservice::Script s; s.body = fakeservice::FakeService::envelope(28, "", "\"\""); return s; }(),
         28},
        {"not JSON", [] { fakeservice::Script s; s.garbage = fakeservice::Garbage::NotJson; return s; }(),
         HTTPMsgRecv::kUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chat().host->script(fakeservice::kMessagePollPath, c.script);
        chat().host->clearRequests();
        mivutest::clearFailureLines();
        addChatServer();
        startPoll();
        ASSERT_TRUE(mivutest::waitUntil([] { return pollRequests() >= 2; }, 5000));
        stopPoll();
        const std::vector<int> codes = mivutest::failureCodes();
        ASSERT_FALSE(codes.empty());
        EXPECT_LE(int(codes.size()), pollRequests()) << "an answer was logged more than once";
        for (int code : codes)
            EXPECT_EQ(code, c.code);
        chat().host->clearScript(fakeservice::kMessagePollPath);
    }
}

TEST_F(LongPoll, AnswersWithMoreAreMergedIntoOneDispatch) {
    chat().host->world().setPageSize(2);
    for (int i = 0; i < 5; ++i)
        partnerSends("burst " + std::to_string(i), 300 + i);
    addChatServer();
    startPoll();
    ASSERT_TRUE(mivutest::waitUntil([&] { return recorded<MivuChatMsg>().size() == 5; }, 5000));
    chat().host->world().setPageSize(20);
    // The report is queued after the message tasks: waited for on its own.
    int nonEmpty = 0;
    mivutest::waitUntil(
        [&] {
            nonEmpty = 0;
            for (MivuSendDelivered* d : recorded<MivuSendDelivered>())
                nonEmpty += d->msgIds().isEmpty() ? 0 : 1;
            return nonEmpty > 0;
        },
        5000);
    EXPECT_EQ(nonEmpty, 1) << "three answers, one dispatch";
    EXPECT_GE(pollRequests(), 3);
}

TEST_F(LongPoll, ReceiptsWithoutMessagesPersistTheCursorHere) {
    const fakeservice::Session me{testsupport::kSession, testsupport::kCipherKey, "", kMe};
    Core* core = Core::instance();
    core->setLastActionInsert(0);
    addChatServer();
    startPoll();
    const long long mine = chat().host->world().route(me, kPartner, false, "webchat", "\"mine\"", "401");
    chat().host->world().receipts(chat().partner, {mine}, false);
    ASSERT_TRUE(mivutest::waitUntil([&] { return !recorded<MivuDeliverdMsg>().empty(); }, 5000));
    EXPECT_EQ(recorded<MivuDeliverdMsg>()[0]->msgId(), mine);
    EXPECT_EQ(recorded<MivuDeliverdMsg>()[0]->seen(), 0);
    // The receipt's answer writes its cursor (the own send's answer may have written one before).
    EXPECT_TRUE(mivutest::waitUntil(
        [&] {
            const auto writes = recorded<MivuUpdateActionId>();
            return !writes.empty() && writes.back()->actionId() == core->getLastActionId();
        },
        2000));
    EXPECT_TRUE(recorded<MivuChatMsg>().empty()) << "an own send is not given back to its session";

    // Already persisted: no write.
    const size_t writes = recorded<MivuUpdateActionId>().size();
    core->setLastActionInsert(std::numeric_limits<qint64>::max());
    core->setLastActionOtherInsert(std::numeric_limits<qint64>::max());
    chat().host->world().receipts(chat().partner, {mine}, true);
    ASSERT_TRUE(mivutest::waitUntil([&] { return !recorded<MivuUserSeens>().empty(); }, 5000));
    EXPECT_EQ(recorded<MivuUpdateActionId>().size(), writes);
    core->setLastActionInsert(0);
    core->setLastActionOtherInsert(0);
}

TEST_F(LongPoll, CursorResetReplacesAndPersistsTheCursor) {
    addChatServer();
    startPoll();
    ASSERT_TRUE(mivutest::waitUntil([] { return pollRequests() >= 1; }, 5000));
    const qint64 other = Core::instance()->getLastActionIdOther();
    chat().host->world().resetCursor(testsupport::kSession, 5, other);
    ASSERT_TRUE(mivutest::waitUntil(
        [&] {
            for (MivuUpdateActionId* u : recorded<MivuUpdateActionId>())
                if (u->actionId() == 5 && u->actionIdOther() == other)
                    return true;
            return false;
        },
        5000));
    EXPECT_TRUE(mivutest::waitUntil([] { return pollRequests() >= 3; }, 5000))
        << "polling goes on from the new cursor";
}

TEST_F(LongPoll, FailuresBackOffInsteadOfPollingAtOnce) {
    // An answer that says more follows, from the cursor this poll asked from.
    const auto moreFromHere = [] {
        Core* core = Core::instance();
        const std::string inner = "{\"error_code\":0,\"data\":{\"lastActionId\":\"" +
                                  std::to_string(core->getLastActionId()) + "\",\"lastActionIdOther\":\"" +
                                  std::to_string(core->getLastActionIdOther()) + "\",\"more\":1}}";
        fakeservice::Script s;
        s.body = fakeservice::FakeService::envelope(
            0, "", fakeservice::jsonText(fakeservice::seal(testsupport::kCipherKey, inner)));
        return s;
    };
    struct Case {
        const char* name;
        fakeservice::Script script;
    } cases[] = {
        {"HTTP 500", fakeservice::Script{500}},
        {"empty 200 answer", fakeservice::Script{200}},
        {"answer that is not JSON", [] { fakeservice::Script s; s.garbage = fakeservice::Garbage::NotJson; return s; }()},
        {"more without a moved cursor", moreFromHere()},
    };
    Core::instance()->AddMessageServer(QString::fromStdString(chat().base) + "/lp/message");
    int clientId = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tasks_.clear();
        MivuMisc::instance()->setFirstRequestPolling(true);
        chat().host->script(fakeservice::kMessagePollPath, c.script);
        chat().host->clearRequests();
        // The pauses run on the test's clock: each is recorded and ends at
        // once, until four were asked for; the fifth holds the loop until the
        // service has recovered. Shared with the loop, which may outlive a
        // failed check of this case.
        struct Pacing {
            std::mutex lock;
            std::vector<long long> pauses; // under lock
            std::atomic<bool> recovered{false};
        };
        const auto pacing = std::make_shared<Pacing>();
        addChatServer();
        poll_.reset(new HTTPLongPollThread);
        poll_->setIntake(intake_.get());
        poll_->setBackoff(100, 400);
        poll_->setLoopWait([pacing](mivu::mt::StopToken& stop, long long ms, const std::function<bool()>&) {
            size_t asked;
            {
                std::lock_guard<std::mutex> g(pacing->lock);
                pacing->pauses.push_back(ms);
                asked = pacing->pauses.size();
            }
            for (int i = 0; asked > 4 && !pacing->recovered && i < 12000; ++i)
                if (stop.waitFor(5))
                    break;
            return !stop.stopRequested();
        });
        poll_->start();
        const auto asked = [&] {
            std::lock_guard<std::mutex> g(pacing->lock);
            return pacing->pauses;
        };
        // Done at the fifth pause, or as soon as more polls came than pauses
        // can account for (a loop that polls again at once).
        const mivutest::Waited w = mivutest::waitWhileMoving(
            [&] { return asked().size() >= 5 || pollRequests() > 5; }, [] { return pollRequests(); }, 20000, 120000);
        ASSERT_TRUE(w) << "polls " << pollRequests() << ", pauses " << asked().size() << ": " << w.seen();
        // A pause after every failed poll, doubled up to the longest: five
        // polls, not hundreds.
        EXPECT_EQ(asked(), (std::vector<long long>{100, 200, 400, 400, 400}));
        EXPECT_EQ(pollRequests(), 5);
        if (c.script.status == 500) {
            EXPECT_EQ(recorded<MivuSetShowGUI>().size(), 1u) << "the first failed poll shows the front end";
            EXPECT_FALSE(MivuMisc::instance()->isFirstRequestPolling());
        }
        // The service recovers: the next poll after the pause gets through.
        chat().host->clearScript(fakeservice::kMessagePollPath);
        partnerSends(std::string("after ") + c.name, ++clientId); // the reader drops repeated client ids
        pacing->recovered = true;
        EXPECT_TRUE(mivutest::waitUntil([&] { return !recorded<MivuChatMsg>().empty(); }, 5000));
        stopPoll();
    }
    MivuMisc::instance()->setFirstRequestPolling(false);
}

// A stop ends the held poll at once (the service would hold it for a
// minute) and nothing that comes afterwards is applied.
TEST_F(LongPoll, StopDuringAPollEndsItAndIgnoresItsAnswer) {
    chat().host->world().setPollHoldMs(60000);
    // Cursors past every entry so far: the poll is held.
    const qint64 now = chat().host->world().nextId();
    Core::instance()->setLastActionIdMsg(now);
    Core::instance()->setLastActionIdOtherMsg(now);
    addChatServer();
    HTTPLongPollThread& t = startPoll();
    ASSERT_TRUE(mivutest::waitUntil([] { return pollRequests() >= 1; }, 5000));
    EXPECT_FALSE(t.isStopped()) << "running";
    QThread::msleep(100); // the poll is held
    const qint64 cursor = Core::instance()->getLastActionId();
    t.stop();
    partnerSends("too late", 600);
    ASSERT_TRUE(t.wait(10000)) << "the held poll was not ended by the stop";
    EXPECT_TRUE(t.isStopped());
    EXPECT_TRUE(recorded<MivuChatMsg>().empty());
    EXPECT_EQ(Core::instance()->getLastActionId(), cursor);
    EXPECT_EQ(pollRequests(), 1);
    chat().host->world().setPollHoldMs(300);
    poll_.reset();
}

} // namespace

namespace {

// The exit disables the long polls of the controller for good: a process of
// its own.
TEST_F(PollingSync, ControllerStopsAndJoinsItsSyncsAtExit) {
    MIVU_IN_OWN_PROCESS();
    static MivuMain* controller = [] {
        MivuMain::Services s = MivuMain::defaultServices();
        s.makeProbe = [] { return nullptr; };
        MivuMain::setServices(s);
        return new MivuMain;
    }();
    Mivu::Setting* setting = Mivu::Setting::getInstance();
    setting->timeout = 10;
    setting->sync_done = false;
    fakeservice::Script slow;
    slow.delayMs = 1500;
    chat().host->script(fakeservice::kSyncPath, slow);
    mivutest::FakeFrontEnd front;
    front.drain();
    front.clear();

    controller->StartPollingSync(QString::fromStdString(chat().base) + "/sync", QString::fromLatin1(kSyncToken));
    controller->StartPollingSync(QString::fromStdString(chat().base) + "/sync", QString::fromLatin1(kSyncToken));
    EXPECT_EQ(controller->pollingSyncCount(), 2) << "each call starts one";
    ASSERT_TRUE(mivutest::waitUntil([] { return pollRequests(fakeservice::kSyncPath) == 2; }, 5000));
    controller->SetExitLongPolling();
    controller->waitLongPollingStop();
    EXPECT_EQ(controller->pollingSyncCount(), 0) << "both joined";
    // The pages in progress ended; nothing is reported for a sync ended by the exit.
    EXPECT_EQ(pollRequests(fakeservice::kSyncPath), 2);
    EXPECT_FALSE(setting->sync_done);
    front.drain();
    EXPECT_TRUE(front.eventsWith(ViewEvent::StartUpDone).isEmpty());
    chat().host->clearScript(fakeservice::kSyncPath);
}

} // namespace

