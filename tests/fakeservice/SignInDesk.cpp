// Sign-in requests beside the login answer: QR scan wait, phone prompt,
// server information, countries and captcha.
#include "fakeservice/SignInDesk.h"

#include <openssl/evp.h>

#include "fakeservice/Endpoints.h"

namespace fakeservice {

namespace {
std::string base64(const std::string& in) {
    // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
    // which the extra 1 makes room for. Ten input bytes need 4 * 4 + 1 = 17; the call returns 16,
    // and the resize drops the NUL.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(in.data()), int(in.size()));
    out.resize(size_t(n));
    return out;
}

Rule noSession() {
    Rule r;
    r.session = SessionFrom::None;
    return r;
}
} // namespace

std::string SignInDesk::openQrCode() {
    std::string token;
    // The world's id first: a held status poll takes the desk's lock under the
    // world's (World::hold), so the desk's lock never waits for the world's.
    const long long id = world_.nextId();
    {
        std::lock_guard<std::mutex> g(lock_);
        // The count keeps tokens distinct, as codes are never removed: the first one with world id
        // 7 is "qr1x7". It starts undecided, so a poll on it waits.
        token = "qr" + std::to_string(scans_.size() + 1) + "x" + std::to_string(id);
        scans_.push_back({token, Scan()});
    }
    return token;
}

std::string SignInDesk::scanUrl(const FakeService& waitHost, const std::string& token) const {
    return waitHost.baseUrl() + kScanPath + "?token=" + token;
}

// The first decision stands: scanning or refusing a decided code again changes nothing, and an
// unknown token is ignored.
void SignInDesk::scan(const std::string& token, long long account) {
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& s : scans_)
            if (s.first == token && !s.second.decided)
                s.second = Scan{true, 0, std::string(), account};
    }
    // Called after the desk's lock is released, which keeps the order of held polls: the world's
    // lock first, the desk's second.
    world_.wake();
}

void SignInDesk::refuseScan(const std::string& token, int errorCode, const std::string& message) {
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& s : scans_)
            if (s.first == token && !s.second.decided)
                s.second = Scan{true, errorCode, message, 0};
    }
    world_.wake();
}

// Copies the state out under the lock, so the caller can read it without holding one. For an
// unknown token it returns false and leaves *out as it was.
bool SignInDesk::scanState(const std::string& token, Scan* out) const {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& s : scans_)
        if (s.first == token) {
            *out = s.second;
            return true;
        }
    return false;
}

std::string SignInDesk::confirmTwiceUrl(const FakeService& waitHost, long long account) {
    std::lock_guard<std::mutex> g(lock_);
    // The endpoint reads the account back from the digits before the 't', so this format must
    // match its parsing. The first wait for account 42 gets "42t1".
    const std::string token = std::to_string(account) + "t" + std::to_string(twice_.size() + 1);
    twice_.push_back({token, 0});
    return waitHost.baseUrl() + kConfirmTwicePath + "?token=" + token;
}

void SignInDesk::setPrompt(const Prompt& prompt) {
    std::lock_guard<std::mutex> g(lock_);
    prompt_ = prompt;
}

std::string SignInDesk::lastConfirmation() const {
    std::lock_guard<std::mutex> g(lock_);
    return lastConfirmation_;
}

void SignInDesk::setServerInfo(const std::string& body) {
    std::lock_guard<std::mutex> g(lock_);
    serverInfo_ = body;
}

void SignInDesk::setCountries(const std::string& body) {
    std::lock_guard<std::mutex> g(lock_);
    countries_ = body;
}

void SignInDesk::setCaptcha(const std::string& body) {
    std::lock_guard<std::mutex> g(lock_);
    captcha_ = body;
}

std::string SignInDesk::captchaAnswer(const std::string& picture, const std::string& token) {
    return FakeService::envelope(0, "", "{\"captcha_img\":" + jsonText(base64(picture)) +
                                            ",\"token\":" + jsonText(token) + "}");
}

// Any name other than the first two means the captcha. An empty captcha_ stands for "not set", so
// setCaptcha("") brings the built-in answer back.
std::string SignInDesk::answer(const std::string& which) const {
    std::lock_guard<std::mutex> g(lock_);
    if (which == "server")
        return serverInfo_;
    if (which == "countries")
        return countries_;
    return captcha_.empty() ? captchaAnswer("\xff\xd8\xff\xe0 picture", "captcha-token") : captcha_;
}

