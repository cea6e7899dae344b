// The call manager's decisions: sessions and their ports, the roads of an
// incoming and an outgoing call over a scripted session, and how a call ends.
#include "CallFixture.h"

#include "Logger/Logger.h"
#include "cachemodel/EventPayloads.h"
#include "cachemodel/StringHelper.h"
#include "core/calls/MivuCallImplement.h"
#include "core/calls/CallsContext.h"
#include "core/commands/CallCommands.h"
#include "core/commands/ContactCommandPayloads.h"
#include "core/commands/MessageCommandPayloads.h"
#include "core/protocol/ProtocolCodes.h"
#include "support/CommandBench.h"
#include "support/RecordingViewQueue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace calltest;

namespace {

constexpr qint64 kCall = 7000000001LL; // past 32 bits, as the service's ids are

class CallManager : public CallTest {
protected:
    // An incoming call `id` from the friend: the session (told of the call
    // as the control action tells it, or not), then the request.
    void ring(qint64 id = kCall, qint64 sessionCall = 0, qint64 partner = kFriend) {
        post(CallStep::NewCall, partner, sessionCall);
        auto* request = new call_command_st;
        request->code = CallStep::IncomingRequest;
        request->partnerId = partner;
        request->callId = id;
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
    post(CallStep::RequestFailed, kFriend, kCall);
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
        {"hung up before the media", false, CallStep::UserEnds, 0, -3, {}, {Command::CallSignalEnd}},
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

// The machine's wall clock steps while the partner and the user talk (set
// back, set forward, or not at all): the call's length is the time that
// passed on the steady clock, and its entry and preview come, whichever side
// ends the call.
TEST_F(CallManager, ACallsLengthFollowsTheSteadyClockWhateverTheWallClockDoes) {
    struct Clocks {
        std::mutex lock;
        double steady = 5000;
        qint64 wall = 1800000000;
    };
    auto clocks = std::make_shared<Clocks>();
    struct Restore {
        ~Restore() {
            MivuCallManager::instance()->setStageClockForTests(nullptr);
            MivuCallManager::instance()->setWallClockForTests(nullptr);
        }
    } restore; // the machine's clocks again, however the test ends
    MivuCallManager::instance()->setStageClockForTests([clocks] {
        std::lock_guard<std::mutex> g(clocks->lock);
        return clocks->steady;
    });
    MivuCallManager::instance()->setWallClockForTests([clocks] {
        std::lock_guard<std::mutex> g(clocks->lock);
        return clocks->wall;
    });
    const auto advance = [clocks](double steady, qint64 wall) {
        std::lock_guard<std::mutex> g(clocks->lock);
        clocks->steady += steady;
        clocks->wall += wall;
    };
    commandstest::FamilyBench messages{installMessageCommands};
    constexpr int kTalk = 30;
    for (const qint64 step : {qint64(-600), qint64(-60), qint64(600), qint64(0)}) {
        for (const int end : {CallStep::PartnerEnded, CallStep::UserEnds}) {
            SCOPED_TRACE(testing::Message() << "wall clock stepped " << step << " s, ended by "
                                            << (end == CallStep::PartnerEnded ? "the partner" : "the user"));
            ring();
            post(CallStep::UserAccepts, kFriend, kCall);
            post(CallStep::AnswerAcknowledged, kFriend, kCall);
            settle();
            ASSERT_EQ(MivuCallManager::instance()->phase(), MivuCallManager::CallPhase::MediaRuns);
            takeControl();
            advance(kTalk / 2, kTalk / 2);
            advance(0, step);
            advance(kTalk - kTalk / 2, kTalk - kTalk / 2);
            post(end, kFriend, kCall);
            settle();
            const auto events = takeControl();
            const call_log_cmd_st* r = record(events);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->duration, kTalk);
            // The entry, as the dispatcher hands it on: stored and previewed.
            auto* entry = new call_log_cmd_st(*r);
            ASSERT_TRUE(messages.run(Command::RecordCall, entry, kFriend, false));
            QList<int> shown;
            for (MivuEvent* e : messages.drainView()) {
                shown << e->getCommand();
                delete e;
            }
            EXPECT_EQ(shown, QList<int>{ViewEvent::Preview});
            ASSERT_TRUE(mivutest::waitUntil(
                [] { return MivuCallManager::instance()->getCallState() == MivuCallManager::kNoCall; }));
        }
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
        {CallStep::RemoveSession, true}, {CallStep::UserCancels, false}, {CallStep::UserDeclines, true},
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
    reg->callId = kCall; // the accepted call request names its call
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

// The service's actions and the user's ends are judged by the session's own
// call, and the requests they ask for name it, whatever the cache's current
// call says (an incoming request read while the user's call was being taken
// sets it to another call).
TEST_F(CallManager, ActionsAndRequestsOfACallNameItsOwnCallWhateverTheCacheSays) {
    struct Case {
        const char* name;
        bool incoming;
        int code;
        int status;
        int view;    // shown for it (0: none)
        int request; // asked of the service for the call (0: none)
    };
    const Case cases[] = {
        {"ringing", false, CallStep::PartnerRinging, 0, ViewEvent::CallRinging, 0},
        {"answered", false, CallStep::PartnerAnswered, 0, 0, Command::CallSignalAnswerAck},
        {"busy", false, CallStep::PartnerBusy, 0, ViewEvent::CallBusy, 0},
        {"cancelled", false, CallStep::PartnerCancelled, 0, ViewEvent::CallEndedByPartner, 0},
        {"held", false, CallStep::PartnerHolds, 0, ViewEvent::CallHeld, Command::CallSignalHoldAnswer},
        {"ended by the partner", true, CallStep::PartnerEnded, 0, ViewEvent::CallEndedByPartner, 0},
        {"ended by the peer", false, CallStep::EndedByPeer, 0, 0, Command::CallSignalCancel},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.incoming ? ring() : place();
        if (k.code == CallStep::PartnerHolds) {
            // The partner holds a connected call only.
            post(CallStep::PartnerRinging, kFriend, kCall);
            post(CallStep::PartnerAnswered, kFriend, kCall);
            post(CallStep::AckAccepted, kFriend, kCall);
            settle();
        }
        takeControl();
        front.drain();
        front.clear();
        MivuCache::instance()->setCallId(kCall + 5);
        post(k.code, kFriend, kCall, k.status);
        settle();
        if (k.view) {
            EXPECT_TRUE(viewCodes().contains(k.view));
        }
        QList<qint64> asked;
        for (const auto& e : takeControl())
            if (e.code == k.request)
                asked << e.as<call_command_st>()->callId;
        EXPECT_EQ(asked, k.request ? QList<qint64>{kCall} : QList<qint64>{});
        post(CallStep::RemoveSession, kFriend, kCall);
        settle();
        takeControl();
        MivuCache::instance()->setCallId(kCall);
    }
}

// The partner's hold and resume act on the connected call they name; while
// the call still rings or is being answered there is nothing to hold: no
// "held" on a ringing call, no answer as if held, the session untouched.
TEST_F(CallManager, HoldAndMute) {
    enum class Stage { OutgoingPlaced, OutgoingRinging, IncomingRinging, IncomingAccepted, OutgoingConnected, IncomingConnected };
    const struct Row {
        const char* name;
        Stage stage;
    } rows[] = {
        {"placed, not yet ringing", Stage::OutgoingPlaced},
        {"ringing at the partner", Stage::OutgoingRinging},
        {"ringing here", Stage::IncomingRinging},
        {"accepted, its acknowledgement not yet come", Stage::IncomingAccepted},
        {"outgoing, connected", Stage::OutgoingConnected},
        {"incoming, connected", Stage::IncomingConnected},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool incoming = row.stage == Stage::IncomingRinging || row.stage == Stage::IncomingAccepted ||
                              row.stage == Stage::IncomingConnected;
        const bool connected = row.stage == Stage::OutgoingConnected || row.stage == Stage::IncomingConnected;
        incoming ? ring() : place();
        if (row.stage == Stage::IncomingAccepted || row.stage == Stage::IncomingConnected)
            post(CallStep::UserAccepts, kFriend, kCall);
        if (row.stage == Stage::IncomingConnected)
            post(CallStep::AnswerAcknowledged, kFriend, kCall);
        if (row.stage == Stage::OutgoingRinging || row.stage == Stage::OutgoingConnected)
            post(CallStep::PartnerRinging, kFriend, kCall);
        if (row.stage == Stage::OutgoingConnected) {
            post(CallStep::PartnerAnswered, kFriend, kCall);
            post(CallStep::AckAccepted, kFriend, kCall);
        }
        settle();
        ASSERT_EQ(MivuCallManager::instance()->phase() == MivuCallManager::CallPhase::MediaRuns, connected);
        takeControl();
        viewCodes();
        front.clear();

        post(CallStep::PartnerHolds, kFriend, kCall);
        settle();
        EXPECT_EQ(session->held, connected);
        EXPECT_EQ(codesOf(takeControl()), connected ? QList<int>{Command::CallSignalHoldAnswer} : QList<int>{});
        post(CallStep::PartnerResumes, kFriend, kCall);
        post(CallStep::Mute, kFriend, kCall);
        settle();
        EXPECT_FALSE(session->held);
        EXPECT_EQ(viewCodes(), connected ? (QList<int>{ViewEvent::CallHeld, ViewEvent::CallResumed}) : QList<int>{});
        if (connected) {
            EXPECT_TRUE(session->muted);
            // A hold for another call id is dropped.
            post(CallStep::PartnerHolds, kFriend, kCall + 1);
            settle();
            EXPECT_FALSE(session->held);
        }
        post(CallStep::RemoveSession, kFriend, kCall);
        settle();
        ASSERT_TRUE(mivutest::waitUntil(
            [] { return MivuCallManager::instance()->getCallState() == MivuCallManager::kNoCall; }));
        takeControl();
        front.drain();
        front.clear();
        session->held = false;
        session->muted = false;
    }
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

// The front end's call buttons as a front end presses them: pushed onto the
// control queue (with the call its window shows, or without a payload), run
// by the call commands' handlers as the dispatcher runs them, handled by the
// manager. The front end drains the view queue as it goes, except where a
// state says it has not yet seen the call.
class CallButtons : public CallManager {
protected:
    void SetUp() override {
        CallManager::SetUp();
        CallCommandServices s;
        s.postCallCommand = [](call_command_st* c) { MivuCallManager::instance()->postCommand(c); };
        setCallCommandServices(s);
    }
    void TearDown() override {
        setCallCommandServices({});
        CallManager::TearDown();
    }

    // Runs the front end's commands waiting on the control queue as the
    // dispatcher does; what the manager pushed there is kept in `signalled`.
    void dispatch() {
        for (bool ran = true; ran;) {
            ran = false;
            settle();
            QList<MivuEvent*> events;
            MivuControlEvent::instance()->GetAllEvent(&events, true);
            for (MivuEvent* e : events) {
                if (MivuControlEvent::isCallButton(e->getCommand()) || e->getCommand() == Command::CallStart) {
                    (*bench.table.find(e->getCommand()))(*e, context);
                    delete e;
                    ran = true;
                } else {
                    signalled << Control{e->getCommand(), e->getId(), std::shared_ptr<MivuEvent>(e)};
                }
            }
            MivuControlEvent::instance()->BatchHandled();
        }
    }
    // The signalling steps the manager asked for since the last call, with the status of each.
    QList<QPair<int, int>> takeSignals() {
        dispatch();
        QList<QPair<int, int>> out;
        for (const Control& c : signalled)
            if (c.code >= Command::CallSignalRequest && c.code <= Command::CallSignalAnswerAck)
                out << qMakePair(c.code, c.as<call_command_st>()->status);
        signalled.clear();
        return out;
    }
    static void press(int button, qint64 window) {
        mivutest::FakeFrontEnd::push(button, kFriend, false, window ? new call_button_cmd_st(window) : nullptr);
    }

    // Call states, each set up afresh with the front end's own commands and
    // the partner's steps. `live`: the call the manager holds (0: none);
    // `window`: the call the front end's window shows.
    enum class State {
        Idle,
        Registering,
        RingingOut,
        AnsweredOut, // answered, its acknowledgement under way
        RingingIn,
        AcceptedIn, // accepted, the service's acknowledgement not yet come
        ConnectedIn,
        ConnectedOut,
        Held,
        Muted,
        Ended,
        NextUnseen
    };
    struct Setup {
        qint64 live = 0, window = 0;
    };
    qint64 placeOutgoing() {
        mivutest::FakeFrontEnd::push(Command::CallStart, kFriend);
        dispatch();
        const qint64 id = MivuCache::instance()->getCallId();
        post(CallStep::CallAccepted, kFriend, id);
        return id;
    }
    Setup enter(State state) {
        const qint64 id = nextIncoming++;
        Setup at;
        switch (state) {
        case State::Idle:
            break;
        case State::Registering:
        case State::RingingOut:
        case State::AnsweredOut:
        case State::ConnectedOut:
        case State::Held:
        case State::Muted:
            at.live = at.window = placeOutgoing();
            if (state != State::Registering)
                post(CallStep::PartnerRinging, kFriend, at.live);
            if (state != State::Registering && state != State::RingingOut)
                post(CallStep::PartnerAnswered, kFriend, at.live);
            if (state != State::Registering && state != State::RingingOut && state != State::AnsweredOut)
                post(CallStep::AckAccepted, kFriend, at.live);
            if (state == State::Held || state == State::Muted) {
                press(state == State::Held ? Command::CallHold : Command::CallMute, 0);
                dispatch();
            }
            break;
        case State::RingingIn:
        case State::AcceptedIn:
        case State::ConnectedIn:
            ring(id, id);
            at.live = at.window = id;
            if (state != State::RingingIn)
                post(CallStep::UserAccepts, kFriend, id);
            if (state == State::ConnectedIn)
                post(CallStep::AnswerAcknowledged, kFriend, id);
            break;
        case State::Ended:
        case State::NextUnseen:
            ring(id, id);
            at.window = id;
            post(CallStep::PartnerEnded, kFriend, id);
            settle();
            if (state == State::NextUnseen) {
                front.drain(); // the front end saw the first call end
                at.live = nextIncoming++;
                ring(at.live, at.live); // its 1107 waits in the view queue
                takeSignals();
                return at;
            }
            break;
        }
        settle();
        front.drain();
        takeSignals();
        return at;
    }
    void leave(const Setup& at) {
        if (at.live)
            post(CallStep::RemoveSession, kFriend, at.live);
        settle();
        ASSERT_TRUE(mivutest::waitUntil(
            [] { return MivuCallManager::instance()->getCallState() == MivuCallManager::kNoCall; }));
        front.drain();
        front.clear();
        takeSignals();
        session->held = false;
        session->muted = false;
    }

    // What a button may have changed.
    struct Seen {
        bool session, inCall, held, muted;
        MivuCallManager::CallPhase phase;
        int prepared, sessions;
        bool operator==(const Seen& o) const {
            return session == o.session && inCall == o.inCall && held == o.held && muted == o.muted &&
                   phase == o.phase && prepared == o.prepared && sessions == o.sessions;
        }
    };
    Seen seen() const {
        MivuCallManager* m = MivuCallManager::instance();
        return {m->hasSession(kFriend), m->getCallState() == MivuCallManager::kInCall, session->held,
                session->muted,         m->phase(),
                session->prepared,      m->sessionsCreated()};
    }
    static bool loggedIgnored() {
        for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
            if (line.find("ignored") != std::string::npos && line.find("button") != std::string::npos)
                return true;
        return false;
    }

    // The call the front end's call command takes, its request not yet sent
    // (kept by the recording factory).
    MivuCallImplement* takeForPlacing() {
        bench.tasks.clear();
        MivuEvent start(kFriend, false, Command::CallStart, nullptr);
        (*bench.table.find(Command::CallStart))(start, context);
        for (MivuCallImplement* t : bench.tasks.tasksOf<MivuCallImplement>())
            if (t->code() == Command::CallRequestStarted)
                return t;
        return nullptr;
    }

    commandstest::FamilyBench bench{installCallCommands};
    CommandContext context{bench.tasks, *MivuViewEvent::instance(), &commandstest::realClock,
                           MivuProcessEvent::instance()};
    QList<Control> signalled;
    qint64 nextIncoming = 7100000001LL;
};

// Every call button in every call state, pressed twice, with the call the
// front end's window shows and without a payload: the first press acts once
// on that call where the button means something in its state, the second is
// ignored with a log line; everywhere else both are ignored with a log line
// and change nothing. A button never reaches a call the front end was not
// told of (the partner's next call, its 1107 not yet drained).
TEST_F(CallButtons, EveryButtonInEveryStateActsOnceOnTheCallItWasPressedForOrIsIgnored) {
    using S = State;
    struct Row {
        int button;
        QList<State> actsIn;
    };
    const QList<State> unmuted = {S::Registering,  S::RingingOut, S::RingingIn,
                                  S::ConnectedIn, S::ConnectedOut, S::Held};
    const QList<State> live = unmuted + QList<State>{S::Muted};
    const Row rows[] = {
        {Command::CallSetUpMedia, {S::RingingIn}},
        {Command::CallAnswer, {S::RingingIn}},
        {Command::CallCancel, {S::Registering, S::RingingOut}},
        {Command::CallEnd, live},
        {Command::CallEndedByPeer, live},
        {Command::CallEndedRemotely, live},
        {Command::CallRemoveSession, live},
        {Command::CallHold, {S::ConnectedIn, S::ConnectedOut, S::Muted}},
        {Command::CallResume, {S::Held}},
        {Command::CallMute, unmuted},
        {Command::CallUnmute, {S::Muted}},
    };
    const State states[] = {S::Idle, S::Registering, S::RingingOut, S::RingingIn,  S::ConnectedIn,
                            S::ConnectedOut, S::Held, S::Muted, S::Ended, S::NextUnseen};
    for (const Row& row : rows) {
        for (const State state : states) {
            for (const bool named : {true, false}) {
                SCOPED_TRACE(testing::Message() << "button " << row.button << ", state " << int(state)
                                                << (named ? ", naming its call" : ", without a payload"));
                const Setup at = enter(state);
                const bool acts = row.actsIn.contains(state);
                const Seen before = seen();
                Mivu::Log::Logger_p::getInstance()->clearRecentLines();
                press(row.button, named ? at.window : 0);
                const auto first = takeSignals();
                const Seen once = seen();
                EXPECT_EQ(loggedIgnored(), !acts);
                if (!acts) {
                    EXPECT_TRUE(once == before) << "an ignored button changed the call";
                    EXPECT_TRUE(first.isEmpty()) << "an ignored button signalled " << first.size();
                } else {
                    switch (row.button) {
                    case Command::CallSetUpMedia:
                        EXPECT_EQ(first, (QList<QPair<int, int>>{{Command::CallSignalAnswer, 0}}));
                        EXPECT_EQ(once.phase, MivuCallManager::CallPhase::Accepted);
                        break;
                    case Command::CallAnswer:
                        EXPECT_EQ(first, (QList<QPair<int, int>>{{Command::CallSignalAnswer, kSignalRefused}}));
                        break;
                    case Command::CallCancel:
                        EXPECT_EQ(first, (QList<QPair<int, int>>{{Command::CallSignalCancel, kSignalRefused}}));
                        break;
                    case Command::CallEnd:
                        EXPECT_EQ(first, (QList<QPair<int, int>>{{Command::CallSignalEnd, 0}}));
                        break;
                    case Command::CallHold:
                        EXPECT_EQ(first, (QList<QPair<int, int>>{{Command::CallSignalHold, 0}}));
                        EXPECT_TRUE(once.held);
                        break;
                    case Command::CallResume:
                        EXPECT_EQ(first, (QList<QPair<int, int>>{{Command::CallSignalResume, 0}}));
                        EXPECT_FALSE(once.held);
                        break;
                    case Command::CallMute:
                    case Command::CallUnmute:
                        EXPECT_EQ(once.muted, row.button == Command::CallMute);
                        break;
                    case Command::CallRemoveSession: {
                        // Removed under way, the call ends as its stage's
                        // button ends it, and the front end hears of it.
                        const QPair<int, int> told =
                            state == S::RingingIn ? qMakePair(int(Command::CallSignalAnswer), kSignalRefused)
                            : state == S::Registering || state == S::RingingOut
                                ? qMakePair(int(Command::CallSignalCancel), kSignalRefused)
                                : qMakePair(int(Command::CallSignalEnd), 0);
                        EXPECT_EQ(first, (QList<QPair<int, int>>{told}));
                        front.drain();
                        EXPECT_EQ(front.eventsWith(ViewEvent::CallFailed).size(), 1);
                        break;
                    }
                    default:
                        break;
                    }
                    const bool ends = row.button == Command::CallAnswer || row.button == Command::CallCancel ||
                                      row.button == Command::CallEnd || row.button == Command::CallEndedByPeer ||
                                      row.button == Command::CallEndedRemotely ||
                                      row.button == Command::CallRemoveSession;
                    EXPECT_EQ(once.session, !ends);
                    EXPECT_EQ(once.inCall, !ends);
                    EXPECT_FALSE(once == before) << "the button did nothing";
                }
                // Pressed again: ignored, whatever the first did.
                Mivu::Log::Logger_p::getInstance()->clearRecentLines();
                press(row.button, named ? at.window : 0);
                const auto second = takeSignals();
                EXPECT_TRUE(seen() == once) << "the second press changed the call";
                EXPECT_TRUE(second.isEmpty()) << "the second press signalled " << second.size();
                EXPECT_TRUE(loggedIgnored()) << "the second press was not logged as ignored";
                if (state == S::NextUnseen) {
                    EXPECT_TRUE(MivuCallManager::instance()->hasSession(kFriend)) << "the next call is gone";
                }
                leave(at);
            }
        }
    }
}

// The call command in every state: it places a call only where there is
// none (once: the second is refused as busy); elsewhere it is refused as
// busy and the call goes on untouched.
TEST_F(CallButtons, TheCallCommandInEveryStatePlacesOneCallOrIsRefusedAsBusy) {
    using S = State;
    for (const State state : {S::Idle, S::Registering, S::RingingOut, S::RingingIn, S::ConnectedIn, S::ConnectedOut,
                              S::Held, S::Ended, S::NextUnseen}) {
        SCOPED_TRACE(int(state));
        const Setup at = enter(state);
        const bool places = state == S::Idle || state == S::Ended;
        const Seen before = seen();
        const int created = MivuCallManager::instance()->sessionsCreated();
        for (int press = 0; press < 2; ++press) {
            mivutest::FakeFrontEnd::push(Command::CallStart, kFriend);
            dispatch();
        }
        front.drain();
        EXPECT_EQ(front.eventsWith(ViewEvent::CallBusy).size(), places ? 1 : 2);
        EXPECT_EQ(MivuCallManager::instance()->sessionsCreated(), created + (places ? 1 : 0));
        if (!places) {
            EXPECT_TRUE(seen() == before) << "the live call changed";
        }
        Setup placed = at;
        if (places)
            placed.live = MivuCache::instance()->getCallId();
        leave(placed);
    }
}

// The call the front end reads as current (MivuCache::getCallId, what a
// window fills its buttons with) is named by the manager when it takes a
// call, before the call's first event: another partner's call arriving in
// any state names itself only when the manager takes it, and never displaces
// the call under way.
TEST_F(CallButtons, TheCurrentCallIsTheOneTheManagerTookWhateverCallArrives) {
    using S = State;
    constexpr qint64 kOther = 1003;
    for (const State state : {S::Idle, S::Registering, S::RingingOut, S::RingingIn, S::ConnectedIn, S::ConnectedOut,
                              S::Held, S::Ended, S::NextUnseen}) {
        SCOPED_TRACE(int(state));
        const Setup at = enter(state);
        const qint64 current = MivuCache::instance()->getCallId();
        const qint64 arriving = nextIncoming++;
        ring(arriving, arriving, kOther);
        const bool taken = state == S::Idle || state == S::Ended;
        EXPECT_EQ(MivuCallManager::instance()->hasSession(kOther), taken);
        EXPECT_EQ(MivuCache::instance()->getCallId(), taken ? arriving : current);
        if (taken)
            post(CallStep::RemoveSession, kOther, arriving);
        leave(at);
    }
}

// A failed signalling request reports the call it was for, and the manager
// alone decides what the failure does: a late failure of an earlier call (a
// refused announcement, answer, acknowledgement or hold arriving after a
// redial or the partner's next call) is ignored with a log line, the call
// under way goes on and the front end sees nothing of it; a failure of the
// call under way ends it (a hold's leaves it on) and the front end sees the
// step's events, in order, and the service hears what the manager decided
// for that call (the cancel of a refused acknowledgement, the end-of-call log),
// named by its own call; a late failure tells the service nothing.
TEST_F(CallButtons, AFailedRequestEndsOnlyTheCallItWasFor) {
    using S = State;
    fakeservice::Script refused;
    refused.errorCode = 17;
    fakeservice::Script noAnswer;
    noAnswer.status = 503;
    struct Failure {
        const char* name;
        int step; // the request that fails
        const char* path;
        const fakeservice::Script& how;
        bool ends; // a failure of the call under way ends it
        QList<int> views; // what the front end sees of the call under way's failure, in order
        int notice;       // the language text of its notice (1051; 0: none)
        QList<QPair<int, int>> told; // what the manager tells the service of the call under way
        int endLog; // the end-of-call log of the call under way it ends (0: an end that is not logged)
    };
    const Failure failures[] = {
        {"announcement refused", Command::CallSignalRequest, "/api/voicecall/request", refused, true,
         {ViewEvent::CallFailed, ViewEvent::Notice}, 848, {}, EndStatus::CancelledBeforeRinging},
        {"announcement unanswered", Command::CallSignalRequest, "/api/voicecall/request", noAnswer, true,
         {ViewEvent::CallRequestFailed, ViewEvent::Notice}, 848, {}, EndStatus::CancelledBeforeRinging},
        {"ringing refused", Command::CallSignalRinging, "/api/voicecall/ringring", refused, true, {}, 0, {}, 0},
        {"answer refused", Command::CallSignalAnswer, "/api/voicecall/answer", refused, true,
         {ViewEvent::CallEndedByPartner, ViewEvent::Notice, ViewEvent::CallFailed}, 849, {}, 0},
        {"answer unanswered", Command::CallSignalAnswer, "/api/voicecall/answer", noAnswer, true,
         {ViewEvent::CallEndedByPartner, ViewEvent::Notice, ViewEvent::CallRequestFailed}, 849, {}, 0},
        {"acknowledgement refused", Command::CallSignalAnswerAck, "/api/voicecall/answerack", refused, true,
         {ViewEvent::CallFailed}, 0, {{Command::CallSignalCancel, kSignalRefused}},
         EndStatus::CancelledWhileRinging},
        {"hold refused", Command::CallSignalHold, "/api/voicecall/holdreq", refused, false,
         {ViewEvent::CallHoldFailed, ViewEvent::Notice}, 850, {}, 0},
    };
    const QList<int> failureEvents = {ViewEvent::CallEndedByPartner, ViewEvent::CallHoldFailed, ViewEvent::CallFailed,
                                      ViewEvent::CallRequestFailed, ViewEvent::Notice};
    for (const Failure& failure : failures) {
        callHost().script(failure.path, failure.how);
        for (const State state : {S::Registering, S::RingingOut, S::RingingIn, S::ConnectedIn, S::ConnectedOut,
                                  S::Held, S::NextUnseen}) {
            for (const bool current : {true, false}) {
                SCOPED_TRACE(testing::Message() << failure.name << ", state " << int(state)
                                                << (current ? ", for the call under way" : ", for an earlier call"));
                const Setup at = enter(state);
                // The earlier call: the one whose window still shows, or the call before this one.
                const qint64 earlier = at.window != at.live ? at.window : at.live - 1;
                const qint64 failed = current ? at.live : earlier;
                const Seen before = seen();
                front.clear();
                Mivu::Log::Logger_p::getInstance()->clearRecentLines();
                // The request of that call fails now, whatever its state.
                MivuCallImplement(failure.step, kFriend, false, failed, 0).Handle();
                dispatch();
                QList<QPair<qint64, int>> endLogs;
                for (const Control& c : signalled)
                    if (c.code == Command::CallFinished)
                        endLogs << qMakePair(c.as<call_end_cmd_st>()->callId, c.as<call_end_cmd_st>()->status);
                const auto sent = takeSignals();
                const Seen after = seen();
                front.drain();
                QList<int> shown;
                QStringList notices;
                for (const auto& e : front.events()) {
                    if (e.id == kFriend && failureEvents.contains(e.command))
                        shown << e.command;
                    if (e.command == ViewEvent::Notice)
                        notices << e.payloadAs<text_event_st>()->text;
                }
                bool ignored = false;
                for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
                    ignored = ignored || (line.find("failure") != std::string::npos &&
                                          line.find("ignored") != std::string::npos);
                // A late failure tells the service nothing; the call under
                // way's ends it with its one log (an incoming call ringing
                // that the user has not accepted is not logged).
                const QList<QPair<int, int>> told = current ? failure.told : QList<QPair<int, int>>();
                EXPECT_EQ(sent, told);
                const bool logged = state != S::RingingIn && state != S::NextUnseen;
                QList<QPair<qint64, int>> wantedLogs;
                if (current && failure.ends && logged && failure.endLog)
                    wantedLogs << qMakePair(failed, failure.endLog);
                EXPECT_EQ(endLogs, wantedLogs);
                EXPECT_EQ(ignored, !current);
                if (current) {
                    EXPECT_EQ(shown, failure.views);
                    EXPECT_EQ(notices, failure.notice ? QStringList{StringHelper::noticeText(failure.notice)}
                                                      : QStringList{});
                    if (failure.ends) {
                        EXPECT_FALSE(after.session);
                        EXPECT_FALSE(after.inCall);
                    } else {
                        EXPECT_TRUE(after == before) << "the failure changed the call";
                    }
                } else {
                    EXPECT_TRUE(shown.isEmpty()) << "the front end saw " << shown.size()
                                                 << " events of an earlier call's failure";
                    EXPECT_TRUE(after == before) << "a failure of an earlier call changed the call under way";
                }
                leave(at);
            }
        }
        callHost().clearScript(failure.path);
    }
}

// A cancel or hang-up pushed right behind a call command, before the
// dispatcher took either: for the call that command places, or, when it is
// refused as busy (a double click on "call", the partner's call already
// there), for the call the front end knew of.
TEST_F(CallButtons, AButtonRightBehindACallCommandIsForTheCallItPlacesOrTheOneTheFrontEndKnew) {
    using S = State;
    struct Case {
        State state;
        int button;
        int signal; // what the button asks of the service
    };
    const Case cases[] = {
        {S::Idle, Command::CallCancel, Command::CallSignalCancel},
        {S::Registering, Command::CallCancel, Command::CallSignalCancel},
        {S::RingingOut, Command::CallCancel, Command::CallSignalCancel},
        {S::RingingOut, Command::CallEnd, Command::CallSignalEnd},
        {S::ConnectedOut, Command::CallEnd, Command::CallSignalEnd},
        {S::RingingIn, Command::CallAnswer, Command::CallSignalAnswer},
        {S::ConnectedIn, Command::CallEnd, Command::CallSignalEnd},
    };
    for (const Case& k : cases) {
        for (const int calls : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "state " << int(k.state) << ", button " << k.button << ", "
                                            << calls << " call commands");
            Setup at = enter(k.state);
            for (int i = 0; i < calls; ++i)
                mivutest::FakeFrontEnd::push(Command::CallStart, kFriend);
            press(k.button, 0);
            QList<int> codes;
            for (const auto& signal : takeSignals())
                codes << signal.first;
            EXPECT_EQ(codes, QList<int>{k.signal});
            EXPECT_FALSE(MivuCallManager::instance()->hasSession(kFriend)) << "the call goes on";
            EXPECT_EQ(MivuCallManager::instance()->getCallState(), MivuCallManager::kNoCall);
            if (k.state == S::Idle)
                at.live = MivuCache::instance()->getCallId();
            leave(at);
        }
    }
}

// The answer of every request of a call (accepted or refused), as the
// service gives it: on time, or held back until the call it was asked for
// ended, or until that call was replaced by the user's redial or by the
// partner's own call. Only the call it was asked for acts on it: on time it
// starts what it starts (the accepted call request the registration and the
// announcement, the acknowledgement the media, the ringing answer the party
// numbers, the partner's answer to the hold "held"); late it starts nothing,
// shows nothing and tells the service nothing, and the user's hang-up ends
// the call the front end shows.
TEST_F(CallButtons, EveryAnswerActsOnlyForTheCallItWasAskedFor) {
    using S = State;
    enum class When { OnTime, CallEnded, Redialled, PartnerCalled };
    struct Row {
        const char* step; // the service's step, held back
        int request;      // the request whose answer it is
        State asked;      // the stage of the call the request was sent in (Idle: placed by the call command)
        int partnerAnswers = 0; // the partner's control action that answers the request, once it went out
    };
    const Row rows[] = {
        {"requestcall", Command::CallRequestStarted, S::Idle},
        {"request", Command::CallSignalRequest, S::Idle},
        {"ringring", Command::CallSignalRinging, S::RingingIn},
        {"answer", Command::CallSignalAnswer, S::AcceptedIn},
        {"answerack", Command::CallSignalAnswerAck, S::AnsweredOut},
        {"holdreq", Command::CallSignalHold, S::Held},
        {"holdreq", Command::CallSignalHold, S::Held, CallStep::HoldAnswered},
    };
    for (const Row& row : rows) {
        for (const bool accepted : {true, false}) {
            for (const When when : {When::OnTime, When::CallEnded, When::Redialled, When::PartnerCalled}) {
                if (!accepted && when == When::OnTime)
                    continue; // a refusal of the call under way: AFailedRequestEndsOnlyTheCallItWasFor
                SCOPED_TRACE(testing::Message() << row.step << (accepted ? " accepted" : " refused")
                                                << (row.partnerAnswers ? ", answered by the partner" : "")
                                                << ", when " << int(when));
                const std::string path = std::string("/api/voicecall/") + row.step;
                // The request: the call command's own (kept by the recording
                // factory), or the step the dispatcher builds for the manager's.
                MivuCallImplement* request = nullptr;
                std::unique_ptr<MivuCallImplement> built;
                Setup at;
                if (row.asked == S::Idle) {
                    request = takeForPlacing();
                    ASSERT_TRUE(request);
                    at.live = at.window = request->callId();
                    settle();
                    if (row.request == Command::CallSignalRequest) {
                        // Placed on time: the announcement is the one the manager asks for.
                        request->Handle();
                        settle();
                        dispatch();
                        request = nullptr;
                        for (const Control& c : signalled)
                            if (c.code == Command::CallSignalRequest)
                                built.reset(MivuCallImplement::forStep(bench.tasks, c.code, c.id, *c.as<call_command_st>()));
                        signalled.clear();
                        request = built.get();
                        ASSERT_TRUE(request) << "the placed call was not announced";
                    }
                } else {
                    at = enter(row.asked);
                    call_command_st c;
                    c.partnerId = kFriend;
                    c.callId = at.live;
                    c.codec = QStringLiteral("[{\"name\":\"opus/16000/1\",\"payload\":\"112\",\"frmPtime\":\"40\"}]");
                    c.rtpAddress = QStringLiteral("127.0.0.1:7078");
                    c.rtcpAddress = QStringLiteral("127.0.0.1:7079");
                    c.session = QStringLiteral("sess-in");
                    built.reset(MivuCallImplement::forStep(bench.tasks, row.request, kFriend, c));
                    request = built.get();
                }
                front.drain();
                front.clear();
                const size_t from = desk()->steps(path).size();
                desk()->refuseAnswers(row.step, !accepted);
                desk()->holdAnswers(row.step, true);
                std::thread asking([request] { request->Handle(); });
                const bool sent =
                    mivutest::waitUntil([&] { return desk()->steps(path).size() > from; }, 10000);
                // Meanwhile the call ends, and another may take its place.
                Setup next;
                if (when != When::OnTime) {
                    press(Command::CallRemoveSession, at.window);
                    dispatch();
                    takeSignals();
                    if (when == When::Redialled) {
                        mivutest::FakeFrontEnd::push(Command::CallStart, kFriend);
                        dispatch();
                        next.live = next.window = MivuCache::instance()->getCallId();
                    } else if (when == When::PartnerCalled) {
                        next.live = next.window = nextIncoming++;
                        ring(next.live, next.live);
                    }
                    settle();
                    takeSignals();
                    front.drain();
                    front.clear();
                }
                const Seen before = seen();
                const int registered = session->registered, started = session->started;
                Mivu::Log::Logger_p::getInstance()->clearRecentLines();
                desk()->holdAnswers(row.step, false);
                asking.join();
                desk()->refuseAnswers(row.step, false);
                ASSERT_TRUE(sent) << "the request never reached the service";
                bench.tasks.clear();
                settle();
                if (row.partnerAnswers) {
                    // The partner's answer names the call the request was for.
                    post(row.partnerAnswers, kFriend, at.live);
                    settle();
                }
                const auto told = takeSignals();
                const QList<int> shown = viewCodes();
                if (when == When::OnTime) {
                    // What the answer starts for its own call.
                    switch (row.request) {
                    case Command::CallRequestStarted:
                        EXPECT_EQ(session->registered, registered + 1);
                        EXPECT_EQ(told, (QList<QPair<int, int>>{{Command::CallSignalRequest, 0}}));
                        break;
                    case Command::CallSignalAnswerAck:
                        EXPECT_EQ(session->started, started + 1);
                        EXPECT_EQ(MivuCallManager::instance()->phase(), MivuCallManager::CallPhase::MediaRuns);
                        EXPECT_EQ(shown, QList<int>{ViewEvent::CallConnected});
                        break;
                    case Command::CallSignalRinging:
                        // The acceptance registers with this call's own party numbers.
                        press(Command::CallSetUpMedia, at.window);
                        dispatch();
                        EXPECT_EQ(session->lastCaller, int(at.live % 100000));
                        EXPECT_EQ(session->lastCallee, int(at.live % 100000 + 1));
                        break;
                    default:
                        EXPECT_TRUE(seen() == before) << "the answer changed the call";
                        EXPECT_TRUE(told.isEmpty());
                        EXPECT_EQ(shown, row.partnerAnswers ? QList<int>{ViewEvent::CallHeld} : QList<int>{});
                        break;
                    }
                    takeSignals();
                    leave(at);
                    continue;
                }
                // Late: nothing but a log line.
                EXPECT_TRUE(seen() == before) << "a late answer changed the call of now";
                EXPECT_EQ(session->registered, registered) << "a late answer registered the call of now";
                EXPECT_EQ(session->started, started) << "a late answer started media";
                EXPECT_TRUE(told.isEmpty()) << "a late answer told the service " << told.size() << " steps";
                EXPECT_TRUE(shown.isEmpty()) << "a late answer showed the front end " << shown.size() << " events";
                bool logged = false;
                for (const std::string& line : Mivu::Log::Logger_p::getInstance()->recentLines())
                    logged = logged || line.find("ignored") != std::string::npos;
                if (row.request == Command::CallRequestStarted || row.request == Command::CallSignalRinging ||
                    row.request == Command::CallSignalAnswerAck || row.partnerAnswers || !accepted)
                    EXPECT_TRUE(logged) << "the late answer left no log line";
                if (when == When::Redialled) {
                    EXPECT_TRUE(MivuCallManager::instance()->mayPlace(kFriend, next.live))
                        << "the redial's own call request may not go out";
                }
                if (when == When::PartnerCalled && row.request == Command::CallSignalRinging) {
                    press(Command::CallSetUpMedia, next.window);
                    dispatch();
                    EXPECT_NE(session->lastCaller, int(at.live % 100000)) << "the partner's call took the late numbers";
                }
                if (next.live) {
                    // The user's hang-up ends the call the front end shows, with its window's id or without one.
                    press(Command::CallEnd, 0);
                    dispatch();
                    EXPECT_FALSE(MivuCallManager::instance()->hasSession(kFriend)) << "the hang-up did not end the call";
                    EXPECT_EQ(MivuCallManager::instance()->getCallState(), MivuCallManager::kNoCall);
                }
                leave(next);
            }
        }
    }
}

// Every wait of a call that only the partner or the service can end has a
// bound on the manager's stage clock (driven here): an accepted incoming call
// whose acknowledgement never comes is hung up, an announced outgoing call
// whose partner's device never rings is cancelled; the front end hears that
// the call failed, the service is told as by the user's button. Short of the
// bound, and once the awaited step came, nothing happens.
TEST_F(CallButtons, EveryWaitingStageEndsWithAnEventAtItsBound) {
    using S = State;
    struct Clock {
        std::mutex lock;
        double now = 1000;
        std::atomic<int> reads{0};
    };
    auto clock = std::make_shared<Clock>();
    struct Restore {
        ~Restore() { MivuCallManager::instance()->setStageClockForTests(nullptr); }
    } restore; // the steady clock again, however the test ends
    MivuCallManager::instance()->setStageClockForTests([clock] {
        ++clock->reads;
        std::lock_guard<std::mutex> g(clock->lock);
        return clock->now;
    });
    // Moves the clock on and waits until the manager's watch has looked at it,
    // or has no wait left to look at (it sleeps once none is armed).
    const auto advance = [clock](double seconds) {
        {
            std::lock_guard<std::mutex> g(clock->lock);
            clock->now += seconds;
        }
        const int from = clock->reads;
        return mivutest::waitUntil(
            [&] { return clock->reads > from || !MivuCallManager::instance()->watchingStage(); }, 10000);
    };
    struct Row {
        const char* name;
        State state;
        int bound;
        QPair<int, int> told;
        int endLog;
        int awaited; // the step that ends the wait (posted in the second round)
    };
    const Row rows[] = {
        {"accepted, its acknowledgement never comes", S::AcceptedIn, MivuCallManager::kAcknowledgementWaitSeconds,
         {Command::CallSignalEnd, 0}, 0, CallStep::AnswerAcknowledged},
        {"announced, the partner's device never rings", S::Registering, MivuCallManager::kRingWaitSeconds,
         {Command::CallSignalCancel, kSignalRefused}, EndStatus::CancelledBeforeRinging, CallStep::PartnerRinging},
    };
    for (const Row& row : rows) {
        for (const bool comes : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.name << (comes ? ", then it comes" : ""));
            const Setup at = enter(row.state);
            if (row.state == S::Registering) {
                // Registered at the relay of the call request's answer, and announced.
                auto* c = new call_command_st;
                c->code = CallStep::RegisterOutgoing;
                c->partnerId = kFriend;
                c->callId = at.live;
                c->rtpAddress = QStringLiteral("127.0.0.1:7078");
                c->rtcpAddress = QStringLiteral("127.0.0.1:7079");
                MivuCallManager::instance()->postCommand(c);
                settle();
            }
            ASSERT_EQ(takeSignals().size(), row.state == S::Registering ? 1 : 0);
            if (comes) {
                post(row.awaited, kFriend, at.live);
                settle();
            }
            front.drain();
            front.clear();
            ASSERT_TRUE(advance(row.bound - 1));
            settle();
            EXPECT_TRUE(MivuCallManager::instance()->hasSession(kFriend)) << "ended before its bound";
            ASSERT_TRUE(advance(1));
            const bool ended = mivutest::waitUntil(
                [] { return !MivuCallManager::instance()->hasSession(kFriend) &&
                            MivuCallManager::instance()->pendingCommands() == 0; },
                comes ? 0 : 10000);
            settle();
            QList<QPair<qint64, int>> endLogs;
            dispatch();
            for (const Control& c : signalled)
                if (c.code == Command::CallFinished)
                    endLogs << qMakePair(c.as<call_end_cmd_st>()->callId, c.as<call_end_cmd_st>()->status);
            const auto told = takeSignals();
            const QList<int> shown = viewCodes();
            if (comes) {
                EXPECT_FALSE(ended) << "the call ended although what it waited for came";
                EXPECT_TRUE(told.isEmpty());
                EXPECT_FALSE(shown.contains(ViewEvent::CallFailed));
            } else {
                EXPECT_TRUE(ended) << "the call still waits past its bound";
                EXPECT_EQ(told, (QList<QPair<int, int>>{row.told}));
                EXPECT_TRUE(shown.contains(ViewEvent::CallFailed));
                QList<QPair<qint64, int>> wanted;
                if (row.endLog)
                    wanted << qMakePair(at.live, row.endLog);
                EXPECT_EQ(endLogs, wanted);
            }
            leave(ended ? Setup{} : at);
        }
    }
}

// The end-of-call log as the service gets it: the manager's 1160 run as the
// dispatcher runs it, its request sent to the fake service.
class CallEndLogs : public CallButtons {
protected:
    using Act = std::function<void(CallEndLogs&, const Setup&)>;
    static constexpr int kMedia = -1; // the media's own summary is the log

    static Act button(int code) {
        return [code](CallEndLogs& t, const Setup& at) {
            press(code, at.window);
            t.dispatch();
        };
    }
    static Act partnerDoes(int step, int status = 0) {
        return [step, status](CallEndLogs&, const Setup& at) {
            post(step, kFriend, at.live, status);
            settle();
        };
    }
    // The request of `step` for the call is refused by the service.
    static Act fails(int step) {
        return [step](CallEndLogs& t, const Setup& at) { t.refuse(step, at.live); };
    }
    static Act exits() {
        return [](CallEndLogs&, const Setup&) {
            MivuCallManager::instance()->hangUpAtExit(200);
            ASSERT_TRUE(mivutest::waitUntil([] { return !MivuCallManager::instance()->hasSession(kFriend); }));
        };
    }
    static Act mediaFails() {
        return [](CallEndLogs& t, const Setup& at) {
            t.session->startResult = -1;
            post(CallStep::AckAccepted, kFriend, at.live);
            settle();
            t.session->startResult = 0;
        };
    }
    void refuse(int step, qint64 call) {
        const QMap<int, std::string> paths = {{Command::CallRequestStarted, "/api/voicecall/requestcall"},
                                              {Command::CallSignalRequest, "/api/voicecall/request"},
                                              {Command::CallSignalAnswer, "/api/voicecall/answer"},
                                              {Command::CallSignalAnswerAck, "/api/voicecall/answerack"}};
        fakeservice::Script refused;
        refused.errorCode = 17;
        callHost().script(paths.value(step), refused);
        MivuCallImplement(step, kFriend, false, call, -1).Handle();
        callHost().clearScript(paths.value(step));
        settle();
    }
    size_t logsSoFar() const { return desk()->steps("/api/voicecall/logendcall").size(); }
    // The logs the service got since `from` (call id, status), once the end-of-call logs asked for went out.
    QList<QPair<qint64, int>> serviceLogs(size_t from) {
        dispatch();
        bench.tasks.clear();
        for (const Control& c : signalled)
            if (c.code == Command::CallFinished)
                (*bench.table.find(Command::CallFinished))(*c.event, context);
        signalled.clear();
        for (MivuCallImplement* log : bench.tasks.tasksOf<MivuCallImplement>())
            log->Handle();
        bench.tasks.clear();
        QList<QPair<qint64, int>> out;
        const auto steps = desk()->steps("/api/voicecall/logendcall");
        for (size_t i = from; i < steps.size(); ++i) {
            const QJsonObject p = QJsonDocument::fromJson(QByteArray::fromStdString(steps[i].params)).object();
            out << qMakePair(p.value(QStringLiteral("call_id")).toString().toLongLong(),
                             p.value(QStringLiteral("status")).toString().toInt());
        }
        return out;
    }
};

// Every way a call ends, in each stage it can come in, followed by a late
// failure or a second end: the service gets at most one end-of-call log for
// the call, with the status of the end the manager decided first when that
// end is one that is logged (a cancel, a busy or refused call request, the
// partner's cancel of an outgoing call, a failed announcement or
// acknowledgement, an outgoing call ended remotely or by the peer, a failed
// registration), or the media's own summary once it ran; an end that is not
// logged (a hang-up before the media, the partner's end, a decline, a refused
// answer or ringing, a media that does not start, the partner's cancel of an
// incoming call) settles it: nothing for the rest either.
TEST_F(CallEndLogs, EveryEndedCallGetsOneLogWithTheStatusOfItsFirstEnd) {
    using S = State;
    struct Row {
        const char* name;
        State state;
        Act ends, then;
        int status; // of the one log (0: none; kMedia: the media's summary)
    };
    const Row rows[] = {
        {"cancelled, then the announcement refused", S::Registering, button(Command::CallCancel),
         fails(Command::CallSignalRequest), EndStatus::CancelledBeforeRinging},
        {"the announcement refused, then cancelled", S::Registering, fails(Command::CallSignalRequest),
         button(Command::CallCancel), EndStatus::CancelledBeforeRinging},
        {"hung up ringing, then the partner cancels", S::RingingOut, button(Command::CallEnd),
         partnerDoes(CallStep::PartnerCancelled), 0},
        {"cancelled ringing, then ended remotely", S::RingingOut, button(Command::CallCancel),
         button(Command::CallEndedRemotely), EndStatus::CancelledWhileRinging},
        {"busy, then cancelled", S::RingingOut, partnerDoes(CallStep::PartnerBusy), button(Command::CallCancel),
         EndStatus::Busy},
        {"an answer that refuses, then the acknowledgement refused", S::RingingOut,
         partnerDoes(CallStep::PartnerAnswered, 4), fails(Command::CallSignalAnswerAck), 0},
        {"the exit while ringing, then the partner cancels", S::RingingOut, exits(),
         partnerDoes(CallStep::PartnerCancelled), EndStatus::CancelledWhileRinging},
        {"the partner cancels after answering, then the acknowledgement refused", S::AnsweredOut,
         partnerDoes(CallStep::PartnerCancelled, 5), fails(Command::CallSignalAnswerAck),
         EndStatus::PartnerCancelledAfterAnswer},
        {"the acknowledgement refused, then hung up", S::AnsweredOut, fails(Command::CallSignalAnswerAck),
         button(Command::CallEnd), EndStatus::CancelledWhileRinging},
        {"hung up answered, then the acknowledgement refused", S::AnsweredOut, button(Command::CallEnd),
         fails(Command::CallSignalAnswerAck), 0},
        {"the partner ends answered, then the acknowledgement refused", S::AnsweredOut,
         partnerDoes(CallStep::PartnerEnded), fails(Command::CallSignalAnswerAck), 0},
        {"the media does not start, then hung up", S::AnsweredOut, mediaFails(), button(Command::CallEnd), 0},
        {"cancelled while answered, then the acknowledgement refused", S::AnsweredOut, button(Command::CallCancel),
         fails(Command::CallSignalAnswerAck), EndStatus::CancelledBeforeRinging},
        {"hung up connected, then the partner ends", S::ConnectedOut, button(Command::CallEnd),
         partnerDoes(CallStep::PartnerEnded), kMedia},
        {"ended remotely connected, then hung up", S::ConnectedOut, button(Command::CallEndedRemotely),
         button(Command::CallEnd), EndStatus::CancelledWhileRinging},
        {"removed held, then hung up", S::Held, button(Command::CallRemoveSession), button(Command::CallEnd), kMedia},
        {"declined, then the answer refused", S::RingingIn, button(Command::CallAnswer),
         fails(Command::CallSignalAnswer), 0},
        {"the partner cancels ringing in, then declined", S::RingingIn, partnerDoes(CallStep::PartnerCancelled),
         button(Command::CallAnswer), 0},
        {"hung up accepted, then the partner cancels", S::AcceptedIn, button(Command::CallEnd),
         partnerDoes(CallStep::PartnerCancelled), 0},
        {"the partner cancels accepted, then hung up", S::AcceptedIn, partnerDoes(CallStep::PartnerCancelled),
         button(Command::CallEnd), 0},
        {"the acceptance refused, then hung up", S::AcceptedIn, fails(Command::CallSignalAnswer),
         button(Command::CallEnd), 0},
        {"the exit accepted, then hung up", S::AcceptedIn, exits(), button(Command::CallEnd), 0},
        {"ended remotely accepted, then hung up", S::AcceptedIn, button(Command::CallEndedRemotely),
         button(Command::CallEnd), 0},
        {"the partner ends connected, then hung up", S::ConnectedIn, partnerDoes(CallStep::PartnerEnded),
         button(Command::CallEnd), kMedia},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Setup at = enter(row.state);
        const size_t from = logsSoFar();
        const int summaries = session->summaries;
        row.ends(*this, at);
        EXPECT_FALSE(MivuCallManager::instance()->hasSession(kFriend)) << "the call did not end";
        row.then(*this, at);
        QList<QPair<qint64, int>> wanted;
        if (row.status > 0)
            wanted << qMakePair(at.live, row.status);
        EXPECT_EQ(serviceLogs(from), wanted);
        EXPECT_EQ(session->summaries - summaries, row.status == kMedia ? 1 : 0);
        leave(at);
    }

    // The call request itself: refused as busy (its own status), or refused
    // once the user's cancel (taken while it was under way) ended the call.
    for (const bool cancelledFirst : {false, true}) {
        SCOPED_TRACE(cancelledFirst ? "cancelled while requested, then refused" : "refused as busy, then cancelled");
        const size_t from = logsSoFar();
        // The manager makes the call's session only once the test lets it:
        // the cancel and the request's failure queue behind it, in that order.
        std::promise<void> release;
        std::shared_future<void> made = release.get_future().share();
        auto shared = session;
        MivuCallManager::instance()->setSessionFactory([shared, made](const QString&, int) {
            made.wait_for(std::chrono::seconds(10));
            return std::unique_ptr<CallSession>(new ScriptedSession(shared));
        });
        MivuCallImplement* request = takeForPlacing();
        ASSERT_TRUE(request);
        const qint64 id = request->callId();
        if (cancelledFirst) {
            MivuEvent cancel(kFriend, false, Command::CallCancel, new call_button_cmd_st(id));
            (*bench.table.find(Command::CallCancel))(cancel, context);
            fakeservice::Script refused;
            refused.errorCode = 17;
            callHost().script("/api/voicecall/requestcall", refused);
            request->Handle();
            callHost().clearScript("/api/voicecall/requestcall");
            release.set_value();
        } else {
            release.set_value();
            desk()->setRequestCallStatus(1);
            request->Handle();
            desk()->setRequestCallStatus(0);
            settle();
            press(Command::CallCancel, id);
        }
        settle();
        EXPECT_EQ(serviceLogs(from), (QList<QPair<qint64, int>>{
                                         {id, cancelledFirst ? EndStatus::CancelledBeforeRinging : EndStatus::RefusedBusy}}));
        MivuCallManager::instance()->setSessionFactory([shared](const QString&, int) {
            return std::unique_ptr<CallSession>(new ScriptedSession(shared));
        });
        leave(Setup{});
    }
}

} // namespace
