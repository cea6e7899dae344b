#pragma once
// Zip archives built in a test (packages, update archives), written with
// QuaZip; link ${MIVU_QUAZIP_LIB}.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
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
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        QuaZip z(&buffer);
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
    }
    return bytes;
}

// An archive of many empty files, written directly in the zip format (stored
// entries; QuaZip takes seconds for thousands of entries).
inline QByteArray emptyFilesZipOf(const QStringList& names) {
    QByteArray local, central;
    auto put16 = [](QByteArray& b, quint32 v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    auto put32 = [&](QByteArray& b, quint32 v) {
        put16(b, v & 0xffff);
        put16(b, v >> 16);
    };
    const quint32 dosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01
    for (const QString& n : names) {
        const QByteArray name = n.toUtf8();
        const quint32 offset = quint32(local.size());
        put32(local, 0x04034b50);
        for (quint32 v : {20u, 0u, 0u, 0u, dosDate})
            put16(local, v);
        for (int i = 0; i < 3; ++i)
            put32(local, 0); // crc, compressed and plain size
        put16(local, quint32(name.size()));
        put16(local, 0);
        local += name;
        put32(central, 0x02014b50);
        for (quint32 v : {20u, 20u, 0u, 0u, 0u, dosDate})
            put16(central, v);
        for (int i = 0; i < 3; ++i)
            put32(central, 0);
        put16(central, quint32(name.size()));
        for (int i = 0; i < 4; ++i)
            put16(central, 0); // extra, comment, disk, internal attributes
        put32(central, 0);     // external attributes
        put32(central, offset);
        central += name;
    }
    QByteArray out = local + central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(names.size()));
    put16(out, quint32(names.size()));
    put32(out, quint32(central.size()));
    put32(out, quint32(local.size()));
    put16(out, 0);
    return out;
}

} // namespace testsupport
