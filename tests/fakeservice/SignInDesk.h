#pragma once
// The sign-in requests of the fake service beside the login answer: the QR
// scan wait, the phone prompt ("/api/login/popup"), and the requests made
// before there is a session (server information, countries, captcha).
//
// A test plays the phone: it opens a QR code and scans or refuses it, picks
// the prompt's answer, and sets the pre-login answers. Every answer is data:
//
//   auto desk = std::make_shared<SignInDesk>(world);
//   addSignInRequestEndpoints(api, wait, desk);
//   const std::string qr = desk->openQrCode();
//   ... the engine polls desk->scanUrl(wait, qr) ...; desk->scan(qr, kAccount);
//
// The scan wait is held like the confirmation wait (World::pollHoldMs) and
// answers {"error_message":"waiting"} (no error code) when nothing happened.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakeservice/FakeService.h"
#include "fakeservice/World.h"

namespace fakeservice {

constexpr const char* kScanPath = "/lp/scan";
constexpr const char* kConfirmTwicePath = "/lp/confirm-twice";

class SignInDesk {
public:
    explicit SignInDesk(World& world) : world_(world) {}

    // ---- QR codes ----
    std::string openQrCode();
    std::string scanUrl(const FakeService& waitHost, const std::string& token) const;
    // The phone app of `account` scans the code: the wait answers error 0
    // with the account's display name and picture.
    void scan(const std::string& token, long long account);
    void refuseScan(const std::string& token, int errorCode, const std::string& message);

    // A confirmation URL whose first poll answers 18011 (one more request
    // needed) and every later one the confirmed session of `account`.
    std::string confirmTwiceUrl(const FakeService& waitHost, long long account);

    // ---- phone prompt ----
    struct Prompt {
        int errorCode = 0;
        std::string errorMessage;
        long long account = 0;         // whose name and picture go out; 0: none
        bool confirmation = true;      // hand out a confirmation URL (a new World confirmation)
        long long timeLeft = 120000;
        int pollingTimeout = 5;
        int pollingRetry = 3;
    };
    void setPrompt(const Prompt& prompt);
    // Token of the confirmation the latest prompt handed out (empty when none).
    std::string lastConfirmation() const;

    // ---- pre-login answers (the whole JSON body) ----
    void setServerInfo(const std::string& body);
    void setCountries(const std::string& body);
    void setCaptcha(const std::string& body);
    // {"error_code":0,"error_message":"","data":{"captcha_img":<Base64 of picture>,"token":<token>}}
    static std::string captchaAnswer(const std::string& picture, const std::string& token);

private:
    friend void addSignInRequestEndpoints(FakeService&, FakeService&, std::shared_ptr<SignInDesk>);
    struct Scan {
        bool decided = false;
        int errorCode = 0;
        std::string errorMessage;
        long long account = 0;
    };
    bool scanState(const std::string& token, Scan* out) const;
    std::string answer(const std::string& which) const;

    World& world_;
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, Scan>> scans_;
    std::vector<std::pair<std::string, int>> twice_; // token, polls answered
    Prompt prompt_;
    std::string lastConfirmation_;
    std::string serverInfo_ = "{\"error_code\":0,\"error_message\":\"\",\"data\":{\"server_time\":1700000000,"
                              "\"enable_passw_login\":1,\"passw_rules\":[]}}";
    std::string countries_ = "{\"error_code\":0,\"error_message\":\"\",\"data\":{\"often_countries\":[],"
                             "\"countries\":[]}}";
    std::string captcha_;
};

// The scan wait on `waitHost` ("/lp/scan?token=..."); the prompt and the
// pre-login requests on `apiHost` (no session; the host's signing rule).
void addSignInRequestEndpoints(FakeService& apiHost, FakeService& waitHost, std::shared_ptr<SignInDesk> desk);

} // namespace fakeservice
