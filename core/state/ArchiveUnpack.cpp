#include "core/state/ArchiveUnpack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <quazip5/quazip.h>
#include <quazip5/quazipfile.h>
#include <quazip5/quazipfileinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>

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

void step(const char* name);

// Every rename is a step of its own, so that a kill can land between any two.
bool renamePath(const QString& from, const QString& to) {
    step("rename");
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The hook of the replacement's steps (tests only: a kill at a chosen step).
std::function<void(const char*)>& stepHook() {
    static std::function<void(const char*)> hook;
    return hook;
}

void step(const char* name) {
    if (stepHook())
        stepHook()(name);
}

// Whether the one-step swap is tried (tests only: the set-aside road).
std::atomic<bool>& oneStepSwap() {
    static std::atomic<bool> tried{true};
    return tried;
}

// Writes every checked entry under `staging`, counting what is written
// against the caps; false when one cannot be read or written or a cap is
// passed (nothing past the cap reaches the disk).
bool unpackInto(const QString& archive, const QString& staging, const QSet<QString>& names, const Limits& limits) {
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    qint64 total = 0;
    int entries = 0;
    QSet<QString> staged;
    QByteArray block;
    QuaZipFileInfo64 info;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (++entries > limits.maxEntries)
            return false; // the archive changed under us
        // The whole name, as the listing read it (the short form is cut at
        // 256 characters, where a long name can end in a folder's slash).
        if (!zip.getCurrentFileInfo(&info))
            return false;
        const QString name = info.name;
        if (name.endsWith(QLatin1Char('/')))
            continue;
        if (!names.contains(name))
            return false; // the archive changed under us
        const QString target = staging + QLatin1Char('/') + name;
        if (!QDir().mkpath(QFileInfo(target).path()))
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
        staged.insert(name);
        step("entry");
    }
    // Every file listed is staged, or the archive is not unpacked at all.
    return zip.getZipError() == UNZ_OK && staged == names;
}

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// The staging folders and set-aside folders of this process carry its id,
// so that the clean-up at a start leaves the running ones alone.
QString leftoverTemplate(const QString& parent, const char* kind) {
    return parent + QStringLiteral("/.%1-%2-XXXXXX").arg(QLatin1String(kind)).arg(qint64(::getpid()));
}

// Makes `staged` the whole new target: every entry of `target` that the
// staged set does not replace joins it, files and links as hard links (no
// copy), folders made and walked. False when an entry of one kind stands
// where the staged set has another (a folder where a file goes, a file
// where a folder goes): the old set then stays as it is.
bool joinTheRest(const QString& target, const QString& staged) {
    const QFileInfoList entries =
        QDir(target).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& old : entries) {
        const QString there = staged + QLatin1Char('/') + old.fileName();
        const QFileInfo now(there);
        const bool oldFolder = old.isDir() && !old.isSymLink();
        if (now.exists() || now.isSymLink()) {
            if (oldFolder != (now.isDir() && !now.isSymLink()))
                return false;
            if (oldFolder && !joinTheRest(old.filePath(), there))
                return false;
            continue; // replaced by the staged file
        }
        if (oldFolder) {
            if (!QDir().mkdir(there) || !joinTheRest(old.filePath(), there))
                return false;
        } else if (::linkat(AT_FDCWD, encoded(old.filePath()).constData(), AT_FDCWD, encoded(there).constData(), 0) !=
                       0 &&
                   (old.isSymLink() || !QFile::copy(old.filePath(), there))) {
            return false;
        }
    }
    return true;
}

// Puts the staged folder in the target's place in one step: the target is
// the old set or the new one whatever happens meanwhile, and the staging
// folder then holds the old set. Where the file system cannot swap two
// paths, the old set is first renamed into a set-aside folder under the
// target's name, from which a start puts it back when the second rename did
// not happen (removeLeftovers).
bool swapIntoPlace(const QString& staged, const QString& root) {
    if (oneStepSwap().load()) {
        if (::renameat2(AT_FDCWD, encoded(staged).constData(), AT_FDCWD, encoded(root).constData(),
                        RENAME_EXCHANGE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
    }
    const QString parent = QFileInfo(root).path();
    QTemporaryDir aside(leftoverTemplate(parent, "replaced"));
    if (!aside.isValid())
        return false;
    const QString kept = aside.path() + QLatin1Char('/') + QFileInfo(root).fileName();
    if (!renamePath(root, kept))
        return false;
    step("set aside");
    if (!renamePath(staged, root)) {
        renamePath(kept, root);
        return false;
    }
    return renamePath(kept, staged); // removed with the staging folder
}

} // namespace

void setStepHookForTests(std::function<void(const char* step)> hook) { stepHook() = std::move(hook); }

void setOneStepSwapForTests(bool tried) { oneStepSwap().store(tried); }

void removeLeftovers(const QString& parent) {
    const QString own = QStringLiteral("-%1-").arg(qint64(::getpid()));
    QDir dir(parent);
    const QStringList names = dir.entryList({QStringLiteral(".unpack-*"), QStringLiteral(".replaced-*")},
                                            QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (name.contains(own))
            continue; // a replacement of this process, perhaps running
        const QString path = dir.filePath(name);
        if (name.startsWith(QLatin1String(".replaced-"))) {
            // A set put aside whose new set never took its place goes back.
            for (const QString& kept : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
                const QFileInfo target(dir.filePath(kept));
                if (!target.exists() && !target.isSymLink())
                    renamePath(QDir(path).filePath(kept), target.filePath());
            }
        }
        if (!QDir(path).removeRecursively())
            Mivu::Log::Logger_p::getInstance()->log(3, "[Archive] {} left over, not removed", path);
    }
}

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
    step("listed");
    const QString root = QDir::cleanPath(folder);
    QTemporaryDir staging(leftoverTemplate(QFileInfo(root).path(), "unpack"));
    if (!staging.isValid())
        return QStringList();
    const QSet<QString> known(listing.files.begin(), listing.files.end());
    if (!unpackInto(archive, staging.path(), known, limits))
        return QStringList();
    step("unpacked");
    if (!joinTheRest(root, staging.path()))
        return QStringList();
    step("joined");
    if (!swapIntoPlace(staging.path(), root))
        return QStringList();
    step("swapped");
    // The staging folder, now holding the old set, goes with `staging`.
    QStringList placed;
    QSet<QString> seen;
    for (const QString& name : listing.files) {
        const QString target = root + QLatin1Char('/') + name;
        if (!seen.contains(target)) {
            seen.insert(target);
            placed << target;
        }
    }
    return placed;
}

} // namespace archive
