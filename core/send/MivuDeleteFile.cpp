#include "core/send/MivuDeleteFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "core/state/MivuMisc.h"
#include "core/state/WorkerQueues.h"
#include "core/send/SendContext.h"
#include "core/send/RemovalRetry.h"
#include "mvdatabase/DbUtils.h"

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

bool MivuDeleteFile::isRemovable(const QString& path) {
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

void MivuDeleteFile::DeleteLocalFile(const QString& path, bool retry) {
    if (!isRemovable(path))
        return;
    if (QFile::remove(path))
        return;
    if (retry)
        DeleteByQueue(path);
}

void MivuDeleteFile::DeleteUnusedFiles(const QStringList& paths, bool retry) {
    mivu::DbUtils* db = mivu::DbUtils::instance();
    QSet<QString> done;
    for (const QString& path : paths) {
        if (path.isEmpty() || done.contains(path))
            continue;
        done.insert(path);
        if (!db->IsFileNamed(path))
            DeleteLocalFile(path, retry);
    }
}

bool MivuDeleteFile::DeleteIfUnused(const QString& path) {
    if (path.isEmpty() || !isRemovable(path) || mivu::DbUtils::instance()->IsFileNamed(path))
        return false;
    DeleteLocalFile(path, true);
    return true;
}

void MivuDeleteFile::DeleteByQueue(const QString& path) {
    // A removal that failed is retried as a type-500 entry of the retry queue.
    TaskFactory& tasks = sendContext().taskFactory();
    tasks.push(MivuRetry::instance(), makeRemovalRetry(tasks, path));
}
