#pragma once
// One temporary home, user databases and the fake services for every link
// test of the program; the engine's session key is the harness's.
#include <QList>
#include <QStringList>

#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "core/protocol/ServiceMap.h"
#include "mvdatabase/DbUtils.h"
#include "support/EngineState.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"
#include "support/UserDatabases.h"

namespace linktest {

inline mivutest::TempHome& home() {
    static mivutest::TempHome* h = [] {
        auto* made = new mivutest::TempHome;
        testsupport::services();
        auto* urls = MivuCore::Request::ServiceMapManager::getInstance();
        urls->setChatTextUrl(testsupport::httpsBase());
        urls->setChatGroupUrl(testsupport::httpsBase());
        urls->setFileUrl(testsupport::httpsBase());
        MivuMisc::instance()->setMyId(42);
        MivuMisc::instance()->getDataDir(42);
        testsupport::openUserDatabases(made->path(), 42);
        return made;
    }();
    // Core's key again after each save of the engine state, which the guard
    // puts back once the test or the suite has ended.
    static int applied = -1;
    if (mivutest::firstUseSinceSave(&applied)) {
        testsupport::services(); // the transport's test settings
        Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
    }
    return *h;
}

// The stored row of a message, empty when none.
inline QStringList row(qint64 localId, qint64 targetId, bool isGroup) {
    return testsupport::storedRow(localId, targetId, isGroup);
}

// Requests the HTTPS fake service recorded for `path`.
inline int requestsTo(const std::string& path) {
    int n = 0;
    for (const auto& r : testsupport::services().https->requests())
        n += r.path == path;
    return n;
}

} // namespace linktest
