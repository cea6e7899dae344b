#include "core/send/MivuDeleteFile.h"

#include <QSet>

#include "core/state/MessageFiles.h"
#include "core/state/WorkerQueues.h"
#include "core/send/SendContext.h"
#include "core/send/RemovalRetry.h"

using messagefiles::Removal;

namespace {

// The one removal; what cannot go now waits on the retry queue when `retry`
// is set.
Removal removeOrRetry(const QString& path, bool retry) {
    const Removal done = messagefiles::removeUnnamed(path);
    if (retry && (done == Removal::Failed || done == Removal::Missing)) {
        // A type-500 entry of the retry queue, which asks again whether a
        // message names the file when it runs.
        TaskFactory& tasks = sendContext().taskFactory();
        tasks.push(MivuRetry::instance(), makeRemovalRetry(tasks, path));
    }
    return done;
}

} // namespace

void MivuDeleteFile::DeleteLocalFile(const QString& path, bool retry) { removeOrRetry(path, retry); }

void MivuDeleteFile::DeleteUnusedFiles(const QStringList& paths, bool retry) {
    QSet<QString> done;
    for (const QString& path : paths) {
        if (path.isEmpty() || done.contains(path))
            continue;
        done.insert(path);
        removeOrRetry(path, retry);
    }
}

bool MivuDeleteFile::DeleteIfUnused(const QString& path) {
    return !path.isEmpty() && removeOrRetry(path, true) != Removal::Kept;
}
