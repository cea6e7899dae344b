#pragma once
#include "FileOps.h"
#include "UpdateLog.h"

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Mivu {
namespace Maintain {

// The two questions the program may ask the user.
class Prompts {
public:
    virtual ~Prompts() = default;
    // True when the user chose to try a failing file operation again.
    virtual bool askRetry() = 0;
    // Tells the user to reinstall when the messenger does not open.
    virtual void askReload() = 0;
};

// Texts of the prompts, titled kPromptTitle.
extern const char* const kPromptTitle;
extern const char* const kRetryText;
extern const char* const kReloadText;

// Result codes of a run; the messenger receives kNoResult in place of 0.
enum ResultCode {
    kNotAFolder = 11,      // the new-version folder is not a folder
    kBackupBlocked = 18,   // an old backup folder cannot be deleted
    kMoveAsideFailed = 12, // the install folder cannot be moved into the backup
    kMoveInFailed = 13,    // the new files cannot be moved into the install folder
    kInstallMissing = 15,  // the install folder is missing after the swap
    kRestoreFailed = 16,   // moving missing files back from the backup failed
    kRollBackFailed = 21,  // the rollback failed
    kNoResult = 9999,
    kBadCommandLine = -1,
};

// Swaps a new-version folder into the install folder with a backup beside it
// ("<install>_mvold") and rolls back on failure. Every file operation retries
// with a pause and, after too many failures, asks whether to go on.
class Updater {
public:
    static constexpr int kRetryLimit = 15;

    Updater(FileOps& ops, UpdateLog& log, Prompts& prompts);

    // Names that are never moved, at any depth: the program itself, its log and
    // the libraries it runs on stay where they are.
    static bool isSkipped(const std::string& name);
    static std::string backupFolder(const std::string& install) { return install + "_mvold"; }

    // The steps of a run; each failing step sets result().
    // A failed move-in (13) is rolled back by doRollBack: the new files already
    // moved go back to the new-version folder, so that it stays whole for a retry.
    bool doUpdate(const std::string& from, const std::string& to);
    bool restoreMissing(const std::string& to);
    void deleteBackup(const std::string& to);
    void doRollBack(const std::string& to);

    // The file operations with the retry rule.
    bool createFolder(const std::string& path, int limit);
    bool deleteFile(const std::string& path, bool isFolder, int limit);
    bool moveFile(const std::string& source, const std::string& target, int limit);
    // With `keepSkipped` the skipped names and the folders holding them stay.
    bool deleteFolder(const std::string& folder, int limit, bool withSelf, bool keepSkipped = false);
    bool moveFolder(const std::string& source, const std::string& target, int limit, bool keepExisting);
    // Removes the hidden part files that a copy across file systems leaves when
    // its run is killed, anywhere below `folder` (links are not followed).
    void removePartFiles(const std::string& folder);

    int result() const { return result_; }
    void setSilent(bool silent) { silent_ = silent; }
    // The pause before each retry (100 ms).
    void setRetryPause(std::chrono::milliseconds pause) { pause_ = pause; }

private:
    bool withRetries(const std::function<int()>& attempt, const std::function<std::string(int, int)>& retryLine,
                     int limit);
    bool deleteTree(const std::string& folder, int limit, bool withSelf, bool keepSkipped, bool& kept);
    // Something other than a real folder at the backup path is never followed:
    // it is renamed aside; false when that fails.
    bool moveForeignBackupAside(const std::string& backup);
    bool moveBackNewFiles();
    // Removes a tree of folders only; false when it holds anything else.
    bool removeEmptiedTree(const std::string& folder, int limit);

    FileOps& ops_;
    UpdateLog& log_;
    Prompts& prompts_;
    int result_ = 0;
    bool silent_ = false;
    std::chrono::milliseconds pause_{100};
    // Files moved into the install folder by the move-in (source, target), in
    // order; recorded while `recording_` is set.
    std::vector<std::pair<std::string, std::string>> movedIn_;
    bool recording_ = false;
};

} // namespace Maintain
} // namespace Mivu
