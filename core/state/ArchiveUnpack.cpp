#include "core/state/ArchiveUnpack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <quazip5/quazip.h>
#include <quazip5/quazipfile.h>
#include <quazip5/quazipfileinfo.h>
#include <sys/stat.h>

#include <cstdio>

#include "Logger/Logger.h"

namespace archive {

namespace {

constexpr qint64 kReadBlock = 64 * 1024;

void refuse(const QString& archive, const char* why, const QString& entry = QString()) {
    Mivu::Log::Logger_p::getInstance()->log(3, "[Archive] {} refused: {} {}", QFileInfo(archive).fileName(), why,
                                            entry);
}

bool isSymlinkEntry(const QuaZipFileInfo64& info) {
    // Unix mode bits sit in the high half of the external attributes.
    return ((info.externalAttr >> 16) & S_IFMT) == S_IFLNK;
}

// The entry's path stays inside `root` (canonical), also through what
// already exists on disk along it.
bool staysInside(const QString& root, const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
        (name.size() > 1 && name.at(1) == QLatin1Char(':')))
        return false;
    const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString& part : parts)
        if (part == QLatin1String(".."))
            return false;
    const QString target = QDir::cleanPath(root + QLatin1Char('/') + name);
    if (!target.startsWith(root + QLatin1Char('/')))
        return false;
    // The deepest part of the path that exists must resolve inside the root
    // (a symbolic link in the folder could point elsewhere).
    QString probe = target;
    while (probe.size() > root.size() && !QFileInfo(probe).exists() && !QFileInfo(probe).isSymLink())
        probe = QFileInfo(probe).path();
    if (probe.size() <= root.size())
        return true;
    const QString resolved = QFileInfo(probe).canonicalFilePath();
    return !resolved.isEmpty() && (resolved == root || resolved.startsWith(root + QLatin1Char('/')));
}

