// The call and sound commands: what each posts to the call manager or the
// sound manager (recorded through their services), and the signalling and
// end-of-call tasks each queues (recorded by the task factory).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cachemodel/MivuCache.h"
#include "cachemodel/MivuEvent.h"
#include "core/calls/CallCommand.h"
#include "core/commands/ContactCommandPayloads.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/state/WorkerQueues.h"
#include "core/commands/CallCommands.h"
#include "core/calls/MivuCallImplement.h"
#include "core/session/MivuPushQOS.h"
#include "support/CommandBench.h"

using commandstest::FamilyBench;

namespace {

struct CallCommands : ::testing::Test {
    void SetUp() override {
        CallCommandServices s;
        s.postCallCommand = [this](call_command_st* c) { posted.emplace_back(c); };
        s.takeCall = [this](qint64) { return takenCall; };
        s.addSoundRequest = [this](sound_request_st* r) { sounds.emplace_back(r); };
        setCallCommandServices(s);
        // The front end was told of this call (the bench's view queue is its).
        bench.view.NoteKnownCall(1002, 7000000001LL);
        MivuMisc::instance()->setMyId(42);
    }
    void TearDown() override { setCallCommandServices({}); }

    FamilyBench bench{installCallCommands};
    std::vector<std::unique_ptr<call_command_st>> posted;
    qint64 takenCall = 7000000002LL; // 0: the call manager refuses a new call as busy
    std::vector<std::unique_ptr<sound_request_st>> sounds;
};

TEST_F(CallCommands, ButtonsPostOneManagerCommandForThePartner) {
    struct Case {
        int command;
        int managerCode;
        qint64 callId;     // without a payload, the call the front end knows of
        bool notifyServer; // the second flag
        int kind;          // the fifth field
        qint64 ownId;
    };
    const qint64 cached = 7000000001LL;
    const Case cases[] = {
        {Command::CallSetUpMedia, 506, cached, true, 1, 42},
        {Command::CallEnd, 502, cached, true, 0, 0},
        {Command::CallCancel, 507, cached, true, 0, 0},
        {Command::CallAnswer, 505, cached, true, 0, 0},
        {Command::CallMute, 510, cached, true, 0, 0},
        {Command::CallUnmute, 511, cached, true, 0, 0},
        {Command::CallRemoveSession, 603, cached, true, 0, 0},
        {Command::CallHold, 503, cached, true, 0, 0},
        {Command::CallResume, 504, cached, true, 0, 0},
        {Command::CallEndedByPeer, 512, cached, false, 0, 0},
        {Command::CallEndedRemotely, 509, cached, false, 0, 0},
        {Command::CallStart, 702, 7000000002LL, true, 0, 0},
    };
    for (const Case& k : cases) {
        posted.clear();
        ASSERT_TRUE(bench.run(k.command, nullptr, 1002)) << k.command;
        ASSERT_EQ(posted.size(), 1u) << k.command;
        const call_command_st& c = *posted[0];
        EXPECT_EQ(c.code, k.managerCode) << k.command;
        EXPECT_EQ(c.partnerId, 1002) << k.command;
        EXPECT_EQ(c.callId, k.callId) << k.command;
        EXPECT_EQ(c.notifyServer, k.notifyServer) << k.command;
        EXPECT_EQ(c.kind, k.kind) << k.command;
        EXPECT_EQ(c.ownId, k.ownId) << k.command;
        EXPECT_TRUE(c.handled) << k.command;
        EXPECT_EQ(c.reservedA, 3) << k.command;
        EXPECT_EQ(c.reservedB, 1) << k.command;
    }
    // Only the call start also sends a request: the call request, with the id of the call it took.
    const auto requests = bench.tasks.pushedOf<MivuCallImplement>();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, HTTPTextThread::instance());
    EXPECT_EQ(requests[0].second->code(), Command::CallRequestStarted);
    EXPECT_EQ(requests[0].second->partnerId(), 1002);
    EXPECT_FALSE(requests[0].second->isGroup());
    EXPECT_EQ(requests[0].second->callId(), 7000000002LL);
    EXPECT_EQ(requests[0].second->status(), -1);
}

