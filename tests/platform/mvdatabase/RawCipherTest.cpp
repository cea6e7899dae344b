// The files as the encrypted-database engine itself sees them, without the layer.
#include "DbTestEnv.h"
#include "SqlCipherApi.h"

#include <QDir>
#include <QFile>

using namespace mvdbtest;
using mivu::DbUtils;

namespace {
// Opens a file with the engine directly; `key` empty means no key at all.
int readSchema(const QString& path, const QByteArray& key, const char* extraSql = nullptr)
{
    const mvdb::SqlCipherApi* api = mvdb::sqlCipher();
    sqlite3* h = nullptr;
    int rc = api->open_v2(QFile::encodeName(path).constData(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK && !key.isEmpty())
        rc = api->key(h, key.constData(), key.size());
    if (rc == SQLITE_OK)
        rc = api->exec(h, extraSql ? extraSql : "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    api->close_v2(h);
    return rc;
}
} // namespace

TEST(DbRawFile, UnreadableWithoutTheKey)
{
    ASSERT_NE(mvdb::sqlCipher(), nullptr);
    const QString folder = freshFolder(QStringLiteral("raw"));
    ASSERT_EQ(openUser(folder), 0);
    DbUtils::instance()->Destroy();
    const QString file = userPaths(folder)[DbUtils::Messages];
    EXPECT_EQ(readSchema(file, QByteArray()), SQLITE_NOTADB);
    EXPECT_EQ(readSchema(file, QByteArray("wrong")), SQLITE_NOTADB);
    EXPECT_EQ(readSchema(file, QByteArray(kDbKey)), SQLITE_OK);
}

TEST(DbRawFile, OlderLayoutAsksForMigration)
{
    DbUtils* db = DbUtils::instance();
    const QString folder = freshFolder(QStringLiteral("older"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A contacts file of an earlier program: a table, under the key, without a version mark.
    ASSERT_EQ(readSchema(userPaths(folder)[DbUtils::Contacts], QByteArray(kDbKey),
                         "CREATE TABLE Contact(UserId INTEGER PRIMARY KEY, Name TEXT);"),
              SQLITE_OK);
    ASSERT_EQ(readSchema(userPaths(folder)[DbUtils::Messages], QByteArray(kDbKey),
                         "CREATE TABLE Message(LocalId INTEGER PRIMARY KEY, Text TEXT);"),
              SQLITE_OK);
    ASSERT_EQ(openUser(folder), 0);
    EXPECT_TRUE(db->needMigrateDB());
    db->Destroy();
    // Left as it was: no table of the new layout was added to it.
    EXPECT_EQ(readSchema(userPaths(folder)[DbUtils::Contacts], QByteArray(kDbKey),
                         "SELECT count(*) FROM FaceContact;"),
              SQLITE_ERROR);
    // A fresh set of files needs nothing.
    ASSERT_EQ(openUser(freshFolder(QStringLiteral("newer"))), 0);
    EXPECT_FALSE(db->needMigrateDB());
    db->Destroy();
}
