// DatabaseRecovery against real encrypted database files in a temporary home,
// rebuilt by Debian's SQLCipher shell.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include "cachemodel/MivuEvent.h"
#include "config/Config.h"
#include "core/state/Core.h"
#include "core/state/CoreEvents.h"
#include "core/state/DatabaseRecovery.h"
#include "support/TempHome.h"
#include "core/protocol/ProtocolCodes.h"

namespace {
// The key holds a single quote, double quotes and a space, so each step that puts it into SQL text
// has to quote it properly.
const QString kKey = QStringLiteral("db'key \"x\"");
const QString kDbName = QStringLiteral("mivu_messages.db");
// Each Body is about 45 bytes, so 3000 rows take some 135,000 bytes and reach well past offset
// 61,440, where damage() writes.
constexpr int kRows = 3000;

QByteArray sqlKey(const QString& key) {
    QString q = key;
    // Inside an SQL literal a single quote is written twice: db'key "x" goes out as 'db''key "x"'.
    // Double quotes need no change there.
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return "PRAGMA key = '" + q.toUtf8() + "';\n";
}

// Runs the shell on `file` in `dir`; its output.
QByteArray shell(const QString& dir, const QString& file, const QByteArray& script) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(Mivu::Config::text(QStringLiteral("tools/sqlcipher")), {file});
    p.waitForStarted();
    p.write(script);
    // The shell reads its script until end of input, so closing the channel is what lets it exit.
    // Left open, the wait below would last its full 60 seconds.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return p.readAllStandardOutput().trimmed();
}

// The shell as the routine's tool runs it.
bool shellRun(const QString& dir, const QStringList& args, const QByteArray& script, QByteArray* out) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(Mivu::Config::text(QStringLiteral("tools/sqlcipher")), args);
    p.waitForStarted();
    p.write(script);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    if (out)
        *out = p.readAllStandardOutput();
    // A crash gives false. A shell that ends with a nonzero exit code after an SQL error still
    // counts as having run.
    return p.exitStatus() == QProcess::NormalExit;
}

void createDatabase(const QString& dir, const QString& key) {
    shell(dir, kDbName,
          sqlKey(key) + "CREATE TABLE Message(LocalId INTEGER PRIMARY KEY, Body TEXT);\n"
                        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<" +
              QByteArray::number(kRows) +
              ") INSERT INTO Message SELECT x, printf('message %d of a conversation with some text', x) FROM c;\n"
              "CREATE TABLE Preview(ChatId INTEGER, Text TEXT);\nINSERT INTO Preview VALUES(1, 'it''s here');\n"
              "PRAGMA user_version = 7;\n");
}

// Gives -1 when the output is not a number, as with a wrong key or a missing table, so an empty
// table (0) can be told from an absent one.
int rowCount(const QString& dir, const QString& key, const char* table) {
    bool ok = false;
    const int n = shell(dir, kDbName, sqlKey(key) + "SELECT count(*) FROM " + table + ";\n").toInt(&ok);
    return ok ? n : -1;
}

// Overwrites bytes in the middle of the file, as a torn write would.
void damage(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // ReadWrite keeps the existing content, so only 300 bytes from offset 61,440 change. SQLCipher
    // encrypts and authenticates page by page, which leaves the other pages readable.
    f.seek(60 * 1024);
    f.write(QByteArray(300, '\xff'));
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Takes the waiting view events as pairs of command code and bool. A payload that is missing or of
// another type reads as false. The events belong to the caller, hence qDeleteAll.
QList<std::pair<int, bool>> results() {
    QList<MivuEvent*> all;
    MivuViewEvent::instance()->GetAllEvent(&all);
    QList<std::pair<int, bool>> out;
    for (MivuEvent* e : all) {
        auto* b = dynamic_cast<bool_event_st*>(e->getEvent());
        out.append({e->getCommand(), b && b->value});
    }
    qDeleteAll(all);
    return out;
}

// The event lives in this stack frame, so it must not be used after the call. Callers read
// results() straight afterwards and rely on the recovery being done by then.
void recover(const QString& name, DatabaseRecovery::Options o) {
    MivuEvent command(-1, false, 0, new recover_db_event_st(name));
    DatabaseRecovery::recoverDatabase(&command, o);
}

struct Recovery : ::testing::Test {
    void SetUp() override {
        // The shell is one of the packages scripts/setup installs.
        const QString shell = Mivu::Config::text(QStringLiteral("tools/sqlcipher"));
        ASSERT_TRUE(QFile::exists(shell)) << "the SQLCipher shell " << shell.toStdString()
                                          << " is missing: scripts/setup installs it (scripts/packages.txt)";
        dir = home.path() + QStringLiteral("/data");
        QDir().mkpath(dir);
        // Drops events left from before, because the tests compare the complete list of results.
        results();
    }
    // Files of the data folder besides the database and its backup.
    QStringList leftovers() const {
        QStringList names = QDir(dir).entryList(QDir::Files);
        names.removeAll(kDbName);
        names.removeAll(kDbName + ".bak");
        return names;
    }
    mivutest::TempHome home;
    QString dir;
};
} // namespace

