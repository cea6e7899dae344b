#pragma once
// Zip archives built in a test (packages, update archives), written with
// QuaZip or by hand; link ${MIVU_QUAZIP_LIB} and zlib.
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
#include <zlib.h>

#include <algorithm>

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

// Entries written directly in the zip format (QuaZip takes seconds for
// thousands of entries): `data` as stored, under `method` (0 stored, 8
// deflated), declaring `crc` and `plainSize`.
struct RawZipEntry {
    QByteArray name;
    QByteArray data;
    quint16 method = 0;
    quint32 crc = 0;
    quint32 plainSize = 0;
};

inline QByteArray rawZipOf(const QList<RawZipEntry>& entries) {
    QByteArray local, central;
    auto put16 = [](QByteArray& b, quint32 v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    auto put32 = [&](QByteArray& b, quint32 v) {
        put16(b, v & 0xffff);
        put16(b, v >> 16);
    };
    const quint32 dosDate = (0 << 9) | (1 << 5) | 1; // 1980-01-01
    for (const RawZipEntry& e : entries) {
        const quint32 offset = quint32(local.size());
        put32(local, 0x04034b50);
        for (quint32 v : {20u, 0u, quint32(e.method), 0u, dosDate})
            put16(local, v);
        for (quint32 v : {e.crc, quint32(e.data.size()), e.plainSize})
            put32(local, v);
        put16(local, quint32(e.name.size()));
        put16(local, 0);
        local += e.name;
        local += e.data;
        put32(central, 0x02014b50);
        for (quint32 v : {20u, 20u, 0u, quint32(e.method), 0u, dosDate})
            put16(central, v);
        for (quint32 v : {e.crc, quint32(e.data.size()), e.plainSize})
            put32(central, v);
        put16(central, quint32(e.name.size()));
        for (int i = 0; i < 4; ++i)
            put16(central, 0); // extra, comment, disk, internal attributes
        put32(central, 0);     // external attributes
        put32(central, offset);
        central += e.name;
    }
    // The entry count is 16 bits wide: a larger archive states it cut.
    QByteArray out = local + central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, quint32(central.size()));
    put32(out, quint32(local.size()));
    put16(out, 0);
    return out;
}

// An archive of many empty files (stored entries).
inline QByteArray emptyFilesZipOf(const QStringList& names) {
    QList<RawZipEntry> entries;
    for (const QString& n : names)
        entries << RawZipEntry{n.toUtf8(), QByteArray()};
    return rawZipOf(entries);
}

// An archive whose entries each unpack to `plainSize` zero bytes: deflated
// once, streamed (never whole in memory), the same stream under every name;
// a GB of zeros is about a MB of archive.
inline QByteArray zerosZipOf(const QStringList& names, quint32 plainSize) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray packed, out(1 << 16, '\0');
    uLong crc = crc32(0, nullptr, 0);
    quint32 left = plainSize;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const quint32 chunk = std::min<quint32>(left, quint32(zeros.size()));
        left -= chunk;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.constData()), chunk);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        z.avail_in = chunk;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            deflate(&z, flush);
            packed.append(out.constData(), out.size() - int(z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    QList<RawZipEntry> entries;
    for (const QString& n : names)
        entries << RawZipEntry{n.toUtf8(), packed, 8, quint32(crc), plainSize};
    return rawZipOf(entries);
}

} // namespace testsupport
