// Write-ahead log checkpoints: taken by the worker between bursts of writes,
// by the writer itself once its log is far behind, and the file left whole at
// closing.
#include "Checkpointer.h"
#include "Connection.h"
#include "DbTestEnv.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

using namespace mvdbtest;

namespace {
constexpr qint64 kFrameBytes = 4096 + 24; // a page and its frame header

qint64 walBytes(const QString& db)
{
    return QFileInfo(db + QStringLiteral("-wal")).size();
}

// One transaction that adds `rows` rows of about a page each.
bool commitRows(mvdb::Connection& c, int rows, int& next)
{
    mvdb::Transaction t(c);
    const QString filler(3000, QLatin1Char('x'));
    for (int i = 0; i < rows && t.ok(); ++i)
        if (!c.run("INSERT INTO T(Id, Body) VALUES(?, ?);", {qint64(next++), filler}))
            return false;
    return t.commit();
}
} // namespace

// Bursts of commits whose last crosses the threshold, each followed by a
// quiet moment: the worker copies the whole log each time, so the next burst
// starts the log again from its beginning and the file stays at the size of
// one burst. Without the worker the log would grow until the writer's own
// limit, four bursts further.
TEST(DbCheckpoint, WorkerKeepsTheLogAtOneBurst)
{
    const QString folder = freshFolder(QStringLiteral("checkpoint-worker"));
    const QStringList paths = userPaths(folder);
    const QString& file = paths[mivu::DbUtils::Messages];
    mvdb::Connection writer;
    bool created = false;
    ASSERT_EQ(writer.open(file, kDbKey, &created), mvdb::OpenOk);
    ASSERT_TRUE(writer.exec("CREATE TABLE T(Id INTEGER PRIMARY KEY, Body TEXT);"));
    mvdb::Checkpointer checkpoints;
    writer.onWalCommit([&](int frames) { checkpoints.committed(mivu::DbUtils::Messages, frames, writer); });
    checkpoints.start(paths, kDbKey);

    // Small commits below the threshold, then one that crosses it.
    constexpr int kSmall = 20, kSmallRows = 5, kLastRows = mvdb::Checkpointer::kWorkerPages;
    constexpr int kBurstRows = kSmall * kSmallRows + kLastRows;
    int next = 1;
    qint64 largest = 0;
    for (int burst = 0; burst < 6; ++burst) {
        SCOPED_TRACE(burst);
        const int runsBefore = checkpoints.workerRuns();
        for (int i = 0; i < kSmall; ++i)
            ASSERT_TRUE(commitRows(writer, kSmallRows, next));
        ASSERT_TRUE(commitRows(writer, kLastRows, next));
        largest = std::max(largest, walBytes(file));
        QElapsedTimer waited;
        waited.start();
        while (checkpoints.workerRuns() == runsBefore && waited.elapsed() < 20000)
            QThread::msleep(5);
        ASSERT_GT(checkpoints.workerRuns(), runsBefore);
    }
    EXPECT_LT(largest, 2 * kBurstRows * kFrameBytes);
    checkpoints.stop();
    EXPECT_EQ(writer.integer("SELECT count(*) FROM T;", {}, -1), next - 1);
}

// The databases as the engine opens them: many rows written one commit at a
// time without a pause keep the log bounded (the writer's own limit, plus the
// rows committed while a checkpoint held the log), and closing leaves one
// whole file with every row and no log beside it.
TEST(DbCheckpoint, ManyRowsKeepTheLogBoundedAndClosingLeavesTheFileWhole)
{
    const QString folder = freshFolder(QStringLiteral("checkpoint-rows"));
    ASSERT_EQ(openUser(folder), 0);
    mivu::DbUtils* db = mivu::DbUtils::instance();
    const QString file = userPaths(folder)[mivu::DbUtils::Messages];
    constexpr int kRows = 6000;
    const QString body(600, QLatin1Char('y'));
    qint64 largest = 0;
    for (int i = 1; i <= kRows; ++i) {
        MessageRow r;
        r.contentType = 1;
        r.chatId = 9;
        r.localId = i;
        r.msgId = 100000 + i;
        r.time = i;
        r.body = body;
        ASSERT_TRUE(db->InsertMessage(r)) << i;
        if (i % 50 == 0)
            largest = std::max(largest, walBytes(file));
    }
    EXPECT_LT(largest, 2 * mvdb::Checkpointer::kWriterPages * kFrameBytes);
    db->Destroy();
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("-wal")));

    ASSERT_EQ(openUser(folder), 0);
    EXPECT_EQ(db->integrityCheck(mivu::DbUtils::Messages), QStringLiteral("ok"));
    QList<QStringList> rows;
    ASSERT_TRUE(db->GetChatMessage(9, kRows + 10, rows));
    EXPECT_EQ(rows.size(), kRows);
    db->Destroy();
}
