// Replays the fuzz seeds and every input kept under fuzz/regressions/ through
// the same driver the fuzz target uses: each must run without a fault and
// keep what its ".kept" file says (records, repeats, cursors, receipts).
// MIVU_REPLAY_WRITE=1 writes the ".kept" files of inputs that have none.
#include "support/ReceiveFuzzDriver.h"

#include "support/Replay.h"

#include <gtest/gtest.h>

TEST(MsgRecvReplay, FuzzSeedsAndRegressionsKeepWhatTheyShould) {
    int replayed = 0;
    const bool write = qEnvironmentVariableIntValue("MIVU_REPLAY_WRITE") == 1;
    for (const char* folder : {"core/receive/fuzz/seeds", "core/receive/fuzz/regressions"}) {
        QDir dir(mivutest::testSourcePath(QString::fromLatin1(folder)));
        for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
            SCOPED_TRACE(name.toStdString());
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            const receivefuzz::Kept kept =
                receivefuzz::exercise(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            QFile expected(dir.filePath(name.chopped(5) + QStringLiteral(".kept")));
            if (!expected.exists() && write) {
                ASSERT_TRUE(expected.open(QIODevice::WriteOnly));
                expected.write(kept.text().toUtf8() + '\n');
                expected.close();
            }
            ASSERT_TRUE(expected.open(QIODevice::ReadOnly)) << "no .kept file beside the input";
            EXPECT_EQ(kept.text(), QString::fromUtf8(expected.readAll()).trimmed());
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 4); // the seeds at least
}
