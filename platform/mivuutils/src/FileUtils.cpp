/*
 * File-system helpers that report success as a bool and keep nothing between calls; an empty path
 * gives false. Copying and moving first ask one shared check whether the target may be written,
 * and a move falls back on the copy when a plain rename cannot cross file systems. The folder trim
 * works alone: it lists a tree, then deletes the oldest files until the total is low enough. The
 * clock reading for TimeUtils is defined here too.
 */
#include "MivuUtils/FileUtils.h"
#include "MivuUtils/TimeUtils.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace Mivu {
namespace Utility {

namespace {

// Something (even a dangling symlink) occupies the path.
bool occupied(const QFileInfo& info)
{
    return info.exists() || info.isSymLink();
}

// A canonical path is empty when nothing exists there, so two dangling links never count as the
// same file.
bool sameFile(const QFileInfo& a, const QFileInfo& b)
{
    const QString ca = a.canonicalFilePath();
    return !ca.isEmpty() && ca == b.canonicalFilePath();
}

enum class Target { Free, Refused, SameFile };

// Whether a copy or move may write the target: never a folder, an occupied path
// only with overwrite, and the source itself needs no work.
Target checkTarget(const QFileInfo& src, const QFileInfo& dst, bool overwrite)
{
    // isDir() follows links, so a link to a folder is refused as well, whatever overwrite says.
    if (dst.isDir())
        return Target::Refused;
    if (!occupied(dst))
        return Target::Free;
    if (!overwrite)
        return Target::Refused;
    return sameFile(src, dst) ? Target::SameFile : Target::Free;
}

} // namespace

bool FileUtils::exists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool FileUtils::fileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool FileUtils::folderExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool FileUtils::copy(const QString& source, const QString& target, bool overwrite)
{
    if (source.isEmpty() || target.isEmpty())
        return false;
    const QFileInfo src(source);
    const QFileInfo dst(target);
    if (!src.isFile())
        return false;
    const Target t = checkTarget(src, dst, overwrite);
    if (t != Target::Free)
        return t == Target::SameFile;

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // The data goes to a temporary file that replaces the target only in commit(), so any earlier
    // return leaves an existing target as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(block.data(), block.size());
        if (n < 0)
            return false; // QSaveFile discards the temporary file
        if (n == 0)
            break;
        if (out.write(block.constData(), n) != n)
            return false;
    }
    // Set before commit(), so the target appears with the source's permissions already on it; a
    // failure here does not fail the copy.
    out.setPermissions(src.permissions());
    return out.commit();
}

bool FileUtils::move(const QString& source, const QString& target, bool overwrite)
{
    if (source.isEmpty() || target.isEmpty())
        return false;
    const QFileInfo src(source);
    const QFileInfo dst(target);
    if (!occupied(src))
        return false;
    const Target t = checkTarget(src, dst, overwrite);
    if (t != Target::Free)
        return t == Target::SameFile;
    // Renaming acts on a link itself, not on what it points to, and replaces an existing target in
    // one step.
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // Another file system: copy whole, then drop the source. The target is complete
    // before the source goes, so a failure never loses the content.
    if (!copy(source, target, true))
        return false;
    QFile::remove(source);
    return true;
}

bool FileUtils::removeFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    // Removes a link rather than its target, and fails on a folder.
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

bool FileUtils::createFolder(const QString& path)
{
    // A folder that is already there counts as success.
    return !path.isEmpty() && QDir().mkpath(path);
}

bool FileUtils::isShortcut(const QString& path)
{
    if (path.isEmpty())
        return false;
    return QFileInfo(path).isSymLink() || path.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".lnk"), Qt::CaseInsensitive);
}

bool FileUtils::clearFolderBySize(const QString& folder, qint64 byteLimit, int keepPercent)
{
    // An empty path would mean the working folder: never trim that by accident.
    if (folder.isEmpty() || byteLimit < 0)
        return false;
    // A missing folder holds nothing, so it is already within the limit.
    if (!QFileInfo(folder).isDir())
        return true;

    struct Entry
    {
        qint64 modified;
        qint64 size;
        QString path;
    };
    std::vector<Entry> files;
    qint64 total = 0;
    // Links are neither counted nor removed, and linked folders are not entered.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        files.push_back({info.lastModified().toMSecsSinceEpoch(), info.size(), info.filePath()});
        total += info.size();
    }
    if (total <= byteLimit)
        return true;

    const qint64 percent = std::clamp(keepPercent, 0, 100);
    // Split so that a huge limit cannot overflow when multiplied: 1050 at 80 percent gives 10 * 80
    // + 50 * 80 / 100 = 840.
    const qint64 goal = byteLimit / 100 * percent + byteLimit % 100 * percent / 100;
    // Oldest first; the path breaks ties, so the order does not depend on the listing.
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    for (const Entry& f : files) {
        if (total <= goal)
            break;
        // A file that cannot be removed still counts, so newer ones go in its place.
        if (QFile::remove(f.path))
            total -= f.size;
    }
    // Judged by the limit, not the goal: with limit 1050 and goal 840, ending at 900 is still
    // success.
    return total <= byteLimit;
}

qint64 TimeUtils::currentTimeMillis()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace Utility
} // namespace Mivu