bool renamePath(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Folders created along the way, so that a failure can take them back.
class MadeFolders {
public:
    bool make(const QString& folder) {
        if (made_.contains(folder) || QFileInfo(folder).isDir())
            return true;
        // Record every level mkpath is about to create, deepest last.
        QStringList levels;
        for (QString f = folder; !f.isEmpty() && !QFileInfo(f).exists() && f != QFileInfo(f).path();
             f = QFileInfo(f).path())
            levels.prepend(f);
        if (!QDir().mkpath(folder))
            return false;
        for (const QString& f : levels)
            if (!made_.contains(f)) {
                made_.insert(f);
                order_ << f;
            }
        return true;
    }
    // Removes the folders made, deepest first, where they are empty.
    void takeBack() {
        for (auto it = order_.crbegin(); it != order_.crend(); ++it)
            QDir().rmdir(*it);
    }

private:
    QSet<QString> made_;
    QStringList order_;
};

// Writes every checked entry under `staging`, counting what is written
// against the caps; false when one cannot be read or written or a cap is
// passed (nothing past the cap reaches the disk).
bool unpackInto(const QString& archive, const QString& staging, const QSet<QString>& names, const Limits& limits) {
    MadeFolders made;
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    qint64 total = 0;
    int entries = 0;
    QByteArray block;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (++entries > limits.maxEntries)
            return false; // the archive changed under us
        const QString name = zip.getCurrentFileName();
        if (name.endsWith(QLatin1Char('/')))
            continue;
        if (!names.contains(name))
            return false; // the archive changed under us
        const QString target = staging + QLatin1Char('/') + name;
        if (!made.make(QFileInfo(target).path()))
            return false;
        QuaZipFile in(&zip);
        QFile out(target);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        qint64 written = 0;
        for (;;) {
            block = in.read(kReadBlock);
            if (block.isEmpty())
                break;
            written += block.size();
            total += block.size();
            if (written > limits.maxEntryBytes) {
                refuse(archive, "an entry unpacks above its cap", name);
                return false;
            }
            if (total > limits.maxBytes) {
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

// Moves the staged files into place; a file already there is first set
// aside, and put back when a later move fails, so that the target holds the
// old set or the new one, never a mixture.
QStringList moveIntoPlace(const QString& staging, const QString& root, const QStringList& names) {
    QTemporaryDir aside(QFileInfo(root).path() + QStringLiteral("/.replaced-XXXXXX"));
    if (!aside.isValid())
        return QStringList();
    struct Replaced {
        QString target;
        QString kept; // where the old file waits; empty when there was none
    };
    QList<Replaced> done;
    QSet<QString> seen;
    MadeFolders made;
    QStringList placed;
    bool ok = true;
    for (const QString& name : names) {
        const QString target = root + QLatin1Char('/') + name;
        if (seen.contains(target))
            continue; // the same name twice: the staged copy is the last one
        seen.insert(target);
        if (!made.make(QFileInfo(target).path())) {
            ok = false;
            break;
        }
        const QFileInfo there(target);
        Replaced r{target, QString()};
        if (there.exists() || there.isSymLink()) {
            // A link is set aside as a link, never what it points at; a
            // folder in the way is left alone and fails the move.
            if (there.isDir() && !there.isSymLink()) {
                ok = false;
                break;
            }
            r.kept = aside.path() + QLatin1Char('/') + QString::number(done.size());
            if (!renamePath(target, r.kept)) {
                ok = false;
                break;
            }
        }
        done << r;
        if (!renamePath(staging + QLatin1Char('/') + name, target)) {
            ok = false;
            break;
        }
        placed << target;
    }
    if (ok)
        return placed;
    for (auto it = done.crbegin(); it != done.crend(); ++it) {
        QFile::remove(it->target);
        if (!it->kept.isEmpty())
            renamePath(it->kept, it->target);
    }
    made.takeBack();
    return QStringList();
}

} // namespace

bool checkEntries(const QString& archive, const QString& folder, const Limits& limits, Listing* listing) {
    listing->files.clear();
    listing->sizes.clear();
    const QString root = QFileInfo(folder).canonicalFilePath();
    QuaZip zip(archive);
    if (root.isEmpty() || !zip.open(QuaZip::mdUnzip))
        return false;
    auto refused = [&](const char* why, const QString& entry) {
        refuse(archive, why, entry);
        listing->files.clear();
        listing->sizes.clear();
        return false;
    };
    // The count the archive states is read first; the listing below stops at
    // the cap whatever that count says.
    if (zip.getEntriesCount() > limits.maxEntries)
        return refused("too many entries", QString());
    int entries = 0;
    QuaZipFileInfo64 info;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (++entries > limits.maxEntries)
            return refused("too many entries", QString());
        if (!zip.getCurrentFileInfo(&info))
            return refused("an entry cannot be read", QString());
        if (isSymlinkEntry(info) || !staysInside(root, info.name))
            return refused("an entry reaches outside its folder", info.name);
        if (info.uncompressedSize > quint64(limits.maxEntryBytes))
            return refused("an entry declares more than its cap", info.name);
        if (!info.name.endsWith(QLatin1Char('/'))) {
            listing->files.append(info.name);
            listing->sizes.append(qint64(info.uncompressedSize));
        }
    }
    if (zip.getZipError() != UNZ_OK)
        return refused("not a readable archive", QString());
    return true;
}

QStringList unpack(const QString& archive, const QString& folder, const Limits& limits) {
    if (!QDir().mkpath(folder))
        return QStringList();
    Listing listing;
    // Checked against the target itself, so that a link already in it counts.
    if (!checkEntries(archive, folder, limits, &listing))
        return QStringList();
    const QString root = QDir::cleanPath(folder);
    QTemporaryDir staging(QFileInfo(root).path() + QStringLiteral("/.unpack-XXXXXX"));
    if (!staging.isValid())
        return QStringList();
    const QSet<QString> known(listing.files.begin(), listing.files.end());
    if (!unpackInto(archive, staging.path(), known, limits))
        return QStringList();
    return moveIntoPlace(staging.path(), root, listing.files);
}

} // namespace archive
