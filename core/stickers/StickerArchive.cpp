#include "core/stickers/StickerArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <quazip5/quazip.h>
#include <quazip5/quazipfile.h>

#include <cstdio>

#include "Logger/Logger.h"
#include "core/files/media/MivuUpdateSilent.h"

namespace stickers {

namespace {

constexpr qint64 kReadBlock = 64 * 1024;

void refuse(const QString& archive, const char* why) {
    Mivu::Log::Logger_p::getInstance()->log(3, "[Sticker] archive {} refused: {}", QFileInfo(archive).fileName(),
                                            why);
}

// Creates `folder` unless it is among those this unpacking made already.
bool makeFolder(const QString& folder, QSet<QString>& made) {
    if (made.contains(folder))
        return true;
    if (!QDir().mkpath(folder))
        return false;
    made.insert(folder);
    return true;
}

// Writes every checked entry under `staging`; false when one cannot be read
// or written or the byte cap is passed.
bool unpackInto(const QString& archive, const QString& staging, const QSet<QString>& names, qint64 maxBytes) {
    QSet<QString> made;
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    qint64 total = 0;
    QByteArray block;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString name = zip.getCurrentFileName();
        if (name.endsWith(QLatin1Char('/')))
            continue;
        if (!names.contains(name))
            return false; // the archive changed under us
        const QString target = staging + QLatin1Char('/') + name;
        if (!makeFolder(QFileInfo(target).path(), made))
            return false;
        QuaZipFile in(&zip);
        QFile out(target);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        for (;;) {
            block = in.read(kReadBlock);
            if (block.isEmpty())
                break;
            total += block.size();
            if (total > maxBytes) {
                refuse(archive, "unpacked size above the cap");
                return false;
            }
            if (out.write(block) != block.size())
                return false;
        }
        in.close();
        if (in.getZipError() != UNZ_OK || !out.flush())
            return false;
    }
    return zip.getZipError() == UNZ_OK;
}

} // namespace

QStringList unpackChecked(const QString& archive, const QString& folder, const ArchiveLimits& limits) {
    if (!QDir().mkpath(folder))
        return QStringList();
    QStringList names;
    QList<qint64> sizes;
    // Checked against the target itself, so that a link already in it counts.
    if (!MivuUpdateArchive::checkedEntries(archive, folder, &names, &sizes)) {
        refuse(archive, "not a readable archive, or an entry reaches outside its folder");
        return QStringList();
    }
    if (names.size() > limits.maxFiles) {
        refuse(archive, "too many files");
        return QStringList();
    }
    qint64 declared = 0;
    for (qint64 size : sizes)
        declared += size;
    if (declared > limits.maxBytes) {
        refuse(archive, "declared size above the cap");
        return QStringList();
    }
    const QString parent = QFileInfo(QDir::cleanPath(folder)).path();
    QTemporaryDir staging(parent + QStringLiteral("/.unpack-XXXXXX"));
    if (!staging.isValid())
        return QStringList();
    const QSet<QString> known(names.begin(), names.end());
    if (!unpackInto(archive, staging.path(), known, limits.maxBytes))
        return QStringList();

    QStringList placed;
    QSet<QString> seen, made;
    const QString root = QDir::cleanPath(folder);
    for (const QString& name : names) {
        const QString target = root + QLatin1Char('/') + name;
        if (seen.contains(target))
            continue; // the same name twice: the staged copy is the last one
        seen.insert(target);
        // rename() replaces a file (or a link itself, never what it points
        // at) in one step; a folder in the way fails it.
        const bool ok = makeFolder(QFileInfo(target).path(), made) &&
                        ::rename(QFile::encodeName(staging.path() + QLatin1Char('/') + name).constData(),
                                 QFile::encodeName(target).constData()) == 0;
        if (!ok) {
            for (const QString& p : placed)
                QFile::remove(p);
            return QStringList();
        }
        placed << target;
    }
    return placed;
}

} // namespace stickers
