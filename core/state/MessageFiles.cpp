#include "core/state/MessageFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/state/MivuMisc.h"
#include "mvdatabase/DbUtils.h"

namespace messagefiles {
namespace {

// The resolved form of a path whose file may be missing: its folder resolved,
// its name kept. Empty when the folder does not exist.
QString resolved(const QString& path) {
    const QFileInfo info(QDir::cleanPath(path));
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + info.fileName();
}

} // namespace

bool removable(const QString& path) {
    const QString data = MivuMisc::instance()->getDataDir();
    if (path.isEmpty() || data.isEmpty() || !QFileInfo(path).isAbsolute())
        return false;
    const QString downloads = QDir(data + QStringLiteral("/MivuDownloads")).canonicalPath();
    const QString file = resolved(path);
    if (downloads.isEmpty() || file.isEmpty() || !file.startsWith(downloads + QLatin1Char('/')))
        return false;
    const QString stickers = QDir(data + QStringLiteral("/sticker")).canonicalPath();
    return stickers.isEmpty() || !file.startsWith(stickers + QLatin1Char('/'));
}

Removal removeUnnamed(const QString& path) {
    // An unknown answer (no database, a failed read) counts as named.
    if (!removable(path) || mivu::DbUtils::instance()->IsFileNamed(path))
        return Removal::Kept;
    if (QFile::remove(path))
        return Removal::Removed;
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink() ? Removal::Failed : Removal::Missing;
}

} // namespace messagefiles
