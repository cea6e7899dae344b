// The call signalling requests against the fake voice-call service: what each
// step sends, and what its answers and failures tell the call manager and the
// front end.
#include "CallFixture.h"

#include <rapidjson/document.h>

#include "cachemodel/EventPayloads.h"
#include "core/commands/ContactCommandPayloads.h"
#include "core/protocol/ProtocolCodes.h"
#include "core/calls/MivuCallImplement.h"
#include "core/state/TaskFactory.h"

using namespace calltest;
using fakeservice::VoiceCallDesk;

namespace {

class CallSignalling : public CallTest {
protected:
    static rapidjson::Document params(const VoiceCallDesk::Step& step) {
        rapidjson::Document d;
        d.Parse(step.params.c_str());
        return d;
    }
    static std::vector<VoiceCallDesk::Step> stepsSince(size_t from, const std::string& path) {
        std::vector<VoiceCallDesk::Step> out;
        const auto all = desk()->steps();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].path == path)
                out.push_back(all[i]);
        return out;
    }
    static QList<int> notices(const QList<mivutest::RecordedEvent>& events) {
        QList<int> out;
        for (const auto& e : events)
            if (e.command == ViewEvent::Notice)
                out << e.payloadAs<text_event_st>()->code;
        return out;
    }
};

TEST_F(CallSignalling, PlacingACallRegistersItAndAnnouncesIt) {
    desk()->setServers({{"127.0.0.1:7078", "127.0.0.1:7079"}, {"127.0.0.1:8078", "127.0.0.1:8079"}});
    const size_t from = desk()->steps().size();
    // The call command takes the call, as the dispatcher's does.
    const qint64 taken = MivuCallManager::instance()->takeOutgoingCall(kFriend);
    ASSERT_GT(taken, 0);
    post(CallStep::NewCall, kFriend, taken);
    MivuCallImplement place(Command::CallRequestStarted, kFriend, false, taken, -1);
    place.Handle();

    const auto requests = stepsSince(from, "/api/voicecall/requestcall");
    ASSERT_EQ(requests.size(), 1u);
    const auto p = params(requests[0]);
    EXPECT_STREQ(p["calleeId"].GetString(), "1002");
    // The offer travels as a text holding a JSON array, Opus first.
    rapidjson::Document offer;
    offer.Parse(p["codec"].GetString());
    ASSERT_TRUE(offer.IsArray());
    ASSERT_EQ(offer.Size(), 4u);
    EXPECT_STREQ(offer[0]["name"].GetString(), "opus/16000/1");
    EXPECT_STREQ(offer[3]["payload"].GetString(), "105");
    EXPECT_EQ(std::string(p["callId"].GetString()), std::to_string(taken));
    // Every server of the answer, in order.
    EXPECT_EQ(place.answer().rtpRelays, (QStringList{"127.0.0.1:7078", "127.0.0.1:8078"}));
    EXPECT_EQ(place.answer().rtcpRelays, (QStringList{"127.0.0.1:7079", "127.0.0.1:8079"}));
    EXPECT_EQ(MivuCache::instance()->getCallId(), place.callId());
    EXPECT_EQ(place.answer().checkTimeOut, 500);

    // The manager took the call and registered it; the announcement follows.
    settle();
    EXPECT_EQ(MivuCallManager::instance()->getCallState(), MivuCallManager::kInCall);
    EXPECT_EQ(session->registered, 1);
    EXPECT_EQ(session->lastKind, 11);
    const auto control = takeControl();
    ASSERT_EQ(codesOf(control), QList<int>{Command::CallSignalRequest});
    const auto* c = control[0].as<call_command_st>();
    TaskFactory tasks;
    std::unique_ptr<MivuCallImplement> announce(MivuCallImplement::forStep(tasks, control[0].code, control[0].id, *c));
    announce->Handle();
    const auto announced = stepsSince(from, "/api/voicecall/request");
    ASSERT_EQ(announced.size(), 1u);
    const auto a = params(announced[0]);
    EXPECT_EQ(std::string(a["callId"].GetString()), std::to_string(place.callId()));
    EXPECT_EQ(std::string(a["session"].GetString()), place.answer().sessionId.toStdString());
    EXPECT_STREQ(a["rtpAddress"].GetString(), "127.0.0.1:7078");
    EXPECT_FALSE(viewCodes().contains(ViewEvent::CallFailed));
}

