// Replays the relay fuzz target's seeds and every input kept under
// fuzz/regressions/ through the same driver; each must run without a fault.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "RelayFuzzDriver.h"
#include "support/TempHome.h"

TEST(RelayFuzzReplay, SeedsAndRegressions) {
    int replayed = 0;
    for (const char* folder : {"core/calls/relay/fuzz/seeds", "core/calls/relay/fuzz/regressions"}) {
        QDir dir(mivutest::testSourcePath(QString::fromLatin1(folder)));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            SCOPED_TRACE(name.toStdString());
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            relayfuzz::exercise(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 4); // the seeds at least
}
