#pragma once
// One TLS fake service for the whole test program; the engine's configuration
// points its production API base at it and trusts the fake's test authority.
#include <QString>
#include <QTemporaryDir>

#include "FakeService.h"

namespace transporttest {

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
Services& services();
QString httpsBase();
QString httpBase();
// Drains the view queue and returns the codes of the 1051 notices in it.
QList<int> drainNotices();

} // namespace transporttest
