/*
 * Sets up and tears down the singletons that message-storing tests share: signing in opens the
 * databases first, then sets the request key and own id, and stored rows are read back through the
 * same database instance.
 */
#include "support/UserDatabases.h"

#include "MivuUtils/AESUtils.h"
#include "core/state/Core.h"
#include "core/state/MivuMisc.h"
#include "mvdatabase/DbUtils.h"
#include "mvdatabase/Records.h"
#include "support/ServiceHarness.h"
#include "support/TempHome.h"

namespace testsupport {

bool openUserDatabases(const QString& home, qint64 userId) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const QString f = home + "/db";
    db->SetDbPath({f + "/c.db", f + "/s.db", f + "/m.db", f + "/ci.db", f + "/g.db"});
    const QString local = QStringLiteral("local-key");
    // Paths and key are both set before Init; the fixed strings let a later open of the same home
    // use the same key material.
    db->setKey(Mivu::Utility::AESUtils::encryptLocal(local, QStringLiteral("db-key")), local);
    return db->Init(false, userId) == 0;
}

void closeUserDatabases(mivutest::TempHome*& home) {
    // Closed first, while the home holding the files still exists.
    mivu::DbUtils::instance()->Destroy();
    delete home;
    home = nullptr;
}

bool signInTestUser(qint64 userId) {
    services();
    // On failure the request key and own id stay untouched.
    if (!openUserDatabases(mivutest::runHome().path(), userId))
        return false;
    Core::instance()->setEncryptKey(QString::fromLatin1(kCipherKey));
    MivuMisc::instance()->setMyId(userId);
    return true;
}

QStringList storedRow(qint64 localId, qint64 targetId, bool isGroup) {
    QList<QStringList> rows;
    mivu::DbUtils::instance()->GetChatMessage(MivuMisc::instance()->getChatId(targetId, isGroup), 500, rows);
    // A missing or non-numeric id column converts to 0, so such a row would match a localId of 0.
    for (const QStringList& r : rows)
        if (r.value(MessageColumn::LocalId).toLongLong() == localId)
            return r;
    return {};
}

} // namespace testsupport
