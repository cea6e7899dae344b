// The command dispatcher over the real control queue: handler order, dropped
// codes, deletion after the batch, the next pass, the task factory and stop.
#include "core/state/CommandTable.h"
#include "cachemodel/MivuEvent.h"
#include "core/state/MivuProcessEvent.h"
#include "core/state/TaskFactory.h"
#include "core/state/WorkerQueues.h"
#include "Logger/Logger.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>
#include <QVector>
#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "support/EngineState.h"
#include "core/protocol/ProtocolCodes.h"

using namespace std::chrono_literals;

namespace {

// A payload that counts the live records, so a test sees when commands go.
struct Counted : base_event_st {
    static std::atomic<int> alive;
    int tag;
    explicit Counted(int t = 0) : tag(t) { ++alive; }
    ~Counted() override { --alive; }
};
std::atomic<int> Counted::alive{0};

void push(int code, int tag = 0) {
    MivuControlEvent::instance()->PushEvent(new MivuEvent(-1, false, code, new Counted(tag)));
}

struct Ran {
    QMutex lock;
    QVector<int> codes;
    QVector<int> aliveAtRun; // live payloads when each handler ran
    void add(int code) {
        QMutexLocker hold(&lock);
        codes.append(code);
        aliveAtRun.append(Counted::alive.load());
    }
};

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        d = MivuProcessEvent::instance();
        d->commands().clear();
        QList<MivuEvent*> stale;
        MivuControlEvent::instance()->GetAllEvent(&stale);
        qDeleteAll(stale);
        ASSERT_EQ(Counted::alive.load(), 0);
    }
    void TearDown() override {
        ASSERT_TRUE(d->stopAndWait(5000));
        d->commands().clear();
        d->setTaskFactory(nullptr);
    }
    void record(int code) {
        ASSERT_TRUE(d->commands().set(code, [this](const MivuEvent& e, CommandContext&) { ran.add(e.getCommand()); }));
    }
    MivuProcessEvent* d = nullptr;
    Ran ran;
};

} // namespace

TEST_F(Dispatcher, BatchRunsHandlersInOrderDropsUnknownAndDeletesAllAfterwards) {
    record(Command::RecallMessage);
    record(Command::LeaveGroup);
    push(Command::RecallMessage);
    push(1999);
    push(Command::LeaveGroup);
    d->GetEvent();
    EXPECT_EQ(ran.codes, (QVector<int>{Command::RecallMessage, Command::LeaveGroup}));
    EXPECT_EQ(ran.aliveAtRun, (QVector<int>{3, 3})); // nothing deleted mid-batch
    EXPECT_EQ(Counted::alive.load(), 0);
}

TEST_F(Dispatcher, CodesOutsideTheInterfaceOrWithoutHandlerAreDropped) {
    // Every interface code has a handler except LoadMoreHistory, which stays unregistered.
    int registered = 0;
    for (int code = -10; code < 1300; ++code)
        if (code != Command::LoadMoreHistory &&
            d->commands().set(code, [this](const MivuEvent& e, CommandContext&) { ran.add(e.getCommand()); }))
            ++registered;
    EXPECT_EQ(registered, 118);
    // View-event codes, numbers in no range, the call manager's own code and the
    // one command left without a handler.
    const std::vector<int> probes = {ViewEvent::HistoryPageLoaded,
                                     ViewEvent::OwnAvatarUploadFailed,
                                     -1,
                                     0,
                                     Command::CallRequestStarted,
                                     1999,
                                     ViewEvent::RecalledQuotesUpdated,
                                     ViewEvent::FriendAdded,
                                     Command::LoadMoreHistory};
    for (int code : probes)
        EXPECT_EQ(d->commands().set(code, nullptr), CommandTable::isCommandCode(code)) << code;
    EXPECT_FALSE(CommandTable::isCommandCode(Command::CallRequestStarted)); // pushed by the call manager, never handled

    for (int code : probes)
        push(code);
    push(INT_MIN);
    push(INT_MAX);
    MivuControlEvent::instance()->PushEvent(nullptr); // ignored by the queue
    d->GetEvent();
    EXPECT_TRUE(ran.codes.isEmpty()) << ran.codes.first();
    EXPECT_EQ(Counted::alive.load(), 0);
}

