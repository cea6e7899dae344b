#include "Updater.h"

#include <cerrno>
#include <thread>

namespace Mivu {
namespace Maintain {

const char* const kPromptTitle = "Mivu";
const char* const kRetryText = "Cập nhật thất bại! Bạn có muốn thử lại?";
const char* const kReloadText = "Vui lòng tải lại Mivu nếu không mở được ứng dụng!";

namespace {
std::string join(const std::string& folder, const std::string& name) { return folder + "/" + name; }
} // namespace

Updater::Updater(FileOps& ops, UpdateLog& log, Prompts& prompts) : ops_(ops), log_(log), prompts_(prompts) {}

bool Updater::isSkipped(const std::string& name) {
    static const char* const names[] = {"updatelog.txt", "msvcp120.dll", "msvcr120.dll", "MivuMaintain.exe",
                                        "dbghelp.dll",   "MivuMaintain"};
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

bool Updater::withRetries(const std::function<int()>& attempt, const std::function<std::string(int, int)>& retryLine,
                          int limit) {
    int counter = 0;
    for (;;) {
        int err = attempt();
        if (err == 0)
            return true;
        if (counter > limit) {
            if (silent_ || !prompts_.askRetry())
                return false;
            counter = 0;
        }
        if (pause_.count() > 0)
            std::this_thread::sleep_for(pause_);
        ++counter;
        log_.add(retryLine(counter, err));
    }
}

bool Updater::createFolder(const std::string& path, int limit) {
    log_.add("==> CreateFolder " + path);
    if (ops_.kind(path, true) != FileOps::Kind::Missing)
        return true;
    return withRetries(
        [&] {
            int err = ops_.makeFolder(path);
            return err == EEXIST ? 0 : err;
        },
        [](int counter, int) { return "====> CreateFolder Retry " + std::to_string(counter); }, limit);
}

bool Updater::deleteFile(const std::string& path, bool isFolder, int limit) {
    log_.add("==> DeleteFile " + path);
    if (ops_.kind(path, false) == FileOps::Kind::Missing)
        return true;
    return withRetries(
        [&] {
            int err = isFolder ? ops_.removeFolder(path) : ops_.removeFile(path);
            return err == ENOENT ? 0 : err;
        },
        [](int counter, int err) {
            return "====> DeleteFile Retry " + std::to_string(counter) + " " + std::to_string(unsigned(err));
        },
        limit);
}

bool Updater::moveFile(const std::string& source, const std::string& target, int limit) {
    log_.add("==> MoveFile " + source + " " + target);
    if (ops_.kind(source, false) == FileOps::Kind::Missing)
        return false;
    switch (ops_.kind(target, false)) {
    case FileOps::Kind::Missing:
        break;
    case FileOps::Kind::Folder:
        return false; // a folder in the way is never replaced by a file
    case FileOps::Kind::File:
        if (ops_.removeFile(target) != 0)
            return false;
        break;
    }
    return withRetries([&] { return ops_.move(source, target); },
                       [](int counter, int err) {
                           return "====> MoveFile Retry " + std::to_string(counter) + " " +
                                  std::to_string(unsigned(err));
                       },
                       limit);
}

bool Updater::deleteFolder(const std::string& folder, int limit, bool withSelf, bool keepSkipped) {
    bool kept = false;
    return deleteTree(folder, limit, withSelf, keepSkipped, kept);
}

// Symbolic links are removed as links: nothing outside the tree is touched.
bool Updater::deleteTree(const std::string& folder, int limit, bool withSelf, bool keepSkipped, bool& kept) {
    FileOps::Kind kind = ops_.kind(folder, false);
    if (kind == FileOps::Kind::Missing)
        return true;
    std::vector<FileOps::Entry> entries;
    if (kind == FileOps::Kind::Folder && ops_.list(folder, entries)) {
        for (const FileOps::Entry& e : entries) {
            if (keepSkipped && isSkipped(e.name)) {
                kept = true;
                continue;
            }
            const std::string path = join(folder, e.name);
            bool ok;
            if (e.isFolder) {
                bool keptBelow = false;
                ok = deleteTree(path, limit, true, keepSkipped, keptBelow);
                kept = kept || keptBelow;
            } else {
                ok = deleteFile(path, false, limit);
            }
            if (!ok)
                return false;
        }
    }
    if (withSelf && !kept)
        return deleteFile(folder, true, limit);
    return true;
}

bool Updater::moveFolder(const std::string& source, const std::string& target, int limit, bool keepExisting) {
    if (ops_.kind(source, true) == FileOps::Kind::Missing || !createFolder(target, limit))
        return false;
    std::vector<FileOps::Entry> entries;
    if (!ops_.list(source, entries))
        return true;
    for (const FileOps::Entry& e : entries) {
        if (isSkipped(e.name))
            continue;
        const std::string from = join(source, e.name);
        const std::string to = join(target, e.name);
        const FileOps::Kind there = ops_.kind(to, false);
        bool ok;
        if (e.isFolder) {
            // Kept files win: a file of the new version stands where the old
            // version had a folder.
            if (keepExisting && there == FileOps::Kind::File)
                continue;
            ok = moveFolder(from, to, limit, keepExisting);
        } else {
            // Whatever stands there is kept: a folder of the new version where
            // the old version had a file wins like a file does, and the other
            // missing files still come back.
            if (keepExisting && there != FileOps::Kind::Missing)
                continue;
            // A tree emptied by the move aside (sub-folders included) gives way
            // to a file of the new version; one that still holds a file makes
            // the move fail.
            if (!keepExisting && there == FileOps::Kind::Folder && !removeEmptiedTree(to, limit))
                return false;
            ok = moveFile(from, to, limit);
            if (ok && recording_)
                movedIn_.emplace_back(from, to);
        }
        if (!ok)
            return false;
    }
    return true;
}

bool Updater::removeEmptiedTree(const std::string& folder, int limit) {
    std::vector<FileOps::Entry> entries;
    if (!ops_.list(folder, entries))
        return false;
    for (const FileOps::Entry& e : entries)
        if (!e.isFolder || !removeEmptiedTree(join(folder, e.name), limit))
            return false;
    return deleteFile(folder, true, limit);
}

void Updater::removePartFiles(const std::string& folder) {
    std::vector<FileOps::Entry> entries;
    if (ops_.kind(folder, true) != FileOps::Kind::Folder || !ops_.list(folder, entries))
        return;
    for (const FileOps::Entry& e : entries) {
        const std::string path = join(folder, e.name);
        if (e.isFolder) {
            removePartFiles(path);
        } else if (isPartFile(e.name)) {
            log_.add("====> [warning] PartFile " + path);
            if (!deleteFile(path, false, kRetryLimit))
                log_.add("====> [warning] CanNotDeletePartFile " + path);
        }
    }
}

bool Updater::moveForeignBackupAside(const std::string& backup) {
    log_.add("====> [warning] ForeignBackup " + backup);
    for (int i = 1; i <= 100; ++i) {
        const std::string aside = backup + ".foreign" + (i > 1 ? "-" + std::to_string(i) : std::string());
        if (ops_.kind(aside, false) != FileOps::Kind::Missing)
            continue;
        const int err = ops_.move(backup, aside);
        log_.add("====> [warning] MovedAside " + aside + " " + std::to_string(unsigned(err)));
        return err == 0;
    }
    return false;
}

bool Updater::doUpdate(const std::string& from, const std::string& to) {
    log_.add("==> DoUpdate");
    movedIn_.clear();
    const bool fromIsFolder = ops_.kind(from, true) == FileOps::Kind::Folder;
    const std::string backup = backupFolder(to);
    // A run without a new version still clears a leftover backup, and reports
    // the missing version first.
    const int blocked = fromIsFolder ? int(kBackupBlocked) : int(kNotAFolder);
    // The path of the backup is only ever used as a real folder: a link there
    // would lead the merge and the deletion outside the install.
    const FileOps::Kind backupKind = ops_.kind(backup, false);
    if (backupKind == FileOps::Kind::File && !moveForeignBackupAside(backup)) {
        result_ = blocked;
        return false;
    }
    // Part files of a copy killed in an earlier run are not files of any version.
    removePartFiles(to);
    // A backup left by an interrupted or failed run may hold the only copy of
    // files the install folder lacks: bring those back before clearing it.
    if (backupKind == FileOps::Kind::Folder) {
        removePartFiles(backup);
        log_.add("====> [warning] LeftoverBackup " + backup);
        if (!moveFolder(backup, to, kRetryLimit, true)) {
            result_ = blocked;
            return false;
        }
    }
    // A run killed while deleting the backup of a finished swap has consumed
    // its new-version folder: running it again still clears that backup.
    if (!deleteFolder(backup, kRetryLimit, true)) {
        result_ = blocked;
        return false;
    }
    if (!fromIsFolder) {
        result_ = kNotAFolder;
        return false;
    }
    if (ops_.kind(to, true) != FileOps::Kind::Missing && !moveFolder(to, backup, kRetryLimit, false)) {
        result_ = kMoveAsideFailed;
        return false;
    }
    recording_ = true;
    const bool movedIn = moveFolder(from, to, kRetryLimit, false);
    recording_ = false;
    if (!movedIn) {
        result_ = kMoveInFailed;
        return false;
    }
    if (!deleteFolder(from, kRetryLimit, true))
        log_.add("====> [warning] CanNotDeleteFromDir");
    return true;
}

bool Updater::restoreMissing(const std::string& to) {
    if (ops_.kind(to, true) != FileOps::Kind::Folder) {
        result_ = kInstallMissing;
        return false;
    }
    const std::string backup = backupFolder(to);
    if (ops_.kind(backup, true) == FileOps::Kind::Folder && !moveFolder(backup, to, kRetryLimit, true)) {
        result_ = kRestoreFailed;
        return false;
    }
    return true;
}

void Updater::deleteBackup(const std::string& to) {
    if (!deleteFolder(backupFolder(to), kRetryLimit, true))
        log_.add("====> [warning] CanNotDeleteOldDir");
}

// Newest first, so a file moved into a folder created by the move-in goes back
// before anything else that may depend on it.
bool Updater::moveBackNewFiles() {
    bool ok = true;
    for (auto it = movedIn_.rbegin(); it != movedIn_.rend(); ++it)
        ok = moveFile(it->second, it->first, kRetryLimit) && ok;
    movedIn_.clear();
    return ok;
}

void Updater::doRollBack(const std::string& to) {
    log_.add("==> DoRollBack");
    const std::string backup = backupFolder(to);
    switch (result_) {
    case kMoveAsideFailed:
        // Without a backup folder nothing was moved aside (its parent may be
        // read-only): the install folder is untouched and the refusal stands.
        if (ops_.kind(backup, false) == FileOps::Kind::Missing) {
            log_.add("====> [warning] NothingMovedAside");
            break;
        }
        if (!moveFolder(backup, to, kRetryLimit, false)) {
            result_ = kRollBackFailed;
            break;
        }
        // Everything went back: the backup folder the refused swap made (a
        // read-only install folder lets nothing out of it) goes too.
        if (!removeEmptiedTree(backup, kRetryLimit))
            log_.add("====> [warning] CanNotDeleteOldDir");
        break;
    case kMoveInFailed: {
        // The new files go back to the new-version folder, so that running the
        // same update again installs the whole new version. The skipped names
        // were never moved aside, so emptying the install folder keeps them:
        // the backup cannot bring them back.
        // A file that cannot go back still leaves the install folder, so the
        // old version is whole again; the run then reports the failed rollback.
        const bool movedBack = moveBackNewFiles();
        if (!deleteFolder(to, kRetryLimit, false, true) || !moveFolder(backup, to, kRetryLimit, false) || !movedBack)
            result_ = kRollBackFailed;
        break;
    }
    default:
        log_.add("====> [warning] NotFoundMethod Code=" + std::to_string(result_));
        break;
    }
}

} // namespace Maintain
} // namespace Mivu
