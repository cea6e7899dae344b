#pragma once
// One temporary home, user databases and the fake services for every link
// test of the program; the engine's session key is the harness's.
#include <QList>
#include <QStringList>

#include "MivuUtils/AESUtils.h"
#include "core/Core.h"
#include "core/MivuMisc.h"
#include "core/ServiceMap.h"
#include "mvdatabase/DbUtils.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"

namespace linktest {

inline mivutest::TempHome& home() {
    static mivutest::TempHome* h = [] {
        auto* made = new mivutest::TempHome;
        testsupport::services();
        auto* urls = MivuCore::Request::ServiceMapManager::getInstance();
        urls->setChatTextUrl(testsupport::httpsBase());
        urls->setChatGroupUrl(testsupport::httpsBase());
        urls->setFileUrl(testsupport::httpsBase());
        Core::instance()->setEncryptKey(QString::fromLatin1(testsupport::kCipherKey));
        MivuMisc::instance()->setMyId(42);
        MivuMisc::instance()->getDataDir(42);
        mivu::DbUtils* db = mivu::DbUtils::instance();
        const QString f = made->path() + "/db";
        db->SetDbPath({f + "/c.db", f + "/s.db", f + "/m.db", f + "/ci.db", f + "/g.db"});
        const QString local = QStringLiteral("local-key");
        db->setKey(Mivu::Utility::AESUtils::encryptLocal(local, QStringLiteral("db-key")), local);
        db->Init(false, 42);
        return made;
    }();
    return *h;
}

// The stored row of a message, empty when none.
inline QStringList row(qint64 localId, qint64 targetId, bool isGroup) {
    QList<QStringList> rows;
    mivu::DbUtils::instance()->GetChatMessage(MivuMisc::instance()->getChatId(targetId, isGroup), 500, rows);
    for (const QStringList& r : rows)
        if (r.value(MessageColumn::LocalId).toLongLong() == localId)
            return r;
    return {};
}

// Requests the HTTPS fake service recorded for `path`.
inline int requestsTo(const std::string& path) {
    int n = 0;
    for (const auto& r : testsupport::services().https->requests())
        n += r.path == path;
    return n;
}

} // namespace linktest