TEST_F(Dispatcher, RunningLoopHandlesCommandsInPushOrderAndPushesFromHandlersNextPass) {
    std::promise<void> done;
    std::atomic<int> firstBatchAliveAtFollowUp{-1};
    ASSERT_TRUE(d->commands().set(Command::RecallMessage, [this](const MivuEvent& e, CommandContext&) {
        ran.add(Command::RecallMessage);
        if (static_cast<Counted*>(e.getEvent())->tag == 0)
            push(Command::LeaveGroup, 1); // during the handler: the next pass
    }));
    ASSERT_TRUE(d->commands().set(Command::LeaveGroup, [&](const MivuEvent& e, CommandContext&) {
        ran.add(Command::LeaveGroup);
        if (static_cast<Counted*>(e.getEvent())->tag == 1) {
            firstBatchAliveAtFollowUp = Counted::alive.load();
            done.set_value();
        }
    }));
    d->start();
    push(Command::RecallMessage, 0);
    push(Command::RecallMessage, 2);
    push(Command::LeaveGroup, 3);
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(ran.codes, (QVector<int>{Command::RecallMessage, Command::RecallMessage, Command::LeaveGroup,
                                       Command::LeaveGroup}));
    // The first batch (three commands) was deleted before the follow-up ran.
    EXPECT_EQ(firstBatchAliveAtFollowUp.load(), 1);
}

TEST_F(Dispatcher, HandlersQueueTheirTasksThroughTheFactory) {
    MIVU_IN_OWN_PROCESS(); // the acknowledgement queue ends for good
    struct Task : mivu::mt::Message {
        qint64 target;
        int tag;
        Task(qint64 t, int g) : target(t), tag(g) {}
        void Handle() override {}
    };
    struct Recorder : TaskFactory {
        mivu::mt::MsgThread* queue = nullptr;
        std::unique_ptr<mivu::mt::Message> task;
        void push(mivu::mt::MsgThread* q, mivu::mt::Message* t) override {
            queue = q;
            task.reset(t);
        }
    } recorder;
    // A task-building handler: copies from the command, builds, queues; no
    // payload, no task.
    ASSERT_TRUE(d->commands().set(Command::RecallMessage, [](const MivuEvent& e, CommandContext& ctx) {
        const auto* p = static_cast<const Counted*>(e.getEvent());
        if (!p)
            return;
        ctx.tasks.push(HTTPTextThread::instance(), ctx.tasks.make<Task>(e.getId(), p->tag));
    }));
    d->setTaskFactory(&recorder);
    MivuControlEvent::instance()->PushEvent(new MivuEvent(77, false, Command::RecallMessage, nullptr));
    d->GetEvent();
    EXPECT_EQ(recorder.task, nullptr);

    MivuControlEvent::instance()->PushEvent(new MivuEvent(77, false, Command::RecallMessage, new Counted(5)));
    d->GetEvent();
    ASSERT_NE(recorder.task, nullptr);
    EXPECT_EQ(recorder.queue, HTTPTextThread::instance());
    auto* task = dynamic_cast<Task*>(recorder.task.get());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->target, 77);
    EXPECT_EQ(task->tag, 5); // copied: the payload is gone
    EXPECT_EQ(Counted::alive.load(), 0);

    // The default factory really queues: the task runs on the started queue.
    d->setTaskFactory(nullptr);
    std::promise<void> ran;
    struct Signal : mivu::mt::Message {
        std::promise<void>* p;
        explicit Signal(std::promise<void>* x) : p(x) {}
        void Handle() override { p->set_value(); }
    };
    HTTPAckThread::instance()->doStart();
    d->tasks().push(HTTPAckThread::instance(), d->tasks().make<Signal>(&ran));
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    HTTPAckThread::instance()->Destroy();
}

TEST_F(Dispatcher, StopEndsAnIdleWaitAtOnce) {
    d->start();
    push(1999); // one pass, then the idle wait
    // The idle wait is far longer than this bound; only the wake ends it in time.
    EXPECT_TRUE(d->stopAndWait(1500));
    EXPECT_FALSE(d->isRunning());
}

TEST_F(Dispatcher, StopEndsAPauseAHandlerAskedFor) {
    std::atomic<bool> waiting{false};
    std::atomic<bool> completed{true};
    // A handler pausing on the dispatcher's thread far longer than the bounds below.
    ASSERT_TRUE(d->commands().set(Command::SendMessage, [&](const MivuEvent&, CommandContext& ctx) {
        waiting = true;
        completed = ctx.pause(60000);
    }));
    d->start();
    push(Command::SendMessage);
    for (int i = 0; i < 500 && !waiting; ++i)
        QThread::msleep(10);
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(d->stopAndWait(3000)) << "the pause ended with the stop";
    EXPECT_FALSE(completed);
}

// A command code without a handler is logged by code, once.
TEST_F(Dispatcher, ACodeWithoutAHandlerIsLoggedOnce) {
    MIVU_IN_OWN_PROCESS(); // logged once a process
    Mivu::Log::Logger_p::getInstance()->clearRecentLines();
    for (int i = 0; i < 3; ++i) {
        push(Command::RefreshInfo);
        push(1999); // not a command code: dropped quietly
    }
    d->GetEvent();
    int lines = 0;
    for (const std::string& l : Mivu::Log::Logger_p::getInstance()->recentLines()) {
        lines += l.find("Command 1008 has no handler yet") != std::string::npos;
        EXPECT_EQ(l.find("1999"), std::string::npos) << l;
    }
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(Counted::alive.load(), 0);
}
