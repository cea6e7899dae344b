// Replays the fuzz seeds and every input kept under fuzz/regressions/ through
// the same driver the fuzz target uses; each must run without a fault.
#include "core/receive/ReceiveFuzzDriver.h"

#include "support/TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(MsgRecvReplay, FuzzSeedsAndRegressions) {
    int replayed = 0;
    for (const char* folder : {"core/receive/fuzz/seeds", "core/receive/fuzz/regressions"}) {
        QDir dir(mivutest::testSourcePath(QString::fromLatin1(folder)));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            SCOPED_TRACE(name.toStdString());
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            receivefuzz::exercise(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 3); // the seeds at least
}