// A button names the call it was pressed for (the front end's id or the
// control queue's stamp); stamped behind a call command, the call that
// command took, or, when it was refused, the call the front end knew of at
// the push.
TEST_F(CallCommands, AButtonActsOnTheCallItWasPressedFor) {
    struct Case {
        const char* name;
        std::vector<qint64> taken; // the call commands before it: the call each took, 0 refused
        qint64 pressed;
        qint64 expected;
    };
    const qint64 known = 7000000001LL;
    const Case cases[] = {
        {"an earlier call", {}, 6000000001LL, 6000000001LL},
        {"the call placed before it", {7000000003LL}, call_button_cmd_st::kPlacedBefore, 7000000003LL},
        {"behind a refused call command", {0}, call_button_cmd_st::kPlacedBefore, known},
        {"behind a double click on call", {7000000004LL, 0}, call_button_cmd_st::kPlacedBefore, 7000000004LL},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The stamp at the push: the call commands not handled yet.
        auto* pressed = new call_button_cmd_st(k.pressed);
        pressed->known = bench.view.KnownCallOf(1002);
        for (qint64 taken : k.taken) {
            takenCall = taken;
            ASSERT_TRUE(bench.run(Command::CallStart, nullptr, 1002));
        }
        posted.clear();
        ASSERT_TRUE(bench.run(Command::CallCancel, pressed, 1002));
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0]->code, CallStep::UserCancels);
        EXPECT_EQ(posted[0]->callId, k.expected);
        bench.view.NoteKnownCall(1002, known);
    }
    qDeleteAll(bench.drainView());
}

// One call at a time: a call command while another call is being placed or
// is under way is refused as busy; nothing is posted or sent.
TEST_F(CallCommands, ACallStartWhileAnotherCallIsLiveIsRefusedAsBusy) {
    takenCall = 0;
    ASSERT_TRUE(bench.run(Command::CallStart, nullptr, 1003));
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(bench.tasks.pushedOf<MivuCallImplement>().empty());
    const QList<MivuEvent*> shown = bench.drainView();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0]->getCommand(), ViewEvent::CallBusy);
    EXPECT_EQ(shown[0]->getId(), 1003);
    qDeleteAll(shown);
}

TEST_F(CallCommands, SignallingStepsQueueTheirRequest) {
    const int steps[] = {Command::CallSignalRequest, Command::CallSignalRinging, Command::CallSignalAnswer,
                         Command::CallSignalEnd,     Command::CallSignalHold,    Command::CallSignalResume,
                         Command::CallSignalHoldAnswer, Command::CallSignalCancel, Command::CallSignalAnswerAck};
    for (int step : steps) {
        bench.tasks.clear();
        auto* record = new call_command_st;
        record->partnerId = 2002;
        record->callId = 7000000005LL;
        record->status = 3;
        record->codec = QStringLiteral("opus");
        record->rtpAddress = QStringLiteral("127.0.0.1:4000");
        record->rtcpAddress = QStringLiteral("127.0.0.1:4001");
        record->session = QStringLiteral("s-1");
        ASSERT_TRUE(bench.run(step, record, 1002)) << step;
        const auto queued = bench.tasks.pushedOf<MivuCallImplement>();
        ASSERT_EQ(queued.size(), 1u) << step;
        EXPECT_EQ(queued[0].first, HTTPTextThread::instance()) << step;
        const MivuCallImplement& t = *queued[0].second;
        EXPECT_EQ(t.code(), step);
        EXPECT_EQ(t.callId(), 7000000005LL) << step;
        EXPECT_EQ(t.status(), 3) << step;
        const bool answer = step == Command::CallSignalAnswer;
        // The answer's partner and codec come from the record; the answer and
        // the announcement carry their own call's relay and session.
        const bool media = answer || step == Command::CallSignalRequest;
        EXPECT_EQ(t.partnerId(), answer ? 2002 : 1002) << step;
        EXPECT_EQ(t.codec(), answer ? QStringLiteral("opus") : QString()) << step;
        EXPECT_EQ(t.rtpAddress(), media ? QStringLiteral("127.0.0.1:4000") : QString()) << step;
        EXPECT_EQ(t.rtcpAddress(), media ? QStringLiteral("127.0.0.1:4001") : QString()) << step;
        EXPECT_EQ(t.sessionId(), media ? QStringLiteral("s-1") : QString()) << step;

        // Without its record: nothing.
        bench.tasks.clear();
        ASSERT_TRUE(bench.run(step, nullptr, 1002));
        EXPECT_EQ(bench.tasks.pushedCount(), 0u) << step;
    }
}

