#pragma once
// A signed-in user in a temporary home for the core-state tests: the data
// folder of user 42 and its real encrypted databases.
#include <QStringList>

#include "MivuUtils/AESUtils.h"
#include "core/state/MivuMisc.h"
#include "mvdatabase/DbUtils.h"
#include "support/TempHome.h"

namespace statetest {

constexpr qint64 kUserId = 42;

inline const mivutest::TempHome& home() { return mivutest::runHome(); }

// Opens (creating) user 42's databases; 0 on success.
inline int openUserDatabases() {
    home();
    const QString folder = MivuMisc::instance()->getDataDir(kUserId);
    QStringList paths;
    for (const char* name :
         {"mivu_contact.db", "mivu_settings.db", "mivu_messages.db", "mivu_chatinfo.db", "mivu_group.db"})
        paths << folder + QLatin1Char('/') + QLatin1String(name);
    mivu::DbUtils* db = mivu::DbUtils::instance();
    db->SetDbPath(paths);
    const QString local = MivuMisc::instance()->getLocalEncryptKey();
    db->setKey(Mivu::Utility::AESUtils::encryptLocal(local, QStringLiteral("state-test-db-key")), local);
    return db->Init(false, kUserId);
}

} // namespace statetest
