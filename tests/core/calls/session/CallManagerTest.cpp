// The call manager's decisions: sessions and their ports, the roads of an
// incoming and an outgoing call over a scripted session, and how a call ends.
#include "CallFixture.h"

#include "core/calls/CallsContext.h"
#include "core/commands/ContactCommandPayloads.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/protocol/ProtocolCodes.h"
#include "support/RecordingViewQueue.h"

using namespace calltest;

namespace {

constexpr qint64 kCall = 7000000001LL; // past 32 bits, as the service's ids are

class CallManager : public CallTest {
protected:
    // An incoming call from the friend: the session, then the request.
    void ring() {
        MivuCache::instance()->setCallId(kCall);
        post(CallStep::NewCall, kFriend, 0);
        auto* request = new call_command_st;
        request->code = CallStep::IncomingRequest;
        request->partnerId = kFriend;
        request->callId = kCall;
        request->rtpAddress = QStringLiteral("127.0.0.1:7078");
        request->rtcpAddress = QStringLiteral("127.0.0.1:7079");
        request->session = QStringLiteral("sess-in");
        request->codec = QStringLiteral("[{\"name\":\"opus/16000/1\",\"payload\":\"112\",\"frmPtime\":\"40\"}]");
        MivuCallManager::instance()->postCommand(request);
        settle();
    }
    // An outgoing call the service accepted.
    void place() {
        MivuCache::instance()->setCallId(kCall);
        post(CallStep::NewCall, kFriend, 0);
        post(CallStep::CallAccepted, kFriend, kCall);
        settle();
    }
    const call_log_cmd_st* record(const QList<Control>& events) {
        for (const auto& e : events)
            if (e.code == Command::RecordCall)
                return e.as<call_log_cmd_st>();
        return nullptr;
    }
    QList<int> logStatuses(const QList<Control>& events) {
        QList<int> out;
        for (const auto& e : events)
            if (e.code == Command::CallFinished)
                out << e.as<call_end_cmd_st>()->status;
        return out;
    }
};

TEST_F(CallManager, SessionsTakeNewPortPairsAndANewCallWhileBusyIsDropped) {
    const int before = MivuCallManager::instance()->sessionsCreated();
    ring();
    EXPECT_EQ(MivuCallManager::instance()->getCallState(), MivuCallManager::kInCall);
    EXPECT_EQ(session->lastPort, MivuCallManager::kFirstLocalPort + 2 * before);
    EXPECT_EQ(codesOf(takeControl()), QList<int>{Command::CallSignalRinging});
    EXPECT_EQ(viewCodes(), QList<int>{ViewEvent::CallIncoming});

    // Another caller while the call is set up: no session, no event.
    post(CallStep::NewCall, 1003, 0);
    settle();
    EXPECT_FALSE(MivuCallManager::instance()->hasSession(1003));
    EXPECT_EQ(MivuCallManager::instance()->sessionsCreated(), before + 1);

    // A failed call still used its ports: the next session takes the next pair.
    post(CallStep::EndSilently, kFriend, kCall);
    settle();
    post(CallStep::NewCall, 1003, 0);
    settle();
    EXPECT_EQ(session->lastPort, MivuCallManager::kFirstLocalPort + 2 * (before + 1));
    post(CallStep::RemoveSession, 1003, 0);
}

TEST_F(CallManager, AnIncomingCallAcceptedRunsItsMediaAndEndsWithARecord) {
    ring();
    takeControl();
    viewCodes();
    front.clear();
    post(CallStep::UserAccepts, kFriend, kCall);
    settle();
    EXPECT_EQ(session->prepared, 1);
    EXPECT_EQ(session->lastKind, 12);
    EXPECT_EQ(session->lastPort, 7078);
    auto answer = takeControl();
    ASSERT_EQ(codesOf(answer), QList<int>{Command::CallSignalAnswer});
    const auto* a = answer[0].as<call_command_st>();
    EXPECT_EQ(a->status, 0);
    EXPECT_EQ(a->callId, kCall);
    EXPECT_EQ(a->session, QStringLiteral("sess-in"));
    // The codec answer is one entry shaped as the offer's, in the exact
    // layout the partner has always been sent.
    EXPECT_EQ(a->codec, QStringLiteral("[{\n    \"frmPtime\": \"40\",\n    \"name\": \"opus/16000/1\",\n"
                                       "    \"payload\": \"112\"\n}\n]"));
    EXPECT_EQ(MivuCallManager::instance()->phase(), MivuCallManager::CallPhase::Accepted);

    post(CallStep::AnswerAcknowledged, kFriend, kCall);
    settle();
    EXPECT_EQ(session->started, 1);
    EXPECT_EQ(MivuCallManager::instance()->phase(), MivuCallManager::CallPhase::MediaRuns);
    EXPECT_EQ(viewCodes(), QList<int>{ViewEvent::CallMediaRuns});

    post(CallStep::PartnerEnded, kFriend, kCall);
    settle();
    EXPECT_TRUE(session->statistics) << "the partner's end writes the statistics";
    EXPECT_EQ(session->finished, 1);
    const auto ended = takeControl();
    const call_log_cmd_st* r = record(ended);
    ASSERT_TRUE(r);
    EXPECT_GE(r->duration, 0);
    EXPECT_EQ(r->direction, 1);
    EXPECT_EQ(r->partnerId, kFriend);
    EXPECT_EQ(MivuCallManager::instance()->getCallState(), MivuCallManager::kNoCall);
    EXPECT_TRUE(viewCodes().contains(ViewEvent::CallEndedByPartner));
}

TEST_F(CallManager, CancelsAndEnds) {
    struct Case {
        const char* name;
        bool incoming;
        int code;
        int status;
        int duration;      // of the call record; -2: none; -3: any of 0 or more
        QList<int> logs;   // end statuses logged
        QList<int> requests; // signalling steps asked for
    };
    const Case cases[] = {
        // The partner gives up before the media ran.
        {"incoming cancelled", true, CallStep::PartnerCancelled, 0, -1, {}, {}},
        {"outgoing cancelled", false, CallStep::PartnerCancelled, 0, 0, {106}, {}},
        {"outgoing cancelled after answering", false, CallStep::PartnerCancelled, 5, 0, {107}, {}},
        {"busy", false, CallStep::PartnerBusy, 0, -2, {105}, {}},
        // The user gives up.
        {"cancel before ringing", false, CallStep::UserCancels, 0, 0, {103}, {Command::CallSignalCancel}},
        {"declined", true, CallStep::UserDeclines, 0, 0, {}, {Command::CallSignalAnswer}},
        {"ended remotely, outgoing", false, CallStep::EndedRemotely, 0, 0, {104}, {Command::CallSignalCancel}},
        {"ended remotely, incoming", true, CallStep::EndedRemotely, 0, -1, {}, {}},
        {"ended by peer, outgoing", false, CallStep::EndedByPeer, 0, 0, {103}, {Command::CallSignalCancel}},
        {"hung up", false, CallStep::UserEnds, 0, -3, {}, {Command::CallSignalEnd}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.incoming ? ring() : place();
        takeControl();
        post(c.code, kFriend, kCall, c.status);
        settle();
        const auto events = takeControl();
        const call_log_cmd_st* r = record(events);
        if (c.duration == -2) {
            EXPECT_FALSE(r);
        } else {
            ASSERT_TRUE(r);
            if (c.duration == -3)
                EXPECT_GE(r->duration, 0);
            else
                EXPECT_EQ(r->duration, c.duration);
        }
        EXPECT_EQ(logStatuses(events), c.logs);
        QList<int> signalled;
        for (int code : codesOf(events))
            if (code != Command::RecordCall && code != Command::CallFinished)
                signalled << code;
        EXPECT_EQ(signalled, c.requests);
        EXPECT_EQ(MivuCallManager::instance()->getCallState(), MivuCallManager::kNoCall);
        EXPECT_FALSE(MivuCallManager::instance()->hasSession(kFriend));
    }
}

TEST_F(CallManager, ACancelFindsTheSessionByItsCallId) {
    ring();
    takeControl();
    // The service names another partner id for the same call.
    post(CallStep::PartnerCancelled, 99999, kCall);
    settle();
    EXPECT_FALSE(MivuCallManager::instance()->hasSession(kFriend));
    EXPECT_EQ(session->finished, 1);
    EXPECT_EQ(MivuCallManager::instance()->getCallState(), MivuCallManager::kNoCall);
}

// A front end's button names the call it was pressed for: one for a call
// that has ended, handled once the same partner calls again, leaves the new
// call alone (its session, its state, its media untouched); the buttons that
// end a call end the new one when they name it.
TEST_F(CallManager, AButtonForAFinishedCallLeavesTheNextCallOfThePartnerAlone) {
    struct Case {
        int code;
        bool ends;
    };
    const Case cases[] = {
        {CallStep::RemoveSession, true}, {CallStep::UserCancels, true},  {CallStep::UserDeclines, true},
        {CallStep::UserEnds, true},      {CallStep::EndedByPeer, true},  {CallStep::EndedRemotely, true},
        {CallStep::UserHolds, false},    {CallStep::Mute, false},        {CallStep::UserAccepts, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        ring();
        post(CallStep::PartnerEnded, kFriend, kCall);
        settle();
        ASSERT_FALSE(MivuCallManager::instance()->hasSession(kFriend));
        // The partner calls again.
        MivuCache::instance()->setCallId(kCall + 1);
        post(CallStep::NewCall, kFriend, 0);
        auto* request = new call_command_st;
        request->code = CallStep::IncomingRequest;
        request->partnerId = kFriend;
        request->callId = kCall + 1;
        MivuCallManager::instance()->postCommand(request);
        const int prepared = session->prepared;
        post(k.code, kFriend, kCall);
        settle();
        EXPECT_TRUE(MivuCallManager::instance()->hasSession(kFriend));
        EXPECT_EQ(MivuCallManager::instance()->getCallState(), MivuCallManager::kInCall);
        EXPECT_FALSE(session->held);
        EXPECT_FALSE(session->muted);
        EXPECT_EQ(session->prepared, prepared);
        takeControl();
        // The same command for the new call ends it.
        post(k.ends ? k.code : int(CallStep::RemoveSession), kFriend, kCall + 1);
        settle();
        EXPECT_FALSE(MivuCallManager::instance()->hasSession(kFriend));
        EXPECT_EQ(MivuCallManager::instance()->getCallState(), MivuCallManager::kNoCall);
        takeControl();
    }
}

TEST_F(CallManager, RegistrationFailures) {
    // 298 ends the session the manager holds.
    place();
    session->registerResult = MivuCallManager::kRelayDropsAll;
    auto* reg = new call_command_st;
    reg->code = CallStep::RegisterOutgoing;
    reg->partnerId = kFriend;
    reg->rtpAddress = QStringLiteral("127.0.0.1:7078");
    reg->rtcpAddress = QStringLiteral("127.0.0.1:7079");
    MivuCallManager::instance()->postCommand(reg);
    settle();
    EXPECT_EQ(session->lastKind, 11);
    EXPECT_FALSE(MivuCallManager::instance()->hasSession(kFriend));
    EXPECT_EQ(session->finished, 1);
    EXPECT_TRUE(viewCodes().contains(ViewEvent::CallFailed));
    const auto events = takeControl();
    EXPECT_EQ(logStatuses(events), QList<int>{MivuCallManager::kRelayDropsAll});

    // The answer of the callee fails to prepare: cancel with status 3 and log 104.
    place();
    session->prepareResult = -1;
    post(CallStep::PartnerAnswered, kFriend, kCall, 0);
    settle();
    const auto failed = takeControl();
    EXPECT_TRUE(codesOf(failed).contains(Command::CallSignalCancel));
    EXPECT_EQ(logStatuses(failed), QList<int>{104});
}

TEST_F(CallManager, HoldAndMute) {
    place();
    takeControl();
    post(CallStep::PartnerHolds, kFriend, kCall);
    settle();
    EXPECT_TRUE(session->held);
    EXPECT_EQ(codesOf(takeControl()), QList<int>{Command::CallSignalHoldAnswer});
    post(CallStep::PartnerResumes, kFriend, kCall);
    post(CallStep::Mute, kFriend, kCall);
    settle();
    EXPECT_FALSE(session->held);
    EXPECT_TRUE(session->muted);
    EXPECT_EQ(viewCodes(), (QList<int>{ViewEvent::CallHeld, ViewEvent::CallResumed}));
    // A command for another call id is dropped.
    post(CallStep::PartnerHolds, kFriend, kCall + 1);
    settle();
    EXPECT_FALSE(session->held);
}

// The call area's context carries what the manager shows and signals: with a
// private view queue and a private control queue, an incoming call's ringing
// signal and its view event go there, and the engine's queues get neither.
TEST_F(CallManager, EventsAndSignalsGoThroughTheCallsContext) {
    testsupport::RecordingViewQueue view, control;
    CallsContext context;
    context.view = &view;
    context.control = &control;
    setCallsContext(context);
    ring();
    setCallsContext({});

    EXPECT_EQ(view.takeCodes(), QList<int>{ViewEvent::CallIncoming});
    EXPECT_EQ(control.takeCodes(), QList<int>{Command::CallSignalRinging});
    EXPECT_TRUE(takeControl().isEmpty());
    EXPECT_TRUE(viewCodes().isEmpty());
}

} // namespace