// The handlers share ownership of the desk, but the prompt handler keeps a plain reference to
// waitHost, which must stay alive as long as apiHost can serve that request. The desk's World is
// also held by reference.
void addSignInRequestEndpoints(FakeService& apiHost, FakeService& waitHost, std::shared_ptr<SignInDesk> desk) {
    Rule wait = noSession();
    wait.signing = Signing::IfPresent;
    waitHost.route(kScanPath, wait, [desk](const Call& call) {
        auto token = call.query.find("token");
        SignInDesk::Scan s;
        if (token == call.query.end() || !desk->scanState(token->second, &s))
            return Reply{200, FakeService::envelope(FakeService::kBadRequest, "no such code", "\"\"")};
        // The unknown-code check above comes first so that such a poll is answered at once. Here
        // each check copies the state into s, so after the hold s.decided tells a decision from an
        // expired wait without another lookup.
        call.hold(call.world->pollHoldMs(), [&] { return desk->scanState(token->second, &s) && s.decided; });
        if (!s.decided)
            return Reply{200, "{\"error_message\":\"waiting\"}"};
        // The code alone separates a refusal from a scan, so refuseScan needs a non-zero one.
        if (s.errorCode != 0)
            return Reply{200, FakeService::envelope(s.errorCode, s.errorMessage, "\"\"")};
        Account a;
        desk->world_.account(s.account, &a);
        return Reply{200, FakeService::envelope(0, "scanned", "{\"display_name\":" + jsonText(a.name) +
                                                                  ",\"avatar\":" + jsonText(a.avatar) + "}")};
    });
    waitHost.route(kConfirmTwicePath, wait, [desk](const Call& call) {
        auto token = call.query.find("token");
        // Stays -1 for a missing or unknown token. Otherwise it becomes the number of polls
        // answered before this one: 0 on the first, which gets 18011, and 1 on the second, which
        // gets a session.
        int polls = -1;
        {
            std::lock_guard<std::mutex> g(desk->lock_);
            for (auto& t : desk->twice_)
                if (token != call.query.end() && t.first == token->second)
                    polls = t.second++;
        }
        if (polls < 0)
            return Reply{200, FakeService::envelope(FakeService::kBadRequest, "no such wait", "\"\"")};
        if (polls == 0)
            return Reply{200, FakeService::envelope(18011, "confirm once more", "\"\"")};
        // The token is known to exist here, since polls is above 0. "42t1" yields 42. The login
        // runs on every poll from the second on, outside the desk's lock.
        const long long account = std::stoll(token->second.substr(0, token->second.find('t')));
        const Session s = desk->world_.login(account);
        return Reply{200, FakeService::envelope(0, "", "{\"mvpw_sek\":" + jsonText(s.key) + "}")};
    });
    // The prompt to the phone app; the number is checked only for presence.
    apiHost.route("/api/login/popup", noSession(), [desk, &waitHost](const Call& call) {
        if (call.query.count("phone_num") == 0 || call.query.at("phone_num").empty())
            return Reply{200, FakeService::envelope(FakeService::kBadRequest, "no phone number", "\"\"")};
        // Work on a copy, so the desk's lock is free again before the calls into the world below.
        SignInDesk::Prompt p;
        {
            std::lock_guard<std::mutex> g(desk->lock_);
            p = desk->prompt_;
        }
        Account a;
        if (p.account)
            desk->world_.account(p.account, &a);
        // The time left goes out as JSON text ("120000"), the polling values as bare numbers (5).
        // The object is left open because a confirmation URL may follow; the return adds the
        // closing brace.
        std::string data = "{\"time_left\":" + jsonText(std::to_string(p.timeLeft)) +
                           ",\"display_name\":" + jsonText(a.name) + ",\"avatar\":" + jsonText(a.avatar) +
                           ",\"polling_timeout\":" + std::to_string(p.pollingTimeout) +
                           ",\"polling_retry\":" + std::to_string(p.pollingRetry);
        std::string token;
        if (p.confirmation && p.account) {
            token = desk->world_.openConfirmation(p.account);
            data += ",\"lp_wait_cfirm\":" + jsonText(confirmationUrl(waitHost, token));
        }
        {
            // Stored even when empty, so a prompt without a confirmation clears the token of an
            // earlier one.
            std::lock_guard<std::mutex> g(desk->lock_);
            desk->lastConfirmation_ = token;
        }
        // An error code does not hold back the data: a prompt set to fail still sends the name,
        // the picture and any confirmation URL.
        return Reply{200, FakeService::envelope(p.errorCode, p.errorMessage, data + "}")};
    });
    for (const char* which : {"server", "countries", "captcha"}) {
        const std::string path = std::string(which) == "server"      ? "/api/login/getServerInfo"
                                 : std::string(which) == "countries" ? "/api/login/getSupportCountry"
                                                                     : "/api/login/getCaptcha";
        const std::string w = which;
        // The body is looked up per request, so a test can change it after registration.
        apiHost.route(path, noSession(), [desk, w](const Call&) { return Reply{200, desk->answer(w)}; });
    }
}

} // namespace fakeservice
