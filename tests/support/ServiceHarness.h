#pragma once
// The fake service set-up every request test shares: one HTTPS and one HTTP
// fake service on 127.0.0.1 for the whole test program, the engine's
// configuration pointed at them (production base = HTTPS, development base =
// HTTP, the fake's test authority trusted), the session and the request key.
// A task test is "harness + fake front end + answer table":
//
//   auto& s = testsupport::services();
//   s.https->api("/api/message/sms", [](const fakeservice::ApiCall& c) { return fakeservice::ApiAnswer{0, "", "{}"}; });
//   ... run the task ...; s.https->requests() ...
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "fakeservice/FakeService.h"

namespace testsupport {

constexpr char kSession[] = "se+ss/ion=1";
constexpr char kCipherKey[] = "request-key";
constexpr char kSigning[] = "Tk9#x2Q";

struct Services {
    QTemporaryDir dir;
    fakeservice::TestAuthority authority;
    fakeservice::TestAuthority stranger; // an authority the engine does not trust
    std::unique_ptr<fakeservice::FakeService> https;
    std::unique_ptr<fakeservice::FakeService> http;
    QString caFile;
    QString strangerFile;
};

// Created on first use; also sets the engine's session and configuration.
// "/api/message/sms", "/api/login/getLoginInfo" and "/keepalive" echo their
// parameters as {"echo":"<params>"}.
Services& services();
QString httpsBase();
QString httpBase();
// Options of a plain-HTTP host whose fixed session (the harness session and
// request key) belongs to `account`; signatures are checked only when present.
fakeservice::FakeService::Options sessionHostOptions(long long account);
// A new HTTPS host with those options, served under the harness's test
// authority (which the engine trusts): the file and chat hosts of the service map.
std::unique_ptr<fakeservice::FakeService> httpsSessionHost(long long account);
// Drains the view queue and returns the codes of the 1051 notices in it.
QList<int> drainNotices();

} // namespace testsupport
