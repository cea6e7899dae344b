#pragma once
// The voice-call service: the eleven "/api/voicecall/" steps a client signals,
// with their parameters checked, and the partner side of each call. A step
// that concerns the other party becomes a "voip" control action on that
// party's control stream (fresh "ts"), so two signed-in clients can call each
// other; a partner the test scripts answers by itself instead:
//
//   auto desk = std::make_shared<VoiceCallDesk>(world);
//   addVoiceCallEndpoints(chatHost, desk);
//   desk->setRelay(relay.rtpAddress(), "127.0.0.1:" + std::to_string(relay.rtcpPort()));
//   desk->scriptPartner(1002, {VoiceCallDesk::Reply::Accept});
//   ... the engine calls 1002: "ring_ring", then "answer" with status 0 reach it ...
//   desk->partnerActs(1002, 1001, "end_call");
//
// Every step is recorded (path, the caller's account, its parameters). The
// answers' data is two envelopes like the group service's: the sealed "data"
// opens to {error_code, error_message, data}.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakeservice/FakeService.h"
#include "fakeservice/World.h"

namespace fakeservice {

class VoiceCallDesk {
public:
    // What a scripted partner does when it is called.
    enum class Reply {
        Accept,  // rings, answers status 0 with the codec answer; answerack brings nothing more
        Busy,    // rings, answers status 1
        Decline, // rings, answers status 2
        Ring,    // rings and waits for the test
        Silent,  // nothing
    };
    struct Partner {
        Reply reply = Reply::Accept;
        std::string codecAnswer = "[{\"name\":\"opus/16000/1\",\"payload\":\"112\",\"frmPtime\":\"40\"}]";
        // When it called and the client accepts: "answer_ack" at once.
        bool acknowledgeAnswer = true;
        // When the client holds or resumes: "hold_response" or "unhold_response".
        bool answerHold = true;
    };
    struct Step {
        std::string path;
        long long account = 0;
        std::string params; // the decoded parameters
    };
    // The call settings handed out with an accepted call request.
    struct Settings {
        int voipResetTime = 30, voipFTime3G = 60, voipFTimeWifi = 40;
        int checkPkgSent = 3, checkPkgRec = 1, checkTimeOut = 500, dynamicBitrate = 1;
    };

    explicit VoiceCallDesk(World& world) : world_(world) {}

    // The relay every call is sent to (and the one server of the list).
    void setRelay(const std::string& rtpAddress, const std::string& rtcpAddress);
    // Several servers for the echo test, in answer order.
    void setServers(const std::vector<std::pair<std::string, std::string>>& servers);
    void setSettings(const Settings& settings);
    // The status of the next call requests (0 goes ahead; 1 and 2 refuse).
    void setRequestCallStatus(int status);
    void scriptPartner(long long account, const Partner& partner);

    // The scripted partner calls `account`: a "request" action with its
    // codec offer and the relay; returns the call id.
    long long partnerCalls(long long partner, long long account);
    // The partner's action in the current call with `account` ("cancel",
    // "end_call", "answer_ack", "hold_request", "hold_response",
    // "unhold_request", "ring_ring", "answer"), with a status.
    void partnerActs(long long partner, long long account, const std::string& act, int status = 0);

    // While a step is held, the answers to a client's requests of it (the
    // last part of the path: "requestcall", "ringring", ...) wait until it is
    // released, at most 10 s; each request is recorded, and does what it
    // does, at once. A service that answers late, as data.
    void holdAnswers(const std::string& step, bool held);
    bool answersHeld(const std::string& step) const;
    void holdAnswerAck(bool held) { holdAnswers("answerack", held); }
    // While a step is refused, a client's requests of it are refused once
    // their answer is due (after any hold), as a service that no longer
    // knows the call would; each is recorded, and does what it does, first.
    void refuseAnswers(const std::string& step, bool refused);
    bool answersRefused(const std::string& step) const;
    void refuseAnswerAck(bool refused) { refuseAnswers("answerack", refused); }

    std::vector<Step> steps() const;
    std::vector<Step> steps(const std::string& path) const;

    // Used by the endpoints.
    std::string answer(const std::string& path, long long account, const std::string& params, int* errorCode,
                       std::string* errorMessage);

private:
    struct CallState {
        long long callId = 0;
        long long caller = 0, callee = 0;
        std::string session, codec;
        long long order = 0; // when it was handed out: the latest call is the largest
    };
    void publish(long long to, long long from, const std::string& act, long long callId, int status,
                 const std::string& codec = std::string());
    std::string relayFields() const;
    CallState* findCall(long long callId);
    void markStep(std::set<std::string>& steps, const std::string& step, bool on);
    bool marked(const std::set<std::string>& steps, const std::string& step) const;

    World& world_;
    mutable std::mutex lock_;
    std::string rtp_ = "127.0.0.1:1", rtcp_ = "127.0.0.1:2";
    std::vector<std::pair<std::string, std::string>> servers_;
    Settings settings_;
    int requestCallStatus_ = 0;
    std::map<long long, Partner> partners_;
    std::map<long long, CallState> calls_; // by call id
    std::vector<Step> steps_;
    long long nextSession_ = 1;
    // Steps whose answers wait or are refused, under a lock of their own: the world checks
    // them under its lock, which the desk takes under `lock_`.
    mutable std::mutex heldLock_;
    std::set<std::string> held_, refused_;
};

// The eleven steps on `host` (the login answer's "voice_call" URL points there).
void addVoiceCallEndpoints(FakeService& host, std::shared_ptr<VoiceCallDesk> desk);

} // namespace fakeservice
