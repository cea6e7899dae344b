#include "DbTestEnv.h"

#include <MivuUtils/AESUtils.h>
#include "support/TempHome.h"

#include <QDir>

namespace mvdbtest {
namespace {
QString g_openFolder;

mivutest::TempHome& home()
{
    static mivutest::TempHome h;
    return h;
}
} // namespace

QStringList userPaths(const QString& folder)
{
    QStringList p;
    for (const char* name : {"mivu_contact.db", "mivu_settings.db", "mivu_messages.db", "mivu_chatinfo.db", "mivu_group.db"})
        p << folder + QLatin1Char('/') + QLatin1String(name);
    return p;
}

int openUser(const QString& folder, const QString& dbKey)
{
    mivu::DbUtils* db = mivu::DbUtils::instance();
    db->SetDbPath(userPaths(folder));
    const QString local = QString::fromLatin1(kLocalKey);
    db->setKey(Mivu::Utility::AESUtils::encryptLocal(local, dbKey), local);
    g_openFolder = folder;
    return db->Init(false, 42);
}

QString sharedFolder()
{
    return home().path() + QStringLiteral("/shared/42");
}

QString freshFolder(const QString& name)
{
    const QString f = home().path() + QStringLiteral("/scratch/") + name;
    QDir(f).removeRecursively();
    return f;
}

void DbTest::SetUp()
{
    // Tests that open other databases leave them behind; come back to the shared ones.
    if (!db()->isOpen() || g_openFolder != sharedFolder()) {
        ASSERT_EQ(openUser(sharedFolder()), 0);
    }
}

} // namespace mvdbtest
