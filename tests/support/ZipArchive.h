#pragma once
// Zip archives built in a test (packages, update archives), written with
// QuaZip; link ${MIVU_QUAZIP_LIB}.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <quazip5/quazip.h>
#include <quazip5/quazipfile.h>
#include <quazip5/quazipnewinfo.h>
#include <sys/stat.h>

namespace testsupport {

struct ZipEntry {
    QString name;
    QByteArray bytes;
    bool symlink = false; // stored as a symbolic link whose target is `bytes`
};

// The bytes of an archive holding `entries` in this order.
inline QByteArray zipOf(const QList<ZipEntry>& entries) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.zip");
    QuaZip z(path);
    EXPECT_TRUE(z.open(QuaZip::mdCreate));
    for (const ZipEntry& e : entries) {
        QuaZipNewInfo info(e.name);
        if (e.symlink)
            info.externalAttr = quint32(S_IFLNK | 0777) << 16;
        QuaZipFile f(&z);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly, info));
        f.write(e.bytes);
        f.close();
    }
    z.close();
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace testsupport