TEST_F(CallSignalling, ARefusedOrFailedCallRequest) {
    struct Case {
        const char* name;
        int answerStatus;           // the requestcall answer's status
        fakeservice::Script script; // a fault of the path instead
        int view;
        int logStatus; // the end-of-call log the manager asks for when it ends the call
    };
    fakeservice::Script http503;
    http503.status = 503;
    fakeservice::Script refused;
    refused.errorCode = 130;
    fakeservice::Script innerRefused;
    innerRefused.errorCode = 17;
    innerRefused.innerError = true;
    // The opened envelope's own code decides, not a member named alike in its data.
    fakeservice::Script innerRefusedZeroInData;
    innerRefusedZeroInData.openedData = R"({"error_code":17,"data":{"status":0,"extra":{"error_code":0}}})";
    const Case cases[] = {
        {"status 1", 1, {}, ViewEvent::CallFailed, 101},
        {"status 2", 2, {}, ViewEvent::CallFailed, 102},
        {"another status", 9, {}, ViewEvent::CallFailed, 103},
        {"no HTTP answer", 0, http503, ViewEvent::CallRequestFailed, 103},
        {"refused", 0, refused, ViewEvent::CallFailed, 103},
        {"refused inside the data", 0, innerRefused, ViewEvent::CallFailed, 103},
        {"refused inside, a zero code deeper in its data", 0, innerRefusedZeroInData, ViewEvent::CallFailed, 103},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        desk()->setRequestCallStatus(k.answerStatus);
        callHost().clearScript("/api/voicecall/requestcall");
        if (k.script.status || k.script.errorCode || !k.script.openedData.empty())
            callHost().script("/api/voicecall/requestcall", k.script);
        const size_t from = desk()->steps().size();
        front.clear();
        const qint64 taken = MivuCallManager::instance()->takeOutgoingCall(kFriend);
        ASSERT_GT(taken, 0);
        post(CallStep::NewCall, kFriend, taken);
        MivuCallImplement place(Command::CallRequestStarted, kFriend, false, taken, -1);
        place.Handle();
        // The manager takes the failure of the call being placed and shows it.
        settle();
        EXPECT_EQ(MivuCallManager::instance()->getCallState(), MivuCallManager::kNoCall);
        const auto events = (front.drain(), front.events());
        QList<int> codes;
        for (const auto& e : events)
            codes << e.command;
        EXPECT_TRUE(codes.contains(k.view)) << codes.size();
        EXPECT_EQ(notices(events).size(), 1);
        // The request sends no log itself: the manager's end of the call asks for its one log.
        EXPECT_TRUE(stepsSince(from, "/api/voicecall/logendcall").empty());
        QList<QPair<qint64, int>> asked;
        for (const auto& e : takeControl())
            if (e.code == Command::CallFinished)
                asked << qMakePair(qint64(e.as<call_end_cmd_st>()->callId), e.as<call_end_cmd_st>()->status);
        EXPECT_EQ(asked, (QList<QPair<qint64, int>>{{taken, k.logStatus}}));
    }
}

TEST_F(CallSignalling, StepsSendTheirSetsAndReportFailures) {
    // Ringing, cancelling and answering send all seven members even when empty.
    const size_t from = desk()->steps().size();
    for (int code : {int(Command::CallSignalRinging), int(Command::CallSignalCancel), int(Command::CallSignalAnswer)}) {
        MivuCallImplement step(code, kFriend, false, 55, 0);
        if (code == Command::CallSignalAnswer)
            step.setCodec(QStringLiteral("[{\"name\":\"opus/16000/1\",\"payload\":\"112\",\"frmPtime\":\"40\"}]"));
        step.Handle();
    }
    for (const char* path : {"/api/voicecall/ringring", "/api/voicecall/cancel", "/api/voicecall/answer"}) {
        const auto sent = stepsSince(from, path);
        ASSERT_EQ(sent.size(), 1u) << path;
        const auto p = params(sent[0]);
        for (const char* member : {"callerId", "callId", "status", "codec", "rtpAddress", "rtcpAddress", "session_id"})
            EXPECT_TRUE(p.HasMember(member) && p[member].IsString()) << path << " " << member;
    }
    // Steps without a request send nothing.
    const size_t before = desk()->steps().size();
    for (int code : {1137, 1139, 1140})
        MivuCallImplement(code, kFriend, false, 55, 0).Handle();
    EXPECT_EQ(desk()->steps().size(), before);

    // Failures by step, of a call that is not under way: the front end sees
    // nothing and the service hears nothing more (the manager judges each
    // failure for its call; CallButtons has them for calls under way and
    // earlier ones).
    fakeservice::Script refused;
    refused.errorCode = 17;
    struct Case {
        int code;
        const char* path;
        QList<int> controls; // in order
    };
    const Case cases[] = {
        {Command::CallSignalAnswer, "/api/voicecall/answer", {}},
        {Command::CallSignalHold, "/api/voicecall/holdreq", {}},
        {Command::CallSignalAnswerAck, "/api/voicecall/answerack", {}},
        {Command::CallSignalEnd, "/api/voicecall/endcall", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        callHost().script(k.path, refused);
        front.clear();
        takeControl();
        MivuCallImplement(k.code, kFriend, false, 55, 0).Handle();
        settle();
        EXPECT_TRUE(viewCodes().isEmpty());
        EXPECT_EQ(codesOf(takeControl()), k.controls);
        callHost().clearScript(k.path);
    }
}

} // namespace
