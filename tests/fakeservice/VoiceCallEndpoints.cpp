/*
 * Plays the voice-call service for tests. Each route hands its parameters to the desk's answer(),
 * which records the step, checks it, updates the call table and publishes whatever concerns the
 * other party as a control action in the world; a scripted partner's reactions are published in
 * the same pass. A "request" is accepted only after a "requestcall" has put the call in the table.
 * Configuration, calls and recorded steps share lock_, while the held and refused steps have
 * heldLock_, since they are read while the world's own lock is taken.
 */
#include "fakeservice/VoiceCallEndpoints.h"

#include <chrono>

#include "fakeservice/Internal.h"

namespace fakeservice {

namespace {

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Ids travel as JSON strings, so 1001 is written with its quotes, as "1001".
std::string idText(long long id) { return jsonText(std::to_string(id)); }

// Checks presence and string type only: {"callId":"5"} passes, {"callId":5} does not, and an empty
// string is accepted. The document must already be known to be an object, as HasMember requires.
bool hasAll(const rapidjson::Document& p, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (!p.HasMember(n) || !p[n].IsString())
            return false;
    return true;
}

// A codec offer or answer: a JSON array text of {name, payload, frmPtime}.
bool codecList(const std::string& text) {
    // The codec member is a string that itself holds JSON, hence this second parse. An empty array
    // counts as no offer; the types of the three members are not checked.
    rapidjson::Document d;
    if (d.Parse(text.c_str()).HasParseError() || !d.IsArray() || d.Empty())
        return false;
    for (const auto& e : d.GetArray())
        if (!e.IsObject() || !e.HasMember("name") || !e.HasMember("payload") || !e.HasMember("frmPtime"))
            return false;
    return true;
}

// Required by "ringring", "answer" and "cancel" alike. In all three callerId names the other
// party, the one the action is sent to.
const char* const kStatusSet[] = {"callerId", "callId", "status", "codec", "rtpAddress", "rtcpAddress", "session_id"};

} // namespace

void VoiceCallDesk::setRelay(const std::string& rtpAddress, const std::string& rtcpAddress) {
    std::lock_guard<std::mutex> g(lock_);
    rtp_ = rtpAddress;
    rtcp_ = rtcpAddress;
}

void VoiceCallDesk::setServers(const std::vector<std::pair<std::string, std::string>>& servers) {
    std::lock_guard<std::mutex> g(lock_);
    servers_ = servers;
}

void VoiceCallDesk::setSettings(const Settings& settings) {
    std::lock_guard<std::mutex> g(lock_);
    settings_ = settings;
}

void VoiceCallDesk::setRequestCallStatus(int status) {
    std::lock_guard<std::mutex> g(lock_);
    requestCallStatus_ = status;
}

void VoiceCallDesk::scriptPartner(long long account, const Partner& partner) {
    std::lock_guard<std::mutex> g(lock_);
    partners_[account] = partner;
}

std::vector<VoiceCallDesk::Step> VoiceCallDesk::steps() const {
    std::lock_guard<std::mutex> g(lock_);
    return steps_;
}

// Filters a copy taken by the other overload, so this one must not lock: lock_ is not recursive
// and steps() takes it. The path is the full one, such as "/api/voicecall/answer".
std::vector<VoiceCallDesk::Step> VoiceCallDesk::steps(const std::string& path) const {
    std::vector<Step> out;
    for (const Step& s : steps())
        if (s.path == path)
            out.push_back(s);
    return out;
}

// Call with lock_ held. Returns members without surrounding braces, for "requestcall" to splice
// into its own object. The settings are written as strings here ("30"), while publish() writes the
// same ones as bare numbers.
std::string VoiceCallDesk::relayFields() const {
    const Settings& s = settings_;
    std::string servers = "[";
    // Without an explicit server list the relay pair stands in as the only entry, so "servers" is
    // not empty.
    const auto list = servers_.empty() ? std::vector<std::pair<std::string, std::string>>{{rtp_, rtcp_}} : servers_;
    for (size_t i = 0; i < list.size(); ++i)
        servers += (i ? "," : "") + std::string("{\"rtpaddr\":") + jsonText(list[i].first) +
                   ",\"rtcpaddr\":" + jsonText(list[i].second) + "}";
    servers += "]";
    auto n = [](int v) { return jsonText(std::to_string(v)); };
    return "\"rtpAddress\":" + jsonText(rtp_) + ",\"rtcpAddress\":" + jsonText(rtcp_) + ",\"servers\":" + servers +
           ",\"settings\":{\"voipResetTime\":" + n(s.voipResetTime) + ",\"voipFTime3G\":" + n(s.voipFTime3G) +
           ",\"voipFTimeWifi\":" + n(s.voipFTimeWifi) + ",\"checkPkgSent\":" + n(s.checkPkgSent) +
           ",\"checkPkgRec\":" + n(s.checkPkgRec) + ",\"checkTimeOut\":" + n(s.checkTimeOut) +
           ",\"dynamicBitrate\":" + n(s.dynamicBitrate) + "}";
}

// The pointer leads into calls_, so use it only while lock_ is held. Inserting other calls does
// not move it, as map nodes stay in place.
VoiceCallDesk::CallState* VoiceCallDesk::findCall(long long callId) {
    auto it = calls_.find(callId);
    return it == calls_.end() ? nullptr : &it->second;
}

// A "voip" action from `from` on the control stream of `to` (lock held). A
// scripted partner has no stream: what goes to it is dropped.
void VoiceCallDesk::publish(long long to, long long from, const std::string& act, long long callId, int status,
                            const std::string& codec) {
    if (partners_.count(to))
        return;
    // May be null, for example when partnerActs() found no call and passes id 0; the action still
    // goes out, with an empty session.
    const CallState* call = findCall(callId);
    const Settings& s = settings_;
    // Built as JSON text and then put through jsonText() below, so the receiver gets "params" as a
    // string it has to parse a second time.
    const std::string params = "{\"voipFTimeWifi\":" + std::to_string(s.voipFTimeWifi) +
                               ",\"voipFTime3G\":" + std::to_string(s.voipFTime3G) +
                               ",\"voipResetTime\":" + std::to_string(s.voipResetTime) +
                               ",\"checkPkgSent\":" + std::to_string(s.checkPkgSent) +
                               ",\"checkTimeOut\":" + std::to_string(s.checkTimeOut) +
                               ",\"checkPkgRec\":" + std::to_string(s.checkPkgRec) +
                               ",\"dynamicBitrate\":" + std::to_string(s.dynamicBitrate) + "}";
    const std::string data = "{\"uidFrom\":" + idText(from) + ",\"uidTo\":" + idText(to) + ",\"callId\":" +
                             idText(callId) + ",\"uidN\":" + idText(from) + ",\"ts\":" + idText(nowMs()) +
                             ",\"status\":" + std::to_string(status) + ",\"codec\":" + jsonText(codec) +
                             ",\"session\":" + jsonText(call ? call->session : std::string()) +
                             ",\"rtpAddress\":" + jsonText(rtp_) + ",\"rtcpAddress\":" + jsonText(rtcp_) +
                             ",\"params\":" + jsonText(params) + "}";
    // Reached with lock_ held, which fixes the lock order as the desk's lock_ first and the
    // world's second. Code running under the world's lock must therefore not take lock_.
    world_.publishControl(to, "voip", act, data);
}

long long VoiceCallDesk::partnerCalls(long long partner, long long account) {
    std::lock_guard<std::mutex> g(lock_);
    CallState call;
    // Clears the milliseconds and puts the counter there: at 1700000000123 with nextSession_ 7 the
    // id is 1700000000007. Calls made within one second stay distinct until the counter has run
    // through 1000 values.
    call.callId = nowMs() / 1000 * 1000 + (nextSession_ % 1000);
    call.caller = partner;
    call.callee = account;
    call.order = nextSession_;
    call.session = "sess-" + std::to_string(nextSession_++);
    // Indexing inserts a default Partner if this one was not scripted. From then on it counts as
    // scripted: actions sent to it are dropped and it accepts calls.
    call.codec = partners_[partner].codecAnswer;
    calls_[call.callId] = call;
    publish(account, partner, "request", call.callId, 0,
            "[{\"name\":\"opus/16000/1\",\"payload\":\"112\",\"frmPtime\":\"40\"},"
            "{\"name\":\"speex_ver2/16000/1\",\"payload\":\"106\",\"frmPtime\":\"20\"}]");
    return call.callId;
}

void VoiceCallDesk::partnerActs(long long partner, long long account, const std::string& act, int status) {
    std::lock_guard<std::mutex> g(lock_);
    // The latest call between them (call ids are not in time order: the
    // client's are seconds, the partner's milliseconds).
    long long callId = 0, latest = -1;
    // Either party may have placed the call, so both directions match. Orders start at 1, so the
    // first match beats -1; with orders 3 and 8 the call with 8 is taken. With no match callId
    // stays 0.
    for (const auto& c : calls_)
        if (((c.second.caller == partner && c.second.callee == account) ||
             (c.second.callee == partner && c.second.caller == account)) &&
            c.second.order > latest) {
            callId = c.first;
            latest = c.second.order;
        }
    const auto p = partners_.find(partner);
    publish(account, partner, act, callId, status,
            act == "answer" && p != partners_.end() ? p->second.codecAnswer : std::string());
}

std::string VoiceCallDesk::answer(const std::string& path, long long account, const std::string& params,
                                  int* errorCode, std::string* errorMessage) {
    // Held for the whole step, so the record, the table change and the published actions of one
    // request are not interleaved with another's. Recording comes before parsing, so malformed
    // requests show up in steps() too.
    std::lock_guard<std::mutex> g(lock_);
    steps_.push_back(Step{path, account, params});
    rapidjson::Document p;
    // Failure is signalled by the error code, which the caller must initialise to 0, since a
    // successful step leaves it alone. The empty string only fills the return value.
    auto refuse = [&](const char* why) {
        *errorCode = FakeService::kBadRequest;
        *errorMessage = why;
        return std::string();
    };
    if (!parseObject(params, p))
        return refuse("params are not a JSON object");
    // Keeps what follows the last slash: "/api/voicecall/ringring" gives "ringring". A path
    // without a slash is kept whole, because npos + 1 wraps to 0.
    const std::string step = path.substr(path.rfind('/') + 1);

    if (step == "requestcall") {
        if (!hasAll(p, {"calleeId", "callId", "codec"}) || !codecList(memberText(p, "codec")))
            return refuse("calleeId, callId and a codec offer are required");
        CallState call;
        call.callId = memberNumber(p, "callId", 0);
        call.caller = account;
        call.callee = memberNumber(p, "calleeId", 0);
        // Order and session name come from the same counter value: at 4 the call gets order 4 and
        // "sess-4", and the next one gets 5.
        call.order = nextSession_;
        call.session = "sess-" + std::to_string(nextSession_++);
        // A callId that is used again replaces the earlier record, with a new session and order.
        // The call is stored even when requestCallStatus_ tells the client not to go ahead.
        calls_[call.callId] = call;
        return "{\"status\":" + std::to_string(requestCallStatus_) + ",\"sessId\":" + jsonText(call.session) +
               ",\"fromId\":" + idText(account) + ",\"toId\":" + idText(call.callee) + "," + relayFields() + "}";
    }
    if (step == "request") {
        if (!hasAll(p, {"callId", "calleeId", "codec", "rtpAddress", "rtcpAddress", "session"}) ||
            !codecList(memberText(p, "codec")))
            return refuse("callId, calleeId, codec, rtpAddress, rtcpAddress and session are required");
        const long long callId = memberNumber(p, "callId", 0), callee = memberNumber(p, "calleeId", 0);
        // Only the account that opened the call with "requestcall" may carry on with it; the
        // callee or a stranger gets the same refusal as for an unknown id.
        CallState* call = findCall(callId);
        if (!call || call->caller != account)
            return refuse("unknown call");
        const auto partner = partners_.find(callee);
        // An unscripted callee is taken to be another client and gets the offer on its own control
        // stream; a scripted one reacts right here instead.
        if (partner == partners_.end()) {
            publish(callee, account, "request", callId, 0, memberText(p, "codec"));
        } else {
            // Inside this class Reply means the partner's behaviour, not the namespace's Reply for
            // HTTP answers. Accept publishes "ring_ring" and then "answer" with status 0 and the
            // codec; Ring stops after the first. Both are published before this request gets its
            // own answer.
            const Reply r = partner->second.reply;
            if (r != Reply::Silent)
                publish(account, callee, "ring_ring", callId, 0);
            if (r == Reply::Accept || r == Reply::Busy || r == Reply::Decline)
                publish(account, callee, "answer", callId, r == Reply::Accept ? 0 : r == Reply::Busy ? 1 : 2,
                        r == Reply::Accept ? partner->second.codecAnswer : std::string());
        }
        return "{\"status\":0}";
    }
    const bool statusSet = step == "ringring" || step == "answer" || step == "cancel";
    if (statusSet) {
        for (const char* n : kStatusSet)
            if (!p.HasMember(n) || !p[n].IsString())
                return refuse("the status set is incomplete");
        const long long other = memberNumber(p, "callerId", 0), callId = memberNumber(p, "callId", 0);
        const int status = int(memberNumber(p, "status", 0));
        // Status 0 accepts the call and needs a usable codec list. With another status the codec
        // may be an empty string, though the member itself must still be there.
        if (step == "answer" && status == 0 && !codecList(memberText(p, "codec")))
            return refuse("an accepted call needs its codec answer");
        const char* act = step == "ringring" ? "ring_ring" : step == "answer" ? "answer" : "cancel";
        publish(other, account, act, callId, status, memberText(p, "codec"));
        // A scripted caller acknowledges the client's acceptance.
        const auto partner = partners_.find(other);
        if (step == "answer" && status == 0 && partner != partners_.end() && partner->second.acknowledgeAnswer)
            publish(account, other, "answer_ack", callId, 0);
        // The party numbers of the call (its own, so a client that keeps another
        // call's numbers shows).
        if (step == "ringring")
            return "{\"callerId\":" + idText(callId % 100000) + ",\"calleeId\":" + idText(callId % 100000 + 1) + "}";
        return "{\"status\":" + std::to_string(status) + "}";
    }
    if (step == "answerack") {
        if (!hasAll(p, {"calleeId", "callId", "status"}))
            return refuse("calleeId, callId and status are required");
        publish(memberNumber(p, "calleeId", 0), account, "answer_ack", memberNumber(p, "callId", 0), 0);
        return "{\"status\":0}";
    }
    // These steps take the same parameters and differ only in the action they become, so a further
    // one of this shape needs an entry here and its name in the route list below.
    static const std::map<std::string, std::string> shortActs = {
        {"endcall", "end_call"}, {"holdreq", "hold_request"}, {"holdresp", "hold_response"}, {"unholdreq", "unhold_request"}};
    const auto shortAct = shortActs.find(step);
    if (shortAct != shortActs.end()) {
        if (!hasAll(p, {"uidTo", "callId", "status"}))
            return refuse("uidTo, callId and status are required");
        const long long other = memberNumber(p, "uidTo", 0), callId = memberNumber(p, "callId", 0);
        publish(other, account, shortAct->second, callId, int(memberNumber(p, "status", 0)));
        // A scripted partner answers a hold and a resume.
        const auto partner = partners_.find(other);
        if ((step == "holdreq" || step == "unholdreq") && partner != partners_.end() && partner->second.answerHold)
            publish(account, other, step == "holdreq" ? "hold_response" : "unhold_response", callId, 0);
        return "{\"status\":0}";
    }
    // Only recorded and checked: the end-of-call log changes no call and sends the partner
    // nothing.
    if (step == "logendcall") {
        if (!hasAll(p, {"call_id", "partner_id", "status", "logdata", "duration"}))
            return refuse("call_id, partner_id, status, logdata and duration are required");
        return "{}";
    }
    return refuse("unknown step");
}

// Serves both held_ and refused_, with the lock taken here rather than by the callers. Marks are
// not counted, so one release undoes any number of holds.
void VoiceCallDesk::markStep(std::set<std::string>& steps, const std::string& step, bool on) {
    std::lock_guard<std::mutex> g(heldLock_);
    if (on)
        steps.insert(step);
    else
        steps.erase(step);
}

bool VoiceCallDesk::marked(const std::set<std::string>& steps, const std::string& step) const {
    std::lock_guard<std::mutex> g(heldLock_);
    return steps.count(step) > 0;
}

// The mark has to be set before the wake, or a waiting request could check the old state and sleep
// on. heldLock_ is already released when wake() takes the world's lock; keeping it would reverse
// the order used by a waiting request and could deadlock.
void VoiceCallDesk::holdAnswers(const std::string& step, bool held) {
    markStep(held_, step, held);
    world_.wake();
}

bool VoiceCallDesk::answersHeld(const std::string& step) const { return marked(held_, step); }

// Needs no wake, because a request reads the refusal only once its hold is over.
void VoiceCallDesk::refuseAnswers(const std::string& step, bool refused) { markStep(refused_, step, refused); }

bool VoiceCallDesk::answersRefused(const std::string& step) const { return marked(refused_, step); }

void addVoiceCallEndpoints(FakeService& host, std::shared_ptr<VoiceCallDesk> desk) {
    for (const char* step : {"requestcall", "request", "ringring", "answer", "answerack", "cancel", "endcall",
                             "holdreq", "holdresp", "unholdreq", "logendcall"}) {
        const std::string path = std::string("/api/voicecall/") + step;
        // Each handler keeps its own shared pointer, so the desk lives as long as its routes do.
        // The desk in turn only refers to the World, which must outlive it.
        host.api(path, [desk, path](const ApiCall& c) {
            int code = 0;
            std::string message;
            // Without a session the step runs as account 0.
            const long long account = c.call && c.call->hasSession ? c.call->session.account : 0;
            // Runs ahead of the hold on purpose: only the answer is late, while the other party
            // sees the action at once.
            const std::string data = desk->answer(path, account, c.params, &code, &message);
            const std::string step = path.substr(path.rfind('/') + 1);
            // The condition runs under the world's lock and may take heldLock_ but not lock_.
            // Capturing by reference works because the wait ends before this handler returns.
            if (c.call)
                c.call->hold(10000, [&desk, &step] { return !desk->answersHeld(step); });
            // Tested before the step's own error, so a refused step reports this even when its
            // parameters were bad.
            if (desk->answersRefused(step))
                return ApiAnswer{1, "unknown call", std::string()};
            if (code != 0)
                return ApiAnswer{code, message, std::string()};
            // Two envelopes: the opened data carries its own error code.
            return ApiAnswer{0, std::string(), FakeService::envelope(0, "", data)};
        });
    }
}

} // namespace fakeservice
