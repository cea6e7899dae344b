#pragma once

#include <QString>
#include <QtGlobal>

namespace Mivu {
namespace Utility {

class FileUtils
{
public:
    // A file or folder exists at the path (a symlink counts by what it points to).
    static bool exists(const QString& path);
    static bool fileExists(const QString& path);
    static bool folderExists(const QString& path);

    // Copies a regular file, keeping its permissions. With overwrite false an existing
    // target is left alone and the result is false. The target appears whole or not at
    // all: the bytes go to a temporary file beside it that is then renamed over it.
    static bool copy(const QString& source, const QString& target, bool overwrite = false);
    // Moves a file by renaming it; across file systems copies (keeping permissions)
    // and removes the source. With overwrite false an existing target is left alone.
    static bool move(const QString& source, const QString& target, bool overwrite = false);
    // Removes a file (a symlink itself, not what it points to); true on success.
    static bool removeFile(const QString& path);
    // Makes sure the folder and its parents exist; true when it exists afterwards.
    static bool createFolder(const QString& path);
    // A symlink, or a desktop shortcut by name (".desktop", ".lnk", any case).
    static bool isShortcut(const QString& path);

    // Keeps a cache folder within `byteLimit`. When the regular files below it (symlinks
    // neither counted nor followed) add up to more than the limit, the least recently
    // modified files are removed until the total is at most `keepPercent` percent of the
    // limit (clamped to 0..100), so that a full cache is not trimmed again on every call.
    // Folders are kept. Returns true when the folder ends within the limit.
    static bool clearFolderBySize(const QString& folder, qint64 byteLimit, int keepPercent);
};

} // namespace Utility
} // namespace Mivu