TEST_F(CallCommands, EndOfCallLogsOrUploads) {
    auto end = [](int kind) {
        auto* p = new call_end_cmd_st;
        p->kind = kind;
        p->callId = 7000000009LL;
        p->status = 2;
        p->duration = 61;
        p->qosText = QStringLiteral("/tmp/call.qos");
        p->logData = QStringLiteral("jitter=3");
        return p;
    };
    // Kind 406: only the end-of-call log request.
    ASSERT_TRUE(bench.run(Command::CallFinished, end(406), 1002, true));
    const auto logs = bench.tasks.pushedOf<MivuCallImplement>();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(bench.tasks.pushedCount(), 1u);
    EXPECT_EQ(logs[0].first, HTTPTextThread::instance());
    EXPECT_EQ(logs[0].second->code(), Command::CallEndLog);
    EXPECT_EQ(logs[0].second->partnerId(), 1002);
    EXPECT_TRUE(logs[0].second->isGroup());
    EXPECT_EQ(logs[0].second->callId(), 7000000009LL); // the log names the call that ended
    EXPECT_EQ(logs[0].second->status(), 2);
    EXPECT_EQ(logs[0].second->logData(), QStringLiteral("jitter=3"));
    EXPECT_EQ(logs[0].second->duration(), 61);

    // Any other kind: only the diagnostics upload (kind 4), with the whole call id.
    bench.tasks.clear();
    ASSERT_TRUE(bench.run(Command::CallFinished, end(0), 1002));
    const auto uploads = bench.tasks.pushedOf<MivuPushQOS>();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(bench.tasks.pushedCount(), 1u);
    EXPECT_EQ(uploads[0].first, HTTPQueueSend::instance());
    EXPECT_EQ(uploads[0].second->path(), QStringLiteral("/tmp/call.qos"));
    EXPECT_EQ(uploads[0].second->kind(), 4);
    EXPECT_EQ(uploads[0].second->partnerId(), 1002);
    EXPECT_EQ(uploads[0].second->callId(), 7000000009LL);

    bench.tasks.clear();
    ASSERT_TRUE(bench.run(Command::CallFinished, nullptr, 1002));
    EXPECT_EQ(bench.tasks.pushedCount(), 0u);
}

TEST_F(CallCommands, SoundsPlayAndStop) {
    auto sound = [](bool loop) {
        auto* p = new sound_cmd_st;
        p->loop = loop;
        p->output = 2;
        p->path = QStringLiteral("/sounds/ring.wav");
        return p;
    };
    ASSERT_TRUE(bench.run(Command::PlaySound, sound(true)));
    ASSERT_TRUE(bench.run(Command::StopSound, sound(true)));
    ASSERT_TRUE(bench.run(Command::PlaySound, nullptr));
    ASSERT_TRUE(bench.run(Command::StopSound, nullptr));
    ASSERT_EQ(sounds.size(), 2u);
    EXPECT_TRUE(sounds[0]->play);
    EXPECT_TRUE(sounds[0]->loop);
    EXPECT_FALSE(sounds[1]->play);
    EXPECT_FALSE(sounds[1]->loop); // stopping never loops, whatever the record says
    for (const auto& r : sounds) {
        EXPECT_EQ(r->output, 2);
        EXPECT_EQ(r->path, QStringLiteral("/sounds/ring.wav"));
    }
    EXPECT_TRUE(posted.empty());
}

} // namespace
