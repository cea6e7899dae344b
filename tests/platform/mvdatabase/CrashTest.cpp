// A writer killed with SIGKILL at a random moment: the reopened database is sound
// and holds every row whose transaction had committed. The parent runs this
// program again as the writer (DbCrashChild.DISABLED_Writer: run only as that child,
// under MVDB_CRASH_DIR).
#include "DbTestEnv.h"
#include "support/SanitizerBuild.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>

#include <csignal>
#include <cstdio>

using namespace mvdbtest;

namespace {
constexpr int kChat = 77;

MessageRow row(qint64 localId)
{
    MessageRow r;
    r.contentType = 1;
    r.chatId = kChat;
    r.localId = localId;
    r.time = localId;
    r.body = QStringLiteral("crash-test message %1 with some text to fill pages").arg(localId);
    return r;
}
} // namespace

TEST(DbCrashChild, DISABLED_Writer)
{
    const QByteArray dir = qgetenv("MVDB_CRASH_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "runs only as the crash test's child";
    ASSERT_EQ(openUser(QString::fromLocal8Bit(dir)), 0);
    mivu::DbUtils* db = mivu::DbUtils::instance();
    QElapsedTimer clock;
    clock.start();
    qint64 next = 1;
    // Bounded: the parent kills it long before either bound.
    for (int round = 0; round < 200000 && clock.elapsed() < 20000; ++round) {
        bool ok;
        if (round % 2) {
            QList<MessageRow> batch;
            for (int i = 0; i < 8; ++i)
                batch << row(next + i);
            ok = db->AddMessages(batch);
            next += 8;
        } else {
            ok = db->InsertMessage(row(next));
            next += 1;
        }
        ASSERT_TRUE(ok);
        // Reported only after the commit returned.
        std::printf("C %lld\n", static_cast<long long>(next - 1));
        std::fflush(stdout);
    }
}

TEST(DbCrash, KilledWriterLosesNoCommittedRow)
{
#ifdef MVDB_TEST_SANITIZED
    const int reps = 2;
#else
    const int reps = 4;
#endif
    for (int rep = 0; rep < reps; ++rep) {
        SCOPED_TRACE(rep);
        const QString dir = freshFolder(QStringLiteral("crash%1").arg(rep));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MVDB_CRASH_DIR"), dir);
        // Anything the child writes outside the databases stays in this run's home.
        env.insert(QStringLiteral("HOME"), dir + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/home/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/home/config"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=DbCrashChild.DISABLED_Writer"), QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForStarted(5000));
        // Whatever ends this repetition, the child does not outlive it.
        struct Reaper {
            QProcess& p;
            ~Reaper()
            {
                if (p.state() != QProcess::NotRunning) {
                    p.kill();
                    p.waitForFinished(5000);
                }
            }
        } reaper{child};

        qint64 committed = 0;
        auto readLines = [&] {
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                if (line.startsWith("C "))
                    committed = qMax(committed, line.mid(2).toLongLong());
            }
        };
        // Wait for the first commit, then kill at a random moment while it writes.
        QElapsedTimer wait;
        wait.start();
        // Opening five keyed files can take many seconds on a loaded machine.
        while (committed == 0 && wait.elapsed() < 45000 && child.state() == QProcess::Running) {
            child.waitForReadyRead(100);
            readLines();
        }
        ASSERT_GT(committed, 0) << child.readAllStandardError().toStdString();
        const int killAfter = 5 + int(QRandomGenerator::global()->bounded(250));
        wait.restart();
        while (wait.elapsed() < killAfter) {
            child.waitForReadyRead(5);
            readLines();
        }
        ASSERT_EQ(::kill(pid_t(child.processId()), SIGKILL), 0);
        ASSERT_TRUE(child.waitForFinished(5000));
        readLines();
        const QByteArray rest = child.readAllStandardOutput();
        const QByteArray errors = child.readAllStandardError();
        EXPECT_EQ(mivutest::sanitizerReport(errors.constData()), nullptr) << errors.constData();
        for (const QByteArray& line : rest.split('\n'))
            if (line.startsWith("C "))
                committed = qMax(committed, line.mid(2).trimmed().toLongLong());

        ASSERT_EQ(openUser(dir), 0);
        mivu::DbUtils* db = mivu::DbUtils::instance();
        EXPECT_EQ(db->integrityCheck(mivu::DbUtils::Messages), QStringLiteral("ok"));
        QList<QStringList> rows;
        ASSERT_TRUE(db->GetChatMessage(kChat, 1000000, rows));
        QSet<qint64> present;
        for (const QStringList& r : rows)
            present.insert(r[MessageColumn::LocalId].toLongLong());
        int missing = 0;
        for (qint64 id = 1; id <= committed; ++id)
            missing += present.contains(id) ? 0 : 1;
        EXPECT_EQ(missing, 0) << "committed up to " << committed;
        db->Destroy();
    }
}
