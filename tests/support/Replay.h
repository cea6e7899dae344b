#pragma once
// Replays every file of the given folders (below tests/, in name order)
// through `run`, as the fuzz targets' replay tests do; answers how many ran.
#include <QByteArray>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <initializer_list>

#include "support/TempHome.h"

namespace mivutest {

template <class Run> int replayFiles(std::initializer_list<const char*> folders, Run run) {
    int replayed = 0;
    for (const char* folder : folders) {
        QDir dir(testSourcePath(QString::fromLatin1(folder)));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            SCOPED_TRACE(name.toStdString());
            QFile file(dir.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            run(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            ++replayed;
        }
    }
    return replayed;
}

} // namespace mivutest
