#pragma once
#include <string>
#include <vector>

namespace Mivu {
namespace Maintain {

// The file-system calls the updater makes. Every call answers 0 on success or an
// errno value, so that the retry rule sees the failure's code; tests replace the
// real calls with ones that fail on purpose.
class FileOps {
public:
    enum class Kind { Missing, File, Folder };
    struct Entry {
        std::string name;
        bool isFolder = false; // a real folder; a symbolic link is never one
    };

    virtual ~FileOps() = default;
    // What stands at `path`. With `follow` false a symbolic link is a File.
    virtual Kind kind(const std::string& path, bool follow) = 0;
    virtual int makeFolder(const std::string& path) = 0;
    virtual int removeFile(const std::string& path) = 0;
    virtual int removeFolder(const std::string& path) = 0;
    // Moves a non-folder entry; across file systems it copies (keeping the
    // permission bits and symbolic links) and then removes the source.
    virtual int move(const std::string& source, const std::string& target) = 0;
    // The entries of a folder without "." and ".."; false when it cannot be opened.
    virtual bool list(const std::string& folder, std::vector<Entry>& entries) = 0;
};

// The real calls over POSIX.
class SystemFileOps : public FileOps {
public:
    Kind kind(const std::string& path, bool follow) override;
    int makeFolder(const std::string& path) override;
    int removeFile(const std::string& path) override;
    int removeFolder(const std::string& path) override;
    int move(const std::string& source, const std::string& target) override;
    bool list(const std::string& folder, std::vector<Entry>& entries) override;
};

// Copies one file or symbolic link to `target` on another file system: the data
// goes to a hidden file beside the target, is synced, gets the source's mode and
// times and is renamed into place, so a target is either whole or absent.
int copyAcross(const std::string& source, const std::string& target);

// The hidden part files of copyAcross start with this prefix (then the process
// id and the target's name).
extern const char* const kPartFilePrefix;
bool isPartFile(const std::string& name);

} // namespace Maintain
} // namespace Mivu
