// Trimming of old messages against user 42's real databases: which
// conversations lose messages and files, the server-id table bound, and a
// stop request that ends the long first wait at once.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <iterator>

#include "core/state/MivuMisc.h"
#include "core/send/MivuAutoDelete.h"
#include "support/EngineState.h"
#include "support/StateTestHome.h"
#include "mvdatabase/DbUtils.h"

namespace {

constexpr int kKeep = mivu::DbUtils::kKeepMessagesPerChat;

// The tests share one MivuAutoDelete instance, so SetUp puts its pauses and stop flag back to
// known values before each test.
class Trimming : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(statetest::openUserDatabases(), 0);
        MivuAutoDelete::Pauses quick;
        // With both pauses at zero, a test can call runCycle() on its own thread without sitting
        // through the waits between batches.
        quick.belowThresholdMs = 0;
        quick.afterBatchMs = 0;
        MivuAutoDelete::instance()->setPauses(quick);
        // StopEndsTheFirstWait leaves the stop flag set on the shared instance, so it is cleared
        // here for whichever test runs next.
        MivuAutoDelete::instance()->setExit(false);
    }
    // `count` messages with local ids base .. base+count-1; the oldest has a file.
    QString store(int chatId, qint64 base, int count) {
        const QString file = MivuMisc::instance()->getDataDir() + QStringLiteral("/MivuDownloads/voice/%1.amr").arg(chatId);
        // QFile::open does not create missing directories, so the folder must exist first.
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        // Opening for writing creates an empty file, which is enough because the tests check only
        // that it exists.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QList<MessageRow> rows;
        for (int i = 0; i < count; ++i) {
            MessageRow r;
            r.contentType = i == 0 ? 31 : 1;
            r.chatId = chatId;
            r.localId = base + i;
            r.filePath = i == 0 ? file : QString();
            rows << r;
        }
        EXPECT_TRUE(mivu::DbUtils::instance()->AddMessages(rows));
        return file;
    }
    // The local id of the oldest stored message, or -1 for an empty conversation. The limit of
    // kKeep + 300 exceeds the largest conversation stored here, kKeep + 250, so the last row is
    // the true oldest, given rows that come newest first.
    static qint64 oldest(int chatId) {
        QList<QStringList> rows;
        mivu::DbUtils::instance()->GetChatMessage(chatId, kKeep + 300, rows);
        return rows.isEmpty() ? -1 : rows.last().value(MessageColumn::LocalId).toLongLong();
    }
};

TEST_F(Trimming, ConversationsKeepTheirNewestMessages) {
    struct Row {
        const char* name;
        int chatId;
        int due;
        int removed;
    };
    const Row rows[] = {
        {"10 due: untouched", 9101, 10, 0},
        {"11 due: one batch of 11", 9102, 11, 11},
        {"200 due: two batches", 9103, 200, 200},
        {"250 due: 100, 100 and 50", 9104, 250, 250},
    };
    QStringList files;
    for (const Row& r : rows) {
        // Ids start at chatId * 100000, so conversations do not overlap. Chat 9102 starts at
        // 910200000, and removing its 11 due messages leaves 910200011 as the oldest.
        files << store(r.chatId, qint64(r.chatId) * 100000, kKeep + r.due);
        MivuAutoDelete::instance()->AddChatId(r.chatId);
    }
    MivuAutoDelete::instance()->runCycle();
    for (int i = 0; i < int(std::size(rows)); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(mivu::DbUtils::instance()->GetTotalMsgDelete(r.chatId), r.removed ? 0 : r.due);
        EXPECT_EQ(oldest(r.chatId), qint64(r.chatId) * 100000 + r.removed);
        // The file belongs to the oldest message, so removing even one batch must take it away.
        EXPECT_EQ(QFile::exists(files.at(i)), r.removed == 0);
    }
}

TEST_F(Trimming, ServerIdTableIsBoundedOncePerCycle) {
    MIVU_IN_OWN_PROCESS(); // an empty server-id table
    mivu::DbUtils* db = mivu::DbUtils::instance();
    for (int i = 0; i < MivuAutoDelete::kMessageIdLimit; ++i)
        ASSERT_TRUE(db->InsertMsgId(700000 + i));
    MivuAutoDelete::instance()->runCycle();
    EXPECT_EQ(db->getCountMessageId(), MivuAutoDelete::kMessageIdLimit); // 5000 stay
    // One id over the limit: the next cycle must drop 700000, both the lowest and the first
    // inserted, and keep the newcomer.
    ASSERT_TRUE(db->InsertMsgId(800000));
    MivuAutoDelete::instance()->runCycle();
    EXPECT_EQ(db->getCountMessageId(), MivuAutoDelete::kMessageIdLimit);
    EXPECT_FALSE(db->hasMsgId(700000));
    EXPECT_TRUE(db->hasMsgId(800000));
}

TEST_F(Trimming, StopEndsTheFirstWait) {
    MivuAutoDelete::instance()->setPauses(MivuAutoDelete::Pauses{}); // five minutes first
    MivuAutoDelete::instance()->start();
    // The stop may arrive before the new thread reaches its wait, and it must still take effect
    // then.
    MivuAutoDelete::instance()->setExit(true);
    // Thirty seconds is far below the five-minute pause, so true means the wait was cut short.
    EXPECT_TRUE(MivuAutoDelete::instance()->wait(30000));
}

} // namespace
