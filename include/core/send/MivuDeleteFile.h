#pragma once
// Removal of local message files, only inside the signed-in user's downloads
// folder ("<data>/MivuDownloads"); the user's sticker folder is never touched.
#include <QString>
#include <QStringList>

#include "core/core_export.h"

class MIVU_CORE_EXPORT MivuDeleteFile {
public:
    // Removes `path` when it lies inside the downloads folder once symbolic
    // links and ".." are resolved and, asked now, no stored message names it
    // (the one removal of a message file, core/state/MessageFiles.h). A
    // missing file or a failed removal goes to the retry queue when `retry`
    // is set; its entry asks again when it runs.
    static void DeleteLocalFile(const QString& path, bool retry);
    // DeleteLocalFile for each path, once: called once the rows that named
    // them are deleted or emptied, so a file two rows share (a forward, a
    // link seen twice) stays while one of them still shows it.
    static void DeleteUnusedFiles(const QStringList& paths, bool retry);
    // As DeleteUnusedFiles for one file a download or a clip's protection has
    // just put in place, after it named the file in its message's row: a
    // message deleted or recalled meanwhile had its file removed before it
    // was written, and the file written since goes now. Either the deletion
    // sees the file or this sees the row gone. True when it was removed
    // (removable, and no stored message names it).
    static bool DeleteIfUnused(const QString& path);
};