TEST_F(Recovery, DamagedDatabaseIsRebuiltUnderTheStoredKey) {
    createDatabase(dir, kKey);
    damage(dir + "/" + kDbName);
    // Read after the damage, since the backup must hold the damaged bytes and not the original
    // ones.
    const QByteArray damaged = readAll(dir + "/" + kDbName);
    // The key comes from Core, where it is held encrypted.
    Core::instance()->setDbKey(kKey);
    DatabaseRecovery::Options o;
    o.dataDir = dir;
    recover(kDbName, o);

    EXPECT_EQ((QList<std::pair<int, bool>>{{ViewEvent::RecoveryResult, true}}), results());
    const int rows = rowCount(dir, kKey, "Message");
    EXPECT_GT(rows, 0) << "the readable rows came back";
    EXPECT_LT(rows, kRows) << "the damaged page is lost";
    EXPECT_GE(rowCount(dir, kKey, "Preview"), 0) << "every table of the schema is there";
    EXPECT_EQ(damaged, readAll(dir + "/" + kDbName + ".bak"));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(',').toStdString();
    EXPECT_FALSE(readAll(dir + "/" + kDbName).contains("message 1 of")) << "the rebuilt file is encrypted";
}

// Every row and the schema stamp come back; after each run of the shell no
// file of the data folder holds a row in clear.
TEST_F(Recovery, IntactDatabaseKeepsEveryRow) {
    createDatabase(dir, kKey);
    QStringList clearAfterRuns;
    DatabaseRecovery::Options o;
    o.dataDir = dir;
    o.plainKey = kKey;
    // Wraps the real shell and searches the folder after each run, while the intermediate files
    // still exist. A search after recover() would come too late, as they are gone by then.
    o.tool = [&](const QString& d, const QStringList& args, const QByteArray& script, QByteArray* out) {
        const bool ran = shellRun(d, args, script, out);
        for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
            if (readAll(dir + "/" + name).contains("message 1 of"))
                clearAfterRuns << name;
        return ran;
    };
    recover(kDbName, o);
    EXPECT_EQ((QList<std::pair<int, bool>>{{ViewEvent::RecoveryResult, true}}), results());
    EXPECT_EQ(kRows, rowCount(dir, kKey, "Message"));
    EXPECT_EQ("7", shell(dir, kDbName, sqlKey(kKey) + "PRAGMA user_version;\n"));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(clearAfterRuns, QStringList());
}

TEST_F(Recovery, FailuresLeaveTheDatabaseAsItWas) {
    createDatabase(dir, kKey);
    const QByteArray before = readAll(dir + "/" + kDbName);
    int runs = 0;
    DatabaseRecovery::ToolRunner real = [&](const QString& d, const QStringList& args, const QByteArray& script,
                                            QByteArray* out) {
        ++runs;
        return shellRun(d, args, script, out);
    };
    struct Case {
        const char* name;
        QString fileName;
        QString key;
        // Makes the run that loads the rebuilt file fail, while the runs before it succeed.
        bool failLoad;
        // Whether the file name is accepted, so that the shell is started at all.
        bool toolRuns;
    } cases[] = {
        {"wrong key", kDbName, QStringLiteral("other"), false, true},
        {"the rebuilt file cannot be loaded", kDbName, kKey, true, true},
        {"path outside the data folder", QStringLiteral("../mivu_messages.db"), kKey, false, false},
        {"shell text in the name", QStringLiteral("mivu_messages.db; rm -rf x"), kKey, false, false},
        {"only dots", QStringLiteral(".."), kKey, false, false},
        {"empty name", QString(), kKey, false, false},
    };
    // The cases share one database, which works because each must leave it byte for byte as it
    // was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runs = 0;
        DatabaseRecovery::Options o;
        o.dataDir = dir;
        o.plainKey = c.key;
        o.tool = [&](const QString& d, const QStringList& args, const QByteArray& script, QByteArray* out) {
            // Matches only the run whose sole argument is mivu_messages.db.recovering. It returns
            // before real() counts it, so runs > 0 in this case comes from another run.
            if (c.failLoad && args == QStringList{kDbName + ".recovering"})
                return false;
            return real(d, args, script, out);
        };
        recover(c.fileName, o);
        EXPECT_EQ((QList<std::pair<int, bool>>{{ViewEvent::RecoveryResult, false}}), results());
        EXPECT_EQ(c.toolRuns, runs > 0);
        EXPECT_EQ(before, readAll(dir + "/" + kDbName));
        EXPECT_FALSE(QFile::exists(dir + "/" + kDbName + ".bak"));
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(',').toStdString();
    }
}

TEST_F(Recovery, CommandWithoutPayloadDoesNothing) {
    bool stopped = false;
    DatabaseRecovery::Options o;
    o.dataDir = dir;
    o.stopUsers = [&] { stopped = true; };
    MivuEvent bare(ViewEvent::RecoveryResult);
    DatabaseRecovery::recoverDatabase(&bare, o);
    DatabaseRecovery::recoverDatabase(nullptr, o);
    EXPECT_FALSE(stopped);
    // Unlike the failures above, which report false, a command without a payload sends no result
    // event.
    EXPECT_TRUE(results().isEmpty());
}
