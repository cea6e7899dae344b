#include "DbTestEnv.h"

#include <MivuUtils/AESUtils.h>
#include "support/TempHome.h"

#include <QDir>

namespace mvdbtest {
namespace {
QString g_openFolder;
int g_testsSetUp = 0; // each test's user folder is a new one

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
    return home().path() + QStringLiteral("/shared/%1/42").arg(g_testsSetUp);
}

QString freshFolder(const QString& name)
{
    const QString f = home().path() + QStringLiteral("/scratch/") + name;
    QDir(f).removeRecursively();
    return f;
}

void DbTest::SetUp()
{
    // Every test starts on empty databases of its own (the rows of an earlier
    // test, or of the same test in an earlier round, are not there).
    ++g_testsSetUp;
    ASSERT_EQ(openUser(sharedFolder()), 0);
}

void DbTest::TearDown()
{
    mivu::DbUtils::instance()->Destroy();
}

} // namespace mvdbtest
