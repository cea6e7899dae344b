// The system SQLite and the encrypted engine in one process, each serving its own callers.
#include "DbTestEnv.h"

#include <sqlite3.h>

#include <QFile>

using namespace mvdbtest;

TEST(DbSideBySide, SystemSqliteAndEncryptedEngineStayApart)
{
    const QString systemVersion = QString::fromLatin1(sqlite3_libversion());
    const QString engineVersion = mivu::DbUtils::engineVersion();
    EXPECT_FALSE(engineVersion.isEmpty());
    EXPECT_NE(systemVersion, engineVersion);

    const QString folder = freshFolder(QStringLiteral("sidebyside"));
    ASSERT_EQ(openUser(folder), 0);
    mivu::DbUtils* db = mivu::DbUtils::instance();
    ASSERT_TRUE(db->CreateChatInfo(5, "P2P", ""));

    // A plain database through the system library, while the encrypted ones are open.
    sqlite3* plain = nullptr;
    const QByteArray plainPath = QFile::encodeName(folder + QStringLiteral("/plain.db"));
    ASSERT_EQ(sqlite3_open(plainPath.constData(), &plain), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(plain, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(plain);

    // The system library cannot read an encrypted file.
    sqlite3* enc = nullptr;
    const QByteArray encPath = QFile::encodeName(userPaths(folder)[mivu::DbUtils::ChatInfo]);
    ASSERT_EQ(sqlite3_open_v2(encPath.constData(), &enc, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(enc, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr), SQLITE_NOTADB);
    sqlite3_close(enc);

    EXPECT_GE(db->GetChatId(5, false), 0);
    EXPECT_EQ(QString::fromLatin1(sqlite3_libversion()), systemVersion);
    db->Destroy();
}
